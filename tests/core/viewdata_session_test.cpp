// A VIEWDATA session end to end on the fake PC: frames from the far end of a
// loopback line drawn beside the options panel, the "Terminal" menu's switch
// to ANSI-BBS, and the way back.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/orvantex.h"
#include "core/session.h"
#include "dialling/logs.h"
#include "dialling/modem.h"
#include "lines/loopback_device.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "platform/pixels.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "support/fake_pc.h"
#include "term/capture.h"
#include "term/flashback.h"
#include "term/status.h"
#include "term/term.h"
#include "term/viewdata.h"
#include "term/viewdata_graphics.h"

namespace {

const uint16_t kAltH = key::AltLetter('H'), kAltT = key::AltLetter('T');

class ViewdataSessionTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    setenv("ORVANTEX_COM1", "loopback", 1);
    lines::ResetLoopbacks();
    line = lines::LoopbackFarEnd();
    InitModules();
    SessionHooks = SessionHooksRec{};
    SessionHooks.HalMode = [] { return true; };
    TermState.TermErrProc = [](const std::string&) {};
    CreateSessionWindows();
    SetHomeDirectory(TempDir());
    Config.Alarm = 0;
    Config.DefaultEntry.Terminal = kViewData;
    fe().on_wait = [this] {
      if (step) step();
    };
  }
  void TearDown() override {
    fe().on_wait = nullptr;
    ClosePort();
    DisposeSessionWindows();
    unsetenv("ORVANTEX_COM1");
    FakePcTest::TearDown();
  }
  static platform::Cell At(int col, int row) { return platform::GetVideo().cells[row - 1][col - 1]; }

  std::shared_ptr<lines::LoopbackLine> line;
  std::function<void()> step;
};

TEST_F(ViewdataSessionTest, FramesBesideThePanelThenAnsiAndBack) {
  line->SetDcd(true);
  enum { kWaitSession, kWaitFrame, kWaitAnsi, kWaitStar, kDone } state = kWaitSession;
  platform::Cell red_h{}, pound{}, hidden{};
  std::string panel_row, status_ansi;
  uint64_t frame_sent = 0;
  step = [&] {
    switch (state) {
      case kWaitSession:
        if (!TermState.InSession) return;
        // A frame with a colour, a pound sign and a double-height title
        // (the row below it hidden).
        line->Send(
            "\x0c\x1b"
            "AHELLO #1\r\n\x1bMBIG\r\nunder\r\n");
        frame_sent = fe().NowMs();
        state = kWaitFrame;
        return;
      case kWaitFrame:
        if (At(2, 1).ch != 'H') {
          ASSERT_LT(fe().NowMs() - frame_sent, 5000u) << platform::ScreenText();
          return;
        }
        red_h = At(2, 1);
        pound = At(8, 1);
        hidden = At(1, 3);
        panel_row = platform::ScreenText();
        fe().QueueKey(kAltT);
        fe().QueueKey('A', fe().NowMs() + 500);
        state = kWaitAnsi;
        return;
      case kWaitAnsi:
        if (TermState.TerminalType != kAnsiBbs) return;
        status_ansi = platform::ScreenRow(25);
        line->TakeReceived();
        fe().QueueKey(kAltT);
        state = kWaitStar;
        return;
      case kWaitStar:
        if (line->Received().find("*00") == std::string::npos) return;
        fe().QueueKey(kAltH);
        fe().QueueKey('Y', fe().NowMs() + 500);
        state = kDone;
        return;
      case kDone:
        return;
    }
  };
  TerminalMode();
  ASSERT_EQ(state, kDone) << platform::ScreenText();
  EXPECT_EQ(red_h, (platform::Cell{'H', 0x04}));
  EXPECT_EQ(pound.ch, 0x9C);
  EXPECT_EQ(hidden.ch, ' ');  // "under" is covered by the lower half of "BIG"
  EXPECT_NE(panel_row.find("Alt S - Snap Frame Image"), std::string::npos) << panel_row;
  EXPECT_NE(status_ansi.find("ANSI BBS"), std::string::npos) << status_ansi;
  EXPECT_FALSE(TermState.InSession);
}

TEST_F(ViewdataSessionTest, EscInTheTerminalMenuChangesNothing) {
  line->SetDcd(true);
  bool queued = false, menu_seen = false;
  step = [&] {
    if (!TermState.InSession) return;
    if (!queued) {
      queued = true;
      fe().QueueKey(kAltT);
      fe().QueueKey(0x1B, fe().NowMs() + 500);
      fe().QueueKey(kAltH, fe().NowMs() + 1000);
      fe().QueueKey('Y', fe().NowMs() + 1500);
    }
    const std::string screen = platform::ScreenText();
    if (screen.find("Terminal") != std::string::npos && screen.find("TELETYPE") != std::string::npos)
      menu_seen = true;
  };
  TerminalMode();
  EXPECT_TRUE(menu_seen);
  EXPECT_EQ(TermState.TerminalType, kViewData);
  EXPECT_TRUE(line->Received().find("*00") == std::string::npos);
}

}  // namespace

