// Caller input and output with the caret markup (the sysop's screen that shows it is sysop_screen.cpp).
#include "host/host_io.h"

#include <algorithm>
#include <cctype>

#include "host/sysop_screen.h"
#include "host/users.h"
#include "platform/pc.h"
#include "platform/terminal_fe.h"
#include "screen/keys.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "util/text.h"

// Turns host texts with caret markup into bytes for the caller, mirrors each byte on the sysop's
// screen, and reads keys from the caller's line and the sysop's keyboard as one input. Output runs
// from HostSend through DecodeMarkup to HostSendChar, which feeds the line and then RenderLocal;
// the renderer in turn records the colour that the caller's terminal shows. Input runs from the
// line and number readers down to HostWaitKey. Both directions keep calling HostPoll, which gives
// the sysop console its turn and ends the call by a throw on a lost carrier, a frozen transmitter
// or a passed time limit. So almost any send or read here may not return, and what must survive
// that lives in HostIo, not in locals.
HostIoRec HostIo;
HostIoHooksRec HostIoHooks;

// Steps over each caret together with the character after it, so an escaped caret cannot be taken
// for the start of the closing code. With close 'T', the text ^^T^T gives 5: the first pair is
// passed, then the letter T, and only the last two characters close the section.
size_t SkipMarkupSection(std::string_view text, size_t i, char close) {
  const size_t n = text.size();
  while (i < n) {
    if (text[i] == '^' && i + 1 < n) {
      const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
      i += 2;
      if (k == close) return i;
    } else {
      ++i;
    }
  }
  return i;
}

namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kDelete = 127;
constexpr uint8_t kCtrlC = 3;
// A line of typing ahead; past it the Ctrl-C look drops what it reads, so a
// caller who keeps typing through a listing cannot grow it.
constexpr size_t kTypeAheadMax = 80;
constexpr int kFlashCol = 35, kFlashRow = 10;
constexpr size_t kColourLineMax = 512;

// The index is the digit of a ^X code, and the text goes between ESC[ and m as it stands: ^X7
// sends ESC[1;33m. LoadColours can replace entries 1 to 9; entry 0 keeps its default.
const char* const kDefaultColours[kColourEntries] = {"",   "36",   "33",   "32", "31",
                                                     "36", "1;36", "1;33", "36", "33"};


// The caret markup, decoded for one kind of caller: emit(bytes) per produced
// piece, pace(ms) when a ^D code sets the pacing.
template <typename Emit, typename Pace, typename Before>
void DecodeMarkup(std::string_view text, bool ansi, Emit emit, Pace pace, Before before) {
  const size_t n = text.size();
  // Takes at most the given number of digits and leaves further ones as text: ^C3345 sets colour
  // 33 and then prints 45.
  auto digits = [&](size_t& i, int most) {
    std::string d;
    while (static_cast<int>(d.size()) < most && i < n && std::isdigit(static_cast<unsigned char>(text[i])))
      d.push_back(text[i++]);
    return d;
  };
  auto skip_to = [&](size_t& i, char close) { i = SkipMarkupSection(text, i, close); };
  size_t i = 0;
  while (i < n) {
    before();
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == 0) return;  // a text ends at its NUL
    if (c != '^') {
      ++i;
      if (c == 12 && ansi)
        emit("\x1b[2J");
      else
        emit(std::string_view(text.data() + i - 1, 1));
      continue;
    }
    if (i + 1 >= n) return;  // a lone caret at the end says nothing
    const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
    i += 2;
    switch (k) {
      case 'G':
        emit("\x07");
        break;
      case 'H':
        emit("\x08");
        break;
      case 'I':
        emit("\x09");
        break;
      case 'J':
        emit("\x0a");
        break;
      case 'L':
        emit(ansi ? "\x1b[2J" : "\x0c");
        break;
      case 'M':
        emit("\x0d");
        break;
      case '^':
        emit("^");
        break;
      case 'X':
        // The reset comes first so that attributes do not pile up: with the default table, ^X2
        // after ^X7 would otherwise stay bold. A plain caller gets nothing, but the digit is still
        // consumed.
        if (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
          const int d = text[i++] - '0';
          if (ansi) {
            emit("\x1b[0m");
            emit("\x1b[" + HostIo.Colours[static_cast<size_t>(d)] + "m");
          }
        }
        break;
      case 'C': {
        // A one-digit code followed by text that starts with a digit would swallow that digit, so
        // such a text needs both digits. ^C01 is sent as ESC[1m, its leading zero dropped.
        std::string d = digits(i, 2);
        if (d.empty()) break;
        if (d.size() == 2 && d[0] == '0') d.erase(0, 1);
        if (ansi) emit("\x1b[" + d + "m");
        break;
      }
      case 'D': {
        const std::string d = digits(i, 2);
        // The number counts units of 10 ms: ^D05 makes HostSendChar wait 50 ms after each
        // character, and ^D00 turns the pacing off.
        if (!d.empty()) pace(std::stoi(d) * 10);
        break;
      }
      case 'A':
        // Text between two ^A codes is for ANSI callers and text between two ^T codes for plain
        // ones. For a caller who sees the section, both of its codes simply vanish.
        if (!ansi) skip_to(i, 'A');
        break;
      case 'T':
        if (ansi) skip_to(i, 'T');
        break;
      default:
        break;  // not a code: both characters are dropped
    }
  }
}

