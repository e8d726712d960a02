/*
 * Drives the program from a key queue and, by default, a clock that moves only when a wait, a tone
 * or AdvanceMs moves it. QueueKey stores keys with a due time, and Wait passes the due ones to the
 * caller's KeyboardBuffer. In real-time mode the steady clock takes over and a pipe lets Wake cut
 * a sleeping Wait short.
 */
#include "platform/headless.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace platform {

namespace {
// timegm reads the fields as UTC and Now turns them back with gmtime_r, so the machine's time zone
// never shifts a date.
int64_t ToEpochMs(const DateTime& t) {
  struct tm tm = {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return static_cast<int64_t>(timegm(&tm)) * 1000 + t.hundredths * 10;
}
}  // namespace

BiosKey BiosKeyFor(uint16_t code) {
  if (code >= 256) return BiosKey{0, static_cast<uint8_t>(code - 256)};
  return BiosKey{static_cast<uint8_t>(code), 0};
}

HeadlessFrontEnd::HeadlessFrontEnd(bool real_time) : real_time_(real_time) {
  SetDateTime(DateTime{2026, 12, 22, 12, 0, 0, 0, 2});
  if (real_time_ && pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;
}

HeadlessFrontEnd::~HeadlessFrontEnd() {
  for (int fd : wake_pipe_)
    if (fd >= 0) close(fd);
}

uint64_t HeadlessFrontEnd::NowMs() {
  if (real_time_) {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  return now_ms_;
}

DateTime HeadlessFrontEnd::Now() {
  int64_t ms = base_epoch_ms_ + static_cast<int64_t>(real_time_ ? NowMs() - now_ms_ : now_ms_);
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tm;
  gmtime_r(&secs, &tm);
  return DateTimeFrom(tm, static_cast<int>((ms % 1000) / 10));
}

// In real time now_ms_ keeps the steady clock's reading at this call, and Now adds what has passed
// since. On the fake clock the base is shifted back instead: with now_ms_ at 5000, a date worth
// 1,000,000 ms gives base 995,000.
void HeadlessFrontEnd::SetDateTime(const DateTime& t) {
  if (real_time_) {
    now_ms_ = NowMs();
    base_epoch_ms_ = ToEpochMs(t);
  } else {
    base_epoch_ms_ = ToEpochMs(t) - static_cast<int64_t>(now_ms_);
  }
}

void HeadlessFrontEnd::AdvanceMs(uint64_t ms) { now_ms_ += ms; }

void HeadlessFrontEnd::Present(const Video&) { ++presents; }

// Stops at the first key not yet due, so a key queued for later holds back those behind it. Keys
// that find the buffer full stay queued.
int HeadlessFrontEnd::Deliver(KeyboardBuffer& keys) {
  const uint64_t now = NowMs();
  int delivered = 0;
  while (!queued_.empty() && queued_.front().first <= now && !keys.Full()) {
    keys.Push(queued_.front().second);
    queued_.pop_front();
    ++delivered;
  }
  return delivered;
}

void HeadlessFrontEnd::Wait(int timeout_ms, KeyboardBuffer& keys) {
  ++waits;
  // Runs before Deliver so that keys it queues can still go out in this wait.
  if (on_wait) on_wait();
  // Like a terminal, only newly arrived keys end a wait early; keys already
  // waiting in the buffer do not (a Delay with type-ahead still takes its time).
  if (Deliver(keys) > 0 || timeout_ms <= 0) return;
  if (real_time_) {
    pollfd p{wake_pipe_[0], POLLIN, 0};
    if (poll(&p, wake_pipe_[0] >= 0 ? 1 : 0, timeout_ms) > 0) {
      char buf[64];
      while (read(wake_pipe_[0], buf, sizeof buf) > 0) {
      }
    }
  } else {
    uint64_t step = static_cast<uint64_t>(timeout_ms);
    // Moves no further than the next key's due time: with 1000 ms to wait and a key due in 300,
    // the clock advances 300 and the last Deliver hands the key over.
    if (!queued_.empty() && queued_.front().first > now_ms_)
      step = std::min(step, queued_.front().first - now_ms_);
    now_ms_ += step;
  }
  Deliver(keys);
}

void HeadlessFrontEnd::Tone(int frequency_hz, int duration_ms) {
  tones.emplace_back(frequency_hz, duration_ms);
  if (!real_time_) now_ms_ += static_cast<uint64_t>(duration_ms);
}

void HeadlessFrontEnd::Ring(int frequency_hz, int duration_ms) {
  rings.emplace_back(frequency_hz, duration_ms);
}

bool HeadlessFrontEnd::TakeQueuedKey(BiosKey k) {
  const uint64_t now = NowMs();
  for (auto it = queued_.begin(); it != queued_.end() && it->first <= now; ++it) {
    if (it->second == k) {
      queued_.erase(it);
      return true;
    }
  }
  return false;
}

void HeadlessFrontEnd::Wake() {
  if (wake_pipe_[1] >= 0) {
    char c = 1;
    ssize_t ignored = write(wake_pipe_[1], &c, 1);
    (void)ignored;
  }
}

void HeadlessFrontEnd::QueueKey(uint16_t code, uint64_t at_ms) {
  queued_.emplace_back(at_ms, BiosKeyFor(code));
}

void HeadlessFrontEnd::QueueText(const std::string& text, uint64_t at_ms) {
  // unsigned char keeps bytes above 127 as characters; a sign-extended 0x84 would become 65412 and
  // count as an extended key.
  for (unsigned char c : text) QueueKey(c, at_ms);
}

HeadlessFrontEnd& InstallHeadless(bool real_time) {
  auto fe = std::make_unique<HeadlessFrontEnd>(real_time);
  HeadlessFrontEnd& ref = *fe;
  InstallFrontEnd(std::move(fe));
  return ref;
}

std::string ScreenRow(int row, bool trim) {
  std::string s;
  for (int c = 0; c < kScreenCols; ++c) s.push_back(static_cast<char>(GetVideo().cells[row - 1][c].ch));
  if (trim) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
  }
  return s;
}

// Rows stay untrimmed, so with 80 columns row 2 starts at offset 81.
std::string ScreenText() {
  std::string s;
  for (int r = 1; r <= kScreenRows; ++r) {
    s += ScreenRow(r, false);
    s += '\n';
  }
  return s;
}

Cell ScreenCell(int col, int row) { return GetVideo().cells[row - 1][col - 1]; }

}  // namespace platform
