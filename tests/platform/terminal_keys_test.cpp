/*
 * Checks the decoder that turns raw terminal bytes into BIOS keys, and the CP437 conversion in
 * both directions. DecodeTerminalKeys takes its buffer by reference, removes what it has decoded
 * and leaves an unfinished sequence in place, so a test can append the rest and call again. Its
 * second argument flushes: with true, bytes that were waiting for more are resolved at once. Codes
 * folds a key's character and scan code into one number so that whole key lists can be compared.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/terminal_fe.h"

using namespace platform;

namespace {

// Key codes as the program numbers them: the character, or 256 + scan code.
std::vector<int> Codes(const std::vector<BiosKey>& keys) {
  // The character wins when it is non-zero, so a scan code shows up just for keys without one: up
  // arrow has scan 72 and becomes 256 + 72 = 328.
  std::vector<int> out;
  for (const BiosKey& k : keys) out.push_back(k.ch ? k.ch : 256 + k.scan);
  return out;
}

std::vector<int> DecodeAll(const std::string& bytes) {
  // The decoder eats its argument, so it gets a copy. A flush must leave nothing behind, even
  // after a cut-off sequence.
  std::string pending = bytes;
  auto keys = DecodeTerminalKeys(pending, true);
  EXPECT_TRUE(pending.empty());
  return Codes(keys);
}

}  // namespace

TEST(TerminalKeys, SequencesDecodeToBiosKeys) {
  // Some literals are split because a hex escape takes in all the hex digits that follow: "\x1ba"
  // would be a single escape, not Esc and the letter a.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<int> codes;
  } cases[] = {
      {"letters", "aZ", {'a', 'Z'}},
      {"enter and ctrl+enter", "\r\n", {13, 10}},
      {"backspace both ways", "\x7f\x08", {8, 8}},
      {"tab", "\t", {9}},
      {"ctrl+c is a key", "\x03", {3}},
      {"lone esc", "\x1b", {27}},
      {"a late device attributes report is no key", "a\x1b[?62;4;22cb", {'a', 'b'}},
      {"double esc", "\x1b\x1b", {27, 27}},
      {"arrows normal", "\x1b[A\x1b[B\x1b[D\x1b[C", {328, 336, 331, 333}},
      {"arrows application", "\x1bOA\x1bOD", {328, 331}},
      {"home end", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1bOF", {327, 335, 327, 335, 327, 335}},
      {"ins del pgup pgdn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {338, 339, 329, 337}},
      {"ctrl pgup pgdn", "\x1b[5;5~\x1b[6;5~", {388, 374}},
      {"ctrl arrows home end", "\x1b[1;5D\x1b[1;5C\x1b[1;5H\x1b[1;5F", {371, 372, 375, 373}},
      {"f1-f4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {315, 316, 317, 318}},
      {"f5-f10", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {319, 320, 321, 322, 323, 324}},
      {"shift f1 f10", "\x1b[1;2P\x1b[21;2~", {340, 349}},
      {"ctrl f1 f3 f10", "\x1b[1;5P\x1b[1;5R\x1b[21;5~", {350, 352, 359}},
      {"alt f1 f10", "\x1b[1;3P\x1b[21;3~", {360, 369}},
      {"linux console f1 f5", "\x1b[[A\x1b[[E", {315, 319}},
      {"alt letters",
       "\x1bo\x1bO\x1b"
       "a",
       {256 + 0x18, 256 + 0x18, 286}},
      {"alt digits",
       "\x1b"
       "1\x1b"
       "9\x1b"
       "0",
       {376, 384, 385}},
      {"alt minus equals", "\x1b-\x1b=", {386, 387}},
      {"esc then other", "\x1b.", {27, '.'}},
      {"utf-8 to cp437", "\xc3\xa9\xc2\xa3", {0x82, 0x9C}},
      {"unmappable dropped",
       "\xe2\x82\xac"
       "x",
       {'x'}},
      {"unknown csi swallowed", "\x1b[99~x", {'x'}},
      // A number too big for any key (a paste, line noise) is no key at all.
      {"overlong number swallowed", "\x1b[99999999999~x", {'x'}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeAll(c.bytes), c.codes) << c.name;
}

TEST(TerminalKeys, AnIncompleteSequenceWaitsUntilFlushed) {
  std::string pending = "x\x1b[1;5";
  // The x comes out at once while the unfinished Ctrl+F1 stays in the buffer byte for byte; the P
  // added below completes it to 256 + 94 = 350.
  EXPECT_EQ(Codes(DecodeTerminalKeys(pending, false)), std::vector<int>{'x'});
  EXPECT_EQ(pending, "\x1b[1;5");
  pending += "P";
  EXPECT_EQ(Codes(DecodeTerminalKeys(pending, false)), std::vector<int>{350});
  EXPECT_TRUE(pending.empty());

  pending = "\x1b";  // Esc alone: kept until the escape wait has passed
  EXPECT_TRUE(DecodeTerminalKeys(pending, false).empty());
  // The call above left the Esc in the buffer, so there is still something to flush here.
  EXPECT_EQ(Codes(DecodeTerminalKeys(pending, true)), std::vector<int>{27});

  pending = "\x1b[";  // Alt+[ or the start of a sequence that never came
  EXPECT_EQ(Codes(DecodeTerminalKeys(pending, true)), (std::vector<int>{27, '['}));

  pending = "\xc3";  // half a UTF-8 character
  EXPECT_TRUE(DecodeTerminalKeys(pending, false).empty());
  pending += "\xa9";
  EXPECT_EQ(Codes(DecodeTerminalKeys(pending, false)), std::vector<int>{0x82});
}

TEST(TerminalKeys, TypedCharactersBecomeTheirCp437Codes) {
  // e acute, pound, no-break space, then the euro sign and a CJK character,
  // which have no CP437 form: no key, but counted.
  std::string pending = "\xc3\xa9\xc2\xa3\xc2\xa0\xe2\x82\xac\xe4\xb8\xadx";
  int unmapped = 0;
  EXPECT_EQ(Codes(DecodeTerminalKeys(pending, false, &unmapped)), (std::vector<int>{0x82, 0x9C, 0xFF, 'x'}));
  EXPECT_EQ(unmapped, 2);
  EXPECT_TRUE(pending.empty());
}

TEST(TerminalKeys, CtrlLettersCarryTheLetterScanCode) {
  std::string pending = "\x01\x1a";
  auto keys = DecodeTerminalKeys(pending, true);
  ASSERT_EQ(keys.size(), 2u);
  // Checked field by field because Codes would return the character and hide the scan code.
  EXPECT_EQ(keys[0].ch, 1);
  EXPECT_EQ(keys[0].scan, 0x1E);
  EXPECT_EQ(keys[1].ch, 26);
  EXPECT_EQ(keys[1].scan, 0x2C);
}

TEST(Cp437, EveryCodeHasADistinctGlyphThatMapsBack) {
  std::set<char32_t> seen;
  for (int c = 1; c < 256; ++c) {
    const char32_t u = Cp437ToUnicode(static_cast<uint8_t>(c));
    // Rules out the control ranges below 0x20 and from 0x7F to 0x9F, which a terminal may act on
    // instead of drawing.
    EXPECT_TRUE(u >= 0x20 && (u < 0x7F || u >= 0xA0)) << "code " << c << " is not a printable glyph";
    // Space gets the printable check above but takes no part in the uniqueness and round-trip
    // checks.
    if (c == 0x20) continue;
    EXPECT_TRUE(seen.insert(u).second) << "code " << c << " shares its glyph";
    EXPECT_EQ(UnicodeToCp437(u), c);
  }
  EXPECT_EQ(Cp437ToUnicode(0x01), U'\u263A');
  EXPECT_EQ(Cp437ToUnicode(0x7F), U'\u2302');
  EXPECT_EQ(Cp437ToUnicode(0xB1), U'\u2592');
  EXPECT_EQ(Cp437ToUnicode(0xDD), U'\u258C');
}
