// The two converters the user runs from the shell: dirconv (a version-2
// dialling directory to the version-3 layout, and a list of telnet boards to
// a new directory) and vfr (40-column frame image files of version 1.0 to
// version 2.0). Each takes its arguments (without the program name), writes
// what it says to `out` and returns the exit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "settings/directory_entry.h"

namespace converters {

int DirconvMain(const std::vector<std::string>& args, std::ostream& out);
int VfrMain(const std::vector<std::string>& args, std::ostream& out);

// ---- pieces, for the tests ----

constexpr size_t kEntryV2Size = 97;

// The version-2 record: the version-3 one without Macro, StripBit7, DialTime
// and the statistics.
struct DirectoryEntryV2 {
  char Name[31];
  char Number[16];
  char Password[17];
  char Script[13];
  uint16_t Prefix;
  uint16_t BaudRate;
  uint16_t DataBits;
  uint8_t Parity;
  uint16_t StopBits;
  uint8_t Handshake;
  uint8_t Terminal;
  char Protocol;
  Bool8 LocalEcho;
  Bool8 AddLF;
  Bool8 DestBS;
  uint8_t Backspace;
  uint16_t CharDelay;
  uint16_t LineDelay;
};
DirectoryEntryV2 DecodeEntryV2(const uint8_t* bytes);
DirectoryEntry ConvertEntry(const DirectoryEntryV2& old);

// What a directory file holds, from its size and, where the size fits both
// record sizes, from its content.
enum class DirectoryLayout { kVersion2, kVersion3, kBoth, kNeither };
DirectoryLayout ClassifyDirectory(const std::string& bytes);

// The backup of a directory file: its name up to the first '.' of the file
// name (never of a directory before it) followed by ".OLD".
std::string BackupName(const std::string& path);

// The text vfr gives for a DOS error code.
std::string VfrErrorText(int code);

// A board of a telnet list.
struct Board {
  std::string name;
  std::string host;
  uint16_t port = 23;
};
// Reads the INI form of a telnet board list: "[Board name]" sections with
// Address=, Port= and an optional ConnectionType=Telnet. Lines that are not
// understood and boards that cannot be dialled are reported in `problems`.
std::vector<Board> ParseBoardList(const std::string& text, std::vector<std::string>& problems);

}  // namespace converters
