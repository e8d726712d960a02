// The on-line commands: the TELETYPE / ANSI-BBS table of on-line keys, the
// keys every emulation shares, IBM key mode and sending a key.

#include "automation/images.h"
#include "automation/macros.h"
#include "automation/protocols.h"
#include "automation/scripts.h"
#include "automation/utilities.h"
#include "core/session.h"
#include "core/session_parts.h"
#include "dialling/modem.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "term/capture.h"
#include "term/flashback.h"
#include "term/status.h"
#include "term/term.h"

namespace session_parts {

// Flips the caller's flag first and then picks the text, so the message on row 11 names the new
// state.
void Toggle(bool& flag, int col, const char* on_text, const char* off_text) {
  flag = !flag;
  FlashMessage(col, 11, flag ? on_text : off_text);
}

void ToggleIbmKeyMode() {
  Session.IbmKeyMode = !Session.IbmKeyMode;
  if (Session.IbmKeyMode) {
    // Remembered before the status line is switched off, so that leaving the mode brings it back
    // only if it was showing.
    Session.StatusBeforeIbm = StatusLine.StatusLineOn;
    if (StatusLine.StatusLineOn) SetStatusLine(false);
    if (Session.XonXoffSession) SetHandshake(0);
    FlashMessage(30, 11, "IBM Key Mode - ON");
  } else {
    if (Session.StatusBeforeIbm) SetStatusLine(true);
    if (Session.XonXoffSession) SetHandshake(1);
    FlashMessage(30, 11, "IBM Key Mode - OFF");
  }
}

// Answering No changes nothing. After Yes, EndRequested is set once HangUp has returned;
// SessionPass tests it right after the key and returns false, which takes RunSession on to
// EndSession.
void AskHangUp() {
  if (AskYesNo(30, 10, true, "Hang-up?")) {
    // The hang-up string pauses for seconds; say what is going on meanwhile.
    PushWindow();
    Window w = DefineColouredWindow(30, 10, 48, 10, "", false, true);
    OpenWindow(w);
    WriteString(" Hanging up...");
    HangUp();
    DisposeWindow(w);
    PopWindow();
    Session.EndRequested = true;
  }
}

void TogglePrinter() {
  if (Capture.PrinterLogging) {
    SetPrinterLogging(false);
    FlashMessage(30, 11, "Printer Capture - OFF");
  } else {
    SetPrinterLogging(true);
    // The flag is read back, so ON is announced only if logging really started.
    if (Capture.PrinterLogging) FlashMessage(30, 11, "Printer Capture - ON");
  }
}

void ToggleTtyAnsi() {
  if (TermState.TerminalType == kAnsiBbs)
    InitTTY(SessionReceive());
  else
    InitANSI(SessionReceive());
  DrawStatusLine();
}

// The keys shared by every emulation (the VIEWDATA table refers to these).
bool CommonCommand(uint16_t k, int image_columns) {
  if (k == kAltC) {
    Call(SessionHooks.CaptureSetup);
  } else if (k == kAltD) {
    DosShell();
  } else if (k == kAltE) {
    RunExternalOption(kEditorOption);
  } else if (k == kAltF) {
    FlashBackReplay();
  } else if (k == kAltH) {
    AskHangUp();
  } else if (k == kAltI) {
    SaveScreenImage(image_columns);
  } else if (k == kAltK) {
    MacroOptions();
  } else if (k == kAltM) {
    SendMessageFile();
  } else if (k == kAltP) {
    TogglePrinter();
  } else if (k == kAltR) {
    RedirectImages(image_columns);
  } else if (k == kAltU) {
    UtilitiesMenu();
  } else if (k == kAltX) {
    ResumeTransmit();
  } else if (k == kAltZ) {
    AbortScript();
  } else if (k == kAltG) {
    StartScriptByHand();
  } else if (k == key::PgUp || k == key::PgDn) {
    TransferFiles(k == key::PgUp);
  } else {
    return false;
  }
  return true;
}

// The TELETYPE / ANSI-BBS table; returns the key still to be sent.
uint16_t TextKey(uint16_t k) {
  // This is the type the session began with, not the current emulation: a VIEWDATA session can be
  // here while showing text. Alt+= and Alt+S then do nothing, and Alt+T goes back to VIEWDATA.
  const bool viewdata_session = Session.SessionTerminalType == kViewData;
  // Tested ahead of the IBM key mode check below, which would otherwise hand this key on to be
  // sent and leave no way out of the mode here.
  if (k == key::AltEquals) {
    if (!viewdata_session) ToggleIbmKeyMode();
    return 0;
  }
  if (Session.IbmKeyMode) return k;
  if (k == kAltA) {
    Toggle(TermState.AddLF, 30, "Add Line Feeds - ON", "Add Line Feeds - OFF");
  } else if (k == kAltB) {
    Toggle(TermState.DestBS, 27, "Destructive Backspace - ON", "Destructive Backspace - OFF");
  } else if (k == kAltL) {
    Toggle(TermState.LocalEcho, 33, "Local Echo - ON", "Local Echo - OFF");
  } else if (k == kAltS) {
    if (!viewdata_session) SetStatusLine(!StatusLine.StatusLineOn);
  } else if (k == kAltT) {
    if (viewdata_session)
      BackToViewdata();
    else
      ToggleTtyAnsi();
  } else if (k == kAlt0) {
    SendBreak(5);
    FlashMessage(30, 10, "Break Signal Sent");
  } else if (!CommonCommand(k, 80)) {
    return k;
  }
  return 0;
}

// A download the remote started: PgDn's, with the protocol marked for it.
// What the line brings meanwhile is the protocol's, never a second start.
void AutoDownload(char hotkey) {
  // While this is set, Received looks for no start protocol and passes bytes straight to the
  // screen.
  Session.AutoDownloading = true;
  TransferFiles(false, hotkey);
  Session.AutoDownloading = false;
  // Drops whatever the detector still has of the old start, so the next one is matched from its
  // beginning.
  Session.ZmodemStart.Reset();
}

void SendKey(uint16_t k) {
  if (Session.IbmKeyMode) {
    // Keys from 256 up go out as a zero byte and the code less 256: 315 is sent as 0, 59.
    if (k >= 256) {
      const uint8_t two[2] = {0, static_cast<uint8_t>(k - 256)};
      SendBytes(two, 2);
    } else {
      SendOne(static_cast<uint8_t>(k));
    }
    return;
  }
  TermKey(k);
}

}  // namespace session_parts

using namespace session_parts;

uint16_t HandleOnlineKey(uint16_t k) {
  // Zero stands for no key, and as a result for a key already dealt with; SessionPass sends only
  // what is not zero.
  if (k == 0) return 0;
  return EmulationIsViewdata() ? ViewdataKey(k) : TextKey(k);
}
