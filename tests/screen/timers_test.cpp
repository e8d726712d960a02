#include <tuple>
#include <vector>

#include "screen_fixture.h"

namespace {

using Hms = std::tuple<int, int, int>;

class TimersTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    ClockCallback = [this](uint16_t h, uint16_t m, uint16_t s) { reports.emplace_back(h, m, s); };
  }
  void TearDown() override {
    ClockCallback = nullptr;
    ScreenTest::TearDown();
  }
  void At(int hour, int minute, int second) {
    fe().SetDateTime(platform::DateTime{2026, 12, 22, hour, minute, second});
  }
  // Moves the fake clock forward until n more ticks have been counted (within one day).
  void AdvanceTicks(uint32_t n) {
    const uint32_t target = platform::Ticks() + n;
    while (platform::Ticks() < target) {
      const uint32_t left = target - platform::Ticks();
      fe().AdvanceMs(left > 2 ? (left - 1) * 54 : 1);  // a tick is 54.9 ms: never past the target
    }
  }
  // Ticks from start until the timer first reports expiry.
  uint32_t TicksUntilExpired(const Timer& t) {
    const uint32_t start = platform::Ticks();
    while (!TimerExpired(t)) fe().AdvanceMs(1);
    return platform::Ticks() - start;
  }
  std::vector<Hms> reports;
};

TEST_F(TimersTest, DurationsInTicks) {
  struct {
    uint16_t n;
    uint8_t units;
    uint32_t ticks;
  } cases[] = {{5, 1, 9}, {1, 0, 18}, {10, 1, 18}, {3, 1, 5}, {60, 0, 1080}, {0, 0, 0}, {0, 1, 0}};
  for (auto& c : cases) {
    Timer t;
    AdvanceTicks(1);
    StartTimer(t, c.n, c.units);
    EXPECT_EQ(t.deadline - t.start, c.ticks) << c.n << "/" << int(c.units);
    EXPECT_EQ(TicksUntilExpired(t), c.ticks) << c.n << "/" << int(c.units);
  }
}

TEST_F(TimersTest, TimeRemaining) {
  Timer secs, tenths;
  StartTimer(secs, 2, 0);
  StartTimer(tenths, 20, 1);
  EXPECT_EQ(TimeRemaining(secs), 2);
  EXPECT_EQ(TimeRemaining(tenths), 20);
  AdvanceTicks(1);
  EXPECT_EQ(TimeRemaining(secs), 1);  // 35 ticks: whole seconds only
  EXPECT_EQ(TimeRemaining(tenths), 19);
  const Timer copy = secs;  // a copy behaves the same
  AdvanceTicks(40);
  EXPECT_TRUE(TimerExpired(secs));
  EXPECT_TRUE(TimerExpired(copy));
  EXPECT_EQ(TimeRemaining(secs), 0);
  EXPECT_EQ(TimeRemaining(tenths), 0);
}

TEST_F(TimersTest, TimerAcrossMidnight) {
  At(23, 59, 58);
  Timer t;
  StartTimer(t, 5, 0);
  EXPECT_GT(t.deadline, platform::kTicksPerDay);
  fe().AdvanceMs(3000);
  EXPECT_LT(platform::Ticks(), t.start);  // the day has turned
  EXPECT_FALSE(TimerExpired(t));
  EXPECT_EQ(TimeRemaining(t), 1);
  fe().AdvanceMs(2000);
  EXPECT_TRUE(TimerExpired(t));
}

TEST_F(TimersTest, ExtendAndReduce) {
  struct {
    uint16_t n;
    uint8_t units;
    bool extend;
    uint16_t amount, limit;
    int32_t moved;  // ticks the deadline moves
  } cases[] = {
      {50, 0, true, 5, 100, 90},  {96, 0, true, 5, 100, 0},    {94, 0, true, 5, 100, 90},
      {50, 1, true, 10, 100, 18}, {3, 0, true, 5, 2, 0},       {50, 0, false, 5, 10, -90},
      {12, 0, false, 5, 10, 0},   {50, 1, false, 10, 10, -18}, {16, 0, false, 5, 10, -90},
  };
  for (auto& c : cases) {
    Timer t;
    StartTimer(t, c.n, c.units);
    const uint32_t before = t.deadline;
    if (c.extend)
      ExtendTimer(t, c.amount, c.limit);
    else
      ReduceTimer(t, c.amount, c.limit);
    EXPECT_EQ(static_cast<int32_t>(t.deadline - before), c.moved)
        << c.n << (c.extend ? " +" : " -") << c.amount;
  }
}

TEST_F(TimersTest, ClockReportsEachSecondOnceUnlessForced) {
  EXPECT_FALSE(ClockRunning());
  UpdateClock(true);  // stopped: ignored
  EXPECT_TRUE(reports.empty());

  StartClock();
  UpdateClock(false);
  UpdateClock(false);
  EXPECT_EQ(reports, (std::vector<Hms>{{0, 0, 0}}));
  AdvanceTicks(19);
  UpdateClock(false);
  UpdateClock(false);
  UpdateClock(true);
  EXPECT_EQ(reports, (std::vector<Hms>{{0, 0, 0}, {0, 0, 1}, {0, 0, 1}}));

  // A restart reports again at once, from nought.
  AdvanceTicks(100);
  StartClock();
  UpdateClock(false);
  EXPECT_EQ(reports.back(), (Hms{0, 0, 0}));
  StopClock();
  AdvanceTicks(40);
  UpdateClock(true);
  EXPECT_EQ(reports.size(), 4u);
}

