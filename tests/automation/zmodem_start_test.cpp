// Spotting a remote's ZMODEM start in received text, however the reads split
// it: what is text comes out unchanged and in order, the start itself never.
#include "automation/zmodem_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kStart = std::string("**\x18") + "B00";

struct Fed {
  std::string shown;
  bool started = false;
  std::string after;  // the rest of the read the start was found in
};

// Feeds `text` in the reads given by `cuts` (offsets), then flushes as a
// quiet line would.
Fed FeedIn(const std::string& text, const std::vector<size_t>& cuts) {
  ZmodemStartDetector d;
  Fed f;
  const ZmodemStartDetector::Show show = [&](const uint8_t* p, size_t n) {
    f.shown.append(reinterpret_cast<const char*>(p), n);
  };
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(text.size());
  for (size_t end : ends) {
    const auto* run = reinterpret_cast<const uint8_t*>(text.data()) + from;
    const size_t at = d.Feed(run, end - from, show);
    if (at != ZmodemStartDetector::kNone) {
      f.started = true;
      f.after = text.substr(from + at, end - from - at);
      return f;
    }
    from = end;
  }
  d.Flush(show);
  return f;
}

TEST(ZmodemStart, TextAndFalseStartsShowUnchangedAtEverySplit) {
  const std::string texts[] = {
      "plain text, no star",
      "**bold** and *** stars ****",
      "**\x18" "A00 a different header",
      "**\x18" "B0 almost, **\x18" "B01 nearly, *\x18" "B00 one star",
      "ends in a possible start **\x18" "B0",
      "*",
      "***\x18",
      std::string("\0*\0**\x18\0", 8),
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(FeedIn(text, {}).shown, text);
    for (size_t a = 0; a <= text.size(); ++a) {
      const Fed one = FeedIn(text, {a});
      EXPECT_FALSE(one.started) << text;
      EXPECT_EQ(one.shown, text) << "split at " << a << " of " << text;
      for (size_t b = a; b <= text.size(); ++b)
        EXPECT_EQ(FeedIn(text, {a, b}).shown, text) << a << "," << b << " of " << text;
    }
  }
}

TEST(ZmodemStart, AStartIsTakenOutAtEverySplit) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {"rz\r", "000000000000\r\n"},
      {"", ""},
      {"***", "0"},             // stars before it stay text
      {"**\x18" "B0*", "x"},    // a false start runs into a real one
      {"**\x18" "B0**", "x"},
  };
  for (const Case& c : cases) {
    const std::string text = c.before + kStart + c.after;
    for (size_t a = 0; a <= text.size(); ++a)
      for (size_t b = a; b <= text.size(); ++b) {
        const Fed f = FeedIn(text, {a, b});
        ASSERT_TRUE(f.started) << a << "," << b;
        EXPECT_EQ(f.shown, c.before) << a << "," << b;
        // What follows in the same read is the header's, given back untouched.
        const size_t end = c.before.size() + kStart.size();
        const size_t read_end = end <= a ? a : end <= b ? b : text.size();
        EXPECT_EQ(f.after, text.substr(end, read_end - end)) << a << "," << b;
      }
  }
}

TEST(ZmodemStart, HoldsOnlyWhatMayStillBeAStart) {
  ZmodemStartDetector d;
  std::string shown;
  const ZmodemStartDetector::Show show = [&](const uint8_t* p, size_t n) {
    shown.append(reinterpret_cast<const char*>(p), n);
  };
  const std::string text = "Menu: *";
  d.Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size(), show);
  EXPECT_EQ(shown, "Menu: ");
  EXPECT_TRUE(d.Holding());
  d.Flush(show);
  EXPECT_EQ(shown, "Menu: *");
  EXPECT_FALSE(d.Holding());
  const std::string more = "**\x18";
  d.Feed(reinterpret_cast<const uint8_t*>(more.data()), more.size(), show);
  d.Reset();  // a transfer ran: what was held is forgotten
  EXPECT_FALSE(d.Holding());
  EXPECT_EQ(shown, "Menu: *");
}

}  // namespace
