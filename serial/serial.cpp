// The serial driver as the main line sees it: opening and closing the port,
// the line settings, queueing bytes to send, taking received ones, the
// carrier, BREAK and the waits for the line.
#include "serial/serial.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "lines/line_device.h"
#include "platform/pc.h"
#include "screen/keys.h"
#include "serial/driver.h"

namespace serial_driver {

// Opening with reset discards what the line had received, at most this much.
constexpr size_t kOpenDiscardMax = 65536;
// Waits for the line (a full ring, carrier loss, BREAK) look at it this often
// at least; the I/O thread wakes them sooner when something happens.
constexpr int kWaitStepMs = 50;
// Alt+X on the BIOS keyboard: character 0, scan code 2Dh.
constexpr uint8_t kAltXScan = 0x2D;

SerialRec S;

// ---- waiting ----

// Sleeps up to ms, or until the I/O thread reports work or a key arrives.
// Keys typed meanwhile go to the BIOS buffer, and what does not fit waits in
// the front end's queue (a paste is not lost); keys already waiting do not
// end the wait early.
void WaitEvent(int ms) {
  platform::CheckSignals();
  platform::Present();
  platform::Fe().Wait(std::max(ms, 1), platform::Keyboard());
}

// Waits the full ms (the line keeps being served by the thread).
void Hold(int ms) {
  const uint64_t end = platform::NowMs() + static_cast<uint64_t>(std::max(ms, 0));
  for (uint64_t now = platform::NowMs(); now < end; now = platform::NowMs())
    WaitEvent(static_cast<int>(end - now));
}

bool TxHasRoom() {
  const uint16_t next = static_cast<uint16_t>((H().tx_write.load() + 1) % S.tx_size);
  return next != H().tx_read.load(std::memory_order_acquire);
}

void DiscardTransmitRing() {
  LineLock lock;
  H().tx_read.store(H().tx_write.load());
  H().tx_idle = true;
}

enum class Room { kFree, kTimedOut, kDiscarded };

// The transmit ring is full: wait for the handler to make room, for at most
// a minute. After the grace an Alt+X among the waiting keys is taken; every
// other key stays where it is (a paste waiting for the line is not lost).
Room WaitForTxRoom() {
  struct Waiter {
    Waiter() { H().tx_waiter = true; }
    ~Waiter() { H().tx_waiter = false; }
  } waiter;
  Timer countdown, grace;
  StartTimer(countdown, kTxTimeoutSeconds, 0);
  StartTimer(grace, kTxKeyGraceTenths, 1);
  platform::WaitForInput(0);  // show what was written before the wait
  for (;;) {
    ServicePass();
    if (TxHasRoom()) return Room::kFree;
    if (TimerExpired(grace)) {
      if (platform::TakeKey(platform::BiosKey{0, kAltXScan})) {
        ResumeTransmit();
        ServicePass();
      }
      // A released XOFF usually frees room at once; where it does not (CTS
      // still low) the byte waits on, rather than overwriting queued data.
      if (TxHasRoom()) return Room::kFree;
    }
    // A carrier back since the watch began is another caller's.
    if (S.carrier_watch && (CarrierFalls() != S.watch_falls || CarrierLost())) {
      DiscardTransmitRing();
      return Room::kDiscarded;
    }
    if (TimerExpired(countdown)) {
      S.tx_timeout = true;
      return Room::kTimedOut;
    }
    WaitEvent(kWaitStepMs);
  }
}

void ReportOpenFailure(const std::string& message) {
  if (message == S.last_error) return;
  S.last_error = message;
  if (SerialErrorProc) SerialErrorProc(message);
}

void ResetRingsLocked() {
  HandlerRec& h = H();
  h.rx_read = 0;
  h.rx_write = 0;
  h.carrier_until = 0;
  h.rx_paused = false;
  h.release_due = false;
  h.tx_read = 0;
  h.tx_write = 0;
  h.tx_idle = true;
  h.tx_held = false;
  h.xon_state = true;
  h.xoff_sent = false;
  h.rts_dropped = false;
  h.delivery_held = false;
  h.priority = -1;
  h.rx_backlog.clear();
  h.tx_backlog.clear();
}

lines::LineSettings CurrentSettings() {
  lines::LineSettings s;
  s.speed = S.line_speed;
  s.data_bits = S.data_bits;
  s.stop_bits = S.stop_bits;
  s.parity = S.parity;
  return s;
}

bool OpenDevice() {
  const std::string setting = lines::ComSetting(S.port_number);
  const std::string com = "COM" + std::to_string(S.port_number);
  std::string reason;
  if (!S.device || S.device_setting != setting) {
    S.device.reset();
    S.device_setting = setting;
    S.device = MakePortDevice(setting, reason);
    if (!S.device) {
      ReportOpenFailure((setting.empty() ? com : setting) + ": " + reason +
                        (setting.empty() ? " (ORVANTEX_" + com + ")" : ""));
      return false;
    }
  }
  if (!S.device->Open(reason)) {
    ReportOpenFailure(S.device->Name() + ": " + reason);
    return false;
  }
  S.last_error.clear();
  S.network = S.device->IsNetworkLine();
  if (S.line_speed != 0) S.device->Configure(CurrentSettings());
  return true;
}

// Keeps Idle from sleeping while received bytes are news: they arrived, or a
// reader took some, since the last look. Bytes that sit with nobody reading
// them (the main menu after a hang-up) must not keep the program spinning.
bool RxNews() {
  const uint32_t w = H().rx_write.load(std::memory_order_acquire);
  const uint32_t r = H().rx_read.load(std::memory_order_acquire);
  const bool moved = w != S.seen_write || r != S.seen_read;
  S.seen_write = w;
  S.seen_read = r;
  return moved && w != r;
}

void OpenLine(bool reset) {
  if (!S.open) {
    if (!OpenDevice()) return;
    S.open = true;
  }
  HandlerRec& h = H();
  std::string failure;
  {
    LineLock lock;
    ResetRingsLocked();
    S.tx_timeout = false;
    lines::LineDevice& dev = *S.device;
    if (reset) {
      dev.SetDtr(false);
      dev.SetRts(false);
      uint8_t junk[kReadChunk];
      for (size_t total = 0; total < kOpenDiscardMax;) {
        const size_t n = dev.Read(junk, sizeof junk);
        if (n == 0) break;
        total += n;
      }
    }
    dev.SetDtr(true);
    dev.SetRts(true);
    h.carrier = dev.Dcd();
    h.cts = dev.Cts();
    h.tx_held = !h.cts && S.handshake == 2;
    if (!S.device->TakeFailure(failure)) failure.clear();
  }
  if (!failure.empty()) ReportOpenFailure(S.device->Name() + ": " + failure);
  if (S.pending_check == 0) S.pending_check = platform::AddPendingCheck(RxNews);
  StartThread();
}

}  // namespace serial_driver

