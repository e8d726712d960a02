// A direct TCP connection "tcp:HOST:PORT", like a null-modem cable to a
// remote system: raising DTR connects (without blocking), dropping it
// disconnects, and carrier is present while the connection stands.
#pragma once

#include <memory>
#include <string>

#include "lines/line_device.h"

namespace lines {

// `target` is "HOST:PORT" ("[::1]:23" for an IPv6 address). nullptr with
// `reason` when it is malformed.
std::unique_ptr<LineDevice> MakeTcpDevice(const std::string& target, std::string& reason);

}  // namespace lines
