// The built-in virtual Hayes modem: AT commands on the DTE side, TCP (with
// telnet when the remote speaks it) on the line side.
//
// Options (the text after "modem:", comma separated):
//   listen=PORT or listen=ADDR:PORT  answer calls on a TCP port (127.0.0.1
//                                    unless an address is given)
//   sshlisten=PORT or sshlisten=ADDR:PORT  the same for SSH callers (host key
//                                    ssh_host_ed25519_key in the home, made
//                                    at the first start that needs it)
//   pace                             deliver received bytes at the port's speed
//   book=PATH                        the phone book (else $ORVANTEX_PHONEBOOK,
//                                    else PHONE.BOOK in the start-up directory)
#pragma once

#include <memory>
#include <string>

#include "lines/line_device.h"

namespace lines {

// nullptr with `reason` for a bad option.
std::unique_ptr<LineDevice> MakeVirtualModem(const std::string& options, std::string& reason,
                                             ClockMs clock = MonotonicMs);

// The TCP port a virtual modem answers on once open (useful with listen=0 in
// tests), -1 when `device` is not a listening virtual modem.
int VirtualModemListenPort(LineDevice& device);
// The same for the SSH port.
int VirtualModemSshListenPort(LineDevice& device);

}  // namespace lines
