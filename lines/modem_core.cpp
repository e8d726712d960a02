/*
 * Plays a Hayes-style modem between the terminal and a network line, as a state machine with no
 * clock or socket of its own. Terminal bytes enter through FromDte, where mode_ decides whether
 * they are parsed as AT commands, sent down the line or taken as a wish to abandon a call being
 * set up. Dialling and answering only start a call; the line side reports the outcome through
 * Connected or CallFailed, which look for kDialling. Times come in as now_ms, so the owner must
 * call Tick when MsUntilTimer runs out, or rings, call timeouts and the escape to command mode
 * stall.
 */
#include "lines/modem_core.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace lines::modem {

namespace {

// S registers with a meaning here; the others are only stored.
constexpr int kRegAutoAnswer = 0;
constexpr int kRegRingCount = 1;
constexpr int kRegEscape = 2;
constexpr int kRegCr = 3;
constexpr int kRegLf = 4;
constexpr int kRegBackspace = 5;
constexpr int kRegCarrierWait = 7;
constexpr int kRegGuard = 12;

struct RegisterDefault {
  int reg;
  uint8_t value;
};
// FactoryDefaults zeroes the registers before applying this table, so one not listed starts at 0.
// S0 is among those, which keeps auto-answer off until a program sets it.
constexpr RegisterDefault kRegisterDefaults[] = {
    {kRegEscape, '+'},     {kRegCr, 13}, {kRegLf, 10}, {kRegBackspace, 8}, {6, 2},
    {kRegCarrierWait, 50}, {8, 2},       {9, 6},       {10, 14},           {11, 95},
    {kRegGuard, 50},
};

// The numeric CONNECT code for a line speed with X1 and up (the classic
// Hayes set; speeds without a code of their own give plain CONNECT's code).
int ConnectCode(uint32_t speed) {
  switch (speed) {
    case 1200:
      return 5;
    case 2400:
      return 10;
    case 4800:
      return 11;
    case 9600:
      return 12;
    case 19200:
      return 14;
    case 38400:
      return 28;
    default:
      return 1;
  }
}

}  // namespace

const char* ResultText(Result r) {
  switch (r) {
    case Result::kOk:
      return "OK";
    case Result::kConnect:
      return "CONNECT";
    case Result::kRing:
      return "RING";
    case Result::kNoCarrier:
      return "NO CARRIER";
    case Result::kError:
      return "ERROR";
    case Result::kNoDialtone:
      return "NO DIALTONE";
    case Result::kBusy:
      return "BUSY";
    case Result::kNoAnswer:
      return "NO ANSWER";
  }
  return "ERROR";
}

// One AT command: its letter (after '&' for the extended set), the largest
// argument it takes, and what it does. A handler returns false for ERROR;
// `done` ends the line without OK (dial, answer, on line).
struct CommandTable {
  using Handler = bool (*)(ModemCore&, int value, uint64_t now_ms, bool& done);
  // max is inclusive, and a command typed without a number counts as 0. Execute checks the upper
  // limit before calling apply, so handlers store the value untested.
  struct Row {
    bool ampersand;
    char letter;
    int max;
    Handler apply;
  };

