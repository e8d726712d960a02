// Which line each COM port is.
#include "lines/line_device.h"

#include "platform/pc.h"

namespace lines {

std::string ComSetting(int port) {
  if (port < 1 || port > 4) return "";
  bool present = false;
  std::string value = platform::GetEnv("ORVANTEX_COM" + std::to_string(port), &present);
  if (!present && port == 1) return "modem";
  return value;
}

}  // namespace lines
