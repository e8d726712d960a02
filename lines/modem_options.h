// The virtual modem's options, as ORVANTEX_COMn gives them after "modem:":
// listen=[ADDRESS:]PORT, sshlisten=[ADDRESS:]PORT, pace[=on|off], book=FILE,
// separated by commas.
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
};

// Reads the options; false with a one-line reason for a bad one.
bool ParseOptions(const std::string& text, ModemOptions& opts, std::string& reason);

}  // namespace lines
