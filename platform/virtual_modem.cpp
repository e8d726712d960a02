/*
 * Refuses every request: sets `reason` and returns nullptr, whatever the options or clock.
 */
#include "platform/virtual_modem.h"

namespace platform {

std::unique_ptr<LineDevice> MakeVirtualModem(const std::string& options, std::string& reason, ClockMs clock) {
  (void)options;
  (void)clock;
  reason = "the virtual modem is not built yet";
  return nullptr;
}

}  // namespace platform
