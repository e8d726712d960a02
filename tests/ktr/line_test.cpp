// ktr's line on a pty, with the far end in a thread: a block and its answer
// cost one write, one poll and one read, however many blocks, and bytes that
// arrive together are taken from one read.
#include "ktr/line.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "ktr/xmodem.h"

namespace {

struct PtyLine {
  int master = -1, slave = -1;
  std::unique_ptr<ktr::Line> line;
  PtyLine() {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    std::string reason;
    line = std::make_unique<ktr::Line>(lines::MakeTtyLine(ttyname(slave), reason));
    EXPECT_TRUE(line->Open(reason)) << reason;
  }
  ~PtyLine() {
    line->Release();
    close(master);
    close(slave);
  }
};

TEST(KtrLine, ABlockAndItsAnswerCostOneWriteOnePollOneRead) {
  PtyLine p;
  constexpr int kBlocks = 300;
  constexpr size_t kBlockBytes = 133;
  std::thread far([&] {
    std::string got;
    char buf[512];
    for (int answered = 0; answered < kBlocks;) {
      const ssize_t n = read(p.master, buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
      for (; got.size() >= kBlockBytes; ++answered) {
        got.erase(0, kBlockBytes);
        const char ack = static_cast<char>(xmodem::kAck);
        ASSERT_EQ(write(p.master, &ack, 1), 1);
      }
    }
  });
  const std::string block(kBlockBytes, 'x');
  int acks = 0;
  for (int i = 0; i < kBlocks; ++i) {
    p.line->Send(block, 1000);
    uint8_t b = 0;
    for (int tries = 0; tries < 100 && !p.line->Take(b); ++tries) p.line->Wait(1000, -1);
    acks += b == xmodem::kAck;
  }
  far.join();
  EXPECT_EQ(acks, kBlocks);
  EXPECT_EQ(p.line->counts.writes, static_cast<uint64_t>(kBlocks));
  EXPECT_LE(p.line->counts.polls, static_cast<uint64_t>(kBlocks) + 2);
  EXPECT_LE(p.line->counts.reads, static_cast<uint64_t>(kBlocks) + 2);
}

TEST(KtrLine, BytesThatCameTogetherAreTakenFromOneRead) {
  PtyLine p;
  const std::string sent = "\x01\x01\xfe" + std::string(130, 'y');
  ASSERT_EQ(write(p.master, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  std::string got;
  uint8_t b;
  for (int tries = 0; tries < 50 && got.size() < sent.size(); ++tries) {
    p.line->Wait(100, -1);
    while (p.line->Take(b)) got.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(got, sent);
  EXPECT_LE(p.line->counts.reads, 2u) << "a read per byte";
  // Nothing more: a wait comes back after its time without a read.
  const uint64_t reads = p.line->counts.reads;
  EXPECT_FALSE(p.line->Wait(20, -1));
  EXPECT_FALSE(p.line->Take(b));
  EXPECT_EQ(p.line->counts.reads, reads);
}

}  // namespace
