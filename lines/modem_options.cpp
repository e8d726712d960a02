// The virtual modem's options.
#include "lines/modem_options.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>

namespace lines {

namespace {

// [ADDRESS:]PORT, the address numeric (IPv6 in brackets or bare).
bool ParseListen(const std::string& key, const std::string& value, std::string& address_out,
                 uint16_t& port_out, std::string& reason) {
  std::string port = value;
  // The last colon divides address from port, so "[::1]:2323" gives "[::1]" and "2323". With no
  // colon the whole value is the port and address_out keeps what it held.
  size_t colon = value.rfind(':');
  if (colon != std::string::npos) {
    std::string address = value.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
      address = address.substr(1, address.size() - 2);
    }
    // An in6_addr has room for either family's result; just the return codes are used, and the
    // text itself is stored.
    in6_addr scratch;
    if (inet_pton(AF_INET, address.c_str(), &scratch) != 1 &&
        inet_pton(AF_INET6, address.c_str(), &scratch) != 1) {
      reason = "modem: " + key + " address \"" + address + "\" is not a numeric IP address";
      return false;
    }
    address_out = address;
    port = value.substr(colon + 1);
  }
  char* end = nullptr;
  // An empty port becomes -1, so the range test fails first and the null end is never
  // dereferenced. Port 0 passes.
  long n = port.empty() ? -1 : std::strtol(port.c_str(), &end, 10);
  if (n < 0 || n > 65535 || *end != '\0') {
    reason = "modem: " + key + " port \"" + port + "\" is not a port number";
    return false;
  }
  port_out = uint16_t(n);
  return true;
}

}  // namespace

// Items are applied as they are read, so a false return can leave earlier ones set in opts. Empty
// text succeeds and changes nothing.
bool ParseOptions(const std::string& text, ModemOptions& opts, std::string& reason) {
  size_t pos = 0;
  while (pos <= text.size() && !text.empty()) {
    size_t comma = text.find(',', pos);
    std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // After the last item pos becomes size + 1, which ends the loop; after a trailing comma it
    // equals size, and the empty item found there is skipped.
    pos = comma == std::string::npos ? text.size() + 1 : comma + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    // Without '=' eq is npos and the key is the whole item, so a bare "pace" has an empty value
    // and turns pacing on.
    std::string key = item.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (key == "listen" || key == "sshlisten") {
      const bool ssh = key == "sshlisten";
      if (!ParseListen(key, value, ssh ? opts.ssh_listen_address : opts.listen_address,
                       ssh ? opts.ssh_listen_port : opts.listen_port, reason))
        return false;
      (ssh ? opts.ssh_listen : opts.listen) = true;
    } else if (key == "pace") {
      if (value.empty() || value == "on" || value == "1" || value == "yes") {
        opts.pace = true;
      } else if (value == "off" || value == "0" || value == "no") {
        opts.pace = false;
      } else {
        reason = "modem: pace takes on or off";
        return false;
      }
    } else if (key == "adopt" || key == "adoptssh") {
      char* end = nullptr;
      long n = value.empty() ? -1 : std::strtol(value.c_str(), &end, 10);
      if (n < 0 || n > 65535 || *end != '\0') {
        reason = "modem: adopt takes a descriptor number";
        return false;
      }
      // Both spellings share one descriptor, so the last one given decides the number and whether
      // it is SSH.
      opts.adopt_fd = int(n);
      opts.adopt_ssh = key == "adoptssh";
    } else if (key == "book" && !value.empty()) {
      opts.book = value;
    } else {
      reason = "modem: unknown option \"" + item + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace lines
