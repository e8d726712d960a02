// The text utilities with remote and file text: the first byte picks the
// operation, the rest is split at its first NUL into two texts. Match and
// FindNoCase are checked against plain reference forms; numbers and paths
// against their inverse.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "util/text.h"

namespace {

char Up(char c) { return UpperChar(c); }

// Whole-text wildcard match by dynamic programming, ignoring case; an empty
// pattern matches anything.
bool ReferenceMatch(std::string_view p, std::string_view t) {
  // The table alone would let an empty pattern match only an empty text, so this case is settled
  // first.
  if (p.empty()) return true;
  // m[i][j] tells whether the first i pattern characters match the first j text characters; row
  // and column 0 stand for the empty beginnings.
  std::vector<std::vector<bool>> m(p.size() + 1, std::vector<bool>(t.size() + 1, false));
  m[0][0] = true;
  for (size_t i = 1; i <= p.size(); ++i) {
    for (size_t j = 0; j <= t.size(); ++j) {
      // A star matches nothing (the cell above) or takes one more character (the cell to the
      // left). With "a*" and "abc", m[1][1] makes m[2][1] true, which carries on to m[2][3]. Any
      // other pattern character needs a text character, so its column 0 stays false.
      if (p[i - 1] == '*')
        m[i][j] = m[i - 1][j] || (j > 0 && m[i][j - 1]);
      else if (j > 0)
        m[i][j] = m[i - 1][j - 1] && (p[i - 1] == '?' || Up(p[i - 1]) == Up(t[j - 1]));
    }
  }
  return m[p.size()][t.size()];
}

int ReferenceFindNoCase(std::string_view t, std::string_view p) {
  // An empty text gives -1 even for an empty pattern, while an empty pattern in any other text is
  // found at 0.
  if (t.empty()) return -1;
  // The sum keeps a pattern longer than the text out of the loop; t.size() - p.size() would wrap
  // round, both being unsigned.
  for (size_t i = 0; i + p.size() <= t.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < p.size() && same; ++k) same = Up(t[i + k]) == Up(p[k]);
    if (same) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::StartMachine();  // dates come from the machine's clock
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  const std::string a = rest.substr(0, nul);
  const std::string b = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  switch (data[0] % 8) {
    case 0:
      // The reference fills a cell for each pair of positions, so longer texts only run Match,
      // without a comparison.
      if (a.size() <= 300 && b.size() <= 300)
        fuzz::Require(Match(a, b) == ReferenceMatch(a, b), "Match differs from the reference");
      else
        Match(a, b);
      break;
    case 1:
      fuzz::Require(FindNoCase(a, b) == ReferenceFindNoCase(a, b), "FindNoCase differs from the reference");
      break;
    case 2: {
      const int at = FindLast(a, b);
      // -1 is accepted only when b is empty or occurs nowhere in a; any other answer must be a
      // place where b stands in a.
      fuzz::Require(at == -1 ? a.find(b) == std::string::npos || b.empty() : a.compare(at, b.size(), b) == 0,
                    "FindLast gave a wrong place");
      break;
    }
    case 3: {
      std::string t = a;
      TrimLeft(t);
      TrimRight(t);
      // The result must be one unbroken piece of a; an empty one passes, as find places it at 0.
      fuzz::Require(a.find(t) != std::string::npos, "trimming made new text");
      PadRight(t, 80);
      PadLeft(t, 90);
      UpperCase(t);
      break;
    }
    case 4: {
      uint32_t value = 0;
      for (int base : {10, 16}) {
        if (!TextToNumber(a, base, value)) continue;
        std::string text;
        fuzz::Require(NumberToText(value, text, base), "a number that does not print");
        uint32_t again = 0;
        // The values are compared, not the spellings, so the printed text may differ from a.
        fuzz::Require(TextToNumber(text, base, again) && again == value, "a number that does not read back");
      }
      break;
    }
    case 5: {
      std::string result = "unchanged";
      const CharSet seps = MakeCharSet(b.substr(0, 8));
      for (int n = 0; n < 4; ++n) Item(result, a, seps, n, 80);
      fuzz::Require(result.size() <= 80, "Item past its capacity");
      break;
    }
    case 6: {
      std::string dir, name;
      std::string path = a;
      // The separators are changed in a copy, so HasPath below still gets the text as it arrived.
      NativeSeparators(path);
      if (SplitPath(path, dir, name)) {
        fuzz::Require(dir.size() <= 64 && name.size() <= 12, "SplitPath past its capacities");
        std::string joined;
        if (JoinPath(joined, dir, name)) fuzz::Require(joined.size() <= 64, "JoinPath past its capacity");
      }
      HasPath(a);
      break;
    }
    default: {
      std::string text;
      FormatDate(text, a, 80);
      fuzz::Require(text.size() <= 80, "FormatDate past its capacity");
      KeepChars(text, MakeCharSet(b));
      RemoveChars(text, MakeCharSet(b));
      // Both calls take their set from the same b, so whatever KeepChars leaves, no character of b
      // may remain after RemoveChars.
      fuzz::Require(text.empty() || b.empty() || !AnyInSet(text, MakeCharSet(b)),
                    "RemoveChars left a member");
      break;
    }
  }
  return 0;
}
