// The built-in virtual Hayes modem: AT commands on the DTE side, TCP (with
// telnet when the remote speaks it) on the line side.
#pragma once

#include <memory>
#include <string>

#include "platform/line_device.h"

namespace platform {

// `options` is the text after "modem:" ("listen=2323", "listen=127.0.0.1:2323",
// or empty). nullptr with `reason` for a bad option.
std::unique_ptr<LineDevice> MakeVirtualModem(const std::string& options, std::string& reason,
                                             ClockMs clock = MonotonicMs);

}  // namespace platform
