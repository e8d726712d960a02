// Host mode's start, the waiting screen, the call cycle and the log-on.
#include "host/host_call.h"

#include <unistd.h>

#include <algorithm>

#include "automation/run_program.h"
#include "dialling/logs.h"
#include "dialling/modem.h"
#include "host/archives.h"
#include "host/call_guard.h"
#include "host/display.h"
#include "host/doors.h"
#include "host/file_areas.h"
#include "host/host_io.h"
#include "host/mailbag.h"
#include "host/messages.h"
#include "host/news.h"
#include "host/node_screen.h"
#include "host/node_table.h"
#include "host/nodes.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "util/text.h"

namespace dos = platform::dos;

// The state of the call in progress, together with what lasts as long as host mode itself (the
// windows, the chat switch, Online). InitHostCall clears all of it once, and CallCycle clears the
// per-call part before each wait.
HostCallRec HostCall;
HostFilesRec HostFiles;

// Joins each name to MainPath, so MainPath must be set first. The full names are needed because
// the current directory moves to a download area during a call.
void NameHostFiles() {
  auto in_main = [](const char* n) { return JoinDirName(HostFiles.MainPath, n); };
  HostFiles.Logo = in_main("LOGO.HST");
  HostFiles.Welcome = in_main("WELCOME");
  HostFiles.MessLogo = in_main("MESSLOGO");
  HostFiles.FileLogo = in_main("FILELOGO");
  HostFiles.Users = in_main("USER.HST");
  HostFiles.News = in_main("NEWS.HST");
  HostFiles.MessageIndex = in_main("MESSAGE.IDX");
  HostFiles.Doors = in_main("DOORS.HST");
  HostFiles.Views = in_main("VIEWS.HST");
  HostFiles.Mailbag = in_main("MAILBAG.MSG");
  HostFiles.FileAreas = in_main("FILES.HST");
}
HostHooksRec HostHooks;

