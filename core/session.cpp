// The session loop: the Terminal Mode command window, one pass of an on-line
// session and the small helpers every part of the session uses.

#include "core/session.h"

#include <algorithm>

#include "automation/protocols.h"
#include "automation/scripts.h"
#include "core/session_parts.h"
#include "dialling/modem.h"
#include "lines/ssh_link.h"
#include "platform/pc.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "term/term.h"
#include "util/text.h"

SessionRec Session;
SessionHooksRec SessionHooks;

namespace session_parts {

// Receive polling: one wait when the ring is empty (it ends as soon as a byte
// or a key arrives, or a timer or the clock is due), then what the ring holds
// is taken in runs of up to kReceiveRun bytes; keys are looked at between
// runs (while bytes keep coming, every kBusyKeyPollMs). The wait is longer
// than the status-line clock's longest second (19 ticks), so on a quiet line
// it ends with the clock's half-seconds and adds no wake-up of its own.
constexpr int kReceiveWaitMs = 2 * platform::kIdleWaitMs + platform::kIdleWaitMs / 5;
constexpr size_t kReceiveRun = 2048;
// A pass that found at least this much is busy: more is coming.
constexpr size_t kBusyRun = 11;
// While bytes keep coming, the screen is offered to the front end this often.
constexpr uint64_t kBusyIdleMs = 20;
constexpr uint64_t kBusyKeyPollMs = 5;

// A possible ZMODEM start at the end of a read waits this long for the bytes
// that decide it, then shows as text.
constexpr uint64_t kStartHoldMs = 40;

constexpr int kInputLineMax = 60;
constexpr int kReplyWaitMs = 100;

void Refuse() { platform::Beep(400, 400); }

void Call(const std::function<void()>& f) {
  if (f) f();
}

bool HalMode() { return SessionHooks.HalMode ? SessionHooks.HalMode() : true; }
bool ScriptRunning() { return Script.Running; }
bool Graphics() { return TermState.CgaGraphics || TermState.EgaGraphics; }
bool EmulationIsViewdata() { return TermState.TerminalType == kViewData; }

TermReceiveProc SessionReceive() { return ReceiveByte; }

void SendOne(uint8_t b) { SendBytes(&b, 1); }

// A received byte, waiting up to ms for one. The wait ends early when a key is
// typed (and it is the platform's wait, which keeps typed keys in the BIOS
// buffer), so typing is answered at once.
bool ReceiveOrWait(uint8_t& c, int ms) {
  if (ReceiveByte(c, 0)) return true;
  if (KeyAvailable()) return false;
  platform::WaitForInput(ms);
  return ReceiveByte(c, 0);
}

// Whether a key is waiting. While received bytes keep every pass busy the
// front end is asked for typed keys only every few milliseconds (as often as
// a keyboard can deliver them), not once per 11 bytes.
bool KeyWaiting() {
  if (!KeyInput.TypeAhead.empty()) return true;
  const uint64_t now = platform::NowMs();
  if (!Session.Busy || now - Session.LastKeyPollMs >= kBusyKeyPollMs) {
    Session.LastKeyPollMs = now;
    platform::PollKeyboard();
  }
  return !platform::Keyboard().Empty();
}

// A key is taken only when the transmit ring has room for all it may send (the
// longest is an ANSI key's seven bytes), so a paste goes out at the line's
// pace while the loop goes on showing what is received, instead of stopping
// inside SendBytes.
constexpr size_t kKeyBytesMax = 8;
bool LineTakesAKey() { return TxRoom() >= std::min<size_t>(kKeyBytesMax, TxBufferSize - 1u); }

// While keys wait for the line, Alt+X (a line stuck by a false XOFF) and
// Alt+H still act: they are taken from behind the waiting keys, which stay.
uint16_t LineCommandBehindKeys() {
  if (Session.IbmKeyMode) return 0;
  const uint64_t now = platform::NowMs();
  if (Session.Busy && now - Session.LastKeyPollMs < kBusyKeyPollMs) return 0;
  Session.LastKeyPollMs = now;
  for (uint16_t k : {kAltX, kAltH})
    if (platform::TakeKey(platform::BiosKey{0, static_cast<uint8_t>(k - 256)})) return k;
  return 0;
}

// TermWindow current with its bounds and wrap flag as its record says now
// (UseWindow does nothing when it is current already).
// The terminal window back to rows 1-24 across the screen: a remote's
// scrolling region (ESC[10;20r moves the top too) ends with its call.
void WholeTermArea() {
  TermWindow->Left = 1;
  TermWindow->Top = 1;
  TermWindow->Right = 80;
  TermWindow->Bottom = 24;
}

void UseTermWindow() {
  UseWindow(TermWindow);
  SetBounds(TermWindow->Left, TermWindow->Top, TermWindow->Right, TermWindow->Bottom);
  ScreenState.Wrap = TermWindow->WrapOn;
}

}  // namespace session_parts

