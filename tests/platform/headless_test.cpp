/*
 * Checks screen scrolling, the key queue's capacity and the tick clock against the headless front
 * end, so no real terminal is needed.
 */
#include <gtest/gtest.h>

#include "platform/headless.h"

using namespace platform;

TEST(Machine, ScrollRectMovesRowsAndBlanksTheRest) {
  InstallHeadless();
  Cell a{'A', 0x1F}, b{'B', 0x2E};
  PutCells(1, 1, &a, 1);
  PutCells(1, 2, &b, 1);
  ScrollRect(1, 1, 80, 25, 1, 0x07);
  EXPECT_EQ(ScreenCell(1, 1), b);
  EXPECT_EQ(ScreenCell(1, 2), (Cell{' ', 0x07}));
  // A negative count scrolls down: b goes from row 1 to row 3, and the rows left free take the new
  // attribute.
  ScrollRect(1, 1, 80, 25, -2, 0x70);
  EXPECT_EQ(ScreenCell(1, 3), b);
  EXPECT_EQ(ScreenCell(1, 1), (Cell{' ', 0x70}));
}

TEST(Machine, KeyboardBufferHoldsFifteenKeys) {
  KeyboardBuffer k;
  int stored = 0;
  while (k.Push(BiosKey{'x', 0})) ++stored;
  // The loop ends when Push refuses the sixteenth key.
  EXPECT_EQ(stored, 15);
}

TEST(Machine, FakeClockTicksAndDelays) {
  auto& fe = InstallHeadless();
  fe.SetDateTime(DateTime{2026, 1, 1, 0, 0, 10, 0, 4});
  // Ticks count from midnight at about 18.2 a second, so 10 seconds give 182.
  EXPECT_EQ(Ticks(), 182u);
  Delay(60000);
  EXPECT_EQ(fe.Now().minute, 1);
  EXPECT_EQ(fe.Now().second, 10);
}