  static bool Accept(ModemCore&, int, uint64_t, bool&) { return true; }
  // The comma sets the flag and then returns true. Returning the assignment itself would make E0
  // report ERROR.
  static bool Echo(ModemCore& m, int v, uint64_t, bool&) { return m.echo_ = v != 0, true; }
  static bool Quiet(ModemCore& m, int v, uint64_t, bool&) { return m.quiet_ = v != 0, true; }
  static bool Verbose(ModemCore& m, int v, uint64_t, bool&) { return m.verbose_ = v != 0, true; }
  static bool Level(ModemCore& m, int v, uint64_t, bool&) { return m.result_level_ = v, true; }
  static bool DcdMode(ModemCore& m, int v, uint64_t, bool&) { return m.dcd_follows_ = v != 0, true; }
  static bool DtrMode(ModemCore& m, int v, uint64_t, bool&) { return m.dtr_mode_ = v, true; }
  static bool Factory(ModemCore& m, int, uint64_t, bool&) { return m.FactoryDefaults(), true; }
  // The call must end first, because Init leaves mode_ alone. Init also empties line_buf_, the
  // very string Execute is reading for a typed line, so nothing after the Z runs: ATZE0 answers OK
  // with echo still on.
  static bool Reset(ModemCore& m, int, uint64_t, bool&) {
    if (m.mode_ != Mode::kCommand) m.EndCall();
    m.Init();
    return true;
  }
  static bool Hook(ModemCore& m, int v, uint64_t, bool&) {
    // H1 (off hook) has nothing to do on a network line.
    if (v == 0 && m.mode_ != Mode::kCommand) m.EndCall();
    return true;
  }
  // done is set on both paths because CONNECT or NO CARRIER is the answer and no OK may follow.
  // Resetting last_data_ms_ demands a fresh silence before the next escape sequence counts.
  static bool OnLine(ModemCore& m, int, uint64_t now_ms, bool& done) {
    done = true;
    if (m.mode_ != Mode::kOnlineCommand) {
      m.SendResult(Result::kNoCarrier);
      return true;
    }
    m.mode_ = Mode::kOnline;
    m.last_data_ms_ = now_ms;
    m.plus_count_ = 0;
    m.SendConnect();
    return true;
  }
  static bool Info(ModemCore& m, int v, uint64_t, bool&) {
    m.SendText(v == 0 ? "orvantex virtual modem" : "000");
    return true;
  }

  // A letter without a row gives ERROR. Accept rows do nothing, but let a set-up string that holds
  // them end in OK. Plain D, A and S are parsed by Execute itself.
  static constexpr Row kRows[] = {
      {false, 'B', 1, Accept}, {false, 'E', 1, Echo},   {false, 'H', 1, Hook},    {false, 'I', 9, Info},
      {false, 'L', 3, Accept}, {false, 'M', 3, Accept}, {false, 'O', 1, OnLine},  {false, 'P', 0, Accept},
      {false, 'Q', 1, Quiet},  {false, 'T', 0, Accept}, {false, 'V', 1, Verbose}, {false, 'X', 4, Level},
      {false, 'Z', 1, Reset},  {true, 'C', 1, DcdMode}, {true, 'D', 3, DtrMode},  {true, 'F', 0, Factory},
      {true, 'K', 6, Accept},  {true, 'Q', 6, Accept},  {true, 'S', 1, Accept},   {true, 'W', 1, Accept},
      {true, 'Y', 1, Accept},
  };
};

ModemCore::ModemCore(ModemLine& line) : line_(line) { Init(); }

void ModemCore::FactoryDefaults() {
  regs_.fill(0);
  for (const RegisterDefault& d : kRegisterDefaults) regs_[d.reg] = d.value;
  echo_ = true;
  quiet_ = false;
  verbose_ = true;
  result_level_ = 4;
  dcd_follows_ = true;
  dtr_mode_ = 2;
}

// Keeps mode_, the ringing state and last_line_, so it neither ends a call nor makes A/ forget its
// command.
void ModemCore::Init() {
  FactoryDefaults();
  parse_ = ParseState::kWaitA;
  line_buf_.clear();
  line_overflow_ = false;
  plus_count_ = 0;
}

bool ModemCore::Dcd() const {
  if (!dcd_follows_) return true;
  return mode_ == Mode::kOnline || mode_ == Mode::kOnlineCommand;
}

void ModemCore::SendText(const std::string& text) {
  std::string s;
  s += char(regs_[kRegCr]);
  s += char(regs_[kRegLf]);
  s += text;
  s += char(regs_[kRegCr]);
  s += char(regs_[kRegLf]);
  line_.ToDte(s.data(), s.size());
}

void ModemCore::SendResult(Result r) {
  if (quiet_) return;
  // Codes beyond the chosen X level fall back to NO CARRIER, as on a Hayes:
  // X2 adds NO DIALTONE, X3 BUSY and NO ANSWER, X4 all of them.
  if (r == Result::kNoDialtone && result_level_ != 2 && result_level_ != 4) r = Result::kNoCarrier;
  // The fallback comes before the choice of words or numbers, so both forms agree: at X1 a busy
  // line gives NO CARRIER or its code.
  if ((r == Result::kBusy || r == Result::kNoAnswer) && result_level_ < 3) r = Result::kNoCarrier;
  if (verbose_) {
    SendText(ResultText(r));
  } else {
    std::string s = std::to_string(int(r)) + char(regs_[kRegCr]);
    line_.ToDte(s.data(), s.size());
  }
}

