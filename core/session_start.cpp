// Session start and end: the screen and windows, the emulation, the entry's
// counters, macros and script, and the call log's lines.

#include <cstdio>

#include "automation/macros.h"
#include "automation/scripts.h"
#include "core/orvantex.h"
#include "core/session.h"
#include "core/session_parts.h"
#include "dialling/logs.h"
#include "dialling/modem.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "term/capture.h"
#include "term/status.h"
#include "term/term.h"
#include "util/text.h"

namespace session_parts {

// Pads the name in the connect line, and the whole prefix in the elapsed line.
constexpr int kNameWidth = 50;
constexpr int kTimeWidth = 12;

// The name written to the call log. DirectConnection is set in StartSession when a carrier is
// already present before dialling.
std::string SessionName() {
  return Session.DirectConnection ? std::string("Null Modem") : FieldText(CurrentEntry.Name);
}

// Puts the screen and status line into their starting state. TermWindow is used here, so
// CreateSessionWindows has to run first.
void StartSessionScreen() {
  SetBounds(1, 1, 80, 25);
  SetColours(7, 0);
  ClrScr();
  // The 25-row screen keeps its last row out of the terminal area.
  TermState.ScreenRows = 24;
  WholeTermArea();
  TermWindow->WrapOn = true;
  StatusLine.StatusLineOn = true;
  StatusLine.DirectConnection = Session.DirectConnection;
  Session.IbmKeyMode = false;
  Session.XonXoffSession = LineHandshake == 1;
  if (!IsWindowOpen(StatusWindow)) OpenWindow(StatusWindow);
  DrawStatusLine();
}

// Returns false only when dialling gives no entry, and then before windows, log, clock or macros
// are touched. With dialled false no port is opened here and DialledEntry stays 0, so neither the
// start nor the end of the session updates a directory entry.
bool StartSession(bool dialled) {
  Session.EndRequested = false;
  Session.ZmodemStart.Reset();  // a start half seen in the last call is not this one's
  Session.Snapshot.clear();
  Session.EntryMacroLoaded = false;
  Session.OnlineMinutes = 0;
  Session.DialledEntry = 0;
  if (dialled) {
    SelectPort(Config.ComPort);
    OpenPort();
    // Read before dialling: afterwards a carrier would no longer show that the line was connected
    // from the start.
    Session.DirectConnection = Carrier();
    // Without a Dial hook the result is 0, the same as a call that reached no entry.
    Session.DialledEntry = SessionHooks.Dial ? SessionHooks.Dial() : 0;
    if (Session.DialledEntry == 0) return false;
    Call(SessionHooks.MarkDirectoryChanged);
  } else if (Config.Alarm) {
    SoundAlarm(3);
  } else {
    platform::Delay(1000);
  }
  Session.MacroDelay = ComputeMacroDelay(LineSpeed, LineHandshake, TermState.CharDelay);
  Session.SessionTerminalType = CurrentEntry.Terminal;
  if (dialled && SessionHooks.DirectorySlot) {
    // The slot may be null, so the counters are touched only when an entry comes back.
    if (DirectoryEntry* e = SessionHooks.DirectorySlot(Session.DialledEntry)) {
      ++e->Calls;
      std::string time;
      FormatTime(time, true, sizeof e->LastTime);
      SetFieldText(e->LastTime, time);
      const platform::DateTime now = platform::Fe().Now();
      char date[16];
      // The remainders keep each part to two digits, so the date is eight characters long: the
      // year 2031 is written as 31.
      std::snprintf(date, sizeof date, "%02d/%02d/%02d", now.day % 100, now.month % 100, now.year % 100);
      SetFieldText(e->LastDate, date);
    }
  }

  CreateSessionWindows();
  if (!IsWindowOpen(TermWindow)) OpenWindow(TermWindow);
  Window full = nullptr;
  switch (Session.SessionTerminalType) {
    case kViewData:
      // Covers the whole screen for the graphics displays. It is kept in Session.FullScreen, where
      // ViewdataTerminalMenu picks it up and EndSession disposes of it.
      full = DefineWindow(1, 1, 80, 25, 7, 0, 7, 0, "", "", false, false);
      Session.FullScreen = full;
      OpenWindow(full);
      InitViewData(SessionReceive());
      break;
    case kAnsiBbs:
      InitANSI(SessionReceive());
      break;
    default:
      InitTTY(SessionReceive());
      break;
  }
  StartSessionScreen();
  if (Session.SessionTerminalType == kViewData) {
    // Has to follow StartSessionScreen, whose ClrScr would wipe the panel.
    WriteViewdataPanel();
    if (!IsWindowOpen(ViewdataWindow)) OpenWindow(ViewdataWindow);
    UseWindow(ViewdataWindow);
  } else {
    UseTermWindow();
  }

  if (Config.LogCalls) {
    OpenUsageLog();
    std::string time;
    FormatTime(time, true);
    WriteLogLine(CallLogConnectLine(time, SessionName(), LineSpeed));
  }

  // Keeps the minutes on line up to date for EndSession and passes the time on to the status line.
  // At 2 hours 5 minutes OnlineMinutes is 2 * 60 + 5 = 125.
  ClockCallback = [](uint16_t h, uint16_t m, uint16_t s) {
    Session.OnlineMinutes = static_cast<uint16_t>(h * 60 + m);
    StatusClock(h, m, s);
  };
  StartClock();
  TermState.InSession = true;

  const std::string macro = FieldText(CurrentEntry.Macro);
  if (!macro.empty()) {
    // Remembered before the entry's own file is loaded, because EndSession loads this one back.
    Session.SavedMacroFile = FileNames.MacroFile;
    LoadMacroFile(macro, false);
    Session.EntryMacroLoaded = true;
  }
  // An entry without a script stops one left from before.
  StartEntryScript(FieldText(CurrentEntry.Script));

  ClrScr();
  SetCursorVisible(true);
  return true;
}

void EndSession() {
  // Comes first, since the log line and the entry's minutes below are taken from the clock's
  // values.
  UpdateClock(true);
  // The second test covers logging switched off while the log is open: the call's connect line
  // still gets its elapsed time.
  if (Config.LogCalls || UsageLogOpen())
    WriteLogLine(CallLogElapsedPrefix() + StatusLine.ClockText.substr(0, 8));
  if (Session.DialledEntry != 0 && SessionHooks.DirectorySlot)
    if (DirectoryEntry* e = SessionHooks.DirectorySlot(Session.DialledEntry))
      e->Minutes = static_cast<uint16_t>(e->Minutes + Session.OnlineMinutes);

  StopClock();
  TermState.InSession = false;
  SetPrinterLogging(false);
  if (!CloseCapture()) ErrorBox("Failed to close capture file!");
  SetCursorVisible(false);

  // True as well for a session that began in VIEWDATA and was switched to another emulation,
  // because its full-screen window still has to go.
  const bool viewdata = EmulationIsViewdata() || Session.SessionTerminalType == kViewData;
  if (viewdata) {
    // The text mode comes back first, then the window pushed on entering graphics is popped, and
    // only then is the full-screen window closed.
    if (Graphics()) {
      SetVideoMode(Main.StartVideoMode);
      platform::Delay(250);
      LeaveGraphicsWindow();
      if (Session.FullScreen) CloseWindow(Session.FullScreen);
      platform::Delay(500);
    } else if (Session.FullScreen && IsWindowOpen(Session.FullScreen)) {
      CloseWindow(Session.FullScreen);
    }
    Session.Snapshot.clear();
  }
  if (Session.FullScreen) {
    DisposeWindow(Session.FullScreen);
    // Cleared so that later tests of Session.FullScreen do not meet a window already disposed of.
    Session.FullScreen = nullptr;
  }
  if (!EmulationIsViewdata()) {
    if (!IsWindowOpen(TermWindow)) OpenWindow(TermWindow);
    WholeTermArea();
    UseTermWindow();
    ClearTerminal();
  } else {
    TermState.CgaGraphics = TermState.EgaGraphics = false;
  }
  StatusLine.StatusLineOn = false;
  for (Window w : {TermWindow, ViewdataWindow, StatusWindow})
    if (w && IsWindowOpen(w)) CloseWindow(w);
  SetBounds(1, 1, 80, 25);
  SetColours(CurrentColours.MainFore, CurrentColours.MainBack);
  ClrScr();
  // Only a macro file loaded by StartSession is replaced; otherwise the user's macros were left
  // alone and need no reload.
  if (Session.EntryMacroLoaded) LoadMacroFile(Session.SavedMacroFile, true);
  Session.EntryMacroLoaded = false;
  Session.IbmKeyMode = false;
}

}  // namespace session_parts

