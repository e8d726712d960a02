#include "platform/pc.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// While work is pending (a stream of received bytes) the screen is still
// drawn this often, so the user sees progress.
constexpr uint64_t kBusyPresentMs = 40;

struct Machine {
  std::unique_ptr<FrontEnd> fe;
  Video video;
  KeyboardBuffer keys;
  uint64_t presented_generation = ~0ull;
  uint64_t last_present_ms = 0;
  // The nearest moment a waiting loop asked to be woken (0: none).
  uint64_t wake_at_ms = 0;
  int long_idle = 0;  // LongIdle scopes open
  std::function<void()> output_flush;
  // The front end's time of day at the last Ticks() reading, and that count.
  uint64_t tick_day_ms = 0;
  uint32_t tick = 0;
  std::vector<std::pair<int, std::function<bool()>>> pending;
  int next_pending = 1;
  std::vector<std::function<void()>> exit_actions;
  bool exiting = false;
  bool fatal_throws = false;
};

Machine& M() {
  static Machine m;
  return m;
}

volatile std::sig_atomic_t g_signal = 0;

void OnSignal(int sig) {
  g_signal = sig;
  // Wake() only writes to a pipe: safe in a handler.
  if (M().fe) M().fe->Wake();
}

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::atomic<CrashRestoreFn> g_crash_restore{nullptr};

// The handler is reset to the default on entry (SA_RESETHAND): the signal
// raised again on the way out, or the faulting instruction run again, then
// ends the program with a core dump as if there were no handler.
void OnCrash(int sig) {
  CrashRestoreFn fn = g_crash_restore.exchange(nullptr);
  if (fn != nullptr) fn();
  raise(sig);
}

// How long an idle wait may sleep: at most `limit`, kIdleWaitMs when nothing
// is due, else up to the moment asked for (`due` tells that it ends there). A
// moment a little further than kIdleWaitMs is reached in two equal sleeps, not
// a full one and a short one, so a clock due every second (18 or 19 ticks)
// costs two wake-ups a second.
int IdleWaitMs(uint64_t limit, bool& due) {
  Machine& m = M();
  uint64_t wait = kIdleWaitMs;
  due = false;
  if (m.wake_at_ms != 0) {
    const uint64_t now = m.fe->NowMs();
    if (m.wake_at_ms <= now) {
      m.wake_at_ms = 0;
    } else {
      const uint64_t left = m.wake_at_ms - now;
      constexpr uint64_t kStretch = kIdleWaitMs + kIdleWaitMs / 10;
      if (left <= kStretch) {
        wait = left;
        due = true;
      } else if (left <= 2 * kStretch) {
        wait = (left + 1) / 2;
      }
    }
  }
  if (wait > limit) {
    wait = limit;
    due = false;
  }
  return static_cast<int>(wait);
}

bool AnyPending() {
  for (auto& [id, check] : M().pending)
    if (check()) return true;
  return false;
}

}  // namespace

void SetOutputFlush(std::function<void()> flush) { M().output_flush = std::move(flush); }

void Present() {
  Machine& m = M();
  if (m.output_flush) m.output_flush();
  if (!m.fe) return;
  if (m.video.generation == m.presented_generation) return;
  m.fe->Present(m.video);
  m.presented_generation = m.video.generation;
  m.last_present_ms = m.fe->NowMs();
}

bool KeyboardBuffer::Push(BiosKey k) {
  if (Full()) return false;
  slots_[tail_] = k;
  tail_ = (tail_ + 1) % kSlots;
  return true;
}

bool KeyboardBuffer::Pop(BiosKey& k) {
  if (Empty()) return false;
  k = slots_[head_];
  head_ = (head_ + 1) % kSlots;
  return true;
}

bool KeyboardBuffer::Peek(BiosKey& k) const {
  if (Empty()) return false;
  k = slots_[head_];
  return true;
}

void InstallFrontEnd(std::unique_ptr<FrontEnd> fe) {
  Machine& m = M();
  if (m.fe) m.fe->Shutdown();
  m.fe = std::move(fe);
  m.video = Video();
  m.keys.Clear();
  m.presented_generation = ~0ull;
  m.wake_at_ms = 0;
  m.pending.clear();
}

FrontEnd& Fe() {
  if (!M().fe) {
    std::fputs("orvantex: no front end installed\n", stderr);
    std::abort();
  }
  return *M().fe;
}

Video& GetVideo() { return M().video; }
KeyboardBuffer& Keyboard() { return M().keys; }

static bool InScreen(int col, int row) {
  return col >= 1 && col <= kScreenCols && row >= 1 && row <= kScreenRows;
}

void PutCells(int col, int row, const Cell* cells, int count) {
  Video& v = M().video;
  for (int i = 0; i < count; ++i) {
    int c = col + i;
    if (!InScreen(c, row)) break;
    v.cells[row - 1][c - 1] = cells[i];
  }
  ++v.generation;
}

