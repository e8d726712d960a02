// Received bytes given in runs (TermChars) show exactly what they show byte by
// byte (TermChar): the cells, the cursor, the flash-back lines, RecentText
// and the capture file, for real screens and random bytes, in pieces of any
// size, with and without wrap, bit-7 strip and the status line.
#include <random>
#include <string>
#include <vector>

#include "ansi_fixture.h"
#include "platform/dos.h"

namespace {

// Feeds the same bytes to a freshly restarted terminal once byte by byte and again in pieces of
// random length, and expects both runs to leave the same Result. Feed does one such run for a
// Setting. The main test takes the byte-by-byte run as reference for each pair of setting and
// input, then repeats the input with several piece sizes. A second test puts its own handler in
// TermState.TermChar and checks what TermChars passes to it.
struct Setting {
  const char* name;
  bool teletype;
  bool strip;
  bool status;
  bool capture;
  std::string pre;  // fed byte by byte first
};

class TermRunsTest : public AnsiTest {
 protected:
  struct Result {
    Snapshot screen;
    std::vector<uint8_t> flashback;
    uint16_t first;
    std::string recent;
    std::string capture;
    std::vector<std::string> errors;
  };
  std::string Load(const std::string& name) {
    std::string data;
    EXPECT_TRUE(platform::dos::ReadFile(FixturePath("ansi/" + name), data)) << name;
    std::string out;
    for (char c : data) {
      // Each LF gets a CR in front, since a lone LF would keep the column: "a\nb" becomes
      // "a\r\nb".
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }

  // Feeds `bytes` with the setting; pieces == 0: byte by byte through
  // TermChar, else through TermChars in pieces of 1..pieces bytes.
  Result Feed(const Setting& s, const std::string& bytes, size_t pieces, uint32_t seed) {
    Restart();
    errors.clear();
    if (s.teletype) InitTTY([](uint8_t&, int) { return false; });
    if (!s.status) SetStatusLine(false);
    TermState.StripBit7 = s.strip;
    const std::string capture = TempDir() + "/capture.txt";
    // The runs share one path, so the file of the previous run is removed first.
    platform::dos::Erase(capture);
    if (s.capture) EXPECT_TRUE(OpenCapture(capture));
    for (char c : s.pre) TermChar(static_cast<uint8_t>(c));
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (pieces == 0) {
      for (size_t i = 0; i < bytes.size(); ++i) TermChar(data[i]);
    } else {
      std::mt19937 rng(seed);
      for (size_t i = 0; i < bytes.size();) {
        // The length is 1 to `pieces`, cut to what is left, so the loop always advances: with
        // pieces 7, a draw of 5 and 3 bytes left, n is 3.
        const size_t n = std::min(bytes.size() - i, 1 + rng() % pieces);
        TermChars(data + i, n);
        i += n;
      }
    }
    Result r{Snap(), FlashBack.Buffer, FlashBack.First, TermState.RecentText, "", errors};
    if (s.capture) {
      // The capture is closed before it is read back, while the screen and the other state were
      // taken before closing.
      CloseCapture();
      platform::dos::ReadFile(capture, r.capture);
    }
    return r;
  }
};

std::string RandomBytes(uint32_t seed, size_t n) {
  std::mt19937 rng(seed);
  static const std::string kDrivers = "\x1b[;0123456789?HfJKmhlr\r\n\x08\x09\x07\x7f\x00";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // 0 takes a byte from kDrivers, 1 takes any byte value, and 2 or 3 a lower-case letter, so
    // about half the input is plain text. The same seed gives the same string.
    const uint32_t pick = rng() % 4;
    if (pick == 0)
      s += kDrivers[rng() % kDrivers.size()];
    else
      s += static_cast<char>(pick == 1 ? rng() % 256 : 'a' + rng() % 26);
  }
  return s;
}

TEST_F(TermRunsTest, RunsShowWhatBytesOneByOneShow) {
  // The flags stand in the order teletype, strip, status, capture. The scrolling region covers
  // rows 5 to 12, with the cursor starting at column 70 of row 5.
  const std::vector<Setting> settings = {
      {"ANSI-BBS", false, false, true, false, ""},
      {"ANSI-BBS without wrap", false, false, true, false, "\x1b[?7l"},
      {"ANSI-BBS, bit 7 stripped, no status line", false, true, false, false, ""},
      {"ANSI-BBS with a capture", false, false, true, true, ""},
      {"ANSI-BBS in a scrolling region", false, false, true, false, "\x1b[5;12r\x1b[5;70H"},
      {"TELETYPE", true, false, true, false, ""},
      {"TELETYPE, bit 7 stripped, with a capture", true, true, true, true, ""},
  };
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"tetris", Load("x84-tetris.ans")},
      {"welcome", Load("enigma-WELCOME1.ANS")},
      {"numpad", Load("moebius-numpad_mappings.ans")},
      {"long lines at the right edge",
       std::string(79, 'a') + "bc\r\n" + std::string(200, 'x') + "\x1b[1;80HZ"},
  };
  for (uint32_t seed = 1; seed <= 4; ++seed) inputs.emplace_back("random", RandomBytes(seed, 6000));

  for (const Setting& s : settings) {
    for (const auto& [name, bytes] : inputs) {
      SCOPED_TRACE(std::string(s.name) + ": " + name);
      const Result one_by_one = Feed(s, bytes, 0, 0);
      // The size 1 still goes through TermChars, unlike 0. The last size permits the whole input
      // in one call.
      for (size_t pieces : {size_t{1}, size_t{7}, size_t{300}, bytes.size()}) {
        const Result runs = Feed(s, bytes, pieces, static_cast<uint32_t>(pieces));
        EXPECT_TRUE(runs.screen == one_by_one.screen) << "screen, pieces up to " << pieces;
        EXPECT_EQ(runs.flashback, one_by_one.flashback) << "flash-back, pieces up to " << pieces;
        EXPECT_EQ(runs.first, one_by_one.first);
        EXPECT_EQ(runs.recent, one_by_one.recent) << "pieces up to " << pieces;
        EXPECT_EQ(runs.capture, one_by_one.capture) << "pieces up to " << pieces;
        EXPECT_EQ(runs.errors, one_by_one.errors);
      }
    }
  }
}

// A TermChar of the caller's own is given every byte, in order.
TEST_F(TermRunsTest, AnotherTermCharGetsEachByte) {
  std::string got;
  TermState.TermChar = [&](uint8_t c) { got += static_cast<char>(c); };
  // The length is given because the literal holds a NUL, which would otherwise end the string
  // after "c".
  const std::string bytes("ab\x1b[1mc\0d", 9);
  TermChars(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(got, bytes);
}

}  // namespace