namespace {

constexpr int kHostTxQueue = 32;
constexpr int kNormalTxQueue = 1024;
constexpr int kIdleBlankSeconds = 60;
constexpr int kBlankMoveSeconds = 10;
constexpr int kCallWaitMs = 500;
constexpr int kInitPauseMs = 1000;
// Both log lines of a call are padded to this width before their last bar, so the bars stand under
// each other.
constexpr int kLogPad = 50;
// A node waits this long for its caller's call to be answered.
constexpr uint64_t kNodeAnswerMs = 30 * 1000;
constexpr const char* kBlankLine =
    " ***************************** ORVANTEX HOST MODE *****************************";
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kBar = "\xB3";
// Between calls the modem must not answer: the board is not ready, and what
// it sends the modem then would reach a caller. Sent as soon as the hang-up
// has put the modem back in command mode; the auto-answer string re-arms it.
constexpr const char* kNoAnswer = "AT S0=0|";
// While a call is answered the escape is off where the modem allows it
// (S2 above 127): a caller's "+++", echoed by the board, must not put the
// modem in command mode. The hang-up is the DTR drop.
constexpr const char* kEscapeOff = "AT S2=128|";
constexpr const char* kEscapeOn = "AT S2=43|";

std::string Padded(std::string s, size_t width) {
  PadRight(s, width);
  return s;
}

std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Modem strings are skipped while a carrier was there at the start (a direct line).
void ModemString(const std::string& s) {
  // Online is read once in HostMode, before the first string is sent. With the carrier already up,
  // these strings would reach the other end as data.
  if (!HostCall.Online) SendModemString(s);
}

// StartDir has to be filled before the first directory change, or there is nothing to come back
// to.
void ReturnToStart() { dos::ChangeDir(HostFiles.StartDir); }

// The condition is evaluated before the call, so a failed step shows its message and puts the
// directory back, and HostMode only has to return.
bool StartCheck(bool ok, const char* message) {
  if (ok) return true;
  ErrorBox(message);
  ReturnToStart();
  return false;
}

int AreaCount() { return static_cast<int>(FileAreas.Areas.size()); }

// A key that a sysop typed to end the wait, or none.
struct WaitScreen {
  Window backdrop = nullptr, box = nullptr;
  // True while the box is closed and the backdrop shows nothing but the moving line. Code that
  // closes or reopens the box must look at it first.
  bool blanked = false;
  // idle runs towards blanking the screen; move runs only once it is blank and shifts the line.
  Timer idle, move;
  // Frees both windows on whichever return WaitForCall takes, the box first because it lies on the
  // backdrop.
  ~WaitScreen() {
    if (box) DisposeWindow(box);
    if (backdrop) DisposeWindow(backdrop);
  }
};

// The box must be closed on entry. The whole backdrop is cleared, so a caller that had the node
// list on it has to draw the list again in full.
void ShowBox(WaitScreen& w) {
  UseWindow(w.backdrop);
  ClrScr();
  if (!SysopPasswordUsable()) {
    WriteAt(8, 14, "The sysop password is the factory one or empty: remote callers get no");
    WriteAt(8, 15, "sysop rights until a password of your own is set in the configuration.");
  }
  OpenWindow(w.box);
  WriteString("      ORVANTEX HOST MODE      ");
  // The backdrop covers row 25 too: the sysop's keys go back on top of it.
  ShowStatus(1);
}

void EndOfCall(const CallEnded& e);

// " from 192.0.2.1", or nothing when the line gave no address.
std::string FromPeer() { return HostCall.Peer.empty() ? std::string() : " from " + HostCall.Peer; }

// A guess is logged even when nobody has logged on yet in this run.
void WriteFailureLog(const std::string& name) {
  // The log is opened here because CallCycle opens it only after a log-on has succeeded. With
  // logging off and no log open, the line is dropped.
  if (Config.LogHostCalls) OpenHostLog();
  if (HostLogOpen()) WriteHostLogLine("             | Wrong password for " + name + FromPeer());
}

// Refusals are logged with the address, whether or not anybody logged on.
void WriteRefusalLog(const std::string& what) {
  if (Config.LogHostCalls) OpenHostLog();
  if (HostLogOpen()) WriteHostLogLine("             | " + what + FromPeer());
}

// Takes the record by value, checks the password against it and makes that copy HostCall.User on
// success. On false LogOn fails too, and the call ends with "Access denied!".
bool KnownUser(UserRecord rec) {
  // Asked before the password prompt, so even the right password does not get in while the name is
  // locked for this address.
  if (!HostIo.local && NameLockedOut(HostCall.Peer, HostCall.TypedName)) {
    HostSend("^M^JToo many wrong passwords for this name - please call again later.^M^J");
    return false;
  }
  const bool is_sysop_record = SameName(FieldText(rec.name), FieldText(Config.SysopName));
  for (int attempt = 1; attempt <= kPasswordTries; ++attempt) {
    HostSend("Password: ");
    const std::string typed = HostReadPassword(kPasswordMax);
    HostSend("^M^J");
    // The sysop password counts only under the configured sysop name. The record's own password
    // also logs that user on, but does not by itself give sysop rights.
    if (is_sysop_record && IsSysopPassword(typed)) {
      HostCall.sysop = true;
    } else if (PasswordMatches(rec, typed)) {
      // Only here is the clear password known to be right, so this is where an unhashed record can
      // be converted. If SetPassword fails the record is left as it was and the log-on goes on.
      if (!PasswordHashed(rec) && SetPassword(rec, typed)) UpdateUser(rec);  // an older clear record
    } else {
      WriteFailureLog(HostCall.TypedName);
      // This count goes by address alone, whatever names were tried; the one below goes by address
      // and name together. When this one refuses, the other is not raised for the same guess.
      if (!HostIo.local && CountFailedLogOn(HostCall.Peer)) {
        WriteRefusalLog("Refusing calls for " + std::to_string(HostLimits.RefuseMs / 1000) + " s after " +
                        std::to_string(HostLimits.FailedLogOns) + " failed log-ons");
        HostSend("^M^JToo many failed log-ons from your address - please call again later.^M^J");
        return false;
      }
      // The count stands first in the condition so that wrong guesses at the local keyboard are
      // counted as well, though only a remote caller is dropped for them.
      if (CountWrongPassword(HostCall.Peer, HostCall.TypedName, kLockoutFailures, kLockoutMs) &&
          !HostIo.local)
        return false;
      platform::Delay(1000 * attempt);  // each wrong guess costs more time
      continue;
    }
    ClearWrongPasswords(HostCall.Peer, HostCall.TypedName);
    // Claims the name as the record spells it, before HostCall.User is set. EndOfCall gives the
    // claim back through LeaveOnLine.
    if (!TakeOnLine(FieldText(rec.name))) {
      HostSend("^M^JYou are on line at another node already - please call again later.^M^J");
      return false;
    }
    HostCall.User = rec;
    HostCall.HaveUser = true;
    if (HostIo.local) HostCall.sysop = true;
    // Asked only of the sysop, and only when calls are logged, because the answer decides whether
    // this call's log lines are written. Everyone else keeps the true set in CallCycle.
    if ((HostIo.local || HostCall.sysop) && Config.LogHostCalls)
      HostCall.visible = HostAskYesNo("^M^JVisible Log-in? Y/N: ");
    HostSend("^M^J");
    return true;
  }
  return false;
}

bool NewUser() {
  if (!Config.OpenSystem && !HostIo.local) {
    HostSend("^M^JSorry - this is a closed system!^M^J");
    return false;
  }
  // Makes CallCycle leave out the date of the last call and show NEWUSER.HST. It is cleared before
  // the next wait.
  HostCall.newUser = true;
  for (int attempt = 0; attempt < 4; ++attempt) {
    HostSend("^M^JEnter the Password you wish to use: ");
    std::string password = Trimmed(HostReadPassword(kPasswordMax));
    // The password is registered trimmed and in upper case, so " abc " becomes "ABC".
    UpperCase(password);
    // An empty password, spaces alone included, uses up one of the four tries, just as an
    // unconfirmed one does.
    if (password.empty()) continue;
    HostSend("^M^JYour Password is - " + std::string(password.size(), '*'));
    if (!HostAskYesNo(" - Correct? Y/N: ")) continue;
    const bool ansi = HostAskYesNo("Do you want ANSI colour displays? Y/N: ");
    // The name is claimed before the record is added. If another node holds it, the second half is
    // not evaluated and no record is written.
    if (!TakeOnLine(HostCall.TypedName) || !AddUser(HostCall.TypedName, password, ansi)) {
      HostSend("^M^JThat name was registered a moment ago at another node - please call again.^M^J");
      return false;
    }
    if (HostIo.local) HostCall.sysop = true;
    HostSend("^M^J");
    return true;
  }
  return false;
}

}  // namespace

