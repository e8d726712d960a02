// The PC that the program is written for, carried onto POSIX.
//
// Everything above platform/ sees an 80 x 25 text screen of CP437 cells, a BIOS
// keyboard buffer of key codes, an 18.2 Hz tick count and a delay. The memory
// of the screen and keyboard lives here; a FrontEnd (a real terminal, or a
// headless fake in tests) draws the screen, supplies keys, time and tones.
//
// The screen is drawn only when the program waits (an empty keyboard poll or a
// delay), so a burst of output costs one redraw.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// Text-mode video memory and the BIOS view of the cursor.
struct Video {
  Cell cells[kScreenRows][kScreenCols];
  int cursor_col = 1;  // 1-based, absolute
  int cursor_row = 1;
  uint8_t cursor_start = 6;  // scan lines; bit 5 (20h) of start hides the cursor
  uint8_t cursor_end = 7;
  uint8_t mode = 3;
  uint8_t border = 0;
  // Bumped on every change so a front end can skip an unchanged redraw.
  uint64_t generation = 0;
};

// A BIOS keystroke: character code and scan code.
struct BiosKey {
  uint8_t ch = 0;
  uint8_t scan = 0;
  bool operator==(const BiosKey&) const = default;
};

// The BIOS type-ahead buffer: 16 two-byte slots, a head and a tail. As on the
// PC one slot always stays free, so it holds 15 keys.
class KeyboardBuffer {
 public:
  static constexpr int kSlots = 16;
  bool Push(BiosKey k);
  bool Pop(BiosKey& k);
  bool Peek(BiosKey& k) const;
  bool Empty() const { return head_ == tail_; }
  bool Full() const { return (tail_ + 1) % kSlots == head_; }
  void Clear() { head_ = tail_ = 0; }
  int Count() const { return (tail_ - head_ + kSlots) % kSlots; }

 private:
  BiosKey slots_[kSlots];
  int head_ = 0;
  int tail_ = 0;
};

// Local calendar date and time, as DOS reports it.
struct DateTime {
  int year = 1990, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  int weekday = 1;  // 0 Sunday .. 6 Saturday
};

// A broken-down calendar time (struct tm from <time.h>) as DOS reports it.
DateTime DateTimeFrom(const struct tm& tm, int hundredths);
// The wall clock in local time, for the real front ends.
DateTime LocalNow();

// What differs between a real terminal and a test.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Milliseconds on a monotonic clock.
  virtual uint64_t NowMs() = 0;
  // Local date and time now.
  virtual DateTime Now() = 0;
  // Draw the screen (called only when the program is about to wait).
  virtual void Present(const Video& video) = 0;
  // Wait up to timeout_ms for keyboard input or a wake-up; keys decoded from
  // the terminal go into `keys`. Returns early when input arrives.
  virtual void Wait(int timeout_ms, KeyboardBuffer& keys) = 0;
  // Whether the graphics modes' pixels can be shown (an EGA-class display).
  // A terminal's answer may come after start-up: false can turn true later.
  virtual bool ShowsPixels() { return false; }
  // Whether an Alt key is held now (false where the terminal cannot tell).
  virtual bool AltHeld() { return false; }
  // Whether AltHeld can tell at all (key-up events). Where it cannot, an
  // Alt+key press is the only sign of Alt.
  virtual bool SeesHeldAlt() { return false; }
  // A tone; frequency 0 is silence for the duration.
  virtual void Tone(int frequency_hz, int duration_ms) = 0;
  // A tone the program does not wait for; the front end may merge tones that
  // come close together into one.
  virtual void Ring(int frequency_hz, int duration_ms) {
    (void)duration_ms;
    Tone(frequency_hz, 0);
  }
  // Give the terminal back (before a child program runs) and take it again.
  virtual void Suspend() {}
  virtual void Resume() {}
  // While suspended: shows prompt on the terminal and waits for one key there,
  // so what a child wrote stays in view. False where the front end has no
  // terminal of its own (the caller then asks on its own screen).
  virtual bool PauseSuspended(const std::string& prompt) {
    (void)prompt;
    return false;
  }
  // Whether anyone can type (false for a console whose input is no terminal).
  virtual bool TakesKeys() { return true; }
  // Leave the terminal as it was found.
  virtual void Shutdown() {}
  // Wake a Wait() from another thread (the serial I/O thread).
  virtual void Wake() = 0;
  // Removes the first key equal to k from the keys decoded but not yet in
  // the BIOS buffer (a paste waiting behind it), keeping the others in order.
  virtual bool TakeQueuedKey(BiosKey k) {
    (void)k;
    return false;
  }
};

// Installs the front end that the program runs on. The machine state (video,
// keyboard) is reset. Passing nullptr removes it.
void InstallFrontEnd(std::unique_ptr<FrontEnd> fe);
FrontEnd& Fe();

Video& GetVideo();
KeyboardBuffer& Keyboard();

// Marks the screen changed (video memory was written directly).
inline void Touch() { ++GetVideo().generation; }