using namespace serial_driver;

const uint16_t& PortNumber = S.port_number;
const uint16_t& LineSpeed = S.line_speed;
const uint16_t& LineDataBits = S.data_bits;
const uint16_t& LineStopBits = S.stop_bits;
const uint8_t& LineParity = S.parity;
const uint8_t& LineHandshake = S.handshake;
const uint16_t& TxBufferSize = S.tx_size;

std::function<void(const std::string&)> SerialErrorProc;
PortDeviceMaker MakePortDevice = lines::MakeTtyLine;

void InitSerial() {
  ClosePort();
  S = SerialRec();
  {
    LineLock lock;
    ResetRingsLocked();
    H().carrier = false;
    H().cts = false;
  }
  platform::AtExit([] {
    if (S.close_at_exit) ClosePort();
  });
}

void SelectPort(int port) {
  ClosePort();
  if (port < 1 || port > kSerialPorts) return;
  if (port != S.port_number) S.device.reset();
  // Each use of the port begins here (terminal, dialling, host mode), so a
  // failed open is told again; within one use the retries stay quiet.
  S.last_error.clear();
  S.port_number = static_cast<uint16_t>(port);
}

void OpenPort() {
  ClosePort();
  OpenLine(true);
}

void ReopenPort() { OpenLine(false); }

void ClosePort() {
  S.tx_timeout = false;
  StopThread();
  if (H().lent) {
    H().pty.Close();
    H().hangup_owed = false;
    H().lent = false;
    H().to_child.clear();
    H().to_device.clear();
  }
  H().rx_backlog.clear();
  H().tx_backlog.clear();
  if (S.pending_check != 0) {
    platform::RemovePendingCheck(S.pending_check);
    S.pending_check = 0;
  }
  if (!S.open) return;
  S.device->SetBreak(false);
  S.device->SetDtr(false);
  S.device->SetRts(false);
  S.device->Close();
  S.open = false;
  LineLock lock;
  H().carrier = false;
  H().tx_idle = true;
}

void ReleasePort(int drain_ms) {
  if (S.open) {
    const uint64_t end = platform::NowMs() + static_cast<uint64_t>(std::max(drain_ms, 0));
    for (;;) {
      ServicePass();
      if (H().tx_read.load() == H().tx_write.load() && H().priority < 0) break;
      const uint64_t now = platform::NowMs();
      if (now >= end) break;
      WaitEvent(static_cast<int>(std::min<uint64_t>(end - now, kWaitStepMs)));
    }
  }
  StopThread();
  if (S.pending_check != 0) {
    platform::RemovePendingCheck(S.pending_check);
    S.pending_check = 0;
  }
  if (!S.open) return;
  S.device->Release();
  S.open = false;
  LineLock lock;
  H().carrier = false;
  H().tx_idle = true;
}

