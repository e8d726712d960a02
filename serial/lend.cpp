// Lending the open port to a child program: the I/O thread pumps bytes
// untouched between the device and a pty while the child runs.
#include <algorithm>
#include <string>
#include <vector>

#include "lines/line_device.h"
#include "platform/pc.h"
#include "platform/pty.h"
#include "serial/driver.h"
#include "serial/serial.h"

namespace serial_driver {

// While the port is lent, each direction holds at most this much between the
// device and the pty; a full buffer stops reading its source, so the far
// side's flow control (TCP, the pty) holds the rest.
constexpr size_t kLendBuffer = 65536;
// A carrier that falls while the port is lent hangs the pty up once the child
// has read what the remote sent before (closing the master throws away what
// the slave still holds): when the pty has held nothing unread for this long
// after the last write to it, or at the latest after the grace time.
constexpr uint64_t kHangUpSettleMs = 50;
constexpr uint64_t kHangUpGraceMs = 3000;
constexpr int kHangUpCheckMs = 10;

// ---- the port lent to a child ----

// One pass of the pump: bytes queued before the lending go out first, then
// the child's; received bytes go to the pty. Nothing is interpreted: flow
// control bytes are the child's business. A carrier that falls while lent
// hangs the pty up, so the child sees the call end (unless the borrower
// keeps that decision).
unsigned LentPassLocked() {
  HandlerRec& h = H();
  lines::LineDevice& dev = *S.device;
  unsigned changed = RefreshCarrierLocked();
  static thread_local uint8_t buf[kLendBuffer];
  StartTransmitterLocked();
  // Once the carrier has fallen the call is over, even if a carrier came
  // back (a modem that answered the next caller): the child's words would be
  // the modem's commands or a stranger's text, the line's bytes a stranger's.
  const bool call_over = h.carrier_falls.load(std::memory_order_relaxed) != h.lent_falls;
  if (call_over) {
    h.to_device.clear();
    for (int i = 0; i < 16 && h.pty.Read(buf, sizeof buf) > 0; ++i) {
    }
  }
  while (h.tx_idle && !call_over) {
    if (h.to_device.size() < kLendBuffer) {
      const size_t n = h.pty.Read(buf, std::min(sizeof buf, kLendBuffer - h.to_device.size()));
      h.to_device.append(reinterpret_cast<const char*>(buf), n);
    }
    if (h.to_device.empty()) break;
    const size_t n = dev.Write(reinterpret_cast<const uint8_t*>(h.to_device.data()), h.to_device.size());
    h.to_device.erase(0, n);
    if (n == 0) break;
    changed |= kTxMoved;
  }
  for (;;) {
    while (h.to_child.size() < kLendBuffer) {
      const size_t n = dev.Read(buf, std::min(sizeof buf, kLendBuffer - h.to_child.size()));
      if (n == 0) break;
      // A carrier back after a fall is another call: its bytes are not the child's.
      if (!(call_over && h.carrier)) h.to_child.append(reinterpret_cast<const char*>(buf), n);
    }
    // Without carrier the bytes are the modem's ("NO CARRIER"), not the
    // caller's: a borrower that keeps the hang-up must not take them as input.
    // A carrier back by now may have brought the caller's first bytes.
    if (!h.carrier && !h.hang_up_at_loss && !h.to_child.empty()) {
      changed |= RefreshCarrierLocked();
      if (!h.carrier) h.to_child.clear();
    }
    if (h.to_child.empty() || h.pty.HungUp()) break;
    const size_t n = h.pty.Write(reinterpret_cast<const uint8_t*>(h.to_child.data()), h.to_child.size());
    h.to_child.erase(0, n);
    if (n == 0) break;
    h.to_child_at = platform::MonotonicMs();
  }
  // Seen here rather than by the refresh above: the main line refreshes the
  // carrier too (Carrier()), and the fall must not pass unnoticed.
  if (h.hang_up_at_loss && h.child_carrier && !h.carrier && !h.pty.HungUp() && !h.hangup_owed) {
    h.hangup_owed = true;
    h.hangup_by = platform::MonotonicMs() + kHangUpGraceMs;
  }
  h.child_carrier = h.carrier;
  if (h.hangup_owed && !h.pty.HungUp()) {
    const uint64_t now = platform::MonotonicMs();
    const bool taken = h.to_child.empty() && now - h.to_child_at >= kHangUpSettleMs && h.pty.Unread() == 0;
    if (taken || now >= h.hangup_by) {
      h.pty.HangUp();
      h.hangup_owed = false;
    }
  }
  return changed;
}

void LentPollSet(std::vector<pollfd>& fds, int& timeout_ms) {
  HandlerRec& h = H();
  const bool want_write = !h.tx_idle || h.priority >= 0 || !h.to_device.empty();
  S.device->PollSet(fds, timeout_ms, want_write);
  if (h.to_child.size() >= kLendBuffer)
    for (pollfd& p : fds) p.events &= static_cast<short>(~POLLIN);
  const int master = h.pty.MasterFd();
  if (master < 0) return;
  short events = 0;
  if (h.tx_idle && h.to_device.size() < kLendBuffer) events |= POLLIN;
  if (!h.to_child.empty()) events |= POLLOUT;
  fds.push_back({master, events, 0});
  if (h.hangup_owed) timeout_ms = timeout_ms < 0 ? kHangUpCheckMs : std::min(timeout_ms, kHangUpCheckMs);
}
}  // namespace serial_driver