// ---- small pieces ----

void SplitName(const std::string& typed, std::string& first, std::string& last) {
  // Only the first two words count: "JOHN van dam" gives "John" and "Van", and the third word is
  // dropped.
  const CharSet space = MakeCharSet(" ");
  Item(first, typed, space, 0);
  Item(last, typed, space, 1);
  for (std::string* w : {&first, &last}) {
    *w = Trimmed(*w);
    for (size_t i = 0; i < w->size(); ++i) {
      char& c = (*w)[i];
      c = i == 0 ? NameUpperChar(c) : NameLowerChar(c);
    }
  }
}

// Hours 0 and 12 both print as 12: 0:05 gives "12:05 a.m." and 13:05 gives "1:05 p.m.". The time
// is filled on the left to 12 characters, which puts its bar under the one in the lines that start
// with 13 spaces.
std::string HostLogLine1(int hour, int minute, const std::string& name, uint16_t speed,
                         const std::string& peer) {
  const int h12 = hour % 12 == 0 ? 12 : hour % 12;
  std::string time = std::to_string(h12) + ":" + TwoDigits(minute) + (hour < 12 ? " a.m." : " p.m.");
  PadLeft(time, 12);
  std::string line = Padded(time + " | " + name, kLogPad) + " | " + std::to_string(speed) + " BAUD";
  if (!peer.empty()) line += " | " + peer;
  return line;
}

std::string HostLogLine2Prefix() { return Padded("             | Elapsed Time", kLogPad) + " | "; }

std::string LastCallText(uint32_t date) {
  const int year = static_cast<int>(date / 10000), month = static_cast<int>(date / 100 % 100),
            day = static_cast<int>(date % 100);
  const char* m = month >= 1 && month <= 12 ? kMonths[month - 1] : "???";
  return std::to_string(day) + " " + m + " " + TwoDigits(year % 100);
}

// Draws the bottom row and then returns to the window that was in use, so it can be called in the
// middle of other output. Without a status window it does nothing; an unknown mode is remembered
// but leaves the row as it was.
void ShowStatus(int mode) {
  if (!HostCall.StatusWindow) return;
  PushWindow();
  UseWindow(HostCall.StatusWindow);
  HomeCursor();
  HostCall.StatusMode = mode;
  const std::string chat = HostCall.chat ? "CHAT ON " : "CHAT OFF";
  std::string text;
  if (mode == 1) {
    text = std::string(" Off-line ") + kBar + " (L)ocal, (N)ull-modem, (C)hat on/off, (E)xit     " + kBar +
           " " + chat;
  } else if (mode == 2) {
    std::string speed = HostIo.local ? std::string("LOCAL") : std::to_string(HostCall.Speed);
    // The name part is padded to 52 characters to keep the speed and chat columns in place. Before
    // the log-on HaveUser is false and the name stays blank.
    text =
        Padded(std::string("  On-line ") + kBar + " " + (HostCall.HaveUser ? HostCall.TypedName : ""), 52) +
        " " + kBar + " " + Padded(speed, 5) + " " + kBar + " " + chat;
  } else if (mode == 3) {
    text = std::string("  On-line ") + kBar + " Press [SPACE] if you wish to chat with the caller";
  } else if (mode == 4) {
    text = std::string("  On-line ") + kBar + " Press [ESC] to end chat";
  }
  if (!text.empty()) {
    ClrScr();
    // Cut to the screen width, since the window is a single row and longer text would not fit it.
    WriteString(text.substr(0, platform::kScreenCols));
  }
  PopWindow();
}

bool DetectConnectSpeed(uint16_t& speed) { return ConnectSpeed(speed); }

