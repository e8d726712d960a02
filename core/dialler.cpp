#include "core/dialler.h"

#include "core/orvantex.h"
#include "core/session.h"
#include "dialling/directory.h"
#include "dialling/directory_screen.h"
#include "dialling/modem.h"
#include "lines/modem_core.h"
#include "lines/ssh_link.h"
#include "platform/pc.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "util/text.h"

namespace {

constexpr uint16_t kSettlingSeconds = 6;
constexpr int kDropDtrMs = 500;
constexpr int kConnectedPauseMs = 1000;
constexpr size_t kAttemptWidth = 41;
constexpr const char* kAttempting = "Attempting connection...";
constexpr const char* kPausing = "Pause between attempts... ";
constexpr const char* kCancelled = "Dialling cancelled by user!";
constexpr const char* kBaudReset = "Baud rate reset by user!";

}  // namespace

DialAction DialStep(DialPhase phase, const DialView& v) {
  const uint16_t limit = phase == DialPhase::kCalling ? kCallLimitSeconds : kPauseLimitSeconds;
  if (v.key == '+')
    return v.remaining_s + kTimerStepSeconds < limit ? DialAction::kExtend : DialAction::kWait;
  if (v.key == '-') return v.remaining_s > kTimerStepSeconds ? DialAction::kReduce : DialAction::kWait;
  if (phase == DialPhase::kCalling) {
    if (v.key == ' ') return DialAction::kCycle;
    if (v.key == 'B') return DialAction::kBaudChange;
    if (v.key == key::Esc) return DialAction::kCancel;
    if (v.timer_expired || v.no_connect) return DialAction::kFailed;
    return v.connected ? DialAction::kConnected : DialAction::kWait;
  }
  // A key typed as the pause ends is still the user's answer, not lost.
  if (v.key == key::Esc) return DialAction::kCancel;
  if (v.key == ' ') return DialAction::kSkipPause;
  if (v.key == 'B') return DialAction::kBaudChange;
  return v.timer_expired ? DialAction::kNextEntry : DialAction::kWait;
}

// The order of the configured list decides, not the order of arrival: with "BUSY,NO CARRIER" and
// both in the buffer, the result is BUSY.
std::string NoConnectSeen() {
  const std::string list = FieldText(Config.NoConnect);
  size_t at = 0;
  for (;;) {
    const size_t comma = list.find(',', at);
    const std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    std::string trimmed = item;
    TrimLeft(trimmed);
    TrimRight(trimmed);
    // An empty item ends the search, so in "BUSY,,ERROR" the last item is not tested. An empty
    // list ends here too.
    if (trimmed.empty()) return std::string();
    if (ResponseContains(trimmed)) return trimmed;
    if (comma == std::string::npos) return std::string();
    at = comma + 1;
  }
}

// Example: CR LF "OK" CR LF becomes "|OK|".
std::string MonitorText(const std::string& replies) {
  std::string s = replies;
  const size_t a = s.find_first_not_of(' ');
  // Covers an empty buffer as well as one of blanks only; substr below would throw if given npos
  // as its start.
  if (a == std::string::npos) return std::string();
  s = s.substr(a, s.find_last_not_of(' ') - a + 1);
  std::string out;
  for (char c : s) {
    // LF is skipped before the test for a repeated bar, so CR LF CR LF still comes out as a single
    // "|".
    if (c == '\n') continue;
    if (c == '\r') c = '|';
    if (c == '|' && !out.empty() && out.back() == '|') continue;
    out += c;
  }
  return out;
}

std::string FailedAttemptText(bool timed_out, const std::string& item) {
  if (timed_out) return "Time out - no connection!";
  if (ResponseContains(lines::modem::kNotListedText)) return "No phone book entry for this number!";
  if (ResponseContains(lines::modem::kNoBookText)) return "No PHONE.BOOK to look this number up in!";
  return "Modem - " + item;
}

