/*
 * Joins a device used by the serial driver to a far end worked by a test, both acting on one
 * shared LoopbackLine under its mutex. Send fills the queue that the device's Read empties, and
 * the device's Write fills what Received and TakeReceived return. Changes that the driver must
 * notice wake notify_, the one descriptor the device polls; bytes going the other way signal
 * received_cv_ for WaitReceived. Far ends live in a registry by name, so a test and the device
 * factory reach the same line through the same name.
 */
#include "lines/loopback_device.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace lines {

LoopbackLine::LoopbackLine() : write_room_(SIZE_MAX), clock_(MonotonicMs) {}

void LoopbackLine::Send(std::string_view bytes) {
  std::lock_guard lock(mu_);
  to_program_.append(bytes);
  notify_.Wake();
}

std::string LoopbackLine::Received() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::string LoopbackLine::TakeReceived() {
  std::lock_guard lock(mu_);
  return std::exchange(received_, std::string());
}

bool LoopbackLine::WaitReceived(size_t n, int timeout_ms) {
  std::unique_lock lock(mu_);
  // The predicate makes bytes that arrived before the call count and ignores spurious wake-ups.
  // The result is false if fewer than n are there when time runs out.
  return received_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [&] { return received_.size() >= n; });
}

void LoopbackLine::SetWriteRoom(size_t n) {
  std::lock_guard lock(mu_);
  write_room_ = n;
  // A driver waiting with unsent bytes has to wake up to try its write again.
  notify_.Wake();
}

void LoopbackLine::SetDcd(bool on) {
  std::lock_guard lock(mu_);
  dcd_ = on;
  notify_.Wake();
}

void LoopbackLine::SetCts(bool on) {
  std::lock_guard lock(mu_);
  cts_ = on;
  notify_.Wake();
}

bool LoopbackLine::Dtr() const {
  std::lock_guard lock(mu_);
  return dtr_;
}

bool LoopbackLine::Rts() const {
  std::lock_guard lock(mu_);
  return rts_;
}

bool LoopbackLine::Break() const {
  std::lock_guard lock(mu_);
  return break_;
}

bool LoopbackLine::IsOpen() const {
  std::lock_guard lock(mu_);
  return open_;
}

int LoopbackLine::Opens() const {
  std::lock_guard lock(mu_);
  return opens_;
}

LineSettings LoopbackLine::Settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

void LoopbackLine::FailOpen(const std::string& reason) {
  std::lock_guard lock(mu_);
  fail_reason_ = reason;
}

void LoopbackLine::SetNetworkLine(bool on) {
  std::lock_guard lock(mu_);
  network_ = on;
}

std::vector<LoopbackLine::Event> LoopbackLine::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}

void LoopbackLine::ClearEvents() {
  std::lock_guard lock(mu_);
  events_.clear();
}

void LoopbackLine::SetClock(ClockMs clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

// The clock runs with mu_ held, so it must not call back into this line, which would deadlock.
// Without a clock the time is 0.
void LoopbackLine::Record(const char* what, bool on) {
  events_.push_back(Event{clock_ ? clock_() : 0, std::string(what) + (on ? " 1" : " 0")});
}

class LoopbackDevice : public LineDevice {
 public:
  explicit LoopbackDevice(std::shared_ptr<LoopbackLine> line) : line_(std::move(line)) {}
  ~LoopbackDevice() override { Close(); }

  bool Open(std::string& reason) override {
    std::lock_guard lock(line_->mu_);
    if (!line_->fail_reason_.empty()) {
      reason = line_->fail_reason_;
      return false;
    }
    line_->open_ = true;
    ++line_->opens_;
    open_ = true;
    return true;
  }

  void Close() override {
    // open_ belongs to this device, while line_->open_ is shared. A device that never opened, or
    // has closed already, must not mark the line closed under another one.
    if (!open_) return;
    std::lock_guard lock(line_->mu_);
    line_->open_ = false;
    open_ = false;
  }

  void Configure(const LineSettings& settings) override {
    std::lock_guard lock(line_->mu_);
    line_->settings_ = settings;
  }

  void SetDtr(bool on) override { SetLine(line_->dtr_, "DTR", on); }
  void SetRts(bool on) override { SetLine(line_->rts_, "RTS", on); }
  void SetBreak(bool on) override { SetLine(line_->break_, "BREAK", on); }

  bool Dcd() override {
    std::lock_guard lock(line_->mu_);
    return line_->dcd_;
  }

  bool Cts() override {
    std::lock_guard lock(line_->mu_);
    return line_->cts_;
  }

  // There are no timers here, so the wait has no limit and only notify_ ends it.
  void PollSet(std::vector<pollfd>& fds, int& timeout_ms, bool) override {
    fds.push_back(pollfd{line_->notify_.fd(), POLLIN, 0});
    timeout_ms = -1;
  }

  // Without draining, the descriptor would stay readable and each later poll would return at once.
  void Service(const std::vector<pollfd>&) override { line_->notify_.Drain(); }

  size_t Read(uint8_t* buf, size_t n) override {
    std::lock_guard lock(line_->mu_);
    std::string& q = line_->to_program_;
    n = std::min(n, q.size());
    std::copy(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n), buf);
    q.erase(0, n);
    return n;
  }

  size_t Write(const uint8_t* buf, size_t n) override {
    std::lock_guard lock(line_->mu_);
    n = std::min(n, line_->write_room_);
    // SIZE_MAX stands for no limit and must not be counted down. With room for 10, a write of 4
    // leaves 6, and a following write of 8 moves only 6.
    if (line_->write_room_ != SIZE_MAX) line_->write_room_ -= n;
    line_->received_.append(reinterpret_cast<const char*>(buf), n);
    if (n > 0) line_->received_cv_.notify_all();
    return n;
  }

  std::string Name() const override { return "loopback"; }
  bool IsNetworkLine() const override {
    std::lock_guard lock(line_->mu_);
    return line_->network_;
  }

 private:
  // The reference is bound before the lock is taken, but the flag is read and written only under
  // it. Setting the state it already has records nothing, so Events shows changes and not calls.
  void SetLine(bool& line, const char* what, bool on) {
    std::lock_guard lock(line_->mu_);
    if (line == on) return;
    line = on;
    line_->Record(what, on);
  }

  std::shared_ptr<LoopbackLine> line_;
  bool open_ = false;
};

namespace {
std::mutex g_registry_mu;
// Built on first use, so it does not depend on the order in which other files' statics are set up.
// Callers hold g_registry_mu.
std::map<std::string, std::shared_ptr<LoopbackLine>>& Registry() {
  static std::map<std::string, std::shared_ptr<LoopbackLine>> lines;
  return lines;
}
}  // namespace

std::shared_ptr<LoopbackLine> LoopbackFarEnd(const std::string& name) {
  std::lock_guard lock(g_registry_mu);
  auto& slot = Registry()[name];
  if (!slot) slot = std::make_shared<LoopbackLine>();
  return slot;
}

// Devices and tests that still hold a far end keep the old one; a later LoopbackFarEnd with the
// same name makes a new line, no longer joined to them.
void ResetLoopbacks() {
  std::lock_guard lock(g_registry_mu);
  Registry().clear();
}

std::unique_ptr<LineDevice> MakeLoopbackDevice(std::shared_ptr<LoopbackLine> line) {
  return std::make_unique<LoopbackDevice>(std::move(line));
}

}  // namespace lines
