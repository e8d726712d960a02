// The session's help displays: the list of on-line keys while Alt is held,
// the VIEWDATA panel beside the frame and the full-screen list of options.

#include "core/session.h"
#include "core/session_parts.h"
#include "platform/pc.h"
#include "screen/keys.h"
#include "screen/window.h"

namespace session_parts {

// Passed as the seconds of the countdown in AltHoldHelp, so Alt with a quick second key does its
// work without the list flashing up.
constexpr int kHelpDelaySeconds = 1;

// Shown by AltHoldHelp with markup on. The 22 lines exactly fill its window, rows 2 to 23, so a
// line added here needs the window's bottom row moved too.
const char* const kHelpLines[] = {
    " \\+f!Alt A\\- - Add Line Feeds - On/Off",
    " \\+f!Alt B\\- - Destructive BS - On/Off",
    " \\+f!Alt C\\- - Capture File Set-up",
    " \\+f!Alt D\\- - DOS Shell",
    " \\+f!Alt E\\- - Editor",
    " \\+f!Alt F\\- - Flash-back - text replay",
    " \\+f!Alt H\\- - Hang-up",
    " \\+f!Alt I\\- - Save Image To Disk",
    " \\+f!Alt K\\- - Keyboard Macros",
    " \\+f!Alt L\\- - Local Echo - On/Off",
    " \\+f!Alt M\\- - Message Sending Facility",
    " \\+f!Alt P\\- - Printer Capture - On/Off",
    " \\+f!Alt R\\- - Redirect Images",
    " \\+f!Alt S\\- - Status Line - On/Off",
    " \\+f!Alt T\\- - Toggle Terminal Type",
    " \\+f!Alt U\\- - Utilities",
    " \\+f!Alt X\\- - Break Link Lock-up",
    " \\+f!Alt Z\\- - Abort Script",
    " \\+f!Alt 0\\- - Send Break Signal",
    " \\+f!Alt =\\- - IBM Key Mode - On/Off",
    " \\+f!PGUP\\-  - Upload File/s",
    " \\+f!PGDN\\-  - Download File/s",
};

// Twenty lines, the blank one counted, for the panel window of rows 3 to 22. The text differs from
// the list above where a key does something else in VIEWDATA: Alt S snaps a frame instead of
// switching the status line.
const char* const kViewdataPanelLines[] = {
    " \\+f!Alt C\\- - Capture File Set-up",
    " \\+f!Alt D\\- - DOS Shell",
    " \\+f!Alt E\\- - Editor",
    " \\+f!Alt F\\- - Flash-back - text replay",
    " \\+f!Alt H\\- - Hang-up",
    " \\+f!Alt I\\- - Save Frame Image To Disk",
    " \\+f!Alt K\\- - Keyboard Macros",
    " \\+f!Alt M\\- - Message Sending Facility",
    " \\+f!Alt P\\- - Printer Capture - On/Off",
    " \\+f!Alt R\\- - Redirect Images",
    " \\+f!Alt S\\- - Snap Frame Image",
    " \\+f!Alt T\\- - Text/Graphics Display",
    " \\+f!Alt U\\- - Utilities",
    " \\+f!Alt X\\- - Break Link Lock-up",
    " \\+f!Alt Z\\- - Abort Script",
    " \\+f!Ctl R\\- - Reveal Concealed Text",
    " \\+f!Ctl P\\- - CGA Graphics Palette",
    "",
    " \\+f!PGUP\\-  - Upload File/s",
    " \\+f!PGDN\\-  - Download File/s",
};

// Plain text without markup codes, 23 lines for rows 2 to 24 of the window in ShowOnlineOptions.
const char* const kOptionsLines[] = {
    " Alt A..... Add Line Feed codes to Return codes. (On/Off)    - Not Viewdata",
    " Alt B..... Make Backspace characters destructive. (On/Off)  - Not Viewdata",
    " Alt C..... Capture incoming text to a selected disk file.",
    " Alt D..... Invoke the DOS shell - DOS commands can be executed.",
    " Alt E..... Invoke the editor installed via the configuration routines.",
    " Alt F..... Flash-back - replay previous text scrolled off screen.",
    " Alt H..... Hang-up the modem - disconnects from a remote service.",
    " Alt I..... Saves a full colour screen image to a selected disk file.",
    " Alt K..... Enables keyboard macros to be edited, loaded or saved.",
    " Alt L..... Echo local keystrokes on the screen. (On/Off)    - Not Viewdata",
    " Alt M..... Send an ASCII message file to the remote host.",
    " Alt O..... Display this on-line options list.",
    " Alt P..... Capture incoming text on the printer. (On/Off)",
    " Alt R..... Redirect screen images. (Change image receiving file)",
    " Alt S..... Status line (On/Off) in ANSI-BBS/TTY, Snap a frame in Viewdata",
    " Alt T..... Toggle ANSI/TTY or VIEWDATA TEXT/GRAPHICS Terminal emulation.",
    " Alt U..... Present the external utilities menu.",
    " Alt X..... Force resumption of comms link if locked-up by line noise.",
    " Alt Z..... Abort a currently executing script.",
    " Alt 0..... Send a BREAK signal to the remote service.",
    " Alt =..... IBM Key Mode (On/Off) - Sends extended IBM codes - Not Viewdata",
    " PGUP...... Initiate a file upload. (send to a remote service)",
    " PGDN...... Initiate a file download. (receive from a remote service)",
};

// Writes the lines of a help window, one per row from its top.
template <size_t N>
void WriteLines(Window w, const char* const (&lines)[N], bool markup) {
  // N comes from the array itself, so the loop follows the table's length; the caller's window has
  // to be tall enough for it.
  for (size_t i = 0; i < N; ++i) {
    GotoXY(w->Left, w->Top + static_cast<int>(i));
    if (markup)
      TransWrite(lines[i]);
    else
      WriteString(lines[i]);
  }
}

// Draws the panel in columns 45 to 79 and gives the caller its own window back through the push
// and pop. A clear of the text screen wipes the panel, so StartSession, BackToViewdata and
// LeaveGraphicsDisplay call this after one.
void WriteViewdataPanel() {
  PushWindow();
  Window w = DefineColouredWindow(45, 3, 79, 22, Bracketed("On-line Options"), false, false);
  OpenWindow(w);
  WriteLines(w, kViewdataPanelLines, true);
  // Without save-under the panel stays beside the 40-column frame.
  DisposeWindow(w);
  PopWindow();
}

// Alt held down: after a second the list of on-line keys appears; a key or
// letting go of Alt ends it.
uint16_t AltHoldHelp() {
  Timer countdown;
  StartTimer(countdown, kHelpDelaySeconds, 0);
  // Null until the list is on the screen, so it also keeps the loop from opening it twice and
  // tells the end whether there is anything to take down.
  Window w = nullptr;
  bool cursor = CursorVisible();
  uint16_t k = 0;
  for (;;) {
    k = GetKey();
    // Tested before the timer, so a key pressed within the second returns without a window being
    // opened. GetKey gives 0 while there is no key.
    if (k != 0 || !AltPressed()) break;
    if (!w && TimerExpired(countdown)) {
      SetCursorVisible(false);
      PushWindow();
      w = DefineColouredWindow(22, 2, 58, 23, Bracketed("On-line Options"), false, true);
      OpenWindow(w);
      WriteLines(w, kHelpLines, true);
    }
  }
  // The cursor was hidden together with opening the window, so its old state needs putting back
  // only in this case.
  if (w) {
    DisposeWindow(w);
    PopWindow();
    SetCursorVisible(cursor);
  }
  // 0 when Alt was let go without a key, otherwise the key that ended the wait, for the caller to
  // act on.
  return k;
}

}  // namespace session_parts

using namespace session_parts;

void ShowOnlineOptions() {
  uint8_t start, end;
  GetCursorShape(start, end);
  SetCursorVisible(false);
  PushWindow();
  Window w = DefineColouredWindow(2, 2, 79, 24, Bracketed("Options Available When On-line"), false, true);
  OpenWindow(w);
  WriteLines(w, kOptionsLines, false);
  // Drops keys typed before the list was up; one of them would otherwise close it at once.
  FlushKeyboard();
  for (;;) {
    platform::PollKeyboard();
    if (!platform::Keyboard().Empty()) break;
    platform::Idle();
  }
  // The key that closed the list was only looked at, not read. It is dropped here so that it does
  // not act as a command or go out on the line.
  FlushKeyboard();
  DisposeWindow(w);
  PopWindow();
  SetCursorShape(start, end);
}