// "CONNECT" alone at 300 bit/s and with X0, else "CONNECT <port speed>", so
// the program's connect strings (a bare CONNECT line for 300, "CONNECT 1200",
// "CONNECT 1275" ...) see the speed its port is set to.
void ModemCore::SendConnect() {
  if (quiet_) return;
  bool bare = result_level_ == 0 || line_speed_ == 300;
  if (verbose_) {
    SendText(bare ? std::string("CONNECT") : "CONNECT " + std::to_string(line_speed_));
  } else {
    // Speed 1200 gives 5, while 300, X0 or a speed without an entry, such as 1275, gives 1.
    std::string s = std::to_string(bare ? 1 : ConnectCode(line_speed_)) + char(regs_[kRegCr]);
    line_.ToDte(s.data(), s.size());
  }
}

void ModemCore::Echo(uint8_t c) {
  if (echo_) line_.ToDte(reinterpret_cast<const char*>(&c), 1);
}

void ModemCore::FromDte(const uint8_t* data, size_t n, uint64_t now_ms) {
  for (size_t i = 0; i < n; i++) {
    // The mode is looked up again for each byte, as one byte can change it: with a call held in
    // command mode, data that follows ATO and its CR in the same buffer already goes to the line.
    switch (mode_) {
      case Mode::kOnline: {
        // Bytes up to the next escape character go to the line in one piece:
        // a file transfer passes here at full speed.
        const size_t run = PlainRun(data + i, n - i);
        if (run == 0) {
          OnlineByte(data[i], now_ms);
          break;
        }
        plus_count_ = 0;
        last_data_ms_ = now_ms;
        line_.SendToLine(data + i, run);
        // The loop adds the last step. For "ab+c" with + as escape character the run is 2 and i
        // ends on b; the + then gives a run of 0 and goes to OnlineByte.
        i += run - 1;
        break;
      }
      case Mode::kDialling:
        // Any character abandons the call, as on a real modem.
        EndCall();
        SendResult(Result::kNoCarrier);
        break;
      case Mode::kCommand:
      case Mode::kOnlineCommand:
        CommandByte(data[i], now_ms);
        break;
    }
  }
}

// Length of the leading stretch without an escape character. S2 above 127 turns escape detection
// off, so the whole buffer counts as plain.
size_t ModemCore::PlainRun(const uint8_t* data, size_t n) const {
  const uint8_t esc = regs_[kRegEscape];
  if (esc > 127) return n;
  const void* at = std::memchr(data, esc, n);
  return at == nullptr ? n : static_cast<size_t>(static_cast<const uint8_t*>(at) - data);
}

void ModemCore::OnlineByte(uint8_t c, uint64_t now_ms) {
  uint8_t esc = regs_[kRegEscape];
  // An escape character counts when it follows a guard-time silence (the
  // first) or comes within the guard time of the previous one; anything else,
  // including a fourth one, starts over.
  if (esc <= 127 && c == esc && remote_escapes_ > 0) {
    // FromLine counted the escape characters an answered caller sent. Taking one off for each that
    // comes back keeps the echo of a caller's +++ from putting the modem in command mode.
    --remote_escapes_;  // the terminal echoes what a caller typed
    plus_count_ = 0;
  } else if (esc <= 127 && c == esc) {
    // Three in time take the count to 1, 2 and 3; Tick makes the switch after a further guard time
    // of silence.
    if (plus_count_ == 0 && now_ms - last_data_ms_ >= GuardMs()) {
      plus_count_ = 1;
    } else if (plus_count_ > 0 && plus_count_ < 3 && now_ms - last_plus_ms_ <= GuardMs()) {
      plus_count_++;
    } else {
      plus_count_ = 0;
    }
    last_plus_ms_ = now_ms;
  } else {
    plus_count_ = 0;
  }
  last_data_ms_ = now_ms;
  line_.SendToLine(&c, 1);
}

