// Spotting a remote's ZMODEM start in received text: "**", ZDLE, "B00", the
// start of the hex header a sender opens with. What may still become one at
// the end of a read is held back until the next bytes decide; what turns out
// not to be one is shown as it came, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class ZmodemStartDetector {
 public:
  using Show = std::function<void(const uint8_t*, size_t)>;
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // Hands to `show` the bytes that are text, returns the index in `run` just
  // past a complete start (its bytes are not shown, nor anything after it),
  // or kNone.
  size_t Feed(const uint8_t* run, size_t n, const Show& show);
  // Shows what is held back (nothing more came) and forgets it.
  void Flush(const Show& show);
  void Reset() { matched_ = 0; }
  bool Holding() const { return matched_ > 0; }

 private:
  size_t matched_ = 0;  // bytes of the start matched so far, some maybe in earlier reads
};
