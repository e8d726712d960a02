// A node of host mode serves one caller in a process of its own, without a
// terminal: its screen goes to a shared block that the program which started
// it copies onto its own screen while the sysop watches the node, and the
// sysop's keys come to it through a pipe. After each change of its screen it
// writes a byte on a notice pipe, so the watcher wakes without looking.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/pc.h"
#include "platform/wake_pipe.h"

namespace platform {

// The block both sides map: a sequence count (odd while a copy is written)
// and the node's video memory.
class SharedScreen {
 public:
  SharedScreen() = default;
  ~SharedScreen();
  SharedScreen(const SharedScreen&) = delete;
  SharedScreen& operator=(const SharedScreen&) = delete;
  // A new block (a memfd); -1 when none can be made.
  static int Create();
  bool Map(int fd);
  bool Mapped() const { return block_ != nullptr; }
  void Publish(const Video& video);
  // Copies the screen when it changed since `seen` (and moves `seen`).
  bool TakeIfChanged(Video& out, uint64_t& seen) const;

 private:
  struct Block;
  Block* block_ = nullptr;
};

// Keys on the pipe: two bytes each, the character and the scan code.
bool SendKeyToNode(int fd, BiosKey key);

class NodeFrontEnd : public FrontEnd {
 public:
  // Descriptors: keys to read, the shared screen, the notice pipe to write
  // (any may be -1).
  NodeFrontEnd(int keys_fd, int screen_fd, int notice_fd);
  ~NodeFrontEnd() override;
  uint64_t NowMs() override { return MonotonicMs(); }
  DateTime Now() override { return LocalNow(); }
  void Present(const Video& video) override;
  void Wait(int timeout_ms, KeyboardBuffer& keys) override;
  void Tone(int, int) override {}
  void Wake() override { wake_.Wake(); }
  bool TakesKeys() override { return keys_fd_ >= 0; }
  // Also tells the watcher that the node's record changed.
  void Notify();

 private:
  void ReadKeys(KeyboardBuffer& keys);
  int keys_fd_, notice_fd_;
  SharedScreen screen_;
  WakePipe wake_;
  uint8_t partial_[2] = {0, 0};
  int partial_n_ = 0;
  BiosKey held_[64];
  int held_n_ = 0;
};

// The node front end in use, nullptr in a program that is no node.
NodeFrontEnd* CurrentNodeFrontEnd();
void SetCurrentNodeFrontEnd(NodeFrontEnd* fe);

}  // namespace platform