void ModemCore::CommandByte(uint8_t c, uint64_t now_ms) {
  // Echo comes before parsing, so the CR appears ahead of the reply and the line that turns echo
  // off is itself still echoed.
  Echo(c);
  uint8_t upper = uint8_t(std::toupper(c));
  switch (parse_) {
    case ParseState::kWaitA:
      if (upper == 'A') parse_ = ParseState::kWaitT;
      break;
    case ParseState::kWaitT:
      if (upper == 'T') {
        parse_ = ParseState::kLine;
        line_buf_.clear();
        line_overflow_ = false;
      } else if (c == '/') {
        parse_ = ParseState::kWaitA;
        // Runs at once, without a CR. last_line_ is the last line that was not too long, even if
        // it ended in ERROR.
        Execute(last_line_, now_ms);
      } else if (upper != 'A') {
        parse_ = ParseState::kWaitA;
      }
      break;
    case ParseState::kLine:
      // S3 and S5 can hold any byte value, so these tests must come before the one for printable
      // characters.
      if (c == regs_[kRegCr]) {
        parse_ = ParseState::kWaitA;
        if (line_overflow_) {
          SendResult(Result::kError);
        } else {
          last_line_ = line_buf_;
          Execute(line_buf_, now_ms);
        }
      } else if (c == regs_[kRegBackspace]) {
        if (!line_buf_.empty()) line_buf_.pop_back();
        if (echo_) line_.ToDte(" \b", 2);
      } else if (c >= 0x20) {
        if (line_buf_.size() < kCommandLineMax) {
          line_buf_ += char(c);
        } else {
          // An overlong line is refused as a whole at its CR, not run cut short.
          line_overflow_ = true;
        }
      }
      break;
  }
}

// Runs the commands from left to right and sends one OK at the end, also for an empty line. The
// first error stops it, but what ran before stays in force: E0B5 turns echo off, then fails
// because B takes at most 1.
void ModemCore::Execute(const std::string& line, uint64_t now_ms) {
  answer_held_ = false;
  size_t i = 0;
  auto skip_spaces = [&] {
    while (i < line.size() && line[i] == ' ') i++;
  };
  auto number = [&](int& value) {
    skip_spaces();
    bool any = false;
    value = 0;
    while (i < line.size() && std::isdigit(uint8_t(line[i]))) {
      // Further digits are consumed but not added, so the value stays below a million and cannot
      // overflow int.
      if (value < 100000) value = value * 10 + (line[i] - '0');
      any = true;
      i++;
    }
    return any;
  };

  for (;;) {
    skip_spaces();
    if (i >= line.size()) break;
    char c = char(std::toupper(uint8_t(line[i++])));
    if (c == 'D') {
      // The rest of the line is the dial string, so no command can follow D. The result comes from
      // StartDial or from the call's outcome, not as OK.
      StartDial(line.substr(i), now_ms);
      return;
    }
    if (c == 'A') {
      Answer(now_ms);
      return;
    }
    if (c == 'S') {
      int reg = 0;
      // S7? sends 050 by default, and S0=1 sets register 0 to 1. Unlike in the table commands, a
      // missing number is an error and not 0.
      if (!number(reg) || reg >= kRegisterCount) return SendResult(Result::kError);
      skip_spaces();
      if (i < line.size() && line[i] == '?') {
        i++;
        char buf[8];
        std::snprintf(buf, sizeof buf, "%03d", regs_[reg]);
        SendText(buf);
        continue;
      }
      if (i >= line.size() || line[i] != '=') return SendResult(Result::kError);
      i++;
      int value = 0;
      if (!number(value) || value > 255) return SendResult(Result::kError);
      regs_[reg] = uint8_t(value);
      continue;
    }
    bool ampersand = c == '&';
    if (ampersand) {
      skip_spaces();
      if (i >= line.size()) return SendResult(Result::kError);
      c = char(std::toupper(uint8_t(line[i++])));
    }
    const CommandTable::Row* row = nullptr;
    for (const CommandTable::Row& r : CommandTable::kRows) {
      if (r.ampersand == ampersand && r.letter == c) row = &r;
    }
    if (row == nullptr) return SendResult(Result::kError);
    int value = 0;
    number(value);
    if (value > row->max) return SendResult(Result::kError);
    bool done = false;
    if (!row->apply(*this, value, now_ms, done)) return SendResult(Result::kError);
    if (done) return;
  }
  SendResult(Result::kOk);
}