using namespace session_parts;

// ---- public ----

void InitSession() {
  Session = SessionRec{};
  TermState.InSession = false;
}

// A received byte to the emulation. VIEWDATA's FBh-FFh are the session's own
// commands (reveal is the user's Ctrl+R): from the line they are ignored data.
void TermReceived(uint8_t c) {
  if (c >= kVdSnapEga && EmulationIsViewdata()) return;
  TermChar(c);
}

void TermReceivedRun(const uint8_t* run, size_t n) {
  if (EmulationIsViewdata()) {
    for (size_t i = 0; i < n; ++i) TermReceived(run[i]);
    return;
  }
  TermChars(run, n);
}

// While received bytes keep every pass busy the carrier is looked at every
// few milliseconds, not once per run: each look takes the line's lock, which
// held the main line up while the I/O thread read the device. A run never
// goes past the fall anyway (ReceiveRun), and the next quiet pass looks.
bool SessionCarrierLost() {
  const uint64_t now = platform::NowMs();
  if (Session.Busy && now - Session.LastCarrierMs < kBusyKeyPollMs) return false;
  Session.LastCarrierMs = now;
  return CarrierLost();
}

namespace {

void ShowReceived(const uint8_t* p, size_t n) { TermReceivedRun(p, n); }

// Received text to the screen, with a remote's ZMODEM start taken out of it
// and answered by the protocol marked to start by itself.
void Received(const uint8_t* run, size_t n) {
  ZmodemStartDetector& start = Session.ZmodemStart;
  const ProtocolDef* protocol = Session.AutoDownloading ? nullptr : AutoStartProtocol();
  if (!protocol) {
    start.Flush(ShowReceived);
    TermReceivedRun(run, n);
    return;
  }
  // The rest of the run is the header's: the protocol hears the next one.
  if (start.Feed(run, n, ShowReceived) != ZmodemStartDetector::kNone) {
    AutoDownload(protocol->Hotkey);
    return;
  }
  if (start.Holding()) Session.HeldSinceMs = platform::NowMs();
}

// How long a quiet pass waits: a held-back start is shown when it is due.
int ReceiveWaitMs() {
  if (!Session.ZmodemStart.Holding()) return kReceiveWaitMs;
  const uint64_t held = platform::NowMs() - Session.HeldSinceMs;
  return held >= kStartHoldMs ? 0 : static_cast<int>(kStartHoldMs - held);
}

void ShowHeldWhenDue() {
  if (Session.ZmodemStart.Holding() && platform::NowMs() - Session.HeldSinceMs >= kStartHoldMs)
    Session.ZmodemStart.Flush(ShowReceived);
}

// What a pass does when it finds the ring empty, before it waits: the
// VIEWDATA row being received is drawn (a prompt with no line end after it)
// and the script looks at what came. Done after the wait instead, both would
// wait for the wait's end on a quiet line, however soon the bytes came.
// True when the script moved on.
bool QuietLineWork() {
  if (EmulationIsViewdata()) TermChar(kVdPoll);
  return ScriptStep();
}

}  // namespace