int g_pace_ms = 0;

// Caller output waits here and leaves in runs: when a run is full, and from
// Present before every wait (a prompt, a ^D pause, a full transmit queue).
std::string g_held;
// What HostPollOutput goes by: the last full poll, and output sent since.
uint64_t g_polled_ms = 0;
bool g_sent_since_poll = false;
// How long the characters of a text go without a HostPoll when nothing left.
constexpr uint64_t kOutputPollMs = 10;

void SendHeld() {
  if (g_held.empty()) return;
  std::string run;
  run.swap(g_held);  // a wait inside Send finds nothing held: no second send
  g_sent_since_poll = true;
  if (!HostIo.local && HostIo.Line) HostIo.Line->Send(run);
}

}  // namespace

// ---- the line ----

namespace {

// A network link takes a page in one run; a serial line a queue's worth.
constexpr size_t kNetworkRun = 4096;

class SerialCallerLine : public CallerLine {
 public:
  void Send(std::string_view bytes) override {
    // Once the carrier has fallen the modem takes what is sent as commands;
    // a carrier back since is the next caller's.
    if (BytesBeforeCarrierLoss() >= 0 || CarrierFalls() != falls_) return;
    SendBytes(bytes);
  }
  size_t RunSize() override { return NetworkLine() ? kNetworkRun : std::max<size_t>(1, TxBufferSize - 1); }
  bool Receive(uint8_t& byte) override { return ReceiveByte(byte, 0); }
  void CallStarts() override { falls_ = CarrierFalls(); }
  // At once: within a debounce a modem may already have answered the next
  // caller, who must never reach this call.
  bool CarrierLost() override { return CarrierFalls() != falls_ || !Carrier(); }
  size_t UnreadBeforeLoss() override { return static_cast<size_t>(std::max(BytesBeforeCarrierLoss(), 0)); }
  bool TxFrozen() override { return TakeTxTimeout(); }
  std::string PeerAddress() override { return ::PeerAddress(); }
  void DiscardInput() override {
    uint8_t b;
    while (ReceiveByte(b, 0)) {
    }
  }

 private:
  uint32_t falls_ = 0;
};

}  // namespace

std::unique_ptr<CallerLine> MakeSerialCallerLine() { return std::make_unique<SerialCallerLine>(); }

// ---- state ----

void SetDefaultColours() {
  for (int i = 0; i < kColourEntries; ++i) HostIo.Colours[static_cast<size_t>(i)] = kDefaultColours[i];
}

void ResetCallerColour() {
  HostIo.CallerColour = CallerColourRec{};
  ResetSysopScreen();
}

void InitHostIo() {
  std::unique_ptr<CallerLine> line = std::move(HostIo.Line);
  HostIo = HostIoRec{};
  ForgetSysopScreen();
  HostIo.Line = std::move(line);
  SetDefaultColours();
  ResetCallerColour();
  g_pace_ms = 0;
  g_held.clear();
  platform::SetOutputFlush(SendHeld);
}

// Bold and blink are only ever switched on here, so the terminal should have them off beforehand,
// as after the ^C0 that HostMore sends. A bold cyan on black gives ESC[36;40;1m.
std::string CallerColourText() {
  const CallerColourRec& c = HostIo.CallerColour;
  if (c.Reset) return "\x1b[0m";
  std::string s = "\x1b[" + c.Foreground + ";" + c.Background;
  if (c.Bold) s += ";1";
  if (c.Blink) s += ";5";
  return s + "m";
}