void GetCells(int col, int row, Cell* cells, int count) {
  Video& v = M().video;
  for (int i = 0; i < count; ++i) {
    int c = col + i;
    cells[i] = InScreen(c, row) ? v.cells[row - 1][c - 1] : Cell{};
  }
}

void ScrollRect(int left, int top, int right, int bottom, int lines, uint8_t attr) {
  left = std::max(left, 1);
  top = std::max(top, 1);
  right = std::min(right, kScreenCols);
  bottom = std::min(bottom, kScreenRows);
  if (left > right || top > bottom) return;
  Video& v = M().video;
  const int height = bottom - top + 1;
  const Cell blank{' ', attr};
  auto row_of = [&](int r) { return &v.cells[r - 1][left - 1]; };
  const int width = right - left + 1;
  if (lines == 0 || lines >= height || -lines >= height) {
    for (int r = top; r <= bottom; ++r) std::fill(row_of(r), row_of(r) + width, blank);
  } else if (lines > 0) {
    for (int r = top; r <= bottom - lines; ++r)
      std::copy(row_of(r + lines), row_of(r + lines) + width, row_of(r));
    for (int r = bottom - lines + 1; r <= bottom; ++r) std::fill(row_of(r), row_of(r) + width, blank);
  } else {
    const int n = -lines;
    for (int r = bottom; r >= top + n; --r) std::copy(row_of(r - n), row_of(r - n) + width, row_of(r));
    for (int r = top; r < top + n; ++r) std::fill(row_of(r), row_of(r) + width, blank);
  }
  ++v.generation;
}

void GotoXY(int col, int row) {
  Video& v = M().video;
  v.cursor_col = std::clamp(col, 1, kScreenCols + 1);
  v.cursor_row = std::clamp(row, 1, kScreenRows);
  ++v.generation;
}

int WhereX() { return M().video.cursor_col; }
int WhereY() { return M().video.cursor_row; }

uint64_t NowMs() { return Fe().NowMs(); }

DateTime DateTimeFrom(const struct tm& tm, int hundredths) {
  DateTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.hundredths = hundredths;
  t.weekday = tm.tm_wday;
  return t;
}

DateTime LocalNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  return DateTimeFrom(tm, static_cast<int>(ts.tv_nsec / 10000000));
}

uint32_t Ticks() {
  DateTime t = Fe().Now();
  const uint64_t ms = ((t.hour * 60ull + t.minute) * 60ull + t.second) * 1000ull + t.hundredths * 10ull;
  Machine& m = M();
  m.tick_day_ms = ms;
  m.tick = static_cast<uint32_t>(ms * kTicksPerDay / 86400000ull);
  return m.tick;
}

uint64_t MsUntilTicks(uint32_t ahead) {
  const Machine& m = M();
  // Tick n starts at the first hundredth of the day (the step of the time
  // of day) whose count is n.
  const uint64_t target = static_cast<uint64_t>(m.tick) + ahead;
  const uint64_t at = (target * 8640000ull + kTicksPerDay - 1) / kTicksPerDay * 10;
  return at > m.tick_day_ms ? at - m.tick_day_ms : 0;
}

void WakeWithin(uint64_t ms) {
  Machine& m = M();
  if (!m.fe) return;
  const uint64_t now = m.fe->NowMs();
  const uint64_t at = now + std::max<uint64_t>(ms, 1);
  if (m.wake_at_ms <= now || at < m.wake_at_ms) m.wake_at_ms = at;
}

void PollKeyboard() { Fe().Wait(0, M().keys); }

bool TakeKey(BiosKey k) {
  PollKeyboard();
  KeyboardBuffer& keys = M().keys;
  std::vector<BiosKey> kept;
  bool found = false;
  for (BiosKey b; keys.Pop(b);) {
    if (!found && b == k)
      found = true;
    else
      kept.push_back(b);
  }
  for (const BiosKey& b : kept) keys.Push(b);
  if (found) {
    PollKeyboard();  // the freed slot takes the next queued key
    return true;
  }
  return Fe().TakeQueuedKey(k);
}

void Idle() {
  CheckSignals();
  Machine& m = M();
  // Keys already in the buffer do not count: a caller in a type-ahead pause
  // leaves them there and must still sleep. Only newly arrived keys end it.
  const int before = m.keys.Count();
  PollKeyboard();
  if (m.keys.Count() > before) return;
  if (AnyPending()) {
    if (m.fe->NowMs() - m.last_present_ms >= kBusyPresentMs) Present();
    return;
  }
  Present();
  bool due;
  m.fe->Wait(IdleWaitMs(m.long_idle > 0 ? UINT64_MAX : kPollIdleMs, due), m.keys);
  CheckSignals();
}