// With a call held in command mode, D gives ERROR and the call stays. The mode is set before
// line_.Dial so that an outcome reported from within it would count. S7 at 50 puts the deadline
// 50,000 ms ahead.
void ModemCore::StartDial(const std::string& dial_string, uint64_t now_ms) {
  if (mode_ != Mode::kCommand) return SendResult(Result::kError);
  ringing_ = false;  // the line side turns a waiting caller away
  regs_[kRegRingCount] = 0;
  mode_ = Mode::kDialling;
  dial_deadline_ms_ = now_ms + uint64_t{regs_[kRegCarrierWait]} * 1000;
  answered_ = false;
  line_.Dial(dial_string);
}

// Shares kDialling and the S7 deadline with outgoing calls, so the same outcome methods serve
// both; answered_ tells them apart for FromLine.
void ModemCore::Answer(uint64_t now_ms) {
  if (mode_ != Mode::kCommand || !ringing_) return SendResult(Result::kNoCarrier);
  ringing_ = false;
  mode_ = Mode::kDialling;
  dial_deadline_ms_ = now_ms + uint64_t{regs_[kRegCarrierWait]} * 1000;
  answered_ = true;
  line_.Answer();
}

void ModemCore::EndCall() {
  line_.HangUp();
  // Must be tested before mode_ is reset. Only a call that got through holds auto-answer back, so
  // a failed dial leaves it working. Execute lifts the hold at the next command line.
  if (mode_ == Mode::kOnline || mode_ == Mode::kOnlineCommand) answer_held_ = true;
  answered_ = false;
  remote_escapes_ = 0;
  mode_ = Mode::kCommand;
  parse_ = ParseState::kWaitA;
  plus_count_ = 0;
  regs_[kRegRingCount] = 0;
}

void ModemCore::SetDtr(bool on, uint64_t now_ms) {
  (void)now_ms;
  bool fell = dtr_ && !on;
  dtr_ = on;
  if (!fell || dtr_mode_ == 0) return;
  if (mode_ == Mode::kCommand) {
    if (dtr_mode_ == 3) Init();
    return;
  }
  if (dtr_mode_ == 1) {
    // &D1: back to command mode, the call stays up.
    if (mode_ == Mode::kOnline) {
      mode_ = Mode::kOnlineCommand;
      plus_count_ = 0;
      SendResult(Result::kOk);
    }
    return;
  }
  EndCall();
  SendResult(Result::kNoCarrier);
  // Comes after the result, because Init restores the quiet, verbose and X settings that decide
  // its form. It also puts &D back to 2.
  if (dtr_mode_ == 3) Init();
}

// Only counts escape characters and passes nothing to the terminal. On a call dialled from here
// the count stays 0.
void ModemCore::FromLine(const uint8_t* data, size_t n) {
  const uint8_t esc = regs_[kRegEscape];
  if (!answered_ || esc > 127 || mode_ != Mode::kOnline) return;
  constexpr int kEscapesKept = 1 << 16;  // a caller who types thousands of them is held to this
  for (size_t i = 0; i < n; ++i)
    if (data[i] == esc && remote_escapes_ < kEscapesKept) ++remote_escapes_;
}

void ModemCore::Connected(uint64_t now_ms) {
  // A connection that completes after the call was abandoned or timed out has nobody waiting for
  // it.
  if (mode_ != Mode::kDialling) {
    line_.HangUp();
    return;
  }
  mode_ = Mode::kOnline;
  last_data_ms_ = now_ms;
  plus_count_ = 0;
  regs_[kRegRingCount] = 0;
  SendConnect();
}

