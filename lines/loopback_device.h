// A line whose far end a test drives: the test sends bytes to the program and
// takes the bytes the program sent, sets DCD and CTS, and observes DTR, RTS,
// BREAK and the line settings. Every operation is thread-safe, because the
// serial driver's I/O thread works the device while the test works the far end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lines/line_device.h"

namespace lines {

class LoopbackLine {
 public:
  LoopbackLine();

  // The far end transmits: the program receives these bytes.
  void Send(std::string_view bytes);
  // Bytes the program sent and the far end has not taken yet.
  std::string Received() const;
  // Takes (removes) them.
  std::string TakeReceived();
  // Real time: blocks up to timeout_ms until at least n bytes were received
  // (for tests where the driver's I/O thread must act on its own).
  bool WaitReceived(size_t n, int timeout_ms);
  // How many more bytes the line accepts from the program before its
  // transmitter backs up; SIZE_MAX (the default) for no limit.
  void SetWriteRoom(size_t n);

  void SetDcd(bool on);
  void SetCts(bool on);
  bool Dtr() const;
  bool Rts() const;
  bool Break() const;
  bool IsOpen() const;
  int Opens() const;
  LineSettings Settings() const;
  // The next opens fail with this reason (empty: they succeed again).
  void FailOpen(const std::string& reason);
  // Makes the line stand for a network link (as the virtual modem does).
  void SetNetworkLine(bool on);

  // Changes of DTR, RTS and BREAK ("DTR 1", "BREAK 0") with the time of
  // `clock`, which a test on the fake clock points at the front end's clock.
  struct Event {
    uint64_t ms;
    std::string what;
    bool operator==(const Event&) const = default;
  };
  std::vector<Event> Events() const;
  void ClearEvents();
  void SetClock(ClockMs clock);

 private:
  friend class LoopbackDevice;
  void Record(const char* what, bool on);  // mu_ held
  mutable std::mutex mu_;
  std::condition_variable received_cv_;
  std::string to_program_;  // sent by the far end, not yet read by the program
  std::string received_;
  size_t write_room_;
  bool dcd_ = true, cts_ = true;
  bool dtr_ = false, rts_ = false, break_ = false;
  bool open_ = false;
  int opens_ = 0;
  LineSettings settings_;
  std::string fail_reason_;
  bool network_ = false;
  std::vector<Event> events_;
  ClockMs clock_;
  // Woken on every change the far end makes, so the driver's poll returns.
  WakePipe notify_;
};

// The far end of "loopback" (name "") or "loopback:NAME", made on first use and
// shared with every device opened on that setting.
std::shared_ptr<LoopbackLine> LoopbackFarEnd(const std::string& name = "");
// Forgets all far ends (a test's set-up).
void ResetLoopbacks();

std::unique_ptr<LineDevice> MakeLoopbackDevice(std::shared_ptr<LoopbackLine> line);

}  // namespace lines
