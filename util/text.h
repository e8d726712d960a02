// Small text routines used all over the program: trimming and padding,
// character-set filters, searching, the environment, paths, wildcards, list
// items, numbers, and today's date and time in the program's fixed formats.
//
// Texts are std::string, but every text that ends up in a record or a screen
// field has a capacity (the size of its character array). Routines that build a
// text take that capacity and cut their result to it; paths and file names are
// never cut: a path or name that does not fit is refused.
//
// Paths are native: the separator is '/', and a '\' the user typed is read as
// '/'. File names the program handles are upper case; directories that come
// from the host keep their case (opening falls back to a case-insensitive match,
// see platform::dos::ResolveCase).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A set of byte values.
using CharSet = std::bitset<256>;
CharSet MakeCharSet(std::string_view members);

// No capacity: the result is never cut.
constexpr size_t kUnlimited = static_cast<size_t>(-1);

// Path limits: a DOS path of 64 characters in a 65-character array, a file name
// in 8.3 form (12 characters) in a 13-character array.
constexpr size_t kMaxPath = 64;
constexpr size_t kMaxName = 12;
constexpr size_t kPathCapacity = 65;
constexpr size_t kNameCapacity = 13;

// Only this much of an environment string ("NAME=value") is looked at, as the
// DOS environment block gives a program at most 127 characters per string.
constexpr size_t kMaxEnvString = 127;

constexpr char kPathSeparator = '/';

// ASCII letters only, as DOS upper-cases file names.
char UpperChar(char c);
void UpperCase(std::string& text);

void TrimLeft(std::string& text);   // leading spaces and tabs
void TrimRight(std::string& text);  // trailing spaces and tabs
void Trim(std::string& text);       // both
// Copies: upper-cased as UpperCase does, and trimmed at both ends.
std::string Upper(std::string text);
std::string Trimmed(std::string text);
void PadRight(std::string& text, size_t width);
void PadLeft(std::string& text, size_t width);
void RemoveChars(std::string& text, const CharSet& set);
void KeepChars(std::string& text, const CharSet& set);
bool AllInSet(std::string_view text, const CharSet& set);
bool AnyInSet(std::string_view text, const CharSet& set);
size_t CountChar(std::string_view text, char c);
// Position (from 0) of the last exact occurrence of pattern, -1 when absent.
int FindLast(std::string_view text, std::string_view pattern);
// Position (from 0) of the first occurrence ignoring letter case, -1 when
// absent; an empty text gives -1, an empty pattern is found at 0 of any other.
int FindNoCase(std::string_view text, std::string_view pattern);

// Looks up "NAME=" (name must end with '='; fatal otherwise) in the
// environment; value is the rest of that string, empty when there is none.
void GetEnvStr(const std::string& name, std::string& value, size_t capacity = kUnlimited);

// Reads every '\' of a typed path as the native separator.
void NativeSeparators(std::string& path);
// "Already has a path": a name the user typed that is not to be joined to a
// configured directory.
bool HasPath(std::string_view name);

// directory + separator + upper-cased name. False (result unchanged) when the
// capacity is below 65, the name longer than 12, the directory or the result
// longer than 64. An empty directory gives the bare name unchanged.
bool JoinPath(std::string& result, const std::string& directory, const std::string& name,
              size_t capacity = kPathCapacity);
// A directory joined with a file name as they are (no limits, no case
// change): an empty directory gives the bare name, a separator is inserted
// unless the directory already ends in one.
std::string JoinDirName(const std::string& dir, const std::string& name);
// Splits at the last separator: directory before it ("/" for the root, keeping
// its case), upper-cased name after it; a path without separator is all name.
// False (results unchanged) when the path is longer than 64, the name longer
// than 12, or the capacities are below 65 and 13.
bool SplitPath(const std::string& path, std::string& directory, std::string& name,
               size_t directory_capacity = kPathCapacity, size_t name_capacity = kNameCapacity);

// Wildcard comparison of the whole text ignoring letter case: '?' one
// character, '*' any run of characters including none.
bool Match(std::string_view pattern, std::string_view text);

// The n-th item (from 0) of text, items separated by runs of separators.
void Item(std::string& result, std::string_view text, const CharSet& separators, int n,
          size_t capacity = kUnlimited);

// Unsigned value in base 10 or 16 without leading zeros; false for another base
// or when the digits do not fit the capacity (text unchanged then).
bool NumberToText(uint32_t value, std::string& text, int base, size_t capacity = kUnlimited);
// False for an empty text, a character that is no digit of the base, overflow
// of 32 bits, or another base than 10 or 16.
bool TextToNumber(std::string_view text, int base, uint32_t& value);

// Today's date from a picture: '@' day name, 'M' month name, 'D' day of month,
// 'Y' four-digit year, any other character copied ("@ M D, Y").
void FormatDate(std::string& text, std::string_view picture, size_t capacity = kUnlimited);
// The time now: "8:15 a.m." with twelve_hour, else "8:15" (hours 0..23).
void FormatTime(std::string& text, bool twelve_hour, size_t capacity = kUnlimited);

extern const char* const kDayNames[7];     // DOS day numbers 0 (Sunday) .. 6
extern const char* const kMonthNames[12];  // January .. December