bool SessionPass() {
  if (SessionCarrierLost() || Session.EndRequested) return false;

  const bool viewdata = EmulationIsViewdata();
  const bool alt_watch = !HalMode() && !viewdata && AltPressed();
  const bool keys_wait_for_line = !LineTakesAKey();
  if (keys_wait_for_line) {
    if (const uint16_t k = LineCommandBehindKeys(); k != 0) {
      HandleOnlineKey(k);
      if (Session.EndRequested) return false;
    }
    UpdateClock(false);
  } else if (KeyWaiting() || alt_watch) {
    uint16_t k;
    if (!viewdata && !Session.IbmKeyMode && !HalMode() && AltPressed())
      k = AltHoldHelp();
    else
      k = GetKey();
    k = HandleOnlineKey(k);
    if (Session.EndRequested) return false;
    if (k != 0) SendKey(k);
    if (EmulationIsViewdata()) TermChar(kVdPoll);
  } else {
    UpdateClock(false);
  }

  uint8_t run[kReceiveRun];
  size_t got = ReceiveRun(run, sizeof run);
  if (got == 0) {
    // A script that moved on takes its next line at once: a REPLY right
    // behind the AWAIT it answers.
    if (QuietLineWork()) return true;
    // Keys that wait for the line must not end the wait, or it would spin.
    if (keys_wait_for_line) {
      WakeWhenTxMoves();  // then look again: room made before it wakes nobody
      if (!LineTakesAKey()) platform::Idle();
    } else if (KeyInput.TypeAhead.empty()) {
      // Keys being played (a macro, a script's keys) are paced where they
      // are taken; a wait here would hold each one for a whole receive wait.
      platform::WaitForInput(ReceiveWaitMs());
    }
    got = ReceiveRun(run, sizeof run);
    if (got == 0) ShowHeldWhenDue();
  }
  // A NUL first in a pass is dropped (alone, the pass is one that received
  // nothing); later in the run it is handed on.
  const size_t from = got > 0 && run[0] == 0 ? 1 : 0;
  if (got > from) {
    // The run ends where the call did: the modem's NO CARRIER is not shown.
    Received(run + from, got - from);
    // A remote that keeps the ring full would otherwise never see the screen
    // drawn: idle now and then lets it be presented while bytes wait.
    Session.Busy = got >= kBusyRun;
    if (Session.Busy) {
      const uint64_t now = platform::NowMs();
      if (now - Session.LastIdleMs >= kBusyIdleMs) {
        Session.LastIdleMs = now;
        platform::Idle();
      }
    }
    return true;
  }
  Session.Busy = false;
  return true;
}

void RunSession(bool dialled) {
  if (!StartSession(dialled)) return;
  while (SessionPass()) {
  }
  EndSession();
}