// The record is set before sending because CallerColourText builds its text from it. The text then
// passes through the renderer too, so the sysop's screen takes the same colour.
void RestoreCallerColour(const CallerColourRec& saved) {
  if (HostIo.CallerColour == saved) return;
  HostIo.CallerColour = saved;
  if (HostIo.ansi) HostSendRaw(CallerColourText());
}

// ---- output ----

void HostSendChar(uint8_t c) {
  if (!HostIo.local && HostIo.Line && !HostIo.LineLost) {
    if (c == kBackspace)
      g_held += "\b \b";
    else
      g_held.push_back(static_cast<char>(c));
    if (g_held.size() >= HostIo.Line->RunSize()) SendHeld();
  }
  RenderLocal(c);
  if (g_pace_ms > 0) platform::Delay(g_pace_ms);  // sends what is held first
}

void HostEndOutput(bool send) {
  if (send)
    SendHeld();
  else
    g_held.clear();
}

// Has no poll and no pacing, so unlike HostSend it cannot end the call. It does read the colour
// table in HostIo, so LoadColours should have run first if the configured colours are wanted.
std::string ExpandMarkup(std::string_view text, bool ansi) {
  std::string out;
  DecodeMarkup(
      text, ansi, [&](std::string_view piece) { out += piece; }, [](int) {}, [] {});
  return out;
}

void HostSend(std::string_view text) {
  const int saved_pace = g_pace_ms;
  g_pace_ms = 0;
  DecodeMarkup(
      text, HostIo.ansi,
      [](std::string_view piece) {
        for (char c : piece) HostSendChar(static_cast<uint8_t>(c));
      },
      [](int ms) { g_pace_ms = ms; }, [] { HostPollOutput(); });
  g_pace_ms = saved_pace;
}

void HostSendRaw(std::string_view text) {
  for (char c : text) {
    HostPollOutput();
    HostSendChar(static_cast<uint8_t>(c));
  }
}

void HostSystemError(const std::string& text) { HostSend("^M^JSYSTEM ERROR: " + text + "^M^J"); }

// ---- input ----

void HostPollOutput() {
  if (!g_sent_since_poll && platform::NowMs() - g_polled_ms < kOutputPollMs) return;
  HostPoll();
}

void HostPoll() {
  SendHeld();  // a prompt, or output before long work, goes out now
  g_polled_ms = platform::NowMs();
  g_sent_since_poll = false;
  if (platform::Fe().AltHeld() && HostIoHooks.SysopConsole) {
    platform::LongIdle::Suspend work;
    HostIoHooks.SysopConsole();
  } else {
    platform::PollKeyboard();
    platform::BiosKey k;
    // A front end that cannot see a held Alt gives the console its Alt+key.
    if (platform::Keyboard().Peek(k) && k.ch == 0) {
      if (HostIoHooks.SysopConsole) {
        platform::LongIdle::Suspend work;
        HostIoHooks.SysopConsole();
      } else {
        platform::Keyboard().Pop(k);
      }
    }
  }
  if (!HostIo.Line) return;
  if (HostIo.Line->TxFrozen()) {
    FlashMessage(kFlashCol, kFlashRow, "TX FROZEN");
    EndCall(false);
  }
  if (!HostIo.local && !HostIo.LineLost && HostIo.Line->CarrierLost()) {
    HostIo.LineLost = true;
    HostEndOutput(false);
    // A few keys may still finish a save; a backlog is the dropped call's.
    HostIo.KeysBeforeLoss = HostIo.TypeAhead.size() + HostIo.Line->UnreadBeforeLoss();
    if (HostIo.KeysBeforeLoss > kTypeAheadMax) HostIo.KeysBeforeLoss = 0;
    FlashMessage(kFlashCol, kFlashRow, "NO CARRIER");
  }
  if (HostIo.LineLost && HostIo.Finishing == 0) {
    HostDiscardInput();
    EndCall(false);
  }
  if (!HostIo.local && HostIo.CallDeadlineMs != 0 && platform::NowMs() >= HostIo.CallDeadlineMs) {
    HostIo.CallDeadlineMs = 0;  // the goodbye below polls again
    HostSend("^M^J^X1Your time is up - Goodbye.^C0^M^J");
    EndCall(true);
  }
}