// Having no batch file is normal and passes silently. When the hook is set it runs the file in
// place of the command interpreter.
void RunHostBatch(const std::string& name) {
  const std::string path = JoinDirName(HostFiles.MainPath, name);
  if (!dos::Exists(path)) {
    // Between calls nobody waits at the screen: a failed test is logged, not boxed.
    if (dos::LastResult() != dos::kOk && dos::LastResult() != dos::kFileNotFound && HostLogOpen())
      WriteHostLogLine("             | Host Main Path inaccessible!");
    return;
  }
  if (HostHooks.RunBatch) {
    HostHooks.RunBatch(path);
    return;
  }
  // Read by the interpreter, so the file needs no execute bit.
  RunProgram(dos::CommandInterpreter(), ". " + ShellQuote(path), "");
}

// Installed as ErrorBoxHook by HostMode. True means the text was dealt with here, so no box waits
// for a key while a remote caller is on; a local session still gets its box.
bool HostErrorBox(const std::string& text) {
  if (HostIo.local) return false;
  if (HostLogOpen()) WriteHostLogLine("             | " + text);
  return true;
}

// The mailbag's name is one for the board: while another call has it, the
// bag there is theirs.
void PurgeMailbagUnshared() {
  if (!MailbagTaken()) PurgeMailbag();
  ReleaseMailbag();
}

void PurgeMailbag() {
  std::vector<dos::DirEntry> entries;
  if (!dos::ListDir(HostFiles.MainPath, entries)) return;
  // Erases every plain file with that name, whatever its extension. The first one that cannot be
  // erased ends the purge and the rest stay.
  for (const dos::DirEntry& e : entries)
    if (!e.directory && Match("MAILBAG.*", e.name) && !dos::Erase(JoinDirName(HostFiles.MainPath, e.name)))
      return;
}

// ---- waiting ----

bool WaitForCall() {
  // The speed is set anew for each wait because the previous call may have left the line at its
  // own connect speed. WaitForCall returns true for a remote, local or null-modem call; false
  // makes HostMode leave its loop.
  SetLine(Config.HostBaudRate, 8, 1, 0);
  SetCtsGate(Config.HostFixDteRate != 0);
  SetHandshake(1);
  // The escape first: once the auto-answer string is taken a caller may be
  // answered, and what follows would reach them.
  ModemString(kEscapeOff);
  ModemString(FieldText(Config.AutoAnswer));
  // The modem's replies to the strings above, and words left from the last call, must not be taken
  // for a new connection.
  HostDiscardInput();
  ClearResponses();
  HostIo.local = false;
  // A call found by its carrier or started with N brings no connect message, so it keeps the line
  // speed.
  HostCall.Speed = LineSpeed;

  WaitScreen w;
  w.backdrop =
      DefineWindow(1, 1, 80, 25, CurrentColours.MainFore, CurrentColours.MainBack, 0, 0, "", "", false, true);
  w.box = DefineColouredWindow(25, 8, 55, 10, "", false, true);
  OpenWindow(w.backdrop);
  ShowBox(w);
  StartTimer(w.idle, kIdleBlankSeconds, 0);
  int blank_row = 1;
  // A node's caller that hung up before the answer leaves the node nothing to wait for.
  const uint64_t node_gives_up = platform::NowMs() + kNodeAnswerMs;
  NodeScreen nodes;
  // The last count seen; a different one while the screen is blank brings the box and the list
  // back.
  uint64_t changes = nodes.Changes();
  // A ring, a modem's words, the carrier, the sysop's keys and the nodes wake the wait.
  platform::LongIdle waiting;
  for (;;) {
    if (ThisNode() != 0 && platform::NowMs() >= node_gives_up) return false;
    // While this reports true the rest of the pass is skipped, and the 60 seconds to blanking
    // start over each time.
    if (nodes.WatchStep()) {
      StartTimer(w.idle, kIdleBlankSeconds, 0);
      continue;
    }
    if (nodes.TakeRedraw() || (w.blanked && nodes.Changes() != changes)) {
      // Blanking has closed the box already, so it is closed here only when it is still showing.
      if (!w.blanked) CloseWindow(w.box);
      w.blanked = false;
      ShowBox(w);
      nodes.DrawList(w.backdrop, true);
      StartTimer(w.idle, kIdleBlankSeconds, 0);
    }
    changes = nodes.Changes();
    if (!w.blanked) nodes.DrawList(w.backdrop, false);
    if (!w.blanked && TimerExpired(w.idle)) {
      CloseWindow(w.box);
      UseWindow(w.backdrop);
      ClrScr();
      w.blanked = true;
      blank_row = 1;
      GotoXY(1, blank_row);
      WriteString(kBlankLine);
      StartTimer(w.move, kBlankMoveSeconds, 0);
    } else if (w.blanked && TimerExpired(w.move)) {
      // Moves down one row and wraps: on 25 rows, 24 gives 25, and 25 % 25 + 1 gives 1.
      blank_row = blank_row % platform::kScreenRows + 1;
      ClrScr();
      GotoXY(1, blank_row);
      WriteString(kBlankLine);
      StartTimer(w.move, kBlankMoveSeconds, 0);
    }
    // The key is read before the line is checked, but a call found in the same pass wins and the
    // key is dropped.
    const uint16_t k = UpperKey(GetKey());
    bool call = false;
    // The carrier alone announces a call only if it was down at the start and the speed need not
    // be learnt. On a direct line it is up all the time, so there and with speed scanning the
    // modem's connect message decides.
    if (!Config.SpeedScanning && !HostCall.Online) {
      call = Carrier();
      // What the modem said while connecting must not be read as the caller's first input.
      if (call) HostDiscardInput();
    } else {
      uint8_t c;
      while (ReceiveByte(c, 0)) AddResponse(c);
      uint16_t speed = 0;
      if (DetectConnectSpeed(speed)) {
        call = true;
        HostCall.Speed = speed;
        // With a fixed rate the port stays as it is, whatever speed the modem reports; otherwise
        // it follows, so a connect at 2400 sets the line to 2400.
        if (!Config.HostFixDteRate) SetLine(speed, 8, 1, 0);
        HostDiscardInput();
      }
    }
    if (call) {
      platform::Delay(kCallWaitMs);
      return true;
    }
    if (k == 0 || ThisNode() != 0) continue;  // a node's keys are its call's
    // A key on the blank screen brings the box back and still does its work: E leaves host mode at
    // once.
    if (w.blanked) {
      w.blanked = false;
      ShowBox(w);
      nodes.DrawList(w.backdrop, true);
    }
    StartTimer(w.idle, kIdleBlankSeconds, 0);
    // The node list has first choice of the key; the letters below see only what it does not take.
    if (nodes.ChooseKey(k)) continue;
    switch (k) {
      case 'C':
        HostCall.chat = !HostCall.chat;
        SetNodesChat(HostCall.chat);
        ShowStatus(1);
        break;
      case 'E':
        platform::Delay(kCallWaitMs);
        return false;
      case 'L':
        platform::Delay(kCallWaitMs);
        HostIo.local = true;
        // Replaces the auto-answer setup with the ordinary one for the local session, and the
        // pause gives the modem time to take it.
        ModemString(FieldText(Config.ModemInit));
        platform::Delay(kInitPauseMs);
        return true;
      // A null-modem caller counts as remote: local stays false, so the password limits, the
      // log-on deadline and the carrier watch apply.
      case 'N':
        platform::Delay(kCallWaitMs);
        return true;
      default:
        break;
    }
  }
}

