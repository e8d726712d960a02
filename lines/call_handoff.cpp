/*
 * Holds the program's single hand-off function behind a lock, passes callers to it, and builds the
 * port setting that a node uses to take over the caller's socket.
 */
#include "lines/call_handoff.h"

#include <mutex>

namespace lines {

namespace {

std::mutex handoff_lock;
CallHandoff handoff;

}  // namespace

void SetCallHandoff(CallHandoff fn) {
  std::lock_guard<std::mutex> hold(handoff_lock);
  handoff = std::move(fn);
}

bool CallHandoffSet() {
  std::lock_guard<std::mutex> hold(handoff_lock);
  return static_cast<bool>(handoff);
}

bool HandOffCaller(const Caller& caller) {
  CallHandoff fn;
  {
    std::lock_guard<std::mutex> hold(handoff_lock);
    // The copy lets the hand-off run without the lock, so it may itself call SetCallHandoff and
    // does not hold up other threads.
    fn = handoff;
  }
  return fn && fn(caller);
}

std::string AdoptedModemSetting(const std::string& setting, int fd, CallerKind kind) {
  std::string options = setting.rfind("modem:", 0) == 0 ? setting.substr(6) : std::string();
  std::string out =
      std::string(kind == CallerKind::kSsh ? "modem:adoptssh=" : "modem:adopt=") + std::to_string(fd);
  size_t pos = 0;
  while (pos < options.size()) {
    size_t comma = options.find(',', pos);
    if (comma == std::string::npos) comma = options.size();
    const std::string item = options.substr(pos, comma - pos);
    pos = comma + 1;
    // With fd 7 and a telnet caller, "modem:listen=5000,x" becomes "modem:adopt=7,x"; plain
    // "modem" has no options and gives "modem:adopt=7".
    if (item.empty() || item.rfind("listen", 0) == 0 || item.rfind("sshlisten", 0) == 0 ||
        item.rfind("adopt", 0) == 0)
      continue;
    out += "," + item;
  }
  return out;
}

}  // namespace lines
