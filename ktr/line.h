// ktr's line: the device served from ktr's own loop, with no thread between.
// A wait is one poll() on the line and the keyboard, a read takes whatever
// has arrived in one piece, and a block leaves in one write, so that a block
// and its answer cost a handful of system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lines/line_device.h"

namespace ktr {

class Line {
 public:
  explicit Line(std::unique_ptr<lines::LineDevice> device) : dev_(std::move(device)) {}
  // Opens the device, keeping its speed and frame, with DTR and RTS on.
  bool Open(std::string& reason);
  // A received byte already read, without waiting.
  bool Take(uint8_t& b);
  // Reads what the line holds now without waiting; false when it held nothing.
  bool ReadNow();
  // Waits up to ms for received bytes, or for key_fd (>= 0) to be readable;
  // returns whether key_fd was. A signal ends the wait early.
  bool Wait(int ms, int key_fd);
  // Sends all of bytes, waiting for room at most send_wait_ms in all.
  void Send(std::string_view bytes, int send_wait_ms);
  bool Carrier();
  // Leaves the line to the caller (what was sent goes out first).
  void Release();
  const lines::LineDevice& device() const { return *dev_; }

  // System calls on the line so far (tests count them per block).
  struct Counts {
    uint64_t polls = 0, reads = 0, writes = 0;
  } counts;

 private:
  std::unique_ptr<lines::LineDevice> dev_;
  bool open_ = false;
  std::vector<pollfd> fds_;
  uint8_t in_[4096];
  size_t in_at_ = 0, in_len_ = 0;
};

}  // namespace ktr
