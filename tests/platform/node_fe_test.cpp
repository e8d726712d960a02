#include "platform/node_fe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace platform {
namespace {

// The sysop's keys reach a node two bytes each, however the pipe splits
// them; more than the BIOS buffer holds wait, in order, for the next look.
TEST(NodeFrontEnd, KeysComeWholeAndInOrder) {
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  NodeFrontEnd fe(keys[0], -1, -1);
  KeyboardBuffer buffer;
  const uint8_t split[] = {'a', 0, 0};  // 'a', then half of Alt+H
  ASSERT_EQ(write(keys[1], split, 3), 3);
  fe.Wait(0, buffer);
  BiosKey k;
  ASSERT_TRUE(buffer.Pop(k));
  EXPECT_EQ(k, (BiosKey{'a', 0}));
  EXPECT_FALSE(buffer.Pop(k));
  const uint8_t rest = 0x23;
  ASSERT_EQ(write(keys[1], &rest, 1), 1);
  fe.Wait(100, buffer);
  ASSERT_TRUE(buffer.Pop(k));
  EXPECT_EQ(k, (BiosKey{0, 0x23}));

  for (int i = 0; i < 20; ++i) ASSERT_TRUE(SendKeyToNode(keys[1], BiosKey{uint8_t('A' + i), 0}));
  fe.Wait(0, buffer);
  EXPECT_TRUE(buffer.Full());
  std::string typed;
  for (int round = 0; round < 3 && typed.size() < 20; ++round) {
    while (buffer.Pop(k)) typed.push_back(char(k.ch));
    fe.Wait(0, buffer);
  }
  EXPECT_EQ(typed, "ABCDEFGHIJKLMNOPQRST");
  close(keys[1]);
}

// The watcher sees the node's screen after each change, and only then.
TEST(SharedScreen, ChangesAreSeenOnce) {
  const int fd = SharedScreen::Create();
  ASSERT_GE(fd, 0);
  SharedScreen watcher;
  ASSERT_TRUE(watcher.Map(fd));
  NodeFrontEnd node(-1, dup(fd), -1);
  close(fd);
  Video video;
  video.cells[24][0] = Cell{'X', 0x70};
  video.cursor_col = 7;
  node.Present(video);
  Video seen;
  uint64_t at = 0;
  ASSERT_TRUE(watcher.TakeIfChanged(seen, at));
  EXPECT_EQ(seen.cells[24][0], (Cell{'X', 0x70}));
  EXPECT_EQ(seen.cursor_col, 7);
  EXPECT_FALSE(watcher.TakeIfChanged(seen, at));
  video.cells[0][0].ch = 'Y';
  node.Present(video);
  ASSERT_TRUE(watcher.TakeIfChanged(seen, at));
  EXPECT_EQ(seen.cells[0][0].ch, 'Y');
}

}  // namespace
}  // namespace platform