using namespace serial_driver;

bool LendPortToChild(std::string& pty_path, std::string& reason, bool hang_up_at_carrier_loss) {
  HandlerRec& h = H();
  if (!S.open) {
    reason = "the port is not open";
    return false;
  }
  if (h.lent) {
    pty_path = h.pty.Path();
    return true;
  }
  if (!h.pty.Open(reason)) return false;
  LineLock lock;
  // Unread bytes are the child's: the remote may already have started.
  const uint32_t r = h.rx_read.load(std::memory_order_relaxed);
  const uint32_t w = h.rx_write.load(std::memory_order_relaxed);
  for (uint32_t i = r; i != w; ++i) h.to_child.push_back(static_cast<char>(h.rx[i % kRxRingSize]));
  h.to_child += h.rx_backlog;
  h.rx_backlog.clear();
  h.rx_read.store(w, std::memory_order_release);
  h.carrier_until = w;
  // The remote must not stay stopped by our flow control while the child
  // talks to it, and XON/XOFF from it no longer hold our transmitter.
  h.release_due = false;
  if (h.delivery_held) {
    h.delivery_held = false;  // ours alone: nothing to tell a network link
    h.xoff_sent = false;
  } else if (h.xoff_sent) {
    h.priority = kXon;
    h.xoff_sent = false;
  }
  if (h.rts_dropped) {
    S.device->SetRts(true);
    h.rts_dropped = false;
  }
  h.tx_held = false;
  h.xon_state = true;
  h.hangup_owed = false;
  h.child_carrier = h.carrier;
  h.lent_falls = h.carrier_falls.load(std::memory_order_relaxed);
  h.lent = true;
  h.hang_up_at_loss = hang_up_at_carrier_loss;
  pty_path = h.pty.Path();
  LentPassLocked();
  h.wake.Wake();
  return true;
}

void TakeBackPort() {
  HandlerRec& h = H();
  if (!h.lent) return;
  {
    LineLock lock;
    LentPassLocked();
    // The child has ended: what it wrote is all in the pty by now.
    uint8_t buf[kReadChunk];
    for (size_t n; (n = h.pty.Read(buf, sizeof buf)) > 0;)
      h.to_device.append(reinterpret_cast<const char*>(buf), n);
    // Received, in order: what reached the pty but was not read, then what
    // had not reached it yet.
    h.rx_backlog = h.pty.TakeUnread() + h.to_child + h.rx_backlog;
    h.tx_backlog += h.to_device;
    h.to_child.clear();
    h.to_device.clear();
    h.pty.Close();
    h.hangup_owed = false;
    h.lent = false;
    h.xon_state = true;
    h.tx_held = (S.handshake == 2 || S.cts_gate) && !h.cts;
    if (S.open) {
      bool flow = false;
      const size_t n = std::min<size_t>(h.rx_backlog.size(), kRxRingSize - RxCount());
      StoreReceivedLocked(reinterpret_cast<const uint8_t*>(h.rx_backlog.data()), n, flow);
      h.rx_backlog.erase(0, n);
      StartTransmitterLocked();
    }
  }
  h.wake.Wake();
  platform::Fe().Wake();
}

bool PortLent() { return H().lent; }

void HangUpLentPort() {
  HandlerRec& h = H();
  LineLock lock;
  if (h.lent && !h.pty.HungUp()) h.pty.HangUp();
  h.hangup_owed = false;
  h.wake.Wake();
}
