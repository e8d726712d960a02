// The device factory behind COM1..COM4: every kind of line.
#include "lines/line_device.h"

#include "lines/loopback_device.h"
#include "lines/tcp_device.h"
#include "lines/tty_device.h"
#include "lines/virtual_modem.h"
#include "platform/wake_pipe.h"

namespace lines {

// The bare words are compared whole and the prefixes include their colon, so "modems" matches
// neither modem form and ends as not a device. Each substr length is that of its prefix:
// "loopback:a" drops 9 characters and opens the far end "a", while "loopback" opens the one with
// the empty name.
std::unique_ptr<LineDevice> MakeLineDevice(const std::string& setting, std::string& reason) {
  auto starts = [&](const char* prefix) { return setting.rfind(prefix, 0) == 0; };
  if (setting.empty()) {
    reason = "no device assigned";
    return nullptr;
  }
  if (setting == "modem") return MakeVirtualModem("", reason, MonotonicMs);
  if (starts("modem:")) return MakeVirtualModem(setting.substr(6), reason, MonotonicMs);
  if (starts("tcp:")) return MakeTcpDevice(setting.substr(4), reason);
  if (setting == "loopback") return MakeLoopbackDevice(LoopbackFarEnd(""));
  if (starts("loopback:")) return MakeLoopbackDevice(LoopbackFarEnd(setting.substr(9)));
  if (starts("/")) return MakeTtyLine(setting, reason);
  reason = "not a device (use modem, tcp:HOST:PORT or a device path)";
  return nullptr;
}

}  // namespace lines
