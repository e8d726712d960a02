/*
 * Feeds a terminal's keystrokes to a program as BIOS keys and writes CP437 text out as UTF-8,
 * without drawing a screen. The constructor saves the terminal settings and turns off line mode
 * and echo; Shutdown, which the destructor also runs, puts them back. Wait hands
 * WaitForTerminalKeys two steps: Read gathers raw bytes in pending_, and Deliver decodes them into
 * the caller's buffer. ConsoleWrite shares no state with the class.
 */
#include "platform/console_fe.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/terminal_fe.h"
#include "platform/wake_pipe.h"

namespace platform {
namespace {

// A glyph is at most three bytes of UTF-8.
void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    // The full block U+2588 takes this branch and becomes E2 96 88.
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

class ConsoleFrontEnd : public FrontEnd {
 public:
  explicit ConsoleFrontEnd(int in_fd) : in_fd_(in_fd) {
    if (::isatty(in_fd_) && ::tcgetattr(in_fd_, &saved_) == 0) {
      termios t = saved_;
      // Keys one at a time and unseen; Ctrl+C still interrupts.
      t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      // Keys are read even if the new settings were refused; restore_ only records whether there
      // is something to undo.
      restore_ = ::tcsetattr(in_fd_, TCSANOW, &t) == 0;
      keys_on_ = true;
    }
  }
  ~ConsoleFrontEnd() override { Shutdown(); }

  uint64_t NowMs() override { return MonotonicMs(); }
  DateTime Now() override { return LocalNow(); }
  void Present(const Video&) override {}
  void Tone(int, int duration_ms) override {
    // No sound is made, but the caller is still held for the tone's length, at most five seconds.
    if (duration_ms > 0) ::poll(nullptr, 0, std::min(duration_ms, 5000));
  }
  void Wake() override { wake_.Wake(); }
  bool TakesKeys() override { return keys_on_; }
  void Shutdown() override {
    if (restore_) ::tcsetattr(in_fd_, TCSANOW, &saved_);
    restore_ = false;
    keys_on_ = false;
  }

  void Wait(int timeout_ms, KeyboardBuffer& keys) override {
    WaitForTerminalKeys(
        timeout_ms, keys, pending_, pending_since_, [this] { return NowMs(); },
        [this](int ms) { return Read(ms); }, [&] { Deliver(keys); });
  }

 private:
  // Polls the keys and the wake pipe; returns whether the pipe woke us.
  bool Read(int wait_ms) {
    std::vector<pollfd> fds;
    if (keys_on_) fds.push_back(pollfd{in_fd_, POLLIN, 0});
    const bool woken = PollLine(fds, wait_ms, wake_);
    // A hangup or error also leads to the read, whose result then turns the keys off.
    if (!fds.empty() && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[256];
      const ssize_t got = ::read(in_fd_, buf, sizeof buf);
      if (got > 0) {
        // The age runs from the oldest pending byte; later bytes do not restart it.
        if (pending_.empty()) pending_since_ = NowMs();
        pending_.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        keys_on_ = false;  // the terminal went away: no more keys
      }
    }
    return woken;
  }

  void Deliver(KeyboardBuffer& keys) {
    if (pending_.empty()) return;
    // An Escape byte may be a key or the start of a sequence, so the decoder is told to flush only
    // after kEscapeWaitMs. Keys that find the buffer full are dropped.
    const bool flush = NowMs() - pending_since_ >= static_cast<uint64_t>(kEscapeWaitMs);
    for (const BiosKey& k : DecodeTerminalKeys(pending_, flush))
      if (!keys.Full()) keys.Push(k);
    if (flush) pending_.clear();
  }

  int in_fd_;
  bool keys_on_ = false;
  bool restore_ = false;
  termios saved_{};
  std::string pending_;
  uint64_t pending_since_ = 0;
  WakePipe wake_;
};

}  // namespace

std::unique_ptr<FrontEnd> MakeConsoleFrontEnd(int in_fd) { return std::make_unique<ConsoleFrontEnd>(in_fd); }

void ConsoleWrite(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() * 2);
  for (char c : cp437) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (b < 0x80)
      out.push_back(c);
    else
      AppendUtf8(out, Cp437ToUnicode(b));
  }
  for (size_t done = 0; done < out.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to write: the transfer goes on regardless
    done += static_cast<size_t>(n);
  }
}

}  // namespace platform
