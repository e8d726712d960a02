/*
 * Checks the text helpers mostly by tables, where each row holds an input and the result wanted,
 * so a new case is usually one more row. Output strings are often filled with a recognisable old
 * value first, which shows whether a call overwrote them or left them alone. The wildcard matcher
 * is also compared with a slow recursive version on random input. The clock, date and environment
 * tests run on the fake PC, because they set its time before formatting; the others need no
 * fixture.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/fake_pc.h"

namespace {

TEST(TextTrim, TrimAndPad) {
  struct Case {
    std::string in, left, right;
  } cases[] = {
      {"  ab c \t", "ab c \t", "  ab c"},
      {" \t \t", "", ""},
      {"", "", ""},
      {"x", "x", "x"},
  };
  for (const auto& c : cases) {
    // Both helpers change their argument in place, so each gets its own copy of the input.
    std::string l = c.in, r = c.in;
    TrimLeft(l);
    TrimRight(r);
    EXPECT_EQ(l, c.left) << "[" << c.in << "]";
    EXPECT_EQ(r, c.right) << "[" << c.in << "]";
  }
  std::string s = "ab";
  PadRight(s, 5);
  EXPECT_EQ(s, "ab   ");
  // The number is the total width wanted, not the blanks to add: the text is already 5 long, so 7
  // puts two blanks in front.
  PadLeft(s, 7);
  EXPECT_EQ(s, "  ab   ");
  PadLeft(s, 3);  // never shortens
  EXPECT_EQ(s, "  ab   ");
}

TEST(TextSets, FiltersAndCounts) {
  const CharSet digits = MakeCharSet("0123456789");
  std::string s = "a1b22c";
  RemoveChars(s, digits);
  EXPECT_EQ(s, "abc");
  s = "a1b22c";
  KeepChars(s, digits);
  EXPECT_EQ(s, "122");
  EXPECT_TRUE(AllInSet("0815", digits));
  EXPECT_FALSE(AllInSet("08x5", digits));
  // With no characters to test, AllInSet is true and AnyInSet, below, is false.
  EXPECT_TRUE(AllInSet("", digits));
  EXPECT_TRUE(AnyInSet("ab3", digits));
  EXPECT_FALSE(AnyInSet("abc", digits));
  EXPECT_FALSE(AnyInSet("", digits));
  // High bytes (code page 437) are members like any other.
  EXPECT_TRUE(AllInSet("\xDD\xDE", MakeCharSet("\xDE\xDD")));
  EXPECT_EQ(CountChar("a|b||c", '|'), 3u);
}

TEST(TextSearch, FindLastAndFindNoCase) {
  struct Case {
    std::string text, pattern;
    // Positions count from 0 and -1 means not found. FindLast respects case, so "connect" misses
    // "CONNECT", while FindNoCase finds it at 3, after "OK" and the carriage return. An empty
    // pattern is found by FindLast at the text's end, but by FindNoCase at 0, or not at all if the
    // text is empty too.
    int last, nocase;
  } cases[] = {
      {"OK\rCONNECT 1200", "connect", -1, 3},
      {"abcabc", "bc", 4, 1},
      {"abc", "", 3, 0},
      {"", "", 0, -1},
      {"", "a", -1, -1},
      {"ab", "abc", -1, -1},
      {"xYz", "YZ", -1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindLast(c.text, c.pattern), c.last) << c.text << " / " << c.pattern;
    EXPECT_EQ(FindNoCase(c.text, c.pattern), c.nocase) << c.text << " / " << c.pattern;
  }
}

TEST(TextMatch, Wildcards) {
  struct Case {
    const char* pattern;
    const char* text;
    // A pattern has to cover the whole text, ignoring case, which is why "AB" fails on "ABC". The
    // empty pattern is the exception and matches everything.
    bool match;
  } cases[] = {
      {"*.DIR", "ORVANTEX.DIR", true},
      {"?.DIR", "AB.DIR", false},
      {"*.DIR", "ORVANTEX.TXT", false},
      {"A*B", "AXYB", true},
      {"A?", "A", false},
      {"A*", "A", true},
      {"*%FILE*", "EDIT %FILE", true},
      {"*.dir", "orvantex.DIR", true},
      {"", "anything", true},
      {"*", "", true},
      {"?", "", false},
      {"A*B*C", "AXBYBC", true},
      {"A*B*C", "AXBYB", false},
      {"*CONNECT*", "OK|CONNECT 2400|", true},
      {"ABC", "AB", false},
      {"AB", "ABC", false},
      {"**", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

// The matching rules written out as plain recursion, for comparison.
bool ReferenceMatch(const std::string& p, size_t i, const std::string& t, size_t j) {
  // Here an empty pattern matches only an empty text, unlike Match, so the random test handles
  // that case before calling this.
  if (i == p.size()) return j == t.size();
  if (p[i] == '*') {
    // The star may take nothing (k equal to j) or all the rest (k equal to the size), so the loop
    // includes both ends.
    for (size_t k = j; k <= t.size(); ++k)
      if (ReferenceMatch(p, i + 1, t, k)) return true;
    return false;
  }
  if (j == t.size()) return false;
  if (p[i] != '?' && UpperChar(p[i]) != UpperChar(t[j])) return false;
  return ReferenceMatch(p, i + 1, t, j + 1);
}

TEST(TextMatch, AgreesWithTheRecursiveRulesOnRandomCases) {
  std::srand(1234);
  const char pattern_chars[] = "aAb?*";
  const char text_chars[] = "aAbB";
  for (int n = 0; n < 20000; ++n) {
    std::string p, t;
    // Lengths run from 0 to 6, and the modulus 5 picks among the five characters without reaching
    // the terminating zero. The small alphabet, with both cases of A, makes matches frequent.
    for (int i = std::rand() % 7; i > 0; --i) p += pattern_chars[std::rand() % 5];
    for (int i = std::rand() % 8; i > 0; --i) t += text_chars[std::rand() % 4];
    const bool want = p.empty() || ReferenceMatch(p, 0, t, 0);
    ASSERT_EQ(Match(p, t), want) << p << " vs " << t;
  }
}

TEST(TextMatch, ManyStarsAgainstALongTextStayFast) {
  // 255 received characters against a pattern with many '*': trying every
  // split would not finish.
  const std::string text(255, 'A');
  EXPECT_FALSE(Match("*A*A*A*A*A*A*A*A*A*A*A*A*B", text));
  EXPECT_TRUE(Match("*A*A*A*A*A*A*A*A*A*A*A*A*", text));
}

TEST(TextItem, ItemsBetweenSeparatorRuns) {
  const CharSet seps = MakeCharSet(" ,");
  const std::string text = "3, 7 12";
  // Items count from 0, and the comma and blank after "3" act as one separator. Item 3 is past the
  // end and must come back empty, replacing "junk".
  const char* want[] = {"3", "7", "12", ""};
  for (int n = 0; n < 4; ++n) {
    std::string r = "junk";
    Item(r, text, seps, n);
    EXPECT_EQ(r, want[n]) << "n=" << n;
  }
  std::string r;
  // Separators before the first word are skipped and do not produce an empty item.
  Item(r, ",, first,second", seps, 0);
  EXPECT_EQ(r, "first");
  Item(r, "abcdef ghi", seps, 0, 4);
  EXPECT_EQ(r, "abcd");
  Item(r, "", seps, 0);
  EXPECT_EQ(r, "");
}

TEST(TextNumbers, RoundTripAndErrors) {
  std::string t;
  ASSERT_TRUE(NumberToText(0, t, 10));
  EXPECT_EQ(t, "0");
  ASSERT_TRUE(NumberToText(4294967295u, t, 10));
  EXPECT_EQ(t, "4294967295");
  ASSERT_TRUE(NumberToText(0xB8000u, t, 16));
  EXPECT_EQ(t, "B8000");
  // Five digits do not fit a limit of four, so the call fails instead of cutting the number.
  EXPECT_FALSE(NumberToText(12345, t, 10, 4));
  EXPECT_EQ(t, "B8000");  // unchanged on failure
  EXPECT_FALSE(NumberToText(1, t, 8));

  struct Case {
    const char* text;
    int base;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"38400", 10, true, 38400},   {"4294967295", 10, true, 4294967295u},
      {"4294967296", 10, false, 0}, {"ffffFFFF", 16, true, 0xFFFFFFFFu},
      {"100000000", 16, false, 0},  {"", 10, false, 0},
      {"12a", 10, false, 0},        {"1F", 10, false, 0},
      {"-1", 10, false, 0},         {" 1", 10, false, 0},
      {"00012", 10, true, 12},
  };
  for (const auto& c : cases) {
    // The value is compared only on success, so what a failed conversion leaves in v is not
    // tested.
    uint32_t v = 77;
    EXPECT_EQ(TextToNumber(c.text, c.base, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(TextPaths, JoinPath) {
  struct Case {
    std::string dir, name;
    // The capacity is one more than the longest path allowed: with 65, a slash, 61 letters and
    // "/X" make 64 characters and fit, while 63 letters make 66 and fail.
    size_t capacity;
    bool ok;
    std::string result;
  } cases[] = {
      {"/", "X.DIR", 65, true, "/X.DIR"},
      // Directories from the host keep their case; the name is upper-cased.
      {"/tmp/Comms", "x.dir", 65, true, "/tmp/Comms/X.DIR"},
      {"/tmp/Comms/", "x.dir", 65, true, "/tmp/Comms/X.DIR"},
      {"c:\\temp", "x.dir", 65, true, "c:/temp/X.DIR"},  // a typed backslash is a separator
      {"", "x.dir", 65, true, "x.dir"},                  // bare name, unchanged
      {"/tmp", "ABCDEFGHI.TXT", 65, false, ""},          // 13-character name
      {"/tmp", "ABCDEFGH.TXT", 65, true, "/tmp/ABCDEFGH.TXT"},
      {"/tmp", "X.DIR", 64, false, ""},  // destination too small
      {"/" + std::string(63, 'd'), "X", 65, false, ""},
      {"/" + std::string(61, 'd'), "X", 65, true, "/" + std::string(61, 'd') + "/X"},
      {"/" + std::string(64, 'd'), "", 65, false, ""},
  };
  for (const auto& c : cases) {
    std::string r = "old";
    EXPECT_EQ(JoinPath(r, c.dir, c.name, c.capacity), c.ok) << c.dir << " + " << c.name;
    // A refused join must leave the destination as it was.
    EXPECT_EQ(r, c.ok ? c.result : "old") << c.dir << " + " << c.name;
  }
}

TEST(TextPaths, SplitPath) {
  struct Case {
    std::string path;
    bool ok;
    std::string dir, name;
  } cases[] = {
      {"/home/Me/comms/orvantex.dir", true, "/home/Me/comms", "ORVANTEX.DIR"},
      {"/x.dir", true, "/", "X.DIR"},
      {"x.dir", true, "", "X.DIR"},
      {"A:X.DIR", true, "", "A:X.DIR"},  // no drives: all name
      {"sub\\x.dir", true, "sub", "X.DIR"},
      {"/tmp/", true, "/tmp", ""},
      {"/tmp/ABCDEFGHI.TXT", false, "", ""},
      {"/" + std::string(60, 'd') + "/ABC", false, "", ""},  // 65 characters
      {"/" + std::string(59, 'd') + "/ABC", true, "/" + std::string(59, 'd'), "ABC"},
  };
  for (const auto& c : cases) {
    std::string dir = "d", name = "n";
    EXPECT_EQ(SplitPath(c.path, dir, name), c.ok) << c.path;
    EXPECT_EQ(dir, c.ok ? c.dir : "d") << c.path;
    EXPECT_EQ(name, c.ok ? c.name : "n") << c.path;
  }
  std::string dir, name;
  // Capacities of 64 for the directory or 12 for the name are refused even though "/x" itself is
  // short: the limits are checked, not just the text.
  EXPECT_FALSE(SplitPath("/x", dir, name, 64, 13));
  EXPECT_FALSE(SplitPath("/x", dir, name, 65, 12));
}

TEST(TextPaths, SplitThenJoinGivesThePathBack) {
  // The names are already in capitals, since splitting upper-cases them and a lower-case name
  // would not come back the same. "X.DIR" covers the empty directory, which must not gain a slash.
  for (const char* p : {"/tmp/Comms/X.DIR", "/X.DIR", "X.DIR"}) {
    std::string dir, name, joined;
    ASSERT_TRUE(SplitPath(p, dir, name));
    ASSERT_TRUE(JoinPath(joined, dir, name));
    EXPECT_EQ(joined, p);
  }
}

TEST(TextPaths, HasPath) {
  EXPECT_TRUE(HasPath("/tmp/x"));
  EXPECT_TRUE(HasPath("sub\\x"));
  EXPECT_FALSE(HasPath("X.DIR"));
}

class TextClockTest : public FakePcTest {};

TEST_F(TextClockTest, FormatTime) {
  struct Case {
    int hour, minute;
    const char* twelve;
    const char* twenty_four;
  } cases[] = {
      {0, 5, "12:05 a.m.", "0:05"},    {8, 15, "8:15 a.m.", "8:15"},  {11, 59, "11:59 a.m.", "11:59"},
      {12, 30, "12:30 p.m.", "12:30"}, {13, 0, "1:00 p.m.", "13:00"}, {23, 9, "11:09 p.m.", "23:09"},
  };
  for (const auto& c : cases) {
    fe().SetDateTime(platform::DateTime{2026, 3, 4, c.hour, c.minute, 0, 0, 3});
    std::string t;
    FormatTime(t, true);
    EXPECT_EQ(t, c.twelve);
    FormatTime(t, false);
    EXPECT_EQ(t, c.twenty_four);
  }
  std::string t;
  // The clock still stands at 23:09 from the last row, so the limit of 4 cuts "11:09 p.m." to
  // "11:0".
  FormatTime(t, true, 4);
  EXPECT_EQ(t, "11:0");
}

TEST_F(TextClockTest, FormatDate) {
  // 1 March 2026 was a Sunday; the fake front end takes the day of the week
  // from the calendar.
  fe().SetDateTime(platform::DateTime{2026, 3, 1, 9, 0, 0, 0, 0});
  std::string d;
  // The @ gives the weekday, M the month name, D the day and Y the year; other characters are
  // copied as they are.
  FormatDate(d, "@ M D, Y");
  EXPECT_EQ(d, "Sunday March 1, 2026");
  fe().SetDateTime(platform::DateTime{1999, 12, 31, 23, 59, 0, 0, 5});
  FormatDate(d, "@ M D, Y");
  EXPECT_EQ(d, "Friday December 31, 1999");
  FormatDate(d, "[D/Y]");
  EXPECT_EQ(d, "[31/1999]");
  FormatDate(d, "@ M D, Y", 10);
  EXPECT_EQ(d, "Friday Dec");
}

TEST_F(TextClockTest, GetEnvStr) {
  setenv("ORVTEST", "value=with=equals", 1);
  std::string v = "old";
  GetEnvStr("ORVTEST=", v);
  // Only the first equals sign ends the name; later ones belong to the value.
  EXPECT_EQ(v, "value=with=equals");
  GetEnvStr("orvtest=", v);  // the name is upper-cased
  EXPECT_EQ(v, "value=with=equals");
  GetEnvStr("ORVTEST=", v, 5);
  EXPECT_EQ(v, "value");
  unsetenv("ORVTEST");
  // An unset variable clears the string, so the earlier "value" must not remain.
  GetEnvStr("ORVTEST=", v);
  EXPECT_EQ(v, "");

  // Only the first 127 characters of "NAME=value" count.
  setenv("ORVTEST", std::string(200, 'v').c_str(), 1);
  GetEnvStr("ORVTEST=", v);
  // The name and its equals sign take 8 of the 127 characters, which leaves 119 for the value.
  EXPECT_EQ(v.size(), 127u - 8u);
  unsetenv("ORVTEST");

  try {
    GetEnvStr("COMSPEC", v);
    // Reached only if the call returns normally, so a missing error fails the test.
    FAIL() << "no fatal error";
  } catch (const platform::FatalError& e) {
    EXPECT_EQ(e.message, "\"GetEnvStr\" Match string must end with \"=\"");
  }
}

}  // namespace
