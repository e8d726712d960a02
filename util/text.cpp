#include "util/text.h"

#include <algorithm>
#include <cstdio>

#include "platform/pc.h"

const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void CutTo(std::string& text, size_t capacity) {
  if (text.size() > capacity) text.resize(capacity);
}

bool InSet(const CharSet& set, char c) { return set.test(static_cast<unsigned char>(c)); }

}  // namespace

CharSet MakeCharSet(std::string_view members) {
  CharSet set;
  for (char c : members) set.set(static_cast<unsigned char>(c));
  return set;
}

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void UpperCase(std::string& text) {
  for (char& c : text) c = UpperChar(c);
}

void TrimLeft(std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  text.erase(0, i);
}

void TrimRight(std::string& text) {
  size_t n = text.size();
  while (n > 0 && IsBlank(text[n - 1])) --n;
  text.resize(n);
}

void Trim(std::string& text) {
  TrimRight(text);
  TrimLeft(text);
}

std::string Upper(std::string text) {
  UpperCase(text);
  return text;
}

std::string Trimmed(std::string text) {
  Trim(text);
  return text;
}

void PadRight(std::string& text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
}

void PadLeft(std::string& text, size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
}

void RemoveChars(std::string& text, const CharSet& set) {
  std::erase_if(text, [&](char c) { return InSet(set, c); });
}

void KeepChars(std::string& text, const CharSet& set) {
  std::erase_if(text, [&](char c) { return !InSet(set, c); });
}

bool AllInSet(std::string_view text, const CharSet& set) {
  return std::all_of(text.begin(), text.end(), [&](char c) { return InSet(set, c); });
}

bool AnyInSet(std::string_view text, const CharSet& set) {
  return std::any_of(text.begin(), text.end(), [&](char c) { return InSet(set, c); });
}

size_t CountChar(std::string_view text, char c) { return std::count(text.begin(), text.end(), c); }

int FindLast(std::string_view text, std::string_view pattern) {
  if (pattern.size() > text.size()) return -1;
  size_t pos = text.rfind(pattern);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

int FindNoCase(std::string_view text, std::string_view pattern) {
  if (text.empty()) return -1;
  if (pattern.size() > text.size()) return -1;
  for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < pattern.size() && UpperChar(text[i + j]) == UpperChar(pattern[j])) ++j;
    if (j == pattern.size()) return static_cast<int>(i);
  }
  return -1;
}

void GetEnvStr(const std::string& name, std::string& value, size_t capacity) {
  if (name.empty() || name.back() != '=') platform::Fatal("\"GetEnvStr\" Match string must end with \"=\"");
  std::string key = name;
  UpperCase(key);
  value.clear();
  bool present = false;
  std::string found = platform::GetEnv(key.substr(0, key.size() - 1), &present);
  if (!present) return;
  // The whole string "NAME=value" is limited, not just the value.
  size_t room = kMaxEnvString > key.size() ? kMaxEnvString - key.size() : 0;
  value = found.substr(0, room);
  CutTo(value, capacity);
}

void NativeSeparators(std::string& path) { std::replace(path.begin(), path.end(), '\\', kPathSeparator); }

bool HasPath(std::string_view name) {
  return name.find(kPathSeparator) != std::string_view::npos || name.find('\\') != std::string_view::npos;
}

bool JoinPath(std::string& result, const std::string& directory, const std::string& name, size_t capacity) {
  if (capacity < kPathCapacity || name.size() > kMaxName || directory.size() > kMaxPath) return false;
  std::string dir = directory;
  std::string file = name;
  NativeSeparators(dir);
  NativeSeparators(file);
  if (dir.empty()) {
    result = file;
    return true;
  }
  UpperCase(file);
  std::string joined = dir;
  if (joined.back() != kPathSeparator) joined += kPathSeparator;
  joined += file;
  if (joined.size() > kMaxPath) return false;
  result = std::move(joined);
  return true;
}

std::string JoinDirName(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool SplitPath(const std::string& path, std::string& directory, std::string& name, size_t directory_capacity,
               size_t name_capacity) {
  if (directory_capacity < kPathCapacity || name_capacity < kNameCapacity || path.size() > kMaxPath)
    return false;
  std::string p = path;
  NativeSeparators(p);
  std::string dir, file;
  size_t slash = p.rfind(kPathSeparator);
  if (slash == std::string::npos) {
    file = p;
  } else {
    file = p.substr(slash + 1);
    dir = slash == 0 ? std::string(1, kPathSeparator) : p.substr(0, slash);
  }
  if (file.size() > kMaxName) return false;
  UpperCase(file);
  directory = std::move(dir);
  name = std::move(file);
  return true;
}

// Left to right, going back only to the last '*' seen: the same answers as
// trying every split at every '*', but linear in practice, so a long received
// text cannot make a pattern with many '*' take exponential time.
bool Match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return true;
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos;  // position of the last '*' in the pattern
  size_t resume = 0;                     // where the text goes on after that '*'
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || UpperChar(pattern[p]) == UpperChar(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void Item(std::string& result, std::string_view text, const CharSet& separators, int n, size_t capacity) {
  result.clear();
  size_t i = 0;
  for (int item = 0;; ++item) {
    while (i < text.size() && InSet(separators, text[i])) ++i;
    if (i == text.size()) return;
    size_t start = i;
    while (i < text.size() && !InSet(separators, text[i])) ++i;
    if (item == n) {
      result.assign(text.substr(start, i - start));
      CutTo(result, capacity);
      return;
    }
  }
}

bool NumberToText(uint32_t value, std::string& text, int base, size_t capacity) {
  if (base != 10 && base != 16) return false;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value % base]);
    value /= base;
  } while (value != 0);
  if (digits.size() > capacity) return false;
  text = std::move(digits);
  return true;
}

bool TextToNumber(std::string_view text, int base, uint32_t& value) {
  if ((base != 10 && base != 16) || text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    char u = UpperChar(c);
    int d;
    if (u >= '0' && u <= '9')
      d = u - '0';
    else if (u >= 'A' && u <= 'F')
      d = u - 'A' + 10;
    else
      return false;
    if (d >= base) return false;
    v = v * base + d;
    if (v > UINT32_MAX) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

void FormatDate(std::string& text, std::string_view picture, size_t capacity) {
  platform::DateTime now = platform::Fe().Now();
  std::string out;
  for (char c : picture) {
    switch (c) {
      case '@':
        out += kDayNames[std::clamp(now.weekday, 0, 6)];
        break;
      case 'M':
        out += kMonthNames[std::clamp(now.month, 1, 12) - 1];
        break;
      case 'D':
        out += std::to_string(now.day);
        break;
      case 'Y':
        out += std::to_string(now.year);
        break;
      default:
        out += c;
    }
  }
  CutTo(out, capacity);
  text = std::move(out);
}

void FormatTime(std::string& text, bool twelve_hour, size_t capacity) {
  platform::DateTime now = platform::Fe().Now();
  int hour = now.hour;
  if (twelve_hour) {
    hour = hour % 12;
    if (hour == 0) hour = 12;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d:%02d", hour, now.minute);
  std::string out = buf;
  if (twelve_hour) out += now.hour < 12 ? " a.m." : " p.m.";
  CutTo(out, capacity);
  text = std::move(out);
}