LongIdle::LongIdle() { ++M().long_idle; }
LongIdle::~LongIdle() { --M().long_idle; }
LongIdle::Suspend::Suspend() : saved(std::exchange(M().long_idle, 0)) {}
LongIdle::Suspend::~Suspend() { M().long_idle = saved; }

void WaitForInput(int ms) {
  CheckSignals();
  Machine& m = M();
  Present();
  const uint64_t end = m.fe->NowMs() + std::max(ms, 0);
  for (;;) {
    PollKeyboard();
    if (!m.keys.Empty() || AnyPending()) return;
    const uint64_t now = m.fe->NowMs();
    if (now >= end) return;
    bool due;
    m.fe->Wait(IdleWaitMs(end - now, due), m.keys);
    CheckSignals();
    // Something the caller polls is due: it looks at it now.
    if (!m.keys.Empty() || due) return;
  }
}

void Delay(int ms) {
  CheckSignals();
  Machine& m = M();
  Present();
  const uint64_t end = m.fe->NowMs() + std::max(ms, 0);
  for (uint64_t now = m.fe->NowMs(); now < end; now = m.fe->NowMs()) {
    m.fe->Wait(static_cast<int>(end - now), m.keys);
    CheckSignals();
  }
}

int AddPendingCheck(std::function<bool()> check) {
  int id = M().next_pending++;
  M().pending.emplace_back(id, std::move(check));
  return id;
}

void RemovePendingCheck(int handle) {
  auto& p = M().pending;
  p.erase(std::remove_if(p.begin(), p.end(), [&](auto& e) { return e.first == handle; }), p.end());
}

void Beep(int frequency_hz, int duration_ms) {
  Present();
  Fe().Tone(frequency_hz, duration_ms);
}

void Ring(int frequency_hz, int duration_ms) { Fe().Ring(frequency_hz, duration_ms); }

void AtExit(std::function<void()> action) { M().exit_actions.push_back(std::move(action)); }

void RunExitActions() {
  Machine& m = M();
  if (m.exiting) return;
  m.exiting = true;
  // Last registered runs first, as DOS exit chains do.
  auto actions = std::move(m.exit_actions);
  m.exit_actions.clear();
  for (auto it = actions.rbegin(); it != actions.rend(); ++it) (*it)();
  if (m.fe) m.fe->Shutdown();
  m.exiting = false;
}

void SetFatalThrows(bool throws) { M().fatal_throws = throws; }

[[noreturn]] void Fatal(const std::string& message) {
  if (M().fatal_throws) throw FatalError{message};
  // The exit actions first: they stop the serial I/O thread, which would
  // otherwise wake the front end through a pipe its Shutdown has closed.
  // RunExitActions shuts the front end down last; Shutdown again covers a
  // Fatal from inside an exit action.
  RunExitActions();
  if (M().fe) M().fe->Shutdown();
  std::string line = message + "\n";
  ssize_t ignored = ::write(STDOUT_FILENO, line.data(), line.size());
  (void)ignored;
  std::exit(1);
}

[[noreturn]] void Exit(int code) {
  RunExitActions();
  std::fflush(stdout);
  std::exit(code);
}

namespace {
bool g_close_requested = false;
bool g_in_close_handler = false;
std::function<void()> g_close_handler;
std::function<void()> g_pixels_handler;
}  // namespace

void RequestClose() { g_close_requested = true; }
void SetCloseHandler(std::function<void()> handler) { g_close_handler = std::move(handler); }
void SetShowsPixelsHandler(std::function<void()> handler) { g_pixels_handler = std::move(handler); }

void CheckSignals() {
  if (g_signal != 0) {
    int sig = g_signal;
    g_signal = 0;
    Exit(128 + sig);
  }
  if (g_close_requested && g_close_handler && !g_in_close_handler) {
    g_close_requested = false;
    g_in_close_handler = true;
    g_close_handler();
    g_in_close_handler = false;
  }
  if (g_pixels_handler && M().fe && M().fe->ShowsPixels()) {
    auto handler = std::move(g_pixels_handler);
    g_pixels_handler = nullptr;
    handler();
  }
}

void SetCrashRestore(CrashRestoreFn fn) { g_crash_restore.store(fn); }

void InstallSignalHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(sig, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // While a child has the terminal, setting the terminal back (at the end,
  // however it comes) must not stop the program.
  std::signal(SIGTTOU, SIG_IGN);

  // A stack of its own, so a crash from a stack overflow still restores.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction crash;
  std::memset(&crash, 0, sizeof crash);
  crash.sa_handler = OnCrash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int sig : kCrashSignals) sigaction(sig, &crash, nullptr);
}

std::string GetEnv(const std::string& name, bool* present) {
  const char* v = std::getenv(name.c_str());
  if (present) *present = v != nullptr;
  return v ? std::string(v) : std::string();
}

}  // namespace platform
