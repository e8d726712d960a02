// One service of the dialling directory: the 137-byte record of the .DIR file,
// also the form of the configuration's DefaultEntry and of CurrentEntry.
//
// In memory every byte of the file record has a place, so a record read and
// written again comes out byte for byte the same: text fields keep the bytes
// after their NUL and booleans keep whatever byte the file held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// A file boolean: one byte, 0 false, 1 true. Kept as a byte so that a value
// other than 0 or 1 read from a file is written back unchanged.
using Bool8 = uint8_t;

// The text of a char[n] field: up to the first NUL, or all n bytes.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Stores text in a char[n] field, cut to n characters; a shorter text ends
// with a NUL and the bytes after it stay as they were.
template <size_t N>
void SetFieldText(char (&field)[N], std::string_view text) {
  size_t n = text.size() < N ? text.size() : N;
  memcpy(field, text.data(), n);
  if (n < N) field[n] = '\0';
}

constexpr size_t kDirectoryEntrySize = 137;

struct DirectoryEntry {
  char Name[31];
  char Number[16];
  char Password[17];
  char Script[13];
  char Macro[13];
  uint16_t Prefix;
  uint16_t BaudRate;
  uint16_t DataBits;
  uint8_t Parity;  // 0 none, 1 odd, 3 even
  uint16_t StopBits;
  uint8_t Handshake;  // 0 none, 1 Xon/Xoff, 2 Rts/Cts
  uint8_t Terminal;   // 0 TELETYPE, 1 ANSI-BBS, 2 VIEWDATA
  char Protocol;      // the protocol's hot key, 0 for none
  Bool8 StripBit7;
  Bool8 LocalEcho;
  Bool8 AddLF;
  Bool8 DestBS;
  uint8_t Backspace;  // 0 BS code, 1 DEL code
  uint16_t DialTime;
  uint16_t CharDelay;
  uint16_t LineDelay;
  char LastDate[9];
  char LastTime[11];
  uint16_t Minutes;
  uint16_t Calls;
  // Not in the 137-byte record: kept beside the directory (its .CHS file).
  uint8_t Charset = 0;  // kCharsetCp437 or kCharsetUtf8

  bool operator==(const DirectoryEntry& o) const;
};

// What the remote sends, DirectoryEntry::Charset.
constexpr uint8_t kCharsetCp437 = 0, kCharsetUtf8 = 1;

// Terminal types of DirectoryEntry::Terminal.
constexpr uint8_t kTerminalTeletype = 0, kTerminalAnsi = 1, kTerminalViewdata = 2;

// An entry with every byte zero (empty texts, zero numbers).
DirectoryEntry BlankEntry();
// The factory default line settings (the configuration's DefaultEntry).
DirectoryEntry DefaultDirectoryEntry();

// Byte-exact conversion from and to the 137 bytes of the file record.
DirectoryEntry DecodeEntry(const uint8_t* bytes);
void EncodeEntry(const DirectoryEntry& e, uint8_t* bytes);
std::string EncodeEntry(const DirectoryEntry& e);
