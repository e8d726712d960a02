#include "automation/zmodem_start.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kZdle = 0x18;
constexpr uint8_t kStart[] = {'*', '*', kZdle, 'B', '0', '0'};
constexpr size_t kStartSize = sizeof kStart;

}  // namespace

size_t ZmodemStartDetector::Feed(const uint8_t* run, size_t n, const Show& show) {
  size_t held = matched_;  // the candidate's bytes from earlier reads (kStart's first ones)
  size_t candidate = 0;    // where its bytes in this run begin; what is before it is text
  size_t i = 0;
  while (i < n) {
    if (matched_ == 0) {
      const void* star = std::memchr(run + i, '*', n - i);
      if (!star) break;
      candidate = static_cast<size_t>(static_cast<const uint8_t*>(star) - run);
      matched_ = 1;
      i = candidate + 1;
      continue;
    }
    const uint8_t c = run[i++];
    if (c == kStart[matched_]) {
      if (++matched_ == kStartSize) {
        if (candidate > 0) show(run, candidate);  // a held start has none
        matched_ = 0;
        return i;
      }
      continue;
    }
    // Not a start: only stars at its end may begin one ("***" keeps two).
    const size_t keep = c != '*' ? 0 : matched_ == 2 ? 2 : 1;
    size_t text = matched_ + 1 - keep;
    if (held) {
      const size_t from_held = std::min(held, text);
      show(kStart, from_held);
      held -= from_held;
      text -= from_held;
    }
    candidate += text;
    matched_ = keep;
  }
  const size_t end = matched_ ? candidate : n;
  if (end > 0) show(run, end);
  return kNone;
}

void ZmodemStartDetector::Flush(const Show& show) {
  if (matched_) show(kStart, matched_);
  matched_ = 0;
}