uint8_t HostWaitKey(std::string_view allowed) {
  CharSet set;
  if (allowed.empty())
    set.set();
  else
    set = MakeCharSet(allowed);
  set.reset('^');  // a caller can never type markup
  SetCursorVisible(true);
  uint64_t idle_since = platform::NowMs();
  bool warned = false;
  // The caller's byte, a key or the line falling wake the wait; so does the
  // clock's next second. Nothing else is due.
  platform::LongIdle waiting;
  for (;;) {
    HostPoll();
    UpdateClock(false);
    uint8_t c = 0;
    bool got = false;
    if (HostIo.LineLost && HostIo.KeysBeforeLoss == 0) {
      HostDiscardInput();
      EndCall(false);  // nothing the caller sent is left to act on
    }
    if (!HostIo.local && HostReceive(c)) {
      idle_since = platform::NowMs();
      got = true;
    } else {
      if (!HostIo.local) {
        const uint64_t idle = platform::NowMs() - idle_since;
        if (idle >= kIdleDropMs) {
          HostSend("^M^J^X1No input - Goodbye.^C0^M^J");
          EndCall(true);
        }
        if (idle >= kIdleWarnMs && !warned) {
          warned = true;
          HostSend("^G^M^J^X1Are you still there?^C0^M^J");
        }
      }
      // A key, or (when none waits) a short idle; a key typed meanwhile is returned.
      const uint16_t k = GetKey();
      if (k >= 1 && k <= 255) c = static_cast<uint8_t>(k), got = true;
      // An Alt+key that arrived during the idle is the console's: back in the
      // buffer for the next HostPoll.
      if (k > 255 && k < 512 && HostIoHooks.SysopConsole)
        platform::Keyboard().Push(platform::BiosKey{0, static_cast<uint8_t>(k - 256)});
    }
    // Many terminals send DEL for their backspace key.
    if (got && c == kDelete) c = kBackspace;
    if (got && set.test(c)) {
      SetCursorVisible(false);
      return c;
    }
  }
}

namespace {

enum class Echo { kPlain, kMasked, kUpper };

std::string ReadLine(size_t max_len, Echo echo) {
  static const std::string allowed = [] {
    std::string s = "\x08\x0d";
    for (int c = 32; c <= 126; ++c) s.push_back(static_cast<char>(c));
    // CP437's letters and signs (a caller's UTF-8 arrives mapped), not FFh.
    for (int c = 0x80; c <= 0xFE; ++c) s.push_back(static_cast<char>(c));
    return s;
  }();
  std::string text;
  for (;;) {
    const uint8_t c = HostWaitKey(allowed);
    if (c == '\r') return text;
    if (c == kBackspace) {
      if (!text.empty()) {
        text.pop_back();
        HostSend("^H");
      }
      continue;
    }
    if (text.size() >= max_len) continue;
    text.push_back(static_cast<char>(c));
    const char shown = echo == Echo::kMasked  ? '*'
                       : echo == Echo::kUpper ? NameUpperChar(static_cast<char>(c))
                                              : static_cast<char>(c);
    HostSendRaw(std::string_view(&shown, 1));
  }
}

}  // namespace

std::string HostReadLine(size_t max_len) { return ReadLine(max_len, Echo::kPlain); }
std::string HostReadPassword(size_t max_len) { return ReadLine(max_len, Echo::kMasked); }

std::string HostReadUserName(size_t max_len) {
  std::string text = ReadLine(max_len, Echo::kUpper);
  std::string t = Trimmed(text);
  UpperCase(t);
  const std::string sysop = FieldText(Config.SysopName);
  if (t == "SYSOP" && !Trimmed(sysop).empty()) {
    HostSendRaw(std::string(text.size(), '\b'));
    text = NameUpper(sysop);
    HostSendRaw(text);
  }
  return text;
}

// Returns the choice in upper case, so callers compare with capitals only. With hot keys the first
// allowed key decides at once; otherwise one character is held until Enter confirms it, and it
// must be rubbed out before another is taken.
uint8_t HostSelectKey(std::string_view allowed) {
  const bool cr_allowed = allowed.find('\r') != std::string_view::npos;
  if (HostIo.hotKeys) {
    const uint8_t c = HostWaitKey(allowed);
    if (c == '\r') return c;
    const char up = UpperChar(static_cast<char>(c));
    HostSendRaw(std::string_view(&up, 1));
    return static_cast<uint8_t>(up);
  }
  std::string set(allowed);
  set += "\x08\x0d";
  for (;;) {
    std::string line;
    for (;;) {
      const uint8_t c = HostWaitKey(set);
      if (c == '\r') break;
      if (c == kBackspace) {
        if (!line.empty()) {
          line.clear();
          HostSend("^H");
        }
        continue;
      }
      if (!line.empty()) continue;
      line.push_back(UpperChar(static_cast<char>(c)));
      HostSendRaw(line);
    }
    if (!line.empty()) return static_cast<uint8_t>(line[0]);
    // Enter on an empty line counts as an answer only if the caller of this method listed it; it
    // is in the wait set anyway because it confirms a choice.
    if (cr_allowed) return '\r';
  }
}

