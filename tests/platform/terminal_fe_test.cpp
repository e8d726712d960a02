// The terminal front end on a pseudo-terminal, its output read back through a
// terminal emulator library: what the user would see.
#include "platform/terminal_fe.h"

#include "platform/pixels.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using namespace platform;

namespace {

// CGA colour numbers as ANSI colour numbers.
constexpr int kCgaToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

class TerminalFeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_term_ = std::getenv("TERM") ? std::getenv("TERM") : "";
    setenv("TERM", "xterm-256color", 1);
    winsize ws{25, 80, 0, 0};
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    std::string error;
    fe_ = MakeTerminalFrontEnd(&error, slave_, slave_);
    ASSERT_NE(fe_, nullptr) << error;
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  void TearDown() override {
    fe_.reset();
    vterm_free(vt_);
    close(master_);
    close(slave_);
    setenv("TERM", old_term_.c_str(), 1);
  }

  // What the front end wrote, read until the line has been quiet for a
  // while: the pty hands output to the master side asynchronously, so one
  // non-blocking read can come too early or return only a part.
  std::string Drain(int quiet_ms = 50) {
    std::string out;
    char buf[65536];
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, quiet_ms) <= 0) break;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // Feeds what the front end wrote into the emulator.
  void Pump() {
    const std::string out = Drain();
    vterm_input_write(vt_, out.data(), out.size());
  }

  VTermScreenCell CellAt(int row, int col) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    return cell;
  }

  static int Fg(const VTermScreenCell& c) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c.fg)) return 7;
    return VTERM_COLOR_IS_INDEXED(&c.fg) ? c.fg.indexed.idx : -1;
  }
  static int Bg(const VTermScreenCell& c) {
    if (VTERM_COLOR_IS_DEFAULT_BG(&c.bg)) return 0;
    return VTERM_COLOR_IS_INDEXED(&c.bg) ? c.bg.indexed.idx : -1;
  }

  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  }

  int master_ = -1, slave_ = -1;
  termios before_{};
  std::unique_ptr<FrontEnd> fe_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string old_term_;
};

}  // namespace

TEST_F(TerminalFeTest, EveryCodeAndAttributeIsDrawnAsItsGlyphAndColours) {
  Video v;
  for (int i = 0; i < 256; ++i)
    v.cells[i / 80][i % 80] = Cell{static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
  fe_->Present(v);
  Pump();
  for (int i = 0; i < 256; ++i) {
    const VTermScreenCell c = CellAt(i / 80, i % 80);
    const uint32_t want = Cp437ToUnicode(static_cast<uint8_t>(i));
    const uint32_t got = c.chars[0] == 0 ? U' ' : c.chars[0];
    EXPECT_EQ(got, want) << "code " << i;
    EXPECT_EQ(Fg(c), kCgaToAnsi[i & 7] + (i & 8)) << "attribute " << i;
    EXPECT_EQ(Bg(c), kCgaToAnsi[(i >> 4) & 7]) << "attribute " << i;
    EXPECT_EQ(c.attrs.blink != 0, (i & 0x80) != 0) << "attribute " << i;
  }
}

TEST_F(TerminalFeTest, OnlyChangedCellsAreSentAgain) {
  Video v;
  fe_->Present(v);
  Pump();
  fe_->Present(v);  // nothing changed: nothing to send
  EXPECT_EQ(Drain(), "");
  v.cells[10][40] = Cell{'X', 0x1E};
  fe_->Present(v);
  const std::string sent = Drain();
  EXPECT_GT(sent.size(), 0u);
  EXPECT_LT(sent.size(), 100u);  // cursor moves, colours and one character, not a redraw
  vterm_input_write(vt_, sent.data(), sent.size());
  EXPECT_EQ(CellAt(10, 40).chars[0], uint32_t{'X'});
}

TEST_F(TerminalFeTest, KeysArriveDecodedAndALoneEscQuickly) {
  KeyboardBuffer keys;
  Type("a\x1b[A\x03");
  fe_->Wait(1000, keys);
  BiosKey k;
  ASSERT_TRUE(keys.Pop(k));
  EXPECT_EQ(k.ch, 'a');
  ASSERT_TRUE(keys.Pop(k));
  EXPECT_EQ(k.scan, 0x48);
  ASSERT_TRUE(keys.Pop(k));
  EXPECT_EQ(k.ch, 3);  // Ctrl+C is a key

  Type("\x1b");
  const auto t0 = std::chrono::steady_clock::now();
  fe_->Wait(1000, keys);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(keys.Pop(k));
  EXPECT_EQ(k.ch, 27);
  EXPECT_LT(ms, 250);  // the escape wait, not the full timeout
}

TEST_F(TerminalFeTest, WakeEndsAWaitFromAnotherThread) {
  KeyboardBuffer keys;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    fe_->Wake();
  });
  const auto t0 = std::chrono::steady_clock::now();
  fe_->Wait(3000, keys);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  t.join();
  EXPECT_LT(ms, 1000);
  EXPECT_TRUE(keys.Empty());
}