void LoadDirectoryEntry(const DirectoryEntry& e, uint16_t speed_override) {
  CurrentEntry = e;
  LoadTerminalOptions(CurrentEntry);
  lines::modem::SetRemoteTerminalType(CurrentEntry.Terminal == 1 ? "ansi-bbs" : "dumb");
  if (speed_override != 0) CurrentEntry.BaudRate = speed_override;
  SetLine(CurrentEntry.BaudRate, CurrentEntry.DataBits, CurrentEntry.StopBits, CurrentEntry.Parity);
  SetHandshake(CurrentEntry.Handshake);
}

namespace {

class Dialler {
 public:
  int Run();

 private:
  void DrawWindow();
  void Label(int row, const char* label, const std::string& value);
  void ShowMonitor();
  void ShowAttempt(uint16_t remaining);
  void DropLine();
  // A modem still dialling answers the cancel with a No Connect reply, not
  // OK, so that reply ends the wait too; then DTR is dropped.
  void CancelCall(int tries_settled, int tries_unsettled) {
    // Until the settling timer, started right after the dial string, runs out, the larger number
    // of tries applies: Esc 2 s after dialling uses 4, Esc after 10 s uses 1.
    SendCommand(FieldText(Config.DialCancel), TimerExpired(settling_) ? tries_settled : tries_unsettled,
                [] { return !NoConnectSeen().empty(); });
  }
  void PickSpeed();
  void Close();
  bool Connected(uint16_t& speed);

  // What follows an action: another look, a new attempt, or the end.
  enum class Next { kLookAgain, kAttempt, kGiveUp, kConnected };
  void StartAttempt(const DirectoryEntry& entry);
  DialView Look(DialPhase phase);
  Next Act(DialAction action, DialPhase& phase, const DialView& view);

