// What the serial driver's files share: its state, the lock that stands for
// "interrupts disabled", and the handler's steps that the main line and the
// lent port call. Only the driver itself includes this.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lines/line_device.h"
#include "platform/pty.h"
#include "serial/serial.h"

namespace serial_driver {

// The handler reads at most this much from the device in one go.
constexpr size_t kReadChunk = 4096;
// Once the receive ring has filled, the I/O thread leaves the device alone
// until the main line has taken it down to this, so a flood costs one refill
// per few thousand bytes rather than a wake-up per byte.
constexpr uint32_t kRxRefillCount = kRxRingSize / 2;

// What the main line set and reads; reset by InitSerial.
struct SerialRec {
  uint16_t port_number = 1;
  uint16_t line_speed = 0;
  uint16_t data_bits = 0;
  uint16_t stop_bits = 0;
  uint8_t parity = 0;
  uint8_t handshake = 2;
  uint16_t tx_size = kTxRingMax;
  bool cts_gate = false;
  bool carrier_watch = false;
  uint32_t watch_falls = 0;  // CarrierFalls() when the watch began
  bool close_at_exit = true;
  bool tx_timeout = false;
  bool open = false;
  // The open device is a network link: XON/XOFF stay on our side of it.
  bool network = false;
  std::unique_ptr<lines::LineDevice> device;
  std::string device_setting;
  std::string last_error;  // a failed open is reported once
  int pending_check = 0;
  // The ring positions at the last pending check (see RxNews).
  uint32_t seen_write = 0, seen_read = 0;
};
extern SerialRec S;

// What the handler shares with the main line. Every field except the ring
// indexes is used with `mu` held. Kept for the whole run (never destroyed, so
// a thread still running at exit cannot end the process abnormally).
struct HandlerRec {
  std::mutex dev_mu;  // device calls
  std::mutex mu;      // everything below
  uint8_t rx[kRxRingSize];
  // Free-running positions (index = position % 8192), so that a full ring
  // differs from an empty one. Write: handler; read: main line.
  std::atomic<uint32_t> rx_write{0};
  std::atomic<uint32_t> rx_read{0};
  uint8_t tx[kTxRingMax];
  // Indexes modulo tx_size. Write: main line; read: handler.
  std::atomic<uint16_t> tx_write{0};
  std::atomic<uint16_t> tx_read{0};
  bool tx_idle = true;
  bool tx_held = false;
  bool xon_state = true;
  bool carrier = false;
  // Bytes stored before the carrier fell are still the call's: the main line
  // sees the carrier until it has read up to here (a free-running position).
  uint32_t carrier_until = 0;
  std::atomic<uint32_t> carrier_falls{0};
  uint32_t lent_falls = 0;  // carrier_falls when the port was lent
  bool cts = false;
  // Receive flow control we applied, so that a release undoes exactly that.
  bool xoff_sent = false;
  bool rts_dropped = false;
  // A flow-control byte sent before anything in the ring, even while held:
  // the handler never writes the transmit write index, and an XON for a
  // locked-up line must not wait behind the data it is meant to free.
  int priority = -1;
  // The ring filled and the thread stopped reading the device.
  bool rx_paused = false;
  // The main line took the count down through the release count while the
  // thread had the device: the thread releases the remote before it stores
  // anything more, so the release still comes before the next stop.
  bool release_due = false;
  // On a network line our XOFF: the thread leaves the device's bytes where
  // they are (the link's own flow control holds the far end) until the XON.
  bool delivery_held = false;
  // The main line waits for room in the transmit ring.
  std::atomic<bool> tx_waiter{false};
  // The main line sleeps until the transmitter moves (keys wait for room).
  std::atomic<bool> tx_watch{false};
  // Sent after `priority` and before the ring: what a child had written when
  // the port was taken back.
  std::string tx_backlog;
  // Received bytes waiting for room in the ring: what a child left unread.
  std::string rx_backlog;

  // The port lent to a child: the thread pumps between the device and the
  // pty, untouched, instead of running the handler.
  bool lent = false;
  bool hang_up_at_loss = true;
  platform::PtyPair pty;
  std::string to_child;   // from the device, not yet taken by the pty
  std::string to_device;  // from the child, not yet taken by the device
  uint64_t to_child_at = 0;  // the last write to the pty (MonotonicMs)
  bool hangup_owed = false;  // the carrier fell; the child is told at hangup_by
  bool child_carrier = false;  // the carrier as the pump last saw it
  uint64_t hangup_by = 0;

  std::thread io;
  std::atomic<bool> stop{false};
  platform::WakePipe wake;
};
inline HandlerRec& H() {
  static HandlerRec* h = new HandlerRec;
  return *h;
}

inline uint32_t RxCount() {
  return H().rx_write.load(std::memory_order_acquire) - H().rx_read.load(std::memory_order_acquire);
}
inline bool RxEmpty() { return RxCount() == 0; }

// "Interrupts disabled": the device and the shared state, always taken in
// this order. Only the receive path lets go of the state while it reads the
// device, so that the main line can take bytes meanwhile.
struct LineLock {
  explicit LineLock(bool take = true) : dev(H().dev_mu, std::defer_lock), state(H().mu, std::defer_lock) {
    if (take) {
      dev.lock();
      state.lock();
    }
  }
  std::unique_lock<std::mutex> dev, state;
};

enum : unsigned { kNothing = 0, kRxStored = 1, kLineChanged = 2, kTxMoved = 4 };

// The handler's steps (a LineLock held).
unsigned StartTransmitterLocked();
void ReleaseRemoteLocked();
unsigned RefreshCarrierLocked();
unsigned RefreshModemLocked();
unsigned StoreReceivedLocked(const uint8_t* buf, size_t n, bool& flow);
void KickTransmitterLocked();
void ServicePass();
void StartThread();
void StopThread();

// The port lent to a child: the pump's pass (a LineLock held) and what the
// I/O thread waits for meanwhile.
unsigned LentPassLocked();
void LentPollSet(std::vector<pollfd>& fds, int& timeout_ms);

}  // namespace serial_driver
