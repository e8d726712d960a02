// The UART's far side: a device that carries bytes and modem lines.
//
// The serial driver (serial/) owns one LineDevice at a time and calls it only
// from one thread at a time (it serialises calls itself), so devices need no
// locking of their own. Reads and writes never block; the driver's I/O thread
// waits in poll() on the descriptors a device names in PollSet.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/wake_pipe.h"

namespace lines {

// Devices wait with the machine's poll helpers and take a clock, so tests
// can drive their timers.
using platform::ClockMs;
using platform::MonotonicMs;
using platform::PollLine;
using platform::WakePipe;

struct LineSettings {
  // As requested; 1275 and 7512 are split speeds run at 1200. 0 keeps the
  // speed and frame the line already has (a program the caller set it up for).
  uint32_t speed = 1200;
  int data_bits = 8;  // 7 or 8
  int stop_bits = 1;  // 1 or 2
  int parity = 0;     // 0 none, 1 odd, 3 even
};

class LineDevice {
 public:
  virtual ~LineDevice() = default;
  // Opens the device. On failure, `reason` is the system's reason for the user.
  virtual bool Open(std::string& reason) = 0;
  virtual void Close() = 0;
  // Closes, leaving the line to whoever had it before: the bytes written go
  // out first, and the modem lines stay as they are (no hang-up).
  virtual void Release() { Close(); }
  virtual void Configure(const LineSettings& settings) = 0;
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool on) = 0;
  virtual void SetBreak(bool on) = 0;
  virtual bool Dcd() = 0;
  virtual bool Cts() = 0;
  // Descriptors to wait on and the longest wait before Service() must run again
  // (-1 for no limit). want_write: the driver has bytes it could not yet write.
  virtual void PollSet(std::vector<pollfd>& fds, int& timeout_ms, bool want_write) = 0;
  // Background work after poll() returned or timed out (timers, accepting,
  // negotiation). `fds` is the set from PollSet with revents filled in.
  virtual void Service(const std::vector<pollfd>& fds) = 0;
  // Non-blocking: returns the number of bytes moved (0 when none or would block).
  virtual size_t Read(uint8_t* buf, size_t n) = 0;
  virtual size_t Write(const uint8_t* buf, size_t n) = 0;
  // A network link (the virtual modem, tcp:) has flow control of its own
  // (TCP's). The driver's XON/XOFF then only start and stop the link's
  // delivery to the program and never go out as data, and 11h/13h from the
  // far end are data. A port lent to another program passes every byte.
  virtual bool IsNetworkLine() const { return false; }
  // A short name for messages ("/dev/ttyUSB0", "modem", "tcp:host:23").
  virtual std::string Name() const = 0;
  // The network address of the caller on an answered call, as the socket
  // reports it (never anything the caller sent); empty where the line has no
  // such thing (a serial line, no call).
  virtual std::string PeerAddress() const { return {}; }
  // A failure found after Open (a direct line's far end refused the
  // connection), given once, with the reason for the user.
  virtual bool TakeFailure(std::string& reason) {
    (void)reason;
    return false;
  }
};

// Makes the device for a COM port setting: "modem[:options]", "tcp:HOST:PORT",
// a device path, or "loopback" (tests). nullptr with `reason` for a bad value.
std::unique_ptr<LineDevice> MakeLineDevice(const std::string& setting, std::string& reason);

// The same for device paths only: a tty (or pty) and nothing else.
std::unique_ptr<LineDevice> MakeTtyLine(const std::string& setting, std::string& reason);

// The setting of COM1..COM4 from ORVANTEX_COM1..ORVANTEX_COM4 ("modem" for COM1
// when unset, nothing for the others).
std::string ComSetting(int port);

}  // namespace lines
