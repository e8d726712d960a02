/*
 * Carries a node's screen out of its process and the watcher's keys in. Present publishes the
 * whole Video to shared memory and then writes a notice byte; TakeIfChanged copies it out on the
 * other side. SendKeyToNode writes keys that ReadKeys gathers at the end of each Wait. Publish and
 * TakeIfChanged do nothing until Map has succeeded on their SharedScreen.
 */
#include "platform/node_fe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

struct SharedScreen::Block {
  std::atomic<uint64_t> sequence;
  Video video;
};

namespace {
NodeFrontEnd* current_node_fe = nullptr;
}

NodeFrontEnd* CurrentNodeFrontEnd() { return current_node_fe; }
void SetCurrentNodeFrontEnd(NodeFrontEnd* fe) { current_node_fe = fe; }

SharedScreen::~SharedScreen() {
  if (block_) munmap(block_, sizeof(Block));
}

int SharedScreen::Create() {
  const int fd = memfd_create("orvantex-node-screen", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (ftruncate(fd, sizeof(Block)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SharedScreen::Map(int fd) {
  if (fd < 0) return false;
  void* p = mmap(nullptr, sizeof(Block), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  block_ = static_cast<Block*>(p);
  return true;
}

void SharedScreen::Publish(const Video& video) {
  if (!block_) return;
  // The count is read and stored in separate steps, so a block can have only one writer. From 4 it
  // goes to 5 during the copy and to 6 after it.
  const uint64_t s = block_->sequence.load(std::memory_order_relaxed);
  block_->sequence.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  std::memcpy(static_cast<void*>(&block_->video), &video, sizeof video);
  block_->sequence.store(s + 2, std::memory_order_release);
}

bool SharedScreen::TakeIfChanged(Video& out, uint64_t& seen) const {
  if (!block_) return false;
  for (int tries = 0; tries < 100; ++tries) {
    const uint64_t before = block_->sequence.load(std::memory_order_acquire);
    // A new block is zero-filled, so a reader starting with `seen` at 0 gets nothing before the
    // first Publish.
    if (before == seen) return false;
    if (before & 1) continue;
    Video copy;
    std::memcpy(static_cast<void*>(&copy), &block_->video, sizeof copy);
    std::atomic_thread_fence(std::memory_order_acquire);
    // A count that moved during the copy means the bytes may mix two screens, so `out` and `seen`
    // stay untouched and the copy is tried again.
    if (block_->sequence.load(std::memory_order_relaxed) != before) continue;
    out = copy;
    seen = before;
    return true;
  }
  return false;  // the node is writing without pause: the next look takes it
}

bool SendKeyToNode(int fd, BiosKey key) {
  const uint8_t bytes[2] = {key.ch, key.scan};
  return fd >= 0 && write(fd, bytes, 2) == 2;
}

NodeFrontEnd::NodeFrontEnd(int keys_fd, int screen_fd, int notice_fd)
    : keys_fd_(keys_fd), notice_fd_(notice_fd) {
  for (int fd : {keys_fd_, notice_fd_})
    if (fd >= 0) {
      // ReadKeys reads until the pipe is empty, and Notify may meet a full one; neither may block
      // the node.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  if (screen_fd >= 0) {
    screen_.Map(screen_fd);
    // The mapping outlasts its descriptor.
    close(screen_fd);
  }
}

NodeFrontEnd::~NodeFrontEnd() {
  if (current_node_fe == this) current_node_fe = nullptr;
  for (int fd : {keys_fd_, notice_fd_})
    if (fd >= 0) close(fd);
}

void NodeFrontEnd::Notify() {
  if (notice_fd_ < 0) return;
  const char c = 1;
  ssize_t ignored = write(notice_fd_, &c, 1);  // a full pipe has notices enough
  (void)ignored;
}

void NodeFrontEnd::Present(const Video& video) {
  screen_.Publish(video);
  Notify();
}

void NodeFrontEnd::ReadKeys(KeyboardBuffer& keys) {
  // Keys the buffer had no room for wait here, in order.
  int kept = 0;
  for (int i = 0; i < held_n_; ++i)
    if (!keys.Push(held_[i])) held_[kept++] = held_[i];
  held_n_ = kept;
  if (keys_fd_ < 0) return;
  uint8_t buf[64];
  for (;;) {
    const ssize_t n = read(keys_fd_, buf, sizeof buf);
    if (n == 0) {  // the watcher went away: no more keys
      close(keys_fd_);
      keys_fd_ = -1;
      return;
    }
    if (n < 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      // A read can end between a key's two bytes; the first then waits in partial_ for the next
      // read.
      partial_[partial_n_++] = buf[i];
      if (partial_n_ < 2) continue;
      partial_n_ = 0;
      const BiosKey k{partial_[0], partial_[1]};
      // A new key may not overtake held ones, so it goes straight to the buffer only when none are
      // held.
      if (held_n_ == 0 && keys.Push(k)) continue;
      if (held_n_ < static_cast<int>(sizeof held_ / sizeof held_[0])) held_[held_n_++] = k;
    }
  }
}

void NodeFrontEnd::Wait(int timeout_ms, KeyboardBuffer& keys) {
  pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {keys_fd_, POLLIN, 0}};
  const nfds_t n = keys_fd_ >= 0 && held_n_ == 0 ? 2 : 1;
  // With keys held and room in the buffer there is no sleep: ReadKeys delivers them at once.
  if (timeout_ms > 0 && (held_n_ == 0 || keys.Full())) {
    int r;
    do {
      r = poll(fds, n, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r > 0 && (fds[0].revents & POLLIN)) wake_.Drain();
  }
  ReadKeys(keys);
}

}  // namespace platform