using namespace session_parts;

void LoadTerminalOptions(const DirectoryEntry& e) {
  TermState.StripBit7 = e.StripBit7 != 0;
  TermState.LocalEcho = e.LocalEcho != 0;
  TermState.AddLF = e.AddLF != 0;
  TermState.DestBS = e.DestBS != 0;
  // The sense is turned round here, unlike the flags above: a stored 0 gives true.
  TermState.Backspace = e.Backspace == 0;
  TermState.CharDelay = e.CharDelay;
  TermState.LineDelay = e.LineDelay;
  TermState.Utf8 = e.Charset == kCharsetUtf8;
}

// A line speed of 1275 gives 175 unless the handshake is 2, whatever the entry's delay. Elsewhere
// a delay of 999 becomes 100 and other values pass through: 2400 with a delay of 20 gives 20.
uint16_t ComputeMacroDelay(uint32_t line_speed, int handshake, uint16_t char_delay) {
  if (line_speed == 1275 && handshake != 2) return 175;
  if (char_delay == 999) return 100;
  return char_delay;
}

// Decides only; the caller changes the speed. A line at 2400 with a connect report of 1200 gives
// true, while a fixed rate, a report of 0 or an equal speed gives false.
bool ApplyConnectSpeed(bool fix_dte_rate, uint32_t connect_speed, uint32_t line_speed) {
  if (fix_dte_rate || connect_speed == 0 || connect_speed == line_speed) return false;
  // A 1275 line that reports 1200 keeps its setting.
  return !(line_speed == 1275 && connect_speed == 1200);
}

std::string CallLogConnectLine(const std::string& time, const std::string& name, uint32_t line_speed) {
  std::string t = time;
  PadLeft(t, kTimeWidth);
  std::string n = name;
  PadRight(n, kNameWidth);
  return t + " | " + n + " | " + std::to_string(line_speed) + " BAUD";
}

// The leading blanks stand where the connect line has its time, so the elapsed line reads as
// belonging to the call above it.
std::string CallLogElapsedPrefix() {
  std::string prefix = "             | Elapsed Time";
  PadRight(prefix, kNameWidth);
  return prefix + " | ";
}