bool HostAskYesNo(const std::string& question) {
  HostSend("^X1" + question + "^C0");
  const uint8_t c = HostSelectKey("YNyn");
  HostSend("^M^J");
  return c == 'Y';
}

// Enter without digits returns false and leaves value untouched. A number out of range is rubbed
// out and asked for again without a message: with limits 1 to 12, typing 15 sends two backspaces
// and the prompt stays as it was.
bool HostAskNumber(const std::string& prompt, long minimum, long maximum, int digits, long& value) {
  HostSend("^X1" + prompt + "^C0");
  for (;;) {
    std::string text;
    for (;;) {
      const uint8_t c = HostWaitKey("0123456789\x08\x0d");
      if (c == '\r') break;
      if (c == kBackspace) {
        if (!text.empty()) {
          text.pop_back();
          HostSend("^H");
        }
        continue;
      }
      if (static_cast<int>(text.size()) >= digits) continue;
      text.push_back(static_cast<char>(c));
      HostSendRaw(std::string_view(&text.back(), 1));
    }
    if (text.empty()) {
      HostSend("^M^J");
      return false;
    }
    uint32_t v = 0;
    if (TextToNumber(text, 10, v) && static_cast<long>(v) >= minimum && static_cast<long>(v) <= maximum) {
      value = static_cast<long>(v);
      HostSend("^M^J");
      return true;
    }
    HostSendRaw(std::string(text.size(), '\b'));
  }
}

bool HostMore() {
  const CallerColourRec saved = HostIo.CallerColour;
  HostSend("^X8More? ^X9Y/N^C0");
  const uint8_t c = HostWaitKey("\rYNyn");
  // Nine is the visible length of the prompt, 6 for the word with its question mark and space and
  // 3 for Y/N; the colour codes take no room and the answer is not echoed. Changing the prompt
  // means changing this count.
  HostSendRaw(std::string(9, '\b'));
  RestoreCallerColour(saved);
  HostSend("^M");
  return c == '\r' || c == 'Y' || c == 'y';
}

bool HostCheckBreak() {
  platform::PollKeyboard();
  platform::BiosKey k;
  if (platform::Keyboard().Peek(k) && k.ch == kCtrlC) {
    platform::Keyboard().Pop(k);
    return true;
  }
  uint8_t c;
  if (HostIo.local || HostIo.LineLost || !HostIo.Line || !HostIo.Line->Receive(c)) return false;
  if (c == kCtrlC) return true;
  if (HostIo.TypeAhead.size() < kTypeAheadMax) HostIo.TypeAhead.push_back(static_cast<char>(c));
  return false;
}