TEST_F(TimersTest, ClockHoursMinutesAndLongCalls) {
  StartClock();
  AdvanceTicks(65520);  // 3600 seconds at 18.2 ticks a second
  UpdateClock(false);
  EXPECT_EQ(reports.back(), (Hms{1, 0, 0}));
  AdvanceTicks(1111);  // 3661 seconds in all
  UpdateClock(false);
  EXPECT_EQ(reports.back(), (Hms{1, 1, 1}));

  // Polled through a day and a bit: hours go on past 24.
  reports.clear();
  At(12, 0, 0);
  StartClock();
  for (int hour = 0; hour < 25; ++hour) {
    fe().AdvanceMs(3600 * 1000);
    UpdateClock(false);
  }
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(std::get<0>(reports.back()), 25);
  EXPECT_EQ(std::get<1>(reports.back()), 0);
}

TEST_F(TimersTest, ClockAcrossMidnightHasNoJump) {
  At(23, 59, 59);
  StartClock();
  UpdateClock(false);
  fe().AdvanceMs(5000);
  UpdateClock(false);
  ASSERT_EQ(reports.size(), 2u);
  const auto [h, m, s] = reports.back();
  EXPECT_EQ(h, 0);
  EXPECT_EQ(m, 0);
  EXPECT_GE(s, 4);
  EXPECT_LE(s, 5);
}

// The idle waits sleep until what a loop polls is due, and no longer than
// kIdleWaitMs when nothing is.
TEST_F(TimersTest, IdleSleepsUntilTheTimerLookedAtRunsOut) {
  uint64_t t0 = fe().NowMs();
  platform::Idle();
  EXPECT_EQ(fe().NowMs() - t0, static_cast<uint64_t>(platform::kPollIdleMs));  // a polling loop's pace

  platform::LongIdle waiting_for_the_user;
  const uint64_t idle = static_cast<uint64_t>(platform::kIdleWaitMs);
  t0 = fe().NowMs();
  platform::Idle();
  EXPECT_EQ(fe().NowMs() - t0, idle);
  {
    platform::LongIdle::Suspend work;
    t0 = fe().NowMs();
    platform::Idle();
    EXPECT_EQ(fe().NowMs() - t0, static_cast<uint64_t>(platform::kPollIdleMs));
  }

  struct {
    uint16_t n;
    uint8_t units;
    int idles;  // idle waits until it is found expired
  } cases[] = {{2, 1, 1}, {5, 1, 1}, {1, 0, 2}, {3, 0, 6}};
  for (auto& c : cases) {
    Timer t;
    StartTimer(t, c.n, c.units);
    const uint64_t start = fe().NowMs();
    int idles = 0;
    while (!TimerExpired(t)) {
      platform::Idle();
      ++idles;
    }
    const uint64_t took = fe().NowMs() - start;
    EXPECT_EQ(idles, c.idles) << c.n << "/" << int(c.units);
    // Woken on the tick it ends, at most one hundredth (the clock's step) late.
    const uint64_t ticks = t.deadline - t.start;
    EXPECT_GE(took, (ticks - 1) * 549 / 10) << c.n << "/" << int(c.units);
    EXPECT_LE(took, ticks * 550 / 10 + 10) << c.n << "/" << int(c.units);
  }
  // A moment once reached is forgotten: the next idle sleeps in full.
  t0 = fe().NowMs();
  platform::Idle();
  EXPECT_EQ(fe().NowMs() - t0, idle);

  // A long wait for input also ends when the timer does, a key sooner.
  Timer t;
  StartTimer(t, 3, 1);
  EXPECT_FALSE(TimerExpired(t));
  platform::WaitForInput(10000);
  EXPECT_TRUE(TimerExpired(t));
  t0 = fe().NowMs();
  fe().QueueKey('x', t0 + 700);
  platform::WaitForInput(10000);
  EXPECT_EQ(fe().NowMs() - t0, 700u);
}

TEST_F(TimersTest, AnIdleLoopWithTheClockWakesTwiceASecondAndSeesEachSecond) {
  At(9, 0, 0);
  StartClock();
  platform::LongIdle waiting_for_the_user;
  const uint64_t start = fe().NowMs();
  int wakes = 0;
  std::vector<uint64_t> seen;  // when each new second was reported
  while (fe().NowMs() - start < 20500) {
    const size_t before = reports.size();
    UpdateClock(false);
    if (reports.size() > before) seen.push_back(fe().NowMs() - start);
    platform::Idle();
    ++wakes;
  }
  ASSERT_EQ(seen.size(), 21u);
  for (size_t i = 1; i < seen.size(); ++i) {
    // Second i starts at tick ceil(18.2 i): the report comes on that tick.
    const uint64_t tick = (i * 182 + 9) / 10;
    EXPECT_GE(seen[i], tick * 549 / 10) << i;
    EXPECT_LE(seen[i], tick * 550 / 10 + 10) << i;
  }
  EXPECT_LE(wakes, 2 * 21);
}

}  // namespace