// FBh-FFh are the session's own commands; from the line they are ignored, so
// a remote cannot reveal concealed text (the user's Ctrl+R) or force redraws.
TEST_F(ViewdataSessionTest, CommandCodesFromTheLineAreIgnored) {
  line->SetDcd(true);
  enum { kWaitSession, kWaitFrame, kWaitReveal, kDone } state = kWaitSession;
  bool revealed_by_line = true, blank_after_line = false, revealed_by_key = false;
  step = [&] {
    switch (state) {
      case kWaitSession:
        if (!TermState.InSession) return;
        line->Send("\x0c\x1bXSECRET\xfd\xfb\xfc\xfe\xff\r\nEND");
        state = kWaitFrame;
        return;
      case kWaitFrame:
        if (At(3, 2).ch != 'D') return;
        revealed_by_line = viewdata::ViewdataState.Reveal;
        blank_after_line = At(2, 1).ch == ' ';
        fe().QueueKey(0x12);  // Ctrl+R
        state = kWaitReveal;
        return;
      case kWaitReveal:
        if (!viewdata::ViewdataState.Reveal) return;
        revealed_by_key = true;
        fe().QueueKey(kAltH);
        fe().QueueKey('Y', fe().NowMs() + 500);
        state = kDone;
        return;
      case kDone:
        return;
    }
  };
  TerminalMode();
  ASSERT_EQ(state, kDone) << platform::ScreenText();
  EXPECT_FALSE(revealed_by_line);
  EXPECT_TRUE(blank_after_line) << "concealed text shown";
  EXPECT_TRUE(revealed_by_key);
}

// Alt+T and H: the frame in high EGA pixels; Alt+T again: the text display
// with the panel, and the window stack as it was.
TEST_F(ViewdataSessionTest, HighEgaFromTheTerminalMenuAndBack) {
  viewdata::InitGraphics(true, false, true);
  line->SetDcd(true);
  enum { kWaitSession, kWaitFrame, kWaitGraphics, kWaitText, kDone } state = kWaitSession;
  int red_pixel = -1, cursor_pixels = 0;
  bool panel_back = false;
  step = [&] {
    switch (state) {
      case kWaitSession:
        if (!TermState.InSession) return;
        // The cursor on (11h), then two red mosaics and the cursor to row 2.
        line->Send("\x0c\x11\x1bQ\x7f\x7f\r\n");
        state = kWaitFrame;
        return;
      case kWaitFrame:
        if (At(2, 1).ch == ' ') return;
        fe().QueueKey(kAltT);
        fe().QueueKey('H', fe().NowMs() + 500);
        state = kWaitGraphics;
        return;
      case kWaitGraphics:
        if (!TermState.EgaGraphics) return;
        red_pixel = platform::GetPixel(12, 5);
        // The drawn cursor: the last pixel row of row 2's first cell.
        for (int x = 0; x < 8; ++x) cursor_pixels += platform::GetPixel(x, 2 * 14 - 1) == 7;
        fe().QueueKey(key::AltLetter('S'));
        fe().QueueKey(kAltT, fe().NowMs() + 300);
        state = kWaitText;
        return;
      case kWaitText:
        if (TermState.EgaGraphics || GetVideoMode() != 3) return;
        panel_back = platform::ScreenText().find("Snap Frame Image") != std::string::npos;
        fe().QueueKey(kAltH);
        fe().QueueKey('Y', fe().NowMs() + 500);
        state = kDone;
        return;
      case kDone:
        return;
    }
  };
  TerminalMode();
  ASSERT_EQ(state, kDone) << platform::ScreenText();
  EXPECT_EQ(red_pixel, 4);
  EXPECT_EQ(cursor_pixels, 8);
  EXPECT_TRUE(panel_back);
  // Alt+S made the snapshot and a picture of it: a PNG of 640 x 350.
  std::string png;
  ASSERT_TRUE(platform::dos::ReadFile(TempDir() + "/SNAP0001.PNG", png));
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(static_cast<uint8_t>(png[18]) << 8 | static_cast<uint8_t>(png[19]), 640);
  EXPECT_EQ(static_cast<uint8_t>(png[22]) << 8 | static_cast<uint8_t>(png[23]), 350);
}
