// ktr: sends or receives one file by XMODEM on a port that the caller set up
// (COM1..COM4 are the devices named by ORVANTEX_COM1..4). Plain lines on
// standard output; Esc on the terminal aborts.
#pragma once

#include <string>

#include "ktr/xmodem.h"

namespace ktr {

struct CommandLine {
  bool receive = true;
  int port = 1;
  std::string file;
};

// The two parameters "Rn"/"Sn" (either case, n 1..4) and the file name.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine& out);

// The six banner lines (CP437) and the two empty lines after them.
std::string Banner();
extern const char* const kUsageLines;

// The status line without its line end.
std::string StatusLine(const xmodem::Progress& p);

int Main(int argc, char** argv);

}  // namespace ktr