  Window dialling_ = nullptr, monitor_ = nullptr;
  int current_ = 0, previous_ = 0;
  uint16_t override_ = 0;
  std::string this_attempt_ = kAttempting, last_attempt_ = "None";
  Timer settling_, dial_timer_;
  std::string no_connect_item_;  // the No Connect reply the last look saw
  // The modem's reply line being read, and the reason line of this attempt
  // (a secure line's words on why it failed).
  std::string reply_line_, reason_;
  void TakeReply(uint8_t c);
  void AnswerLinePrompt(DialView& v);
  uint16_t connect_speed_ = 0;
};

// Writes the label in colour 15, then the value in the colour found on entry. ClrEol removes what
// a longer earlier value left on the row.
void Dialler::Label(int row, const char* label, const std::string& value) {
  const uint16_t fore = ScreenState.Foreground;
  GotoXY(ScreenState.WinLeft, ScreenState.WinTop + row);
  SetForeground(15);
  WriteString(label);
  WriteChar(0xB3);
  WriteChar(' ');
  SetForeground(fore);
  WriteString(value);
  ClrEol();
}

void Dialler::DrawWindow() {
  UseWindow(dialling_);
  const DirectoryEntry& e = CurrentEntry;
  Label(0, "     Dialling ", FieldText(e.Name));
  Label(1, "       Number ", FieldText(e.Number));
  Label(2, "         Port ", LineSettingsText(e));
  Label(3, "        Queue ", QueueText());
  Label(4, "              ", "");
  ShowAttempt(TimeRemaining(dial_timer_));
  Label(6, " Last attempt ", last_attempt_.substr(0, kAttemptWidth));
  const uint16_t fore = ScreenState.Foreground;
  GotoXY(ScreenState.WinLeft, ScreenState.WinBottom);
  const std::pair<const char*, bool> parts[] = {
      {"      Press ", false},      {"[SPACE]", true}, {" - Cycle,  ", false}, {"[B]", true},
      {" - Baud change,  ", false}, {"[ESC]", true},   {" - Exit", false}};
  for (const auto& [text, white] : parts) {
    SetForeground(white ? 15 : fore);
    WriteString(text);
  }
  SetForeground(fore);
  ClrEol();
}

// Label clears its row to the end, so the countdown has to be written after it. Padding to three
// places keeps the digits in line when 100 drops to 99.
void Dialler::ShowAttempt(uint16_t remaining) {
  UseWindow(dialling_);
  std::string text = this_attempt_.substr(0, kAttemptWidth);
  Label(5, " This attempt ", text);
  const int right = ScreenState.WinRight;
  std::string count = std::to_string(remaining);
  PadLeft(count, 3);
  GotoXY(right - 10, ScreenState.WinTop + 5);
  WriteString(count);
  GotoXY(right - 6, ScreenState.WinTop + 5);
  TransWrite(ScreenState.Foreground > ScreenState.Background ? "\\+07\x11-[+/-]\\-" : "\\+f0\x11-[+/-]\\-");
}

// Shows the start of the buffer, cut to the window's width so that a long reply cannot run past
// the line, and leaves the Dialling window current.
void Dialler::ShowMonitor() {
  UseWindow(monitor_);
  GotoXY(ScreenState.WinLeft, ScreenState.WinTop);
  const int width = ScreenState.WinRight - ScreenState.WinLeft + 1;
  WriteString(MonitorText(ModemState.ResponseBuffer).substr(0, static_cast<size_t>(width)));
  ClrEol();
  UseWindow(dialling_);
}

void Dialler::DropLine() {
  ClosePort();
  platform::Delay(kDropDtrMs);
  OpenPort();
}

// The speed is kept in override_ because the next attempt loads the entry afresh and would
// overwrite a change made in CurrentEntry. The position is counted from the window's corner and
// depends on the rows DrawWindow lays out.
void Dialler::PickSpeed() {
  const uint16_t speed = BaudRateField(dialling_->Left + 16, dialling_->Top + 3, CurrentEntry.BaudRate);
  override_ = speed;
}

void Dialler::Close() {
  DisposeWindow(monitor_);
  DisposeWindow(dialling_);
  monitor_ = dialling_ = nullptr;
}

bool Dialler::Connected(uint16_t& speed) {
  speed = 0;
  if (Session.DirectConnection) return true;
  if (ConnectReply(speed)) {
    // The rest of the connect line is the modem's; what follows is the
    // remote's first words and stays for the session.
    uint8_t c;
    while (ReceiveByte(c, 0)) {
      AddResponse(c);
      if (c == '\n') break;
    }
    return true;
  }
  return !AnyConnectStringSet() && Carrier();
}

// Dials the current entry: the modem set up for it and the dial string sent.
void Dialler::StartAttempt(const DirectoryEntry& entry) {
  reply_line_.clear();
  reason_.clear();
  if (current_ != previous_) override_ = 0;
  LoadDirectoryEntry(entry, override_);
  Directory.Current = current_;
  this_attempt_ = kAttempting;
  StartTimer(dial_timer_, CurrentEntry.DialTime, 0);
  DrawWindow();
  ClearResponses();
  if (current_ != previous_ || override_ != 0) {
    ResetModem();
    ShowMonitor();
  }
  SendCommand(FieldText(CurrentEntry.BaudRate == 1275 ? Config.ModemInit1275 : Config.ModemInit), 1);
  ShowMonitor();
  std::string dial;
  if (CurrentEntry.Prefix == 1) dial = FieldText(Config.DialPrefix1);
  if (CurrentEntry.Prefix == 2) dial = FieldText(Config.DialPrefix2);
  if (CurrentEntry.Prefix == 3) dial = FieldText(Config.DialPrefix3);
  dial += DialNumberText(CurrentEntry) + FieldText(Config.DialPostfix);
  // A modem answers a dial with its result, never with OK: waiting for OK
  // here would cost 3 s on every call and swallow a fast remote's first
  // words, so the replies are read by the wait for the call.
  ClearResponses();
  if (!dial.empty()) SendModemString(dial);
  ShowMonitor();
  StartTimer(settling_, kSettlingSeconds, 0);
  previous_ = current_;
  StartTimer(dial_timer_, CurrentEntry.DialTime, 0);
}

void Dialler::TakeReply(uint8_t c) {
  AddResponse(c);
  if (c == '\r' || c == '\n') {
    const std::string reason = lines::modem::CallFailureReason(reply_line_);
    if (!reason.empty()) reason_ = reason;
    reply_line_.clear();
  } else if (reply_line_.size() < 80) {
    reply_line_ += char(c);
  }
}

// A secure line asks while it connects: the entry's password is given for it
// (never shown, never kept in the replies), Y or N from the keyboard answers
// an unknown host key, and a user name, which a directory call has no field
// for, is answered empty, so that the call fails with its reason.
void Dialler::AnswerLinePrompt(DialView& v) {
  auto asks = [](const char* prompt) {
    std::string p;
    for (const char* c = prompt; *c != '\0'; c++) p += UpperChar(*c);
    const std::string& r = ModemState.ResponseBuffer;
    return r.size() >= p.size() && r.compare(r.size() - p.size(), p.size(), p) == 0;
  };
  std::string answer;
  if (asks(lines::modem::kHostKeyQuestion)) {
    if (v.key != 'Y' && v.key != 'N' && v.key != key::Enter) return;
    answer = v.key == 'Y' ? "Y" : "N";
    v.key = 0;
  } else if (asks(lines::modem::kPasswordPrompt)) {
    answer = FieldText(CurrentEntry.Password);
  } else if (!asks(lines::modem::kLoginPrompt)) {
    return;
  }
  answer += '\r';
  ClearResponses();
  SendBytes(answer);
  for (char& c : answer) c = '\0';
}

// One look at the key, the timer and (while calling) the modem's replies.
DialView Dialler::Look(DialPhase phase) {
  DialView v;
  v.remaining_s = TimeRemaining(dial_timer_);
  if (phase == DialPhase::kCalling) {
    this_attempt_ = kAttempting;
  } else {
    ClearResponses();
    ShowMonitor();
  }
  ShowAttempt(v.remaining_s);
  v.key = UpperKey(GetKey());
  v.timer_expired = TimerExpired(dial_timer_);
  no_connect_item_.clear();
  if (phase == DialPhase::kCalling) {
    no_connect_item_ = NoConnectSeen();
    v.no_connect = !no_connect_item_.empty();
    uint8_t c;
    // With no connect string the carrier alone means connected: from
    // then on every byte is the remote's and stays for the session.
    const bool carrier_connected = !AnyConnectStringSet() && Carrier();
    if (!v.timer_expired && !v.no_connect && !carrier_connected && ReceiveByte(c, 0)) {
      TakeReply(c);
      ShowMonitor();
    }
    if (!v.timer_expired && !v.no_connect) AnswerLinePrompt(v);
    v.connected = !v.timer_expired && !v.no_connect && Connected(connect_speed_);
  }
  return v;
}

// The side effects of one action of DialStep.
Dialler::Next Dialler::Act(DialAction action, DialPhase& phase, const DialView& v) {
  switch (action) {
    case DialAction::kWait:
      return Next::kLookAgain;
    case DialAction::kExtend:
      ExtendTimer(dial_timer_, kTimerStepSeconds,
                  phase == DialPhase::kCalling ? kCallLimitSeconds : kPauseLimitSeconds);
      return Next::kLookAgain;
    case DialAction::kReduce:
      ReduceTimer(dial_timer_, kTimerStepSeconds, 0);
      return Next::kLookAgain;
    case DialAction::kCycle:
      CancelCall(1, 2);
      DropLine();
      last_attempt_ = "Attempt terminated by user!";
      current_ = NextInQueue(false);
      return Next::kAttempt;
    case DialAction::kSkipPause:
      DropLine();
      last_attempt_ = "Redial delay cancelled by user!";
      current_ = NextInQueue(false);
      return Next::kAttempt;
    case DialAction::kBaudChange:
      if (phase == DialPhase::kCalling) CancelCall(1, 2);
      DropLine();
      last_attempt_ = kBaudReset;
      PickSpeed();
      return Next::kAttempt;
    case DialAction::kCancel:
      last_attempt_ = kCancelled;
      DrawWindow();  // the modem's cancel and reset take a moment
      ClearQueue();
      if (phase == DialPhase::kCalling) CancelCall(1, 4);
      ResetModem();
      return Next::kGiveUp;
    case DialAction::kFailed:
      last_attempt_ = (reason_.empty() ? FailedAttemptText(v.timer_expired, no_connect_item_) : reason_)
                          .substr(0, kAttemptWidth);
      DrawWindow();
      // After a No Connect reply the modem has ended the call itself.
      if (v.timer_expired) CancelCall(1, 1);
      DropLine();
      StartTimer(dial_timer_, Config.RedialDelay, 0);
      this_attempt_ = kPausing;
      phase = DialPhase::kPausing;
      return Next::kLookAgain;
    case DialAction::kNextEntry:
      current_ = NextInQueue(false);
      return Next::kAttempt;
    case DialAction::kConnected:
      ShowMonitor();
      if (!Config.Alarm) platform::Delay(kConnectedPauseMs);
      if (ApplyConnectSpeed(Config.FixDteRate != 0, connect_speed_, CurrentEntry.BaudRate))
        SetLine(connect_speed_, CurrentEntry.DataBits, CurrentEntry.StopBits, CurrentEntry.Parity);
      SoundAlarm(3);
      return Next::kConnected;
  }
  return Next::kLookAgain;
}

int Dialler::Run() {
  current_ = QueueCurrent();
  if (current_ == 0) return 0;
  const bool cursor = CursorVisible();
  SetCursorVisible(false);
  PushWindow();
  dialling_ = DefineColouredWindow(6, 6, 74, 15, Bracketed("Dialling"), false, true);
  monitor_ = DefineColouredWindow(6, 20, 74, 20, Bracketed("Monitor"), false, true);
  OpenWindow(dialling_);
  OpenWindow(monitor_);
  ModemState.NullModem = Session.DirectConnection;
  int connected = 0;
  while (current_ != 0) {
    const DirectoryEntry* entry = DirectorySlot(current_);
    if (!entry) {
      // A queued slot emptied since: it leaves the queue.
      current_ = NextInQueue(true);
      continue;
    }
    StartAttempt(*entry);
    // Waiting for the call, then (after a failure) the pause.
    DialPhase phase = DialPhase::kCalling;
    connect_speed_ = 0;
    Next next = Next::kLookAgain;
    while (next == Next::kLookAgain) {
      const DialView v = Look(phase);
      next = Act(DialStep(phase, v), phase, v);
    }
    if (next == Next::kGiveUp) break;
    if (next == Next::kConnected) {
      connected = current_;
      NextInQueue(true);
      break;
    }
  }
  Close();
  PopWindow();
  SetCursorVisible(cursor);
  return connected;
}

}  // namespace

int DialQueueRun() {
  Dialler d;
  return d.Run();
}

void DialledSession() {
  RunSession(true);
  // A direct cable's "no modem" lasts for its call only: Terminal Mode and
  // the next entry talk to whatever modem is there.
  ModemState.NullModem = false;
  // The call's counters reach the file at once, not only at the end of the run.
  if (Directory.DirectoryChanged && SaveDirectory(false) && SaveLdCalls()) Directory.DirectoryChanged = false;
}

bool SaveLdCallsIfChanged() {
  // Called after the directory's save: both written, nothing is left to save at exit.
  if (!SaveLdCalls()) return false;
  Directory.DirectoryChanged = false;
  return true;
}