TEST_F(TerminalFeTest, ShutdownRestoresTheTerminalSettings) {
  termios during{};
  ASSERT_EQ(tcgetattr(slave_, &during), 0);
  EXPECT_EQ(during.c_lflag & ISIG, 0u);  // raw: Ctrl+C is no signal
  fe_->Shutdown();
  fe_->Shutdown();  // twice is harmless
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(after.c_oflag, before_.c_oflag);
}

TEST_F(TerminalFeTest, SuspendGivesTheTerminalBackAndResumeRedrawsAll) {
  Video v;
  v.cells[0][0] = Cell{'A', 0x07};
  fe_->Present(v);
  Pump();
  fe_->Suspend();
  termios t{};
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_EQ(t.c_lflag & (ISIG | ICANON), before_.c_lflag & (ISIG | ICANON));  // the child's terminal
  Pump();
  vterm_screen_reset(screen_, 1);  // the child scribbled over the screen
  fe_->Resume();
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_EQ(t.c_lflag & ISIG, 0u);
  fe_->Present(v);  // unchanged video, but everything is sent again
  Pump();
  EXPECT_EQ(CellAt(0, 0).chars[0], uint32_t{'A'});
}

TEST_F(TerminalFeTest, AWakeBeforeTheWaitIsNotLost) {
  KeyboardBuffer keys;
  fe_->Wake();
  const auto t0 = std::chrono::steady_clock::now();
  fe_->Wait(3000, keys);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 1000);
}

TEST_F(TerminalFeTest, TheLastCellIsDrawnWithoutScrolling) {
  Video v;
  v.cells[0][0] = Cell{'T', 0x07};
  v.cells[24][79] = Cell{'Z', 0x70};
  fe_->Present(v);
  Pump();
  EXPECT_EQ(CellAt(24, 79).chars[0], uint32_t{'Z'});
  EXPECT_EQ(CellAt(0, 0).chars[0], uint32_t{'T'});  // nothing scrolled away
}

TEST_F(TerminalFeTest, APasteLongerThanTheKeyQueueArrivesWholeAndInOrder) {
  // More than the front end queues: the rest must wait in the terminal.
  std::string paste;
  for (int i = 0; paste.size() < 100000; ++i) paste += "line " + std::to_string(i) + "\r";
  paste += "\x1bx";  // Alt+X typed after the paste
  std::thread writer([&] {
    size_t done = 0;
    while (done < paste.size()) {
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 1000);
      const ssize_t n = write(master_, paste.data() + done, paste.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
    }
  });
  KeyboardBuffer keys;
  std::string got;
  bool took_alt_x = false;
  const auto t0 = std::chrono::steady_clock::now();
  while (got.size() < paste.size() - 2 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
    fe_->Wait(100, keys);
    // A command key behind the paste can be taken out of the queue early.
    if (!took_alt_x && got.size() > 70000) took_alt_x = fe_->TakeQueuedKey(BiosKey{0, 0x2D});
    for (BiosKey k; keys.Pop(k);) got.push_back(static_cast<char>(k.ch));
  }
  writer.join();
  EXPECT_TRUE(took_alt_x);
  ASSERT_EQ(got.size(), paste.size() - 2);
  EXPECT_TRUE(got == paste.substr(0, paste.size() - 2)) << "the paste arrived changed";
}

TEST_F(TerminalFeTest, RingsCloseTogetherSoundOnce) {
  Drain();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) fe_->Ring(500, 200);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 100);  // nobody waited for the tones
  const std::string out = Drain();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 1) << out.size();
}