// ---- log-on ----

bool LogOn() {
  // Three separate limits. refusals counts unknown names and starts again when the caller says
  // they are not new, since that suggests a mistyped name; new_refusals counts those answers and
  // ends the log-on at the fourth; malformed is never reset.
  int refusals = 0, new_refusals = 0, malformed = 0;
  for (;;) {
    HostSend("Enter your FIRST and LAST names.^M^J> ");
    std::string line = HostReadLine(kUserNameMax);
    HostSend("^M^J");
    line = Trimmed(line);
    // The mask needs a character on both sides of a space: "J S" passes, "JOHN" does not.
    if (line.empty() || !Match("*? ?*", line)) {
      if (++malformed >= kMalformedNamesMax) return false;
      continue;
    }
    SplitName(line, HostCall.FirstName, HostCall.LastName);
    HostCall.TypedName = HostCall.FirstName + " " + HostCall.LastName;
    HostSend("^M^JSearching the user file...^M^J");
    UserRecord rec;
    int number = 0;
    // A known name settles the log-on either way; after a failed password there is no second name
    // in the same call.
    if (FindUser(HostCall.TypedName, rec, number)) return KnownUser(rec);
    HostCall.User = UserRecord{};
    HostCall.HaveUser = false;
    ++refusals;
    if (ReservedName(HostCall.TypedName) && !HostIo.local) {
      HostSend("^M^JThat name is reserved - please give your own name.^M^J");
      if (refusals >= 3) return false;
      continue;
    }
    HostSend("^M^JYour name is ");
    // Sent raw because HostSend acts on codes such as ^M and ^X1, which a typed name could
    // contain.
    HostSendRaw(HostCall.TypedName);
    if (!HostAskYesNo(" - Is that correct? Y/N: ")) {
      HostSend("^M^J");
      if (refusals >= 3) return false;
      continue;
    }
    if (!HostAskYesNo("Are you a new user? Y/N: ")) {
      HostSend("^M^J");
      refusals = 0;
      if (++new_refusals >= 4) return false;
      continue;
    }
    return NewUser();
  }
}

