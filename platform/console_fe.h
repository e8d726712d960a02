// The console front end, for the small programs that write plain lines that
// scroll (ktr): no screen of cells, keys read from the terminal on standard
// input (without echo, without waiting for Enter) and text written to
// standard output, CP437 shown as UTF-8.
#pragma once

#include <memory>
#include <string_view>

#include "platform/pc.h"

namespace platform {

// Reads keys from in_fd when it is a terminal (it is put in non-canonical
// mode without echo until Shutdown); any other input gives no keys.
std::unique_ptr<FrontEnd> MakeConsoleFrontEnd(int in_fd = 0);

// Writes CP437 text to standard output as UTF-8 ("\n" and "\r" as they are).
void ConsoleWrite(std::string_view cp437);

}  // namespace platform
