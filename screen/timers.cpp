// Countdown timers and the elapsed-time clock, both on the 18.2 Hz tick count.
//
// Seconds become ticks at 18 to the second (the timers' convention); the clock
// turns ticks back into seconds at 18.2.
#include "platform/pc.h"
#include "screen/keys.h"

std::function<void(uint16_t hours, uint16_t minutes, uint16_t seconds)> ClockCallback;

namespace {

constexpr uint32_t kTicksPerSecond = 18;

struct ClockRec {
  bool running = false;
  uint32_t start = 0;
  int last_second = -1;
  // Days counted from tick-count rollovers seen while polling, so a call longer
  // than a day keeps counting instead of starting again from nought.
  uint32_t days = 0;
  uint32_t last_now = 0;
  // Monotonic time of the next second: until then a look costs no reading
  // of the time of day.
  uint64_t next_second_ms = 0;
};
ClockRec Clock;

// The count now, with a day added when it has rolled over since start.
uint32_t CorrectedNow(uint32_t start) {
  uint32_t now = platform::Ticks();
  if (now < start) now += platform::kTicksPerDay;
  return now;
}

uint32_t UnitsToTicks(uint32_t n, uint8_t units) {
  return units == 0 ? n * kTicksPerSecond : n * kTicksPerSecond / 10;
}

}  // namespace

void InitTimers() {}

void StartTimer(Timer& t, uint16_t n, uint8_t units) {
  const uint32_t now = platform::Ticks();
  t.start = now;
  t.deadline = now + UnitsToTicks(n, units);
  t.units = units;
}

// A loop that looks at a running timer and sleeps is woken when it ends.
bool TimerExpired(const Timer& t) {
  const uint32_t now = CorrectedNow(t.start);
  if (now >= t.deadline) return true;
  platform::WakeWithin(platform::MsUntilTicks(t.deadline - now));
  return false;
}

uint16_t TimeRemaining(const Timer& t) {
  const uint32_t now = CorrectedNow(t.start);
  if (now >= t.deadline) return 0;
  const uint32_t left = t.deadline - now;
  // A count of seconds on the screen goes down when its second is over.
  if (t.units == 0) platform::WakeWithin(platform::MsUntilTicks(left % kTicksPerSecond + 1));
  return static_cast<uint16_t>(t.units == 0 ? left / kTicksPerSecond : left * 10 / kTicksPerSecond);
}

void ExtendTimer(Timer& t, uint16_t increment, uint16_t maximum) {
  if (static_cast<int>(TimeRemaining(t)) < static_cast<int>(maximum) - static_cast<int>(increment))
    t.deadline += UnitsToTicks(increment, t.units);
}

void ReduceTimer(Timer& t, uint16_t decrement, uint16_t minimum) {
  if (static_cast<int>(TimeRemaining(t)) > static_cast<int>(minimum) + static_cast<int>(decrement))
    t.deadline -= UnitsToTicks(decrement, t.units);
}

void InitClock() { Clock = ClockRec(); }

void StartClock() {
  Clock.start = platform::Ticks();
  Clock.last_now = Clock.start;
  Clock.days = 0;
  Clock.last_second = -1;
  Clock.next_second_ms = 0;
  Clock.running = true;
}

void UpdateClock(bool force) {
  if (!Clock.running) return;
  if (!force && Clock.next_second_ms != 0) {
    const uint64_t ms = platform::NowMs();
    if (ms < Clock.next_second_ms) {
      platform::WakeWithin(Clock.next_second_ms - ms);
      return;
    }
  }
  const uint32_t now = platform::Ticks();
  if (now < Clock.last_now) ++Clock.days;
  Clock.last_now = now;
  // For the first day this is the usual midnight correction against start.
  const uint64_t elapsed =
      static_cast<uint64_t>(now) + static_cast<uint64_t>(Clock.days) * platform::kTicksPerDay - Clock.start;
  const uint32_t t = static_cast<uint32_t>(elapsed * 10 / 182);
  const uint16_t s = static_cast<uint16_t>((t % 3600) % 60);
  if (force || s != Clock.last_second) {
    if (ClockCallback)
      ClockCallback(static_cast<uint16_t>(t / 3600), static_cast<uint16_t>((t % 3600) / 60), s);
    Clock.last_second = s;
  }
  // The next second starts at the first tick of t + 1 seconds at 18.2 a second.
  const uint64_t next = ((static_cast<uint64_t>(t) + 1) * 182 + 9) / 10;
  const uint64_t wait_ms = platform::MsUntilTicks(static_cast<uint32_t>(next - elapsed));
  Clock.next_second_ms = platform::NowMs() + wait_ms;
  platform::WakeWithin(wait_ms);
}

void StopClock() { Clock.running = false; }
bool ClockRunning() { return Clock.running; }
