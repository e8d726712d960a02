// A UTF-8 board on the CP437 screen: the decoder's table of malformed input,
// ANSI art converted by iconv against its CP437 original, reads split at
// every byte, wide characters and the glyphs below 20h, typed keys.
#include <cstdio>
#include <string>
#include <vector>

#include "ansi_fixture.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "term/utf8.h"

namespace {

std::string Decode(const std::string& in) {
  Utf8Decoder d;
  return DecodeUtf8(d, in);
}

const std::string P(1, static_cast<char>(kUtf8Placeholder));

// Malformed input: one placeholder per broken-off start, and the byte that
// broke it read afresh.
TEST(Utf8Decode, MalformedSequencesNeverSwallowWhatFollows) {
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"lone continuation", "a\x80" "b", "a" + P + "b"},
      {"continuations in a row", "\x80\xBF", P + P},
      {"two-byte start cut by ASCII", "\xC3" "A", P + "A"},
      {"three-byte start cut after one", "\xE2\x94" "A", P + "A"},
      {"four-byte start cut after two", "\xF0\x9F\x98" "x", P + "x"},
      {"start cut by another start", "\xC3\xC3\xA4", P + "\x84"},
      {"start cut by ESC keeps the sequence", "\xE2\x1B[1m", P + "\x1B[1m"},
      {"overlong two-byte C0", "\xC0\xAF", P + P},
      {"overlong two-byte C1", "\xC1\xBF", P + P},
      {"overlong three-byte", "\xE0\x80\xAF", P + P + P},
      {"overlong four-byte", "\xF0\x80\x80\xAF", P + P + P + P},
      {"surrogate", "\xED\xA0\x80", P + P + P},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", P + P + P + P},
      {"F5 and above", "\xF5\xFF" "a", P + P + "a"},
      {"cut at the end waits", "ab\xE2\x94", "ab"},
      {"C1 control", "\xC2\x85", P},
      {"character CP437 lacks", "\xE2\x82\xAC", P},
      {"wide character", "\xE4\xB8\xAD|", P + P + "|"},
      {"emoji is wide", "\xF0\x9F\x98\x80|", P + P + "|"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.what;
}

TEST(Utf8Decode, CharactersCp437HasBecomeTheirCells) {
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"box drawing", "\xE2\x95\x94\xE2\x95\x90\xE2\x94\x80\xE2\x94\xBC", "\xC9\xCD\xC4\xC5"},
      {"blocks and shades", "\xE2\x96\x88\xE2\x96\x84\xE2\x96\x91\xE2\x96\x93", "\xDB\xDC\xB0\xB2"},
      {"accented letters", "J\xC3\xBCrgen M\xC3\xBCller, \xC3\xA9t\xC3\xA9", "J\x81rgen M\x81ller, \x82t\x82"},
      {"Greek", "\xCE\xB1\xCE\xA3\xCF\x80\xCE\xA9", "\xE0\xE4\xE3\xEA"},
      {"Greek beta for sharp s", "\xCE\xB2\xC3\x9F", "\xE1\xE1"},
      {"no-break space", "\xC2\xA0", "\xFF"},
      {"peseta and house", "\xE2\x82\xA7\xE2\x8C\x82", "\x9E\x7F"},
      {"arrows are glyphs below 20h", "\xE2\x86\x91\xE2\x86\x93\xE2\x86\x92\xE2\x86\x90", "\x18\x19\x1A\x1B"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.what;
}

// Every CP437 byte 80h-FFh and every glyph round-trips through its UTF-8 form.
TEST(Utf8Decode, EveryCp437CharacterRoundTrips) {
  for (int c = 1; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    EXPECT_EQ(Decode(Cp437ToUtf8(one)), one) << "byte " << c;
  }
}

class Utf8ScreenTest : public AnsiTest {
 protected:
  std::string Fixture(const std::string& name) {
    std::string data;
    EXPECT_TRUE(platform::dos::ReadFile(FixturePath("ansi/" + name), data)) << name;
    std::string out;
    for (char c : data) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }
  // The text as another program converts it.
  static std::string Iconv(const std::string& cp437) {
    char path[] = "/tmp/utf8_testXXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    fwrite(cp437.data(), 1, cp437.size(), f);
    fclose(f);
    const std::string cmd = std::string("iconv -f CP437 -t UTF-8 ") + path;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    std::remove(path);
    return out;
  }
  static void ReceiveRuns(const std::string& bytes, size_t run) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t i = 0; i < bytes.size(); i += run) TermChars(p + i, std::min(run, bytes.size() - i));
  }
  std::vector<std::string> FlashBackText() {
    std::vector<std::string> v;
    for (int i = 1; i <= FlashBack.Lines; ++i) {
      const uint8_t* line = FlashBackLine(i);
      v.emplace_back(reinterpret_cast<const char*>(line), 160);
    }
    return v;
  }
  void StartUtf8() {
    Restart();
    TermState.Utf8 = true;
  }
};

