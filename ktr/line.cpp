/*
 * Moves bytes between a device and the caller, all on the caller's thread. Received bytes gather
 * in one buffer that ReadNow fills, directly or through Wait, and Take empties. Open must succeed
 * first: until then, and after Release, reads yield nothing and Send does nothing.
 */
#include "ktr/line.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace ktr {

bool Line::Open(std::string& reason) {
  if (!dev_->Open(reason)) return false;
  open_ = true;
  dev_->SetDtr(true);
  dev_->SetRts(true);
  return true;
}

bool Line::Take(uint8_t& b) {
  if (in_at_ == in_len_) return false;
  b = in_[in_at_++];
  return true;
}

bool Line::ReadNow() {
  if (in_at_ < in_len_) return true;
  ++counts.reads;
  in_at_ = 0;
  in_len_ = open_ ? dev_->Read(in_, sizeof in_) : 0;
  return in_len_ > 0;
}

bool Line::Wait(int ms, int key_fd) {
  // Unread bytes end the wait at once, without a look at the keyboard, so drain them with Take
  // first.
  if (in_at_ < in_len_) return false;
  fds_.clear();
  int limit = -1;
  if (open_) dev_->PollSet(fds_, limit, false);
  // The device's entries come first and the key's last, which is why back() below is the key.
  const size_t line_fds = fds_.size();
  if (key_fd >= 0) fds_.push_back(pollfd{key_fd, POLLIN, 0});
  // A negative limit means no cap; with ms 10000 and limit 50 the poll lasts at most 50 ms.
  const int wait = limit < 0 ? std::max(ms, 0) : std::min(std::max(ms, 0), limit);
  ++counts.polls;
  const int n = ::poll(fds_.data(), fds_.size(), wait);
  bool key = false;
  if (n > 0 && key_fd >= 0) key = fds_.back().revents != 0;
  if (!open_) return key;
  std::vector<pollfd> line(fds_.begin(), fds_.begin() + static_cast<std::ptrdiff_t>(line_fds));
  if (n < 0) {
    for (pollfd& p : line) p.revents = 0;  // a signal: nothing to serve
  }
  dev_->Service(line);
  bool readable = false;
  for (const pollfd& p : line) readable = readable || (p.revents & (POLLIN | POLLHUP | POLLERR));
  if (readable) ReadNow();
  return key;
}

void Line::Send(std::string_view bytes, int send_wait_ms) {
  if (!open_) return;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t left = bytes.size();
  const uint64_t end = lines::MonotonicMs() + static_cast<uint64_t>(std::max(send_wait_ms, 0));
  while (left > 0) {
    ++counts.writes;
    const size_t n = dev_->Write(p, left);
    p += n;
    left -= n;
    const uint64_t now = lines::MonotonicMs();
    // Tested after the write, so even a zero send_wait_ms gets one attempt.
    if (left == 0 || now >= end) break;
    // The device is backed up: wait until it takes more.
    fds_.clear();
    int limit = -1;
    dev_->PollSet(fds_, limit, true);
    // With 250 ms left, this polls for at most 100 ms before writing again.
    const int step = static_cast<int>(std::min<uint64_t>(end - now, 100));
    ++counts.polls;
    ::poll(fds_.data(), fds_.size(), limit < 0 ? step : std::min(limit, step));
    dev_->Service(fds_);
  }
}

bool Line::Carrier() { return open_ && dev_->Dcd(); }

void Line::Release() {
  if (!open_) return;
  open_ = false;
  dev_->Release();
}

}  // namespace ktr
