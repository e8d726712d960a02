// Callers given away instead of answered: while host mode runs nodes, a
// listening virtual modem hands every caller it accepts to the hand-off
// (which starts a node process for it) and rings for nobody. A hand-off that
// declines (every node busy) leaves the caller to the modem's busy answer.
#pragma once

#include <functional>
#include <string>

#include "lines/callers.h"

namespace lines {

// Runs in the serial driver's I/O thread. True when the caller was taken;
// the modem closes its socket either way (the hand-off keeps a dup).
using CallHandoff = std::function<bool(const Caller&)>;

// One for the whole program; an empty function removes it.
void SetCallHandoff(CallHandoff handoff);
bool CallHandoffSet();
// False when none is set or it declined.
bool HandOffCaller(const Caller& caller);

// The setting of a node's port: the listening modem's setting with its
// listen options replaced by adopt=FD or adoptssh=FD (the caller's socket in
// the node).
std::string AdoptedModemSetting(const std::string& setting, int fd, CallerKind kind);

}  // namespace lines
