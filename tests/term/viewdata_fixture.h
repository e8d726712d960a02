// The VIEWDATA emulation on the fake PC, drawing into ViewdataWindow as a
// session starts it, with a loopback serial line to see what keys send.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lines/loopback_device.h"
#include "platform/pc.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "support/fake_pc.h"
#include "term/capture.h"
#include "term/flashback.h"
#include "term/status.h"
#include "term/term.h"
#include "term/viewdata.h"

class ViewdataTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    // The port setup below depends on this variable being in place first, so it is set ahead of
    // InitSerial and OpenPort; TearDown removes it only after ClosePort.
    setenv("ORVANTEX_COM1", "loopback", 1);
    lines::ResetLoopbacks();
    line = lines::LoopbackFarEnd();
    platform::GetVideo() = platform::Video();
    InitWindows();
    InitSerial();
    InitTerm();
    InitCapture();
    InitFlashBack();
    InitStatusLine();
    // The handler captures this test object, so it can only be called while the object lives.
    TermState.TermErrProc = [this](const std::string& m) { errors.push_back(m); };
    SelectPort(1);
    OpenPort();
    CreateSessionWindows();
    OpenWindow(TermWindow);
    OpenWindow(ViewdataWindow);
    InitViewData([](uint8_t&, int) { return false; });
  }
  void TearDown() override {
    CloseCapture();
    ClosePort();
    DisposeSessionWindows();
    unsetenv("ORVANTEX_COM1");
    FakePcTest::TearDown();
  }
  // Feeds the emulation directly, bypassing the serial line. The cast keeps bytes from 80h up from
  // going negative where char is signed, and the counted string lets a zero byte through.
  static void Receive(const std::string& bytes) {
    for (char c : bytes) TermChar(static_cast<uint8_t>(c));
  }
  // Columns and rows count from 1 and are not range checked: At(40, 1) reads cells[0][39].
  static platform::Cell At(int col, int row) { return platform::GetVideo().cells[row - 1][col - 1]; }
  // The characters of screen columns from..to of a row.
  static std::string Chars(int row, int from = 1, int to = viewdata::kCols) {
    std::string s;
    for (int c = from; c <= to; ++c) s += static_cast<char>(At(c, row).ch);
    return s;
  }
  // Returns copies of the cells, so a test can hold one screen and compare it after more drawing.
  static std::vector<platform::Cell> Screen() {
    std::vector<platform::Cell> v;
    const auto& video = platform::GetVideo();
    for (int r = 0; r < platform::kScreenRows; ++r)
      for (int c = 0; c < platform::kScreenCols; ++c) v.push_back(video.cells[r][c]);
    return v;
  }
  // The wait's result is not checked, so the caller must compare the returned text itself.
  std::string Sent(size_t at_least) {
    line->WaitReceived(at_least, 2000);
    return line->TakeReceived();
  }

  std::shared_ptr<lines::LoopbackLine> line;
  std::vector<std::string> errors;
};
