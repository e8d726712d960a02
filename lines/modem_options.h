// The virtual modem's options, as ORVANTEX_COMn gives them after "modem:":
// listen=[ADDRESS:]PORT, sshlisten=[ADDRESS:]PORT, pace[=on|off], book=FILE,
// separated by commas; and adopt=FD or adoptssh=FD for a node of host mode:
// the open socket FD is the one caller (telnet or SSH), who rings once the
// port is open.
#pragma once

#include <cstdint>
#include <string>

namespace lines {

struct ModemOptions {
  bool listen = false;  // telnet callers
  std::string listen_address = "127.0.0.1";
  uint16_t listen_port = 0;
  bool ssh_listen = false;  // SSH callers
  std::string ssh_listen_address = "127.0.0.1";
  uint16_t ssh_listen_port = 0;
  bool pace = false;
  std::string book;
  int adopt_fd = -1;
  bool adopt_ssh = false;
};

// Reads the options; false with a one-line reason for a bad one.
bool ParseOptions(const std::string& text, ModemOptions& opts, std::string& reason);

}  // namespace lines
