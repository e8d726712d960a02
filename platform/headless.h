// A front end without a terminal, for tests: the screen stays in memory, keys
// come from a queue the test fills, and time is a fake clock that every wait
// advances at once (so a 60-second timer costs no real time).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pc.h"

namespace platform {

class HeadlessFrontEnd : public FrontEnd {
 public:
  // real_time: use the monotonic clock and really sleep (tests with threads).
  explicit HeadlessFrontEnd(bool real_time = false);
  ~HeadlessFrontEnd() override;

  uint64_t NowMs() override;
  DateTime Now() override;
  void Present(const Video& video) override;
  void Wait(int timeout_ms, KeyboardBuffer& keys) override;
  bool AltHeld() override { return alt_held; }
  bool SeesHeldAlt() override { return sees_held_alt; }
  bool ShowsPixels() override { return shows_pixels; }
  void Tone(int frequency_hz, int duration_ms) override;
  void Ring(int frequency_hz, int duration_ms) override;
  void Wake() override;
  bool TakeQueuedKey(BiosKey k) override;

  // Queues a key code (1..255 a character, 256 + scan an extended key),
  // delivered at the next wait (or at_ms on the fake clock, when later).
  void QueueKey(uint16_t code, uint64_t at_ms = 0);
  void QueueText(const std::string& text, uint64_t at_ms = 0);
  // Sets the date and time that the fake clock shows now.
  void SetDateTime(const DateTime& t);
  void AdvanceMs(uint64_t ms);

  // Called on every Wait before keys are delivered (a test's remote end).
  std::function<void()> on_wait;
  bool alt_held = false;
  // Tests of the window front end's held Alt make this true.
  bool sees_held_alt = false;
  // Tests of the graphics displays make this an EGA-class display.
  bool shows_pixels = false;
  std::vector<std::pair<int, int>> tones;  // (frequency, duration)
  std::vector<std::pair<int, int>> rings;  // tones nobody waited for
  int presents = 0;
  int waits = 0;

 private:
  int Deliver(KeyboardBuffer& keys);
  bool real_time_;
  uint64_t now_ms_ = 0;
  int64_t base_epoch_ms_ = 0;  // local date-time at now_ms_ == 0, as if UTC
  std::deque<std::pair<uint64_t, BiosKey>> queued_;
  int wake_pipe_[2] = {-1, -1};
};

// Installs a fresh headless front end and returns it.
HeadlessFrontEnd& InstallHeadless(bool real_time = false);

// The screen as text: 25 lines of 80 CP437 bytes (no trailing newline trimming).
std::string ScreenText();
// One row (1-based) as 80 bytes; with trim, trailing blanks removed.
std::string ScreenRow(int row, bool trim = true);
Cell ScreenCell(int col, int row);

BiosKey BiosKeyFor(uint16_t code);

}  // namespace platform