void TerminalMode() {
  SelectPort(Config.ComPort);
  OpenPort();
  Session.DirectConnection = Carrier();
  const DirectoryEntry& d = Config.DefaultEntry;
  SetLine(d.BaudRate, d.DataBits, d.StopBits, d.Parity);
  SetHandshake(d.Handshake);
  SetCurrentEntry();
  lines::modem::SetRemoteTerminalType(CurrentEntry.Terminal == 1 ? "ansi-bbs" : "dumb");

  PushWindow();
  Window frame = DefineColouredWindow(2, 2, 79, 24, Bracketed("Terminal Mode"), false, true);
  OpenWindow(frame);
  GotoXY(2, 22);
  WriteRepeated(0xC4, 78);
  Window input = DefineWindow(3, 23, 78, 23, CurrentColours.WindowFore, CurrentColours.WindowBack, 0, 0, "",
                              "", false, false);
  Window replies = DefineWindow(3, 3, 78, 20, CurrentColours.WindowFore, CurrentColours.WindowBack, 0, 0, "",
                                "", true, false);
  OpenWindow(replies);
  OpenWindow(input);
  WriteString("-> ");
  Session.InTerminalModeWindow = true;
  const bool cursor = CursorVisible();

  std::string line;
  // The line asked for a password: what is typed is not shown, and goes to
  // the modem as it is, then is wiped.
  bool secret = false;
  uint16_t connect_speed = 0;
  bool connected = false;
  while (!connected) {
    // The key reader sleeps until a key or the modem's words come.
    platform::LongIdle waiting;
    ClearResponses();
    UseWindow(input);
    SetCursorVisible(true);
    const uint16_t k = GetKey();
    if (k >= 0x20 && k <= 0xFF) {
      if (static_cast<int>(line.size()) < kInputLineMax) {
        line += static_cast<char>(k);
        if (!secret) WriteChar(static_cast<uint8_t>(k));
      }
    } else if (k == key::Backspace) {
      if (!line.empty() && secret) {
        line.pop_back();
      } else if (!line.empty()) {
        line.pop_back();
        GotoXY(WhereX() - 1, WhereY());
        WriteChar(' ');
        GotoXY(WhereX() - 1, WhereY());
      }
    } else if (k == key::Enter) {
      if (secret) {
        line += '\r';
        SendBytes(line);
        std::fill(line.begin(), line.end(), '\0');
        secret = false;
      } else {
        SendModemString(line + "^M");
      }
      line.clear();
      GotoXY(input->Left, input->Top);
      WriteString("-> ");
      ClrEol();
    } else if (k == key::Esc) {
      DisposeWindow(input);
      DisposeWindow(replies);
      DisposeWindow(frame);
      PopWindow();
      SetCursorVisible(cursor);
      Session.InTerminalModeWindow = false;
      return;
    }

    UseWindow(replies);
    uint8_t c;
    // On a network line the remote's first words come right behind the
    // connect message; they stay in the ring for the session, so reading
    // stops at the end of that message (and a direct line reads nothing).
    // With no connect string configured the carrier alone says connected,
    // so reading stops as soon as it is up: what follows is the remote's,
    // and a service that sends its first screen at once keeps it.
    const bool carrier_connects = !AnyConnectStringSet();
    bool answered = false;
    // Once a reply has begun its next bytes are waited for; a quiet line is
    // left to the key reader's wait.
    int wait_ms = 0;
    while (!Session.DirectConnection && !(carrier_connects && Carrier()) && ReceiveOrWait(c, wait_ms)) {
      wait_ms = kReplyWaitMs;
      AddResponse(c);
      if (c == 0x07)
        platform::Ring(500, 200);
      else if (c == 0x0D)
        WriteLn();
      else if (c >= 0x20 && c < 0x80)
        WriteChar(c);
      if (!answered) answered = ConnectReply(connect_speed);
      if (answered && c == 0x0A) break;
    }
    const std::string prompt = Upper(lines::modem::kPasswordPrompt);
    const std::string& replies = ModemState.ResponseBuffer;
    if (replies.size() >= prompt.size() && replies.compare(replies.size() - prompt.size(), prompt.size(), prompt) == 0)
      secret = true;
    connected =
        (!AnyConnectStringSet() && Carrier()) || Session.DirectConnection || ConnectReply(connect_speed);
  }
  platform::Delay(kReplyWaitMs);  // the connect message stays in view a moment
  if (ApplyConnectSpeed(Config.FixDteRate != 0, connect_speed, LineSpeed))
    SetLine(connect_speed, d.DataBits, d.StopBits, d.Parity);

  DisposeWindow(input);
  DisposeWindow(replies);
  DisposeWindow(frame);
  PopWindow();
  SetCursorVisible(cursor);
  SetCurrentEntry();
  LoadTerminalOptions(CurrentEntry);
  RunSession(false);
  Session.InTerminalModeWindow = false;
}
