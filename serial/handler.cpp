// The handler: what the UART's interrupt did, done by the I/O thread (and by
// the main line once before it looks at an empty ring or at the carrier).
#include <algorithm>
#include <vector>

#include "lines/line_device.h"
#include "platform/pc.h"
#include "serial/driver.h"

namespace serial_driver {

// ---- the handler (a LineLock held) ----

unsigned StartTransmitterLocked() {
  HandlerRec& h = H();
  lines::LineDevice& dev = *S.device;
  unsigned moved = kNothing;
  if (h.priority >= 0) {
    const uint8_t b = static_cast<uint8_t>(h.priority);
    if (dev.Write(&b, 1) != 1) {
      h.tx_idle = false;  // the device is backed up: the thread waits for room
      return moved;
    }
    h.priority = -1;
    moved = kTxMoved;
  }
  if (!h.tx_backlog.empty()) {
    const std::string& b = h.tx_backlog;
    const size_t n = dev.Write(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    if (n > 0) moved = kTxMoved;
    h.tx_backlog.erase(0, n);
    if (!h.tx_backlog.empty()) {
      h.tx_idle = false;
      return moved;
    }
  }
  for (;;) {
    const uint16_t r = h.tx_read.load(std::memory_order_relaxed);
    const uint16_t w = h.tx_write.load(std::memory_order_acquire);
    if (r == w || h.tx_held) {
      h.tx_idle = true;
      return moved;
    }
    const uint16_t end = w > r ? w : S.tx_size;  // contiguous part
    const size_t n = dev.Write(&h.tx[r], end - r);
    if (n > 0) {
      h.tx_read.store(static_cast<uint16_t>((r + n) % S.tx_size), std::memory_order_release);
      moved = kTxMoved;
    }
    if (n < static_cast<size_t>(end - r)) {
      h.tx_idle = false;
      return moved;
    }
  }
}

void StopRemoteLocked() {
  HandlerRec& h = H();
  // A remote already stopped needs no second XOFF: the ring can cross the
  // stop count again while a flood left in the device refills it.
  if (S.handshake == 1 && !h.xoff_sent) {
    h.xoff_sent = true;
    if (S.network) {
      h.delivery_held = true;
      return;
    }
    h.priority = kXoff;
    StartTransmitterLocked();
  } else if (S.handshake == 2) {
    S.device->SetRts(false);
    h.rts_dropped = true;
  }
}

// Undoes what StopRemoteLocked did, also when the handshake changed between.
void ReleaseRemoteLocked() {
  HandlerRec& h = H();
  h.release_due = false;
  if (h.delivery_held) {
    h.delivery_held = false;
    h.xoff_sent = false;
    h.wake.Wake();  // the thread left the device alone meanwhile
  } else if (!S.network && (S.handshake == 1 || h.xoff_sent)) {
    h.priority = kXon;
    h.xoff_sent = false;
    StartTransmitterLocked();
  }
  if (S.handshake == 2 || h.rts_dropped) {
    S.device->SetRts(true);
    h.rts_dropped = false;
  }
}

void ReleaseIfDueLocked() {
  if (H().release_due) ReleaseRemoteLocked();
}

bool HeldByCtsGate() { return !(H().cts && H().xon_state); }

// The carrier fell: what is stored up to now came in before it.
void CarrierFellLocked() {
  H().carrier_until = H().rx_write.load(std::memory_order_relaxed);
  H().carrier = false;
  H().carrier_falls.fetch_add(1, std::memory_order_release);
}

unsigned RefreshCarrierLocked() {
  const bool dcd = S.device->Dcd();
  if (dcd == H().carrier) return kNothing;
  if (dcd)
    H().carrier = true;
  else
    CarrierFellLocked();
  return kLineChanged;
}

unsigned RefreshModemLocked() {
  HandlerRec& h = H();
  unsigned changed = RefreshCarrierLocked();
  const bool cts = S.device->Cts();
  if (cts != h.cts) {
    h.cts = cts;
    changed |= kLineChanged;
    if (S.handshake == 2 || S.cts_gate) {
      h.tx_held = S.handshake == 2 ? !cts : HeldByCtsGate();
      if (h.tx_idle) changed |= StartTransmitterLocked();
    }
  }
  return changed;
}

// Stores received bytes (at most the ring's room), acting on XON/XOFF and
// the stop count as they pass. kRxStored only when the main line had taken
// everything before them: it may be waiting. A reader with bytes still to
// take comes back for these without a wake-up (both sides hold `mu`).
unsigned StoreReceivedLocked(const uint8_t* buf, size_t n, bool& flow) {
  HandlerRec& h = H();
  unsigned changed = kNothing;
  {
    const uint32_t w0 = h.rx_write.load(std::memory_order_relaxed);
    uint32_t w = w0;
    const uint32_t r = h.rx_read.load(std::memory_order_relaxed);  // moved only with mu held
    for (size_t i = 0; i < n; ++i) {
      const uint8_t b = buf[i];
      if (S.handshake == 1 && !S.network && (b == kXon || b == kXoff)) {
        h.xon_state = b == kXon;
        h.tx_held = S.cts_gate ? HeldByCtsGate() : b == kXoff;
        flow = true;
        continue;
      }
      h.rx[w % kRxRingSize] = b;
      ++w;
      if (w - r == kRxStopCount) {
        h.rx_write.store(w, std::memory_order_release);
        StopRemoteLocked();
      }
    }
    if (w != h.rx_write.load(std::memory_order_relaxed)) {
      h.rx_write.store(w, std::memory_order_release);
      if (r == w0) changed |= kRxStored;
    }
  }
  return changed;
}

unsigned ReceiveLocked(LineLock& lock) {
  HandlerRec& h = H();
  unsigned changed = kNothing;
  bool flow = false;
  uint8_t buf[kReadChunk];
  // What a child left unread comes before anything newer.
  while (!h.rx_backlog.empty()) {
    const size_t n = std::min<size_t>(h.rx_backlog.size(), kRxRingSize - RxCount());
    if (n == 0) break;
    changed |= StoreReceivedLocked(reinterpret_cast<const uint8_t*>(h.rx_backlog.data()), n, flow);
    h.rx_backlog.erase(0, n);
  }
  // A full ring leaves the rest in the device, where the sender's flow
  // control (or TCP) holds it, rather than overwriting unread data.
  for (uint32_t room; h.rx_backlog.empty() && !h.delivery_held && (room = kRxRingSize - RxCount()) > 0;) {
    lock.state.unlock();  // the main line only makes more room meanwhile
    const size_t n = S.device->Read(buf, std::min<size_t>(kReadChunk, room));
    lock.state.lock();
    ReleaseIfDueLocked();
    if (n == 0) break;
    changed |= StoreReceivedLocked(buf, n, flow);
    // A modem drops the carrier right after the call's last byte: the bytes
    // read from here on are no longer the call's.
    if (h.carrier && !S.device->Dcd()) {
      CarrierFellLocked();
      changed |= kLineChanged;
    }
  }
  if (flow && h.tx_idle) changed |= StartTransmitterLocked();
  return changed;
}

unsigned HandlerPassLocked(LineLock& lock) {
  if (H().lent) return LentPassLocked();
  ReleaseIfDueLocked();
  unsigned changed = RefreshModemLocked();
  changed |= ReceiveLocked(lock);
  changed |= StartTransmitterLocked();
  return changed;
}

// The main line runs the handler once (a port that is not open has none).
void ServicePass() {
  if (!S.open) return;
  LineLock lock;
  HandlerPassLocked(lock);
}

// After the main line changed what the transmitter may do.
void KickTransmitterLocked() {
  if (!H().tx_idle) return;
  StartTransmitterLocked();
  if (!H().tx_idle) H().wake.Wake();  // the thread must now wait for the device
}

// ---- the I/O thread ----

void IoThread() {
  HandlerRec& h = H();
  std::vector<pollfd> fds;
  while (!h.stop.load()) {
    int timeout_ms = -1;
    bool rx_full;
    {
      LineLock lock;
      fds.clear();
      if (h.lent)
        LentPollSet(fds, timeout_ms);
      else
        S.device->PollSet(fds, timeout_ms, !h.tx_idle || h.priority >= 0);
      const uint32_t count = RxCount();
      if (count >= kRxRingSize) h.rx_paused = true;
      if (count <= kRxRefillCount) h.rx_paused = false;
      rx_full = h.rx_paused || h.delivery_held;
    }
    if (rx_full)
      for (pollfd& p : fds) p.events &= static_cast<short>(~POLLIN);
    platform::PollLine(fds, timeout_ms, h.wake);
    if (h.stop.load()) break;
    unsigned changed;
    {
      LineLock lock;
      S.device->Service(fds);
      changed = HandlerPassLocked(lock);
    }
    if ((changed & (kRxStored | kLineChanged)) ||
        ((changed & kTxMoved) && (h.tx_waiter.load() || h.tx_watch.exchange(false))))
      platform::Fe().Wake();
  }
}

void StartThread() {
  HandlerRec& h = H();
  if (h.io.joinable()) return;
  h.stop = false;
  h.wake.Drain();
  h.io = std::thread(IoThread);
}

void StopThread() {
  HandlerRec& h = H();
  if (!h.io.joinable()) return;
  h.stop = true;
  h.wake.Wake();
  h.io.join();
}

}  // namespace serial_driver
