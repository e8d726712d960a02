// VIEWDATA display switching in a session: the text and graphics displays,
// the Terminal menu, the snapshot, the way back from TELETYPE or ANSI-BBS, and
// the VIEWDATA table of on-line keys.

#include "core/orvantex.h"
#include "core/session.h"
#include "core/session_parts.h"
#include "platform/pc.h"
#include "platform/pixels.h"
#include "platform/png.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "term/status.h"
#include "term/term.h"
#include "term/viewdata.h"
#include "term/viewdata_graphics.h"

namespace session_parts {

constexpr uint8_t kEgaHighMode = 0x10;
constexpr int kSnapCols = 40, kSnapRows = 24;

// The high EGA snapshot also becomes a picture, SNAPnnnn.PNG in the image
// path (the first number free: nothing is replaced); a failure beeps.
void SaveSnapshotPicture() {
  const std::string dir =
      FieldText(Config.ImagePath).empty() ? FileNames.HomeDir : FieldText(Config.ImagePath);
  if (platform::SaveScreenPicture(dir).empty()) Refuse();
}

// Undoes the window-stack push of entering a graphics display, so the text
// display draws in the window it had (and the stack does not fill up).
void LeaveGraphicsWindow() {
  if (!Session.GraphicsPushed) return;
  PopWindow();
  Session.GraphicsPushed = false;
}

// Back from TELETYPE or ANSI-BBS to VIEWDATA in a VIEWDATA session.
void BackToViewdata() {
  WholeTermArea();
  UseTermWindow();
  SetColours(7, 0);
  ClrScr();
  WriteViewdataPanel();
  if (IsWindowOpen(ViewdataWindow))
    UseWindow(ViewdataWindow);
  else
    OpenWindow(ViewdataWindow);
  InitViewData(SessionReceive());
  DrawStatusLine();
  const uint8_t star[3] = {'*', '0', '0'};
  SendBytes(star, 3);
}

void SnapFrame() {
  if (Session.Snapshot.empty()) {
    Session.Snapshot.assign(kSnapCols * kSnapRows, platform::Cell{});
    for (int r = 0; r < kSnapRows; ++r) {
      platform::GetCells(41, r + 1, &Session.Snapshot[r * kSnapCols], kSnapCols);
      platform::Cell left[kSnapCols];
      platform::GetCells(1, r + 1, left, kSnapCols);
      platform::PutCells(41, r + 1, left, kSnapCols);
    }
  } else {
    for (int r = 0; r < kSnapRows; ++r)
      platform::PutCells(41, r + 1, &Session.Snapshot[r * kSnapCols], kSnapCols);
    Session.Snapshot.clear();
  }
}

// The "Terminal" menu in the VIEWDATA text display. The graphics displays
// add their own choices.
void ViewdataTerminalMenu() {
  const char choice = viewdata::TerminalMenu();
  if (choice == 'H' || choice == 'L' || choice == 'C') {
    ClrScr();
    PushWindow();
    Session.GraphicsPushed = true;
    if (Session.FullScreen) UseWindow(Session.FullScreen);
    SetVideoMode(choice == 'H'   ? platform::kModeEga640
                 : choice == 'L' ? platform::kModeEga320
                                 : platform::kModeCga320);
    platform::Delay(250);
    viewdata::StartGraphicsDisplay(choice == 'H'   ? viewdata::GraphicsKind::HighEga
                                   : choice == 'L' ? viewdata::GraphicsKind::LowEga
                                                   : viewdata::GraphicsKind::Cga);
    TermChar(kVdRedraw);
    return;
  }
  if (choice != 'A' && choice != 'T') return;
  Session.Snapshot.clear();
  viewdata::SwitchToTextEmulation(choice);
}

void ViewdataAltT() {
  if (ScriptRunning()) {
    Refuse();
    return;
  }
  if (Graphics()) {
    LeaveGraphicsDisplay();
    return;
  }
  ViewdataTerminalMenu();
}

// The VIEWDATA table; returns the key still to be given to TermKey.
uint16_t ViewdataKey(uint16_t k) {
  if (Graphics()) {
    static const uint16_t refused[] = {kAltE, kAltR, kAltU, kAltI, kAltP, kAltD,     kAltF,     kAltH, kAltK,
                                       kAltZ, kAltG, kAltX, kAltC, kAltM, key::PgUp, key::PgDn, kAlt0};
    for (uint16_t r : refused)
      if (k == r) {
        Refuse();
        return 0;
      }
    if (k == kAltS) {
      if (GetVideoMode() == kEgaHighMode) {
        TermChar(kVdSnapEga);
        SaveSnapshotPicture();
      } else {
        Refuse();
      }
      return 0;
    }
  }
  if (k == kCtrlP) {
    TermChar(kVdPalette);
  } else if (k == kCtrlR) {
    TermChar(kVdReveal);
  } else if (k == kAltS) {
    SnapFrame();
  } else if (k == kAltT) {
    ViewdataAltT();
  } else if (CommonCommand(k, 40)) {
  } else if (k == key::Up) {
    return 0x0B;
  } else if (k == key::Left) {
    return 0x08;
  } else if (k == key::Right) {
    return 0x09;
  } else if (k == key::Down) {
    return 0x0A;
  } else {
    return k;
  }
  return 0;
}

}  // namespace session_parts

void LeaveGraphicsDisplay() {
  using namespace session_parts;
  if (!Graphics()) return;
  SetVideoMode(Main.StartVideoMode);
  platform::Delay(250);
  LeaveGraphicsWindow();
  // The mode set cleared the text screen: the panel beside the frame too.
  WriteViewdataPanel();
  viewdata::ReturnToTextDisplay();
  TermChar(kVdRedraw);
  DrawStatusLine();
}