namespace {

bool NextCallerByte(uint8_t& c) {
  if (HostIo.LineLost) {
    // After the fall, only the bytes that came before it (the rest are the
    // modem's words).
    if (HostIo.KeysBeforeLoss == 0) return false;
    --HostIo.KeysBeforeLoss;
  }
  if (!HostIo.TypeAhead.empty()) {
    c = static_cast<uint8_t>(HostIo.TypeAhead.front());
    HostIo.TypeAhead.erase(0, 1);
    return true;
  }
  return HostIo.Line && HostIo.Line->Receive(c);
}

// The length of the UTF-8 sequence a lead byte starts (0: not a lead).
size_t Utf8Length(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

bool HostReceive(uint8_t& c) {
  std::string& seq = HostIo.Utf8Partial;
  uint8_t b;
  while (NextCallerByte(b)) {
    if (b < 0x80) {
      seq.clear();  // a sequence cut short is dropped
      c = b;
      return true;
    }
    if ((b & 0xC0) != 0x80) {
      seq.clear();
      if (Utf8Length(b) != 0) seq.push_back(static_cast<char>(b));
      continue;
    }
    if (seq.empty()) continue;  // a stray continuation byte
    seq.push_back(static_cast<char>(b));
    const size_t len = Utf8Length(static_cast<uint8_t>(seq[0]));
    if (seq.size() < len) continue;
    char32_t u = static_cast<uint8_t>(seq[0]) & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) u = (u << 6) | (static_cast<uint8_t>(seq[i]) & 0x3F);
    seq.clear();
    // Only the characters above ASCII: the control pictures (U+263A is 01h)
    // and DEL's house must not become control codes, nor NBSP (FFh) a blank.
    const uint8_t mapped = platform::UnicodeToCp437(u);
    if (mapped >= 0x80 && mapped != 0xFF) {
      c = mapped;
      return true;
    }
  }
  return false;
}

void HostDiscardInput() {
  HostIo.TypeAhead.clear();
  HostIo.Utf8Partial.clear();
  HostIo.KeysBeforeLoss = 0;
  if (HostIo.Line) HostIo.Line->DiscardInput();
}

void HostDiscardUntilQuiet(uint64_t quiet_ms, std::string_view stop) {
  HostIo.TypeAhead.clear();
  HostIo.Utf8Partial.clear();
  if (HostIo.local || !HostIo.Line) return;
  bool told = false;
  uint64_t last = platform::NowMs();
  for (;;) {
    HostPoll();
    // A bounded run at a time, so a flood still sees the polls above.
    uint8_t c;
    int got = 0;
    while (got < 4096 && HostIo.Line->Receive(c)) ++got;
    const uint64_t now = platform::NowMs();
    if (got > 0) {
      last = now;
      if (!told && !stop.empty()) {
        HostIo.Line->Send(stop);
        told = true;
      }
    } else if (now - last >= quiet_ms) {
      return;
    }
    if (got < 4096) platform::WaitForInput(static_cast<int>(quiet_ms - std::min(quiet_ms, now - last)));
  }
}

// True means the name may be used; on false the caller has already been told why.
bool HostNoPaths(const std::string& name) {
  if (name.find_first_of(":\\/|<>") == std::string::npos) return true;
  HostSend("^M^J^X1Path specifications are not allowed!^C0^M^J");
  return false;
}

void LoadColours() {
  SetDefaultColours();
  std::string path = JoinDirName(FieldText(Config.HostMainPath), "COLOUR.HST");
  if (!platform::dos::Exists(path)) return;
  const int slot = OpenSlot(path);
  if (slot < 0) {
    HostSystemError("Failed - reading COLOUR.HST!");
    return;
  }
  platform::dos::File& f = Slot(slot);
  std::string data;
  char buf[2048];
  size_t got = 0;
  bool ok = true;
  while ((ok = f.Read(buf, sizeof buf, &got)) && got > 0) data.append(buf, got);
  // Closed before any error is reported, since HostSystemError sends to the caller and may end the
  // call by a throw. Lines read before a failure are still applied.
  CloseSlot(slot);
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(pos, std::min(end - pos, kColourLineMax));
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The pattern also guarantees two characters, which makes line[0] and substr(2) valid. Values
    // longer than kColourValueMax are passed over and the entry keeps what it had.
    if (!Match("?:*", line) || line[0] < '1' || line[0] > '9') continue;
    std::string value = Trimmed(line.substr(2));
    if (value.size() <= kColourValueMax) HostIo.Colours[static_cast<size_t>(line[0] - '0')] = value;
  }
  if (!ok) HostSystemError("Failed - reading COLOUR.HST!");
}

// ---- slots ----

int OpenSlot(const std::string& path) {
  for (int i = 0; i < kHostSlots; ++i) {
    platform::dos::File& f = HostIo.Slots[static_cast<size_t>(i)];
    if (f.IsOpen()) continue;
    return f.Open(path, platform::dos::Mode::kRead) ? i : -1;
  }
  return -1;
}

// Does not check its number: pass only what OpenSlot returned, after testing it for -1. CloseSlot,
// by contrast, accepts -1 and slots that are already closed.
platform::dos::File& Slot(int n) { return HostIo.Slots[static_cast<size_t>(n)]; }

void CloseSlot(int n) {
  if (n >= 0 && n < kHostSlots && HostIo.Slots[static_cast<size_t>(n)].IsOpen())
    HostIo.Slots[static_cast<size_t>(n)].Close();
}

void CloseAllSlots() {
  for (int i = 0; i < kHostSlots; ++i) CloseSlot(i);
}

bool AnySlotOpen() {
  return std::any_of(HostIo.Slots.begin(), HostIo.Slots.end(), [](const auto& f) { return f.IsOpen(); });
}

void EndCall(bool goodbye) {
  HostEndOutput(goodbye);
  throw CallEnded{goodbye};
}

void HostCallStarts() {
  HostIo.LineLost = false;
  HostIo.KeysBeforeLoss = 0;
  if (HostIo.Line) HostIo.Line->CallStarts();
}