// Returns only when the caller decides to stay. Otherwise the throw leaves whatever menus are open
// and lands in HostMode's loop, which runs EndOfCall.
void LogOff() {
  if (!HostAskYesNo("Log-off? Y/N: ")) return;
  if (HostAskYesNo("Leave a message for the Sysop? Y/N: ")) {
    PostMessage(true);
  }
  SaveLastCall();
  HostShowNotice("LOGOFF.HST", 20);
  HostSend("^M^J^X1Thank you for calling ");
  HostSendRaw(HostCall.FirstName);
  HostSend(" - Goodbye.^C0");
  throw CallEnded{true, true};
}

namespace {

// The end of every call: what the call set up is undone and the log written.
void EndOfCall(const CallEnded& e) {
  HostEndOutput(e.goodbye);  // the call's last words go before the hang-up
  CloseAllSlots();
  PurgeMailbagUnshared();  // this call's bag goes with it, before the hang-up
  SetCursorVisible(false);
  // A caller who logged off is still connected, so the log is written and two seconds pass before
  // the hang-up. In other cases the line is dropped first and the log follows. Either way the line
  // is written before the clock stops, as it needs Elapsed.
  if (e.logged_off) {
    if (!HostCall.LogLine.empty() && HostCall.visible)
      WriteHostLogLine(HostCall.LogLine + HostCall.Elapsed + " - GOODBYE");
    HostCall.LogLine.clear();
    StopClock();
    platform::Delay(2000);
  }
  // Switched off first because the hang-up below drops the carrier itself.
  SetCarrierWatch(false);
  if (!HostIo.local && !HostCall.Online) HangUp(kNoAnswer);
  if (!e.logged_off) {
    platform::Delay(1000);
    if (!HostCall.LogLine.empty() && HostCall.visible)
      WriteHostLogLine(HostCall.LogLine + HostCall.Elapsed + (e.goodbye ? " - GOODBYE" : " - NO CARRIER"));
    StopClock();
  }
  // CallCycle sets a deadline before LoggingOn becomes true, so a zero here means it has run out
  // since. A log-on that failed for another reason still has its deadline and is not counted
  // again.
  if (HostCall.LoggingOn && !HostIo.local && HostIo.CallDeadlineMs == 0) {
    WriteRefusalLog("Log-on time up");
    CountFailedLogOn(HostCall.Peer);  // a program that connects and waits is no caller
  }
  HostCall.LoggingOn = false;
  HostCall.LogLine.clear();
  // Gives back what the call claimed: the name from TakeOnLine and the place from AdmitCaller.
  // Both must happen at every end, or they would stay taken for the next call.
  LeaveOnLine();
  LeaveCaller();
  HostIo.CallDeadlineMs = 0;
  HostIo.LineLost = false;
  HostIo.KeysBeforeLoss = 0;
}

// One call from the restart point to its end (throws CallEnded at its end);
// false when the sysop leaves host mode.
bool CallCycle() {
  // Runs between calls, so not before the first one. A node leaves after one call and has it run
  // by HostMode instead.
  if (!HostCall.FirstCycle) RunHostBatch("RECYCLE.BAT");
  HostCall.FirstCycle = false;
  PurgeMailbagUnshared();
  if (AreaCount() > 0) {
    SelectFirstArea();
  } else if (!dos::ChangeDir(FieldText(Config.HostDownloadPath))) {
    HostSystemError("Host Download Path not accessible!");
  }
  RefreshMessageCount();
  // These are cleared before the wait because EndOfCall leaves sysop, visible and the user record
  // alone; without this, sysop rights would pass to the next caller.
  HostCall.sysop = false;
  HostCall.visible = true;
  HostCall.newUser = false;
  HostCall.LogLine.clear();
  HostCall.FilesLogoShown = HostCall.MessagesLogoShown = false;
  HostCall.HaveUser = false;
  HostCall.User = UserRecord{};
  HostCall.Peer.clear();
  HostIo.hotKeys = HostIo.ansi = false;
  if (!WaitForCall()) return false;

  // The address comes from the line, never from anything the caller types.
  HostCall.Peer = !HostIo.local && HostIo.Line ? HostIo.Line->PeerAddress() : std::string();
  UseWindow(HostCall.HostWindow);
  HostCallStarts();
  if (!HostIo.local) SetCarrierWatch(true);
  if (!HostIo.local) {
    // Decided before the logo and the name prompt, so a refused caller gets one line of text.
    // EndCall throws, and as LoggingOn is still false the refusal does not count as a failed
    // log-on.
    const Admission admitted = AdmitCaller(HostCall.Peer);
    if (admitted != Admission::kAdmitted) {
      const bool refused = admitted == Admission::kRefused;
      WriteRefusalLog(refused ? "Refused after failed log-ons" : "Refused: too many calls at once");
      HostSend(refused ? "^M^JToo many failed log-ons from your address - please call again later.^M^J"
                       : "^M^JToo many calls from your address at once - please call again later.^M^J");
      EndCall(true);
    }
  }
  ClrScr();
  SoundAlarm(3);
  ShowStatus(2);
  const platform::DateTime now = platform::Fe().Now();
  HostCall.LogOnTime = TwoDigits(now.hour) + ":" + TwoDigits(now.minute);
  HostCall.LogOnHour = now.hour;
  const uint64_t call_start = platform::NowMs();
  if (!HostIo.local) {
    // The log-on has a limit of its own: a program that connects and waits
    // would keep a node.
    HostIo.CallDeadlineMs = call_start + std::min(HostLimits.LogOnMs, kCallLimitMs);
    platform::Delay(1000);
  }
  HostCall.LoggingOn = true;
  NodeDoing("logging on");
  // A missing logo is replaced by a plain heading, but any other error means the main directory
  // cannot be reached, and the call ends.
  if (dos::Exists(HostFiles.Logo)) {
    HostShowFile(HostFiles.Logo, 20, true, "");
  } else if (dos::LastResult() != dos::kOk && dos::LastResult() != dos::kFileNotFound) {
    HostSystemError("Host Main Path inaccessible!");
    EndCall(true);
  } else {
    HostSend("--------------------------------^M^J");
    HostSend(std::string("ORVANTEX VERSION ") + ORVANTEX_VERSION + " - HOST MODE^M^J");
    HostSend("--------------------------------^M^J^J");
  }
  // Keys typed during the logo would otherwise be taken as the start of the name.
  if (!HostIo.local) HostDiscardInput();
  if (!LogOn()) {
    HostSend("^M^JAccess denied!^M^J");
    platform::Delay(3000);
    EndCall(true);
  }
  // Must be cleared once the log-on is through, or a call that later reaches its time limit would
  // be counted as a failed log-on.
  HostCall.LoggingOn = false;
  NodeDoing("main menu");
  // Counted from the start of the call, so the time spent logging on is part of the limit.
  if (!HostIo.local) HostIo.CallDeadlineMs = call_start + kCallLimitMs;
  HostIo.hotKeys = HostCall.User.hotKeys != 0;
  HostIo.ansi = HostCall.User.ansi != 0;
  HostCall.Elapsed = "00:00:00";
  StartClock();
  ShowStatus(2);
  if (HostCall.visible) {
    if (Config.LogHostCalls) OpenHostLog();
    WriteHostLogLine(HostLogLine1(now.hour, now.minute, FieldText(HostCall.User.name),
                                  HostIo.local ? LineSpeed : HostCall.Speed, HostCall.Peer));
    // A filled LogLine is also the sign for EndOfCall that a closing line is due; an invisible
    // call leaves it empty.
    HostCall.LogLine = HostLogLine2Prefix();
  }
  HostSend("^X1Welcome ");
  HostSendRaw(HostCall.FirstName);
  HostSend(".");
  if (!HostCall.newUser && HostCall.User.lastCallDate != 0)
    HostSend(" You last called on " + LastCallText(HostCall.User.lastCallDate));
  // Kept before SaveLastCall renews the date and time in the user record. Zero stands for no
  // earlier call.
  HostCall.PreviousCallDate = HostCall.newUser ? 0 : HostCall.User.lastCallDate;
  HostCall.PreviousCallTime = HostCall.newUser ? 0 : HostCall.User.lastCallTime;
  CountCall();
  SaveLastCall();
  HostSend("^M^J^C0");
  platform::Delay(2000);
  if (HostCall.newUser) HostShowNotice("NEWUSER.HST", 20);
  HostShowNotice("NOTICE.HST", 20);
  HostShowDisplayFile(HostFiles.Welcome);
  CheckPersonalMail();
  HostMainMenu();
  EndCall(true);
}

// Undoes HostMode's setup, starting with the nodes. The window pointers are set to null so that a
// later ShowStatus does nothing, and PopWindow pairs with the PushWindow made before the windows
// were opened.
void LeaveHostMode() {
  StopNodes();
  if (HostCall.StatusWindow) DisposeWindow(HostCall.StatusWindow);
  if (HostCall.HostWindow) DisposeWindow(HostCall.HostWindow);
  HostCall.StatusWindow = HostCall.HostWindow = nullptr;
  PopWindow();
  ModemString(kEscapeOn);
  ModemString(FieldText(Config.ModemInit));
  ReturnToStart();
  SetTxBufferSize(kNormalTxQueue);
  SetCtsGate(false);
  CloseHostLog();
}

}  // namespace