bool SerialOpen() { return S.open; }

void SetLine(uint16_t speed, uint16_t data_bits, uint16_t stop_bits, uint8_t parity) {
  S.line_speed = speed;
  S.data_bits = data_bits;
  S.stop_bits = stop_bits;
  S.parity = parity;
  if (!S.open) return;
  LineLock lock;
  S.device->Configure(CurrentSettings());
  RefreshModemLocked();
}

void SetHandshake(uint8_t handshake) {
  LineLock lock(S.open);
  HandlerRec& h = H();
  S.handshake = handshake;
  h.xon_state = true;
  if (S.open) RefreshModemLocked();
  h.tx_held = (handshake == 2 || S.cts_gate) && !h.cts;
  if (S.open) KickTransmitterLocked();
}

void SendBytes(const uint8_t* buf, size_t len) {
  if (!S.open) return;  // no line: the bytes have nowhere to go
  HandlerRec& h = H();
  size_t i = 0;
  {
    // Nothing queued and the transmitter free: the device takes what it can
    // at once, so a run leaves in one write instead of ring-sized pieces (a
    // device paces itself: a UART line takes a tenth of a second's worth).
    LineLock lock;
    if (h.tx_idle && !h.tx_held && !h.lent && h.priority < 0 && h.tx_backlog.empty() &&
        h.tx_read.load(std::memory_order_relaxed) == h.tx_write.load(std::memory_order_relaxed))
      i = S.device->Write(buf, len);
  }
  while (i < len) {
    if (!TxHasRoom()) {
      const Room room = WaitForTxRoom();
      if (room == Room::kTimedOut) return;
      if (room == Room::kDiscarded) {
        ++i;  // this byte goes with the abandoned ones
        continue;
      }
      if (!S.open) return;
    }
    // Store as many as fit, then start the transmitter once.
    uint16_t w = h.tx_write.load(std::memory_order_relaxed);
    const uint16_t r = h.tx_read.load(std::memory_order_acquire);
    while (i < len) {
      const uint16_t next = static_cast<uint16_t>((w + 1) % S.tx_size);
      if (next == r) break;
      h.tx[w] = buf[i++];
      w = next;
    }
    h.tx_write.store(w, std::memory_order_release);
    LineLock lock;
    KickTransmitterLocked();
  }
}

size_t TxRoom() {
  if (!S.open) return kTxRingMax;
  const uint16_t w = H().tx_write.load(std::memory_order_relaxed);
  const uint16_t r = H().tx_read.load(std::memory_order_acquire);
  const uint16_t used = static_cast<uint16_t>((w + S.tx_size - r) % S.tx_size);
  return static_cast<size_t>(S.tx_size - 1 - used);
}