namespace {

// A terminal that answers the device attributes query with sixel support gets
// the graphics modes as sixel images, whenever the answer comes; one that does
// not answer keeps text and costs start-up nothing.
TEST(TerminalFeSixel, AnsweredAttributesBringImages) {
  const std::string old_term = std::getenv("TERM") ? std::getenv("TERM") : "";
  setenv("TERM", "xterm-256color", 1);
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    int master = -1, slave = -1;
    winsize ws{25, 80, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    // Start-up does not wait for the answer: it comes after the first
    // screen, with a key typed behind it.
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    auto fe = MakeTerminalFrontEnd(&error, slave, slave);
    const auto start_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_NE(fe, nullptr) << error;
    EXPECT_LT(start_ms, 150) << "start-up waited for the answer";
    EXPECT_FALSE(fe->ShowsPixels());
    const std::string typed = answer ? "\x1b[?62;4;22cx" : "x";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    KeyboardBuffer keys;
    fe->Wait(100, keys);
    EXPECT_EQ(fe->ShowsPixels(), answer);
    BiosKey k;
    ASSERT_TRUE(keys.Pop(k));
    EXPECT_EQ(k.ch, 'x');
    EXPECT_FALSE(keys.Pop(k));
    // Drain what start-up wrote, then show a graphics mode.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[65536];
    while (read(master, buf, sizeof buf) > 0) {
    }
    SetPixelMode(kModeCga320);
    PutPixel(0, 0, 3);
    Video v;
    v.mode = kModeCga320;
    v.generation = 5;
    fe->Present(v);
    std::string out;
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) break;
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(out.find("\x1bP0;1;0q") != std::string::npos, answer);
    SetPixelMode(kModeText80);
    fe.reset();
    close(master);
    close(slave);
  }
  setenv("TERM", old_term.c_str(), 1);
}

// In a sixel terminal that tells its cell size, a graphics mode clears the
// text, comes as a picture fitted to the 80 x 25 cells, and a blinking one is
// sent again at each phase (a steady one is not).
TEST(TerminalFeSixel, PicturesClearTheTextFitTheCellsAndBlink) {
  const std::string old_term = std::getenv("TERM") ? std::getenv("TERM") : "";
  setenv("TERM", "xterm-256color", 1);
  int master = -1, slave = -1;
  winsize ws{25, 80, 0, 0};
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  // Cells of 6 x 13 pixels, then the attributes with sixel.
  const std::string answers = "\x1b[6;13;6t\x1b[?62;4;22c";
  ASSERT_EQ(write(master, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  std::string error;
  auto fe = MakeTerminalFrontEnd(&error, slave, slave);
  ASSERT_NE(fe, nullptr) << error;
  KeyboardBuffer keys;
  for (int i = 0; i < 20 && !fe->ShowsPixels(); ++i) fe->Wait(100, keys);
  ASSERT_TRUE(fe->ShowsPixels());
  EXPECT_TRUE(keys.Empty()) << "the answers were taken as keys";
  fcntl(master, F_SETFL, O_NONBLOCK);
  const auto drain = [&] {
    std::string out;
    char buf[65536];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) break;
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  };
  const auto images = [](const std::string& out) {
    int n = 0;
    for (size_t at = out.find("\x1bP0;1;0q"); at != std::string::npos; at = out.find("\x1bP0;1;0q", at + 1)) ++n;
    return n;
  };
  Video v;
  v.cells[0][0] = Cell{'Z', 0x07};
  fe->Present(v);
  drain();
  SetPixelMode(kModeEga640);
  SetBlinking(true);
  // A flashing pixel: red, blue in the off phase.
  PutPixel(0, 0, static_cast<uint8_t>((4 ^ 1) << 4 | 8 | 4));
  v.mode = kModeEga640;
  fe->Present(v);
  std::string out = drain();
  const size_t image = out.find("\x1bP0;1;0q");
  ASSERT_NE(image, std::string::npos);
  EXPECT_NE(out.substr(0, image).find("\x1b[2J"), std::string::npos) << "the text was not cleared";
  EXPECT_NE(out.find("\"1;1;480;262"), std::string::npos) << "not fitted to 80 x 25 cells of 6 x 13";
  // The program's idle loop: waits until `ms` are over, or until `enough`
  // pictures came.
  const auto idle = [&](int ms, int enough) {
    int seen = 0;
    const uint64_t end = fe->NowMs() + ms;
    for (uint64_t now = fe->NowMs(); now < end && seen < enough; now = fe->NowMs()) {
      fe->Wait(static_cast<int>(end - now), keys);
      seen += images(drain());
    }
    return seen;
  };
  // Two phase changes come within two seconds.
  EXPECT_GE(idle(2000, 2), 2) << "a blinking picture was not sent again";
  // Steady: sent once, then not again while nothing changes.
  SetBlinking(false);
  fe->Present(v);
  EXPECT_EQ(images(drain()), 1);
  EXPECT_EQ(idle(700, 1), 0);
  SetPixelMode(kModeText80);
  fe.reset();
  close(master);
  close(slave);
  setenv("TERM", old_term.c_str(), 1);
}

}  // namespace