void ModemCore::CallFailed(CallFailure why, const std::string& reason) {
  if (mode_ != Mode::kDialling) return;
  EndCall();
  // Explanatory text precedes the result code and is left out when results are numeric or off.
  if (!reason.empty() && !quiet_ && verbose_) SendText(reason);
  switch (why) {
    case CallFailure::kNoCarrier:
      return SendResult(Result::kNoCarrier);
    case CallFailure::kBusy:
      return SendResult(Result::kBusy);
    case CallFailure::kNoAnswer:
      return SendResult(Result::kNoAnswer);
    case CallFailure::kNoDialtone:
      return SendResult(Result::kNoDialtone);
    case CallFailure::kNotListed:
      if (!quiet_ && verbose_) SendText(kNotListedText);
      return SendResult(Result::kNoCarrier);
    case CallFailure::kNoBook:
      if (!quiet_ && verbose_) SendText(kNoBookText);
      return SendResult(Result::kNoDialtone);
  }
}

void ModemCore::CarrierLost() {
  if (mode_ != Mode::kOnline && mode_ != Mode::kOnlineCommand) return;
  EndCall();
  SendResult(Result::kNoCarrier);
}

void ModemCore::IncomingCall(uint64_t now_ms) {
  if (!CanRing()) return;
  ringing_ = true;
  regs_[kRegRingCount] = 0;
  // The first ring is due now, so the Tick below sends RING at once and, with S0 at 1, can answer
  // within this same call.
  next_ring_ms_ = now_ms;
  Tick(now_ms);
}

// A caller who gives up while ringing causes no result code. Otherwise CallFailed reports the loss
// if the call was still being set up, and does nothing in other modes.
void ModemCore::CallerGone() {
  if (ringing_) {
    ringing_ = false;
    regs_[kRegRingCount] = 0;
    return;
  }
  CallFailed(CallFailure::kNoCarrier);
}

void ModemCore::Tick(uint64_t now_ms) {
  if (ringing_ && mode_ == Mode::kCommand && now_ms >= next_ring_ms_) {
    // Counted from now and not from the missed time, so a late Tick gives one RING instead of a
    // burst.
    next_ring_ms_ = now_ms + kRingIntervalMs;
    if (regs_[kRegRingCount] < 255) regs_[kRegRingCount]++;
    SendResult(Result::kRing);
    // No auto-answer while the terminal has dropped DTR (unless DTR is
    // ignored), nor before it has spoken to the modem since the last call.
    bool dte_ready = (dtr_ || dtr_mode_ == 0) && !answer_held_;
    // With S0 at 2, the first ring sets S1 to 1 and the second sets it to 2, which answers.
    if (regs_[kRegAutoAnswer] > 0 && regs_[kRegRingCount] >= regs_[kRegAutoAnswer] && dte_ready) {
      Answer(now_ms);
      return;
    }
  }
  if (mode_ == Mode::kDialling && now_ms >= dial_deadline_ms_) {
    CallFailed(CallFailure::kNoAnswer, line_.StallReason());
    return;
  }
  if (mode_ == Mode::kOnline && plus_count_ == 3 && now_ms - last_plus_ms_ >= GuardMs()) {
    plus_count_ = 0;
    mode_ = Mode::kOnlineCommand;
    parse_ = ParseState::kWaitA;
    SendResult(Result::kOk);
  }
}

// Its conditions must match those in Tick: a timer missing here would fire late, and one that Tick
// ignores would return 0 over and over. The cap of 60,000 ms only causes an early wake-up, since
// S7 allows up to 255 seconds.
int ModemCore::MsUntilTimer(uint64_t now_ms) const {
  uint64_t due = UINT64_MAX;
  if (ringing_ && mode_ == Mode::kCommand) due = std::min(due, next_ring_ms_);
  if (mode_ == Mode::kDialling) due = std::min(due, dial_deadline_ms_);
  if (mode_ == Mode::kOnline && plus_count_ == 3) due = std::min(due, last_plus_ms_ + GuardMs());
  if (due == UINT64_MAX) return -1;
  if (due <= now_ms) return 0;
  return int(std::min<uint64_t>(due - now_ms, 60000));
}

// The order of kReasonPrefixes decides, not the position in the text. The result runs from the
// prefix to the end of its line, or of the text when no line end follows, and is empty when no
// prefix occurs.
std::string CallFailureReason(const std::string& replies) {
  for (const char* prefix : kReasonPrefixes) {
    size_t at = replies.find(prefix);
    if (at == std::string::npos) continue;
    size_t end = replies.find_first_of("\r\n", at);
    return replies.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return {};
}

}  // namespace lines::modem