void SendBytes(std::string_view bytes) {
  SendBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

namespace {

// A run took the receive count down through the release count. When the I/O
// thread has the device (it is in the middle of a read) the release is left
// to it, instead of holding the session up until the read ends: in a flood
// that wait came once every few thousand bytes.
void ReleaseRemoteAfterTaking() {
  HandlerRec& h = H();
  std::unique_lock dev(h.dev_mu, std::try_to_lock);
  std::unique_lock state(h.mu);
  if (dev.owns_lock()) {
    ReleaseRemoteLocked();
    return;
  }
  h.release_due = true;
  state.unlock();
  h.wake.Wake();  // a thread between passes looks at once
}

}  // namespace

bool ReceiveByte(uint8_t& byte, int waits) {
  HandlerRec& h = H();
  if (RxEmpty()) ServicePass();
  if (RxEmpty() && waits > 0) {
    const uint64_t deadline = platform::NowMs() + static_cast<uint64_t>(waits) * 100;
    for (uint64_t now = platform::NowMs(); RxEmpty() && now < deadline; now = platform::NowMs()) {
      WaitEvent(static_cast<int>(std::min<uint64_t>(deadline - now, kWaitStepMs)));
      ServicePass();
    }
  }
  bool was_full, release;
  {
    std::lock_guard state(h.mu);  // the state alone: no device call in here
    const uint32_t r = h.rx_read.load(std::memory_order_relaxed);
    const uint32_t count = h.rx_write.load(std::memory_order_acquire) - r;
    if (count == 0) {
      byte = 0;
      return false;
    }
    byte = h.rx[r % kRxRingSize];
    h.rx_read.store(r + 1, std::memory_order_release);
    was_full = h.rx_paused && count - 1 == kRxRefillCount;
    release = count - 1 == kRxReleaseCount;
  }
  if (was_full) h.wake.Wake();  // the thread stopped reading the device
  if (release && S.open) {
    LineLock lock;
    ReleaseRemoteLocked();
  }
  return true;
}

size_t ReceiveRun(uint8_t* out, size_t max) {
  HandlerRec& h = H();
  if (RxEmpty()) ServicePass();
  size_t n;
  bool was_full, release;
  {
    std::lock_guard state(h.mu);
    const uint32_t r = h.rx_read.load(std::memory_order_relaxed);
    const uint32_t count = h.rx_write.load(std::memory_order_acquire) - r;
    uint32_t take = static_cast<uint32_t>(std::min<size_t>(count, max));
    if (!h.carrier && S.open) {
      const int32_t before_loss = static_cast<int32_t>(h.carrier_until - r);
      take = std::min<uint32_t>(take, before_loss > 0 ? static_cast<uint32_t>(before_loss) : 0);
    }
    if (take == 0) return 0;
    // The ring in at most two pieces.
    const uint32_t at = r % kRxRingSize;
    const uint32_t first = std::min(take, kRxRingSize - at);
    std::copy_n(&h.rx[at], first, out);
    std::copy_n(&h.rx[0], take - first, out + first);
    h.rx_read.store(r + take, std::memory_order_release);
    n = take;
    // The same crossings a byte at a time would have made.
    const uint32_t left = count - take;
    was_full = h.rx_paused && count > kRxRefillCount && left <= kRxRefillCount;
    release = count > kRxReleaseCount && left <= kRxReleaseCount;
  }
  if (was_full) h.wake.Wake();
  if (release && S.open) ReleaseRemoteAfterTaking();
  return n;
}

bool Carrier() {
  if (!S.open) return false;
  bool on;
  std::string failure;
  {
    LineLock lock;
    RefreshCarrierLocked();
    const uint32_t unread_before_loss = H().carrier_until - H().rx_read.load(std::memory_order_relaxed);
    on = H().carrier || static_cast<int32_t>(unread_before_loss) > 0;
    if (!S.device->TakeFailure(failure)) failure.clear();
  }
  // Outside the lock: the message waits for a key while the line runs on.
  if (!failure.empty()) ReportOpenFailure(S.device->Name() + ": " + failure);
  return on;
}

int BytesBeforeCarrierLoss() {
  if (!S.open) return 0;
  std::lock_guard state(H().mu);
  if (H().carrier) return -1;
  const int32_t left = static_cast<int32_t>(H().carrier_until - H().rx_read.load(std::memory_order_relaxed));
  return left > 0 ? left : 0;
}

std::string PeerAddress() {
  if (!S.open) return {};
  LineLock lock;
  return S.device->PeerAddress();
}

bool CarrierLost() {
  if (Carrier()) return false;
  Timer t;
  StartTimer(t, kCarrierLostTenths, 1);
  for (;;) {
    WaitEvent(kWaitStepMs);
    if (Carrier()) return false;
    if (TimerExpired(t)) return true;
  }
}

uint32_t CarrierFalls() {
  if (S.open) Carrier();  // a fall the I/O thread has not seen yet
  return H().carrier_falls.load(std::memory_order_acquire);
}

void SendBreak(int tenths) {
  if (!S.open) {
    Hold(tenths * 100);
    return;
  }
  {
    LineLock lock;
    S.device->SetBreak(true);
  }
  Hold(tenths * 100);
  if (!S.open) return;
  LineLock lock;
  S.device->SetBreak(false);
}

void ResumeTransmit() {
  if (!S.open) return;
  HandlerRec& h = H();
  LineLock lock;
  if (S.handshake == 1) {
    h.tx_held = false;
    h.xon_state = true;
  }
  if (S.network) {
    // Nothing to tell the far end: lift our own hold instead.
    if (h.delivery_held) ReleaseRemoteLocked();
    KickTransmitterLocked();
    return;
  }
  // Ahead of the queue: the ring may be the very thing that is stuck. A busy
  // transmitter sends it next.
  h.priority = kXon;
  KickTransmitterLocked();
}

void WakeWhenTxMoves() { H().tx_watch = true; }

void SetTxBufferSize(int size) {
  LineLock lock(S.open);
  S.tx_size = static_cast<uint16_t>(std::clamp<int>(size, kTxRingMin, kTxRingMax));
  H().tx_read = 0;
  H().tx_write = 0;
}

void SetCarrierWatch(bool on) {
  if (on) S.watch_falls = CarrierFalls();
  S.carrier_watch = on;
}

bool TakeTxTimeout() { return std::exchange(S.tx_timeout, false); }

bool NetworkLine() { return S.open && S.network; }

void SetCtsGate(bool on) {
  LineLock lock(S.open);
  S.cts_gate = on;
}

void SetCloseAtExit(bool on) { S.close_at_exit = on; }