// Art converted by iconv shows exactly the cells of its CP437 original, read
// in the session's runs and byte by byte; what scrolled off is the same too.
TEST_F(Utf8ScreenTest, ConvertedArtGivesTheCellsOfTheOriginal) {
  AllocFlashBack(408);
  for (const char* name : {"x84-tetris.ans", "moebius-numpad_mappings.ans", "enigma-WELCOME1.ANS"}) {
    // Twice, so that the first copy scrolls into flash-back.
    const std::string cp437 = Fixture(name) + "\x1b[0m\r\n" + Fixture(name);
    const std::string utf8 = Iconv(cp437);
    ASSERT_GT(utf8.size(), cp437.size()) << name << " has characters above 7Fh";
    ReceiveRuns(cp437, 4096);
    const Snapshot want = Snap();
    const auto want_back = FlashBackText();
    for (size_t run : {size_t{4096}, size_t{1}, size_t{7}}) {
      StartUtf8();
      AllocFlashBack(408);
      ReceiveRuns(utf8, run);
      EXPECT_TRUE(Snap() == want) << name << " in runs of " << run;
      EXPECT_TRUE(FlashBackText() == want_back) << name << " flash-back, runs of " << run;
    }
    Restart();
    AllocFlashBack(408);
  }
}

// A text split in two at every byte shows what it shows in one piece.
TEST_F(Utf8ScreenTest, SplitAtEveryByteDecodesTheSame) {
  const std::string text =
      "\x1b[1;33m\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 J\xC3\xBC" "rgen \xF0\x9F\x98\x80 \xE4\xB8\xAD"
      "\xE2\x86\x91\xC3\x28\xE2\x94\x1b[0m\xCE\xA9\x80\xED\xA0\x80\xF0\x9F\x98\r\n\xE2\x96\x91";
  StartUtf8();
  ReceiveRuns(text, text.size());
  const Snapshot want = Snap();
  for (size_t cut = 1; cut < text.size(); ++cut) {
    StartUtf8();
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    TermChars(p, cut);
    for (size_t i = cut; i < text.size(); ++i) TermChar(p[i]);
    EXPECT_TRUE(Snap() == want) << "cut at " << cut;
  }
}

TEST_F(Utf8ScreenTest, GlyphsAndWideCharactersTakeTheirCells) {
  StartUtf8();
  // An arrow (18h), a wide character, a card suit (05h), then text.
  Receive("\xE2\x86\x91\xE4\xB8\xAD\xE2\x99\xA3ok");
  const std::string row = platform::ScreenRow(1).substr(0, 6);
  EXPECT_EQ(row, std::string("\x18") + P + P + "\x05ok");
  EXPECT_EQ(platform::WhereX(), 7);
}

TEST_F(Utf8ScreenTest, CaptureKeepsWhatTheScreenShows) {
  StartUtf8();
  const std::string path = TempDir() + "/CAP.TXT";
  ASSERT_TRUE(OpenCapture(path));
  Receive("\xE2\x95\x94\xE2\x86\x91 M\xC3\xBCller\r\n");
  ASSERT_TRUE(CloseCapture());
  std::string got;
  ASSERT_TRUE((got = ReadAll(path), !got.empty()));
  EXPECT_EQ(got, "\xC9\x18 M\x81ller\r\n");
}

TEST_F(Utf8ScreenTest, TypedCharactersGoOutAsUtf8) {
  EXPECT_EQ(TypedCharBytes(0x84), "\x84");
  TermState.Utf8 = true;
  EXPECT_EQ(TypedCharBytes('a'), "a");
  EXPECT_EQ(TypedCharBytes(0x84), "\xC3\xA4");
  EXPECT_EQ(TypedCharBytes(0xC9), "\xE2\x95\x94");
  EXPECT_EQ(ansi::AnsiKeyBytes(0x81, true), "\xC3\xBC");
}

}  // namespace