// HostHooks is left alone, so a hook set before host mode starts stays in force. The limits return
// to their defaults here, which is why LoadHostLimits runs afterwards.
void InitHostCall() {
  HostCall = HostCallRec{};
  HostFiles = HostFilesRec{};
  HostLimits = HostLimitsRec{};
}

void HostMode() {
  InitHostCall();
  InitHostIo();
  InitHostDisplay();
  // Taken before the first directory change below, since every failed check returns here.
  HostFiles.StartDir = FileNames.HomeDir.empty() ? dos::CurrentDir() : FileNames.HomeDir;
  LoadHostLimits();
  // 1. The port.
  SelectPort(Config.ComPort);
  OpenPort();
  if (!SerialOpen()) return;
  HostIo.Line = MakeSerialCallerLine();
  // Has to be read before any modem string is sent, because ModemString depends on it.
  HostCall.Online = Carrier();
  struct LineReset {
    // Releases the caller line on every way out, the failed checks included.
    ~LineReset() { HostIo.Line.reset(); }
  } line_reset;
  // 2-5. The paths.
  HostFiles.MainPath = FieldText(Config.HostMainPath);
  // A path is tested by changing into it, so each check also moves the current directory.
  if (!StartCheck(dos::ChangeDir(HostFiles.MainPath), "Host Main Path not accessible!")) return;
  if (!StartCheck(LoadFileAreas(), "Error in FILES.HST!")) return;
  if (!StartCheck(dos::ChangeDir(FieldText(Config.HostMessagePath)), "Host Message Path not accessible!"))
    return;
  if (AreaCount() == 0) {
    if (!StartCheck(dos::ChangeDir(FieldText(Config.HostDownloadPath)), "Host Download Path not accessible!"))
      return;
  } else {
    for (int i = 1; i <= AreaCount(); ++i)
      if (!StartCheck(dos::ChangeDir(FileAreas.Areas[i - 1].path), "Host file Area not accessible!")) return;
    // The loop leaves the last area as the current directory; this makes area 1 current again.
    SelectFirstArea();
  }
  // 6. The names.
  NameHostFiles();
  // 7-8. The lists and tables.
  if (!StartCheck(LoadBulletins(), "Error in NEWS.HST!")) return;
  if (!StartCheck(LoadDoors(), "Error in DOORS.HST!")) return;
  if (!StartCheck(LoadViewers(), "Error in VIEWS.HST!")) return;
  // 9. The screen.
  SetTxBufferSize(kHostTxQueue);
  PushWindow();
  // Rows 1 to 24 belong to the caller's screen; row 25 is kept for the status window.
  HostCall.HostWindow = DefineWindow(1, 1, 80, 24, 7, 0, 7, 0, "", "", true, false);
  HostCall.StatusWindow = DefineWindow(1, 25, 80, 25, 0, 7, 0, 7, "", "", false, false);
  OpenWindow(HostCall.HostWindow);
  OpenWindow(HostCall.StatusWindow);
  UseWindow(HostCall.HostWindow);
  LoadColours();
  LoadListTemplate();
  HostCall.chat = Config.DefaultChatOn != 0;
  auto saved_clock = ClockCallback;
  // Keeps the elapsed time as text for the closing log line; the previous callback is put back
  // after the loop.
  ClockCallback = [](uint16_t h, uint16_t m, uint16_t s) {
    HostCall.Elapsed = TwoDigits(h) + ":" + TwoDigits(m) + ":" + TwoDigits(s);
  };
  struct BoxHook {
    // Copies the hook when the object is made, so it must stand before the assignment below. The
    // destructor restores it on any exit, exceptions included.
    std::function<bool(const std::string&)> saved = ErrorBoxHook;
    ~BoxHook() { ErrorBoxHook = saved; }
  } box_hook;
  ErrorBoxHook = HostErrorBox;
  // Callers on the network each get a node of their own.
  if (ThisNode() == 0 && NetworkLine()) StartNodes(HostLimits.Nodes, HostCall.chat);
  // 10. The restart point: every call, ended however, comes back here.
  for (;;) {
    // A call can end by a throw from anywhere, so open slots, colours and the active window are
    // put in a known state here instead of relying on how the last call left them.
    CloseAllSlots();
    ResetCallerColour();
    UseWindow(HostCall.HostWindow);
    SetColours(7, 0);
    ClrScr();
    HostCall.TypedName.clear();
    HostCall.HaveUser = false;
    ShowStatus(1);
    ModemString(FieldText(Config.ModemInit));
    // A node's modem is the built-in one, ready at once; its caller waits.
    if (ThisNode() == 0) platform::Delay(kInitPauseMs);
    try {
      // False means that no further call is wanted and ends the loop without EndOfCall, as no call
      // had started.
      if (!CallCycle()) break;
    } catch (const CallEnded& e) {
      EndOfCall(e);
    }
    if (ThisNode() != 0) {  // a node serves one call; after it is the restart
      RunHostBatch("RECYCLE.BAT");
      break;
    }
  }
  ClockCallback = saved_clock;
  LeaveHostMode();
}