// BIOS-like video operations. Columns and rows are 1-based and absolute.
void PutCells(int col, int row, const Cell* cells, int count);
void GetCells(int col, int row, Cell* cells, int count);
// Scrolls the rectangle up (lines > 0) or down (lines < 0), filling with blanks
// in attr; lines == 0 blanks it, as the BIOS scroll service does.
void ScrollRect(int left, int top, int right, int bottom, int lines, uint8_t attr);
void GotoXY(int col, int row);
int WhereX();
int WhereY();

// Ticks since midnight at 18.2 Hz, derived from the front end's clock.
uint32_t Ticks();
constexpr uint32_t kTicksPerDay = 0x1800B0;
// Milliseconds from the last Ticks() reading until the count has gone on by
// `ahead` more ticks.
uint64_t MsUntilTicks(uint32_t ahead);
// WaitForInput sleeps at most kIdleWaitMs at a time, and never past the
// nearest moment asked for here: a timer that is found still running asks for
// its end, the call clock for its next second, so a loop that sleeps between
// looks at them wakes when something is due and not before. A moment once
// reached is forgotten. Idle sleeps at most kPollIdleMs (loops that poll for
// a key between pieces of work, such as sending a file, go on at that pace),
// or like WaitForInput where the caller only waits for the user (LongIdle).
constexpr int kIdleWaitMs = 500;
constexpr int kPollIdleMs = 25;
void WakeWithin(uint64_t ms);
// Waits ms milliseconds, sleeping in the front end's poll (keys typed meanwhile
// are kept in the keyboard buffer). Draws the screen first.
void Delay(int ms);
// Draws the screen when it changed since it was last drawn, after sending
// the output held for the next wait (SetOutputFlush). Every wait that sleeps
// calls it first, so that what was written is seen meanwhile.
void Present();
// Output that a module holds back until the program waits (host mode's text
// for the caller, sent in runs) is sent by flush, from Present. It only sends:
// it must not wait for input or end anything. Empty: none.
void SetOutputFlush(std::function<void()> flush);
// Waits up to ms milliseconds; returns early when a key arrives, the front end
// is woken or a pending check (below) turns true.
void WaitForInput(int ms);
// Milliseconds on the front end's monotonic clock.
uint64_t NowMs();
// An idle point for polling loops that found nothing to do: draws the screen
// and waits briefly for input. Called by the key reader when the keyboard is
// empty, so loops that poll for keys do not spin.
void Idle();
// While one exists, Idle sleeps as long as WaitForInput does: for a loop that
// does nothing but wait for a key or the line (WaitKey, the host prompt's
// wait, waiting for a call). Nestable; Suspend lifts it for work run from
// inside that wait (a macro, the sysop console).
class LongIdle {
 public:
  LongIdle();
  ~LongIdle();
  LongIdle(const LongIdle&) = delete;
  LongIdle& operator=(const LongIdle&) = delete;
  struct Suspend {
    Suspend();
    ~Suspend();
    Suspend(const Suspend&) = delete;
    Suspend& operator=(const Suspend&) = delete;
    int saved;
  };
};
// Work other than the keyboard that should keep Idle() from sleeping (received
// serial bytes waiting in the ring). Returns a handle for removal.
int AddPendingCheck(std::function<bool()> check);
void RemovePendingCheck(int handle);

// Pulls decoded keys from the front end without waiting.
void PollKeyboard();
// Takes the first waiting key equal to k, from the BIOS buffer or from the
// keys queued behind it, and leaves every other key where it was: a command
// key can be found behind a paste without losing the paste.
bool TakeKey(BiosKey k);

void Beep(int frequency_hz, int duration_ms);
// A received BEL: sounds without holding the program (a screen full of BELs
// must not stop the text behind them), and without drawing the screen first.
void Ring(int frequency_hz, int duration_ms);

// Exit actions run however the program ends (normal end, fatal error, signals).
void AtExit(std::function<void()> action);
void RunExitActions();
// Restores the terminal, prints message on standard output, exits with code 1.
[[noreturn]] void Fatal(const std::string& message);
// Normal end: exit actions, then exit(code).
[[noreturn]] void Exit(int code);
// A signal (SIGTERM, SIGHUP, SIGINT from outside) asked the program to end;
// Idle and Delay end the program through Exit when they see it.
void CheckSignals();
// The user closed the program's window: the next idle point runs the close
// handler (the program asks whether to exit, as its Quit does).
void RequestClose();
void SetCloseHandler(std::function<void()> handler);
// The front end found out after start-up that it shows pixels: the next idle
// point runs handler, once.
void SetShowsPixelsHandler(std::function<void()> handler);
// Also installs the crash handler (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT):
// it runs the crash restore below, then the signal ends the program as it
// would have (a core dump, the signal as the exit status).
void InstallSignalHandlers();
// What a crash does for the terminal. It runs inside a signal handler with
// the program in any state: async-signal-safe calls only (write, tcsetattr).
using CrashRestoreFn = void (*)();
void SetCrashRestore(CrashRestoreFn fn);
// In tests, Fatal throws this instead of ending the process.
struct FatalError {
  std::string message;
};
void SetFatalThrows(bool throws);

// Environment of the process.
std::string GetEnv(const std::string& name, bool* present = nullptr);

}  // namespace platform
