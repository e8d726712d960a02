/*
 * Sends the modem text in its own notation and watches what comes back. SendCommand clears the
 * reply buffer, sends through SendModemString and feeds received bytes to AddResponse until
 * ResponseContains finds the OK reply, the caller's own test succeeds or the time runs out. The
 * buffer in ModemState is a sliding window that the connect tests read too, so they see just what
 * was added since the last ClearResponses. NullModem silences the sending side.
 */
#include "dialling/modem.h"

#include <cstring>
#include <utility>

#include "platform/dos.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "util/text.h"

ModemStateRec ModemState;

namespace {

constexpr int kPauseMs = 500;
constexpr int kHangUpSettleMs = 500;
constexpr char kPauseMarker = '~';
constexpr int kEmptyCommandMs = 1000;
constexpr uint16_t kCommandTrySeconds = 3;
constexpr int kCommandReadWaits = 5;  // x 100 ms
constexpr int kResetSettleMs = 1000;

// "^M" (either case) and "|" become CR, as the modem sends them.
std::string ReplyText(const char* field, size_t n) {
  std::string s(field, strnlen(field, n));
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '|') {
      out += '\r';
    } else if (s[i] == '^' && i + 1 < s.size() && UpperChar(s[i + 1]) == 'M') {
      out += '\r';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A reply field of blanks is no reply: trimmed to nothing it would be found
// in any text.
bool ReplySet(const char* field, size_t n) {
  std::string t = ReplyText(field, n);
  TrimLeft(t);
  TrimRight(t);
  return !t.empty();
}

}  // namespace

void InitModem() { ModemState = ModemStateRec{}; }

// One step of the notation: the bytes of the item at text[i], or a pause.
// Advances i past the item.
static bool NextModemItem(const std::string& text, size_t& i, char& byte) {
  // The caller must keep i below text.size(), as this read is unchecked. A false return means a
  // pause and leaves byte untouched.
  const char c = text[i++];
  if (c == kPauseMarker) return false;
  if (c == '|') {
    byte = '\r';
  } else if (c == '^' && i < text.size()) {
    // Worked values: ^M is 77 - 64 = 13 and ^[ is 91 - 64 = 27. Other characters go as typed, so
    // ^~ gives a tilde without a pause. A lone ^ at the end of the text falls to the branch below
    // and is sent itself.
    const char n = UpperChar(text[i++]);
    byte = ((n >= 'A' && n <= 'Z') || n == '@' || n == '[') ? static_cast<char>(n - 64) : text[i - 1];
  } else {
    byte = c;
  }
  return true;
}

std::string ModemStringBytes(const std::string& text) {
  std::string out;
  char b;
  for (size_t i = 0; i < text.size() && text[i] != '\0';) out += NextModemItem(text, i, b) ? b : kPauseMarker;
  return out;
}

void SendModemString(const std::string& text) {
  if (ModemState.NullModem) return;
  // Gathered so that what stands before a pause leaves before the delay starts: "+++~~ATH|" sends
  // +++, waits twice 500 ms, then sends ATH and CR.
  std::string pending;
  const auto flush = [&] {
    if (!pending.empty()) SendBytes(reinterpret_cast<const uint8_t*>(pending.data()), pending.size());
    pending.clear();
  };
  char b;
  for (size_t i = 0; i < text.size() && text[i] != '\0';) {
    if (NextModemItem(text, i, b)) {
      pending += b;
    } else {
      flush();
      platform::Delay(kPauseMs);
    }
  }
  flush();
}

void ClearResponses() { ModemState.ResponseBuffer.assign(kResponseBufferSize, ' '); }

void AddResponse(uint8_t c) {
  if (c == 0) return;
  std::string& r = ModemState.ResponseBuffer;
  // Dropping the oldest character for the new one keeps the length at 50, provided the buffer had
  // that length before.
  r.erase(0, 1);
  r += UpperChar(static_cast<char>(c));
}

bool ResponseContains(const std::string& text) {
  std::string t;
  for (char c : text) t += UpperChar(c);
  TrimLeft(t);
  TrimRight(t);
  return !t.empty() && ModemState.ResponseBuffer.find(t) != std::string::npos;
}

bool ConnectSpeed(uint16_t& speed) {
  // Tried in this order, and the first reply found decides the speed. The fields decay to pointers
  // here, so the size of Connect300 stands for that of the other eight.
  const std::pair<const char*, uint16_t> replies[] = {
      {Config.Connect300, 300},   {Config.Connect1200, 1200},   {Config.Connect1275, 1275},
      {Config.Connect7512, 7512}, {Config.Connect2400, 2400},   {Config.Connect4800, 4800},
      {Config.Connect9600, 9600}, {Config.Connect19200, 19200}, {Config.Connect38400, 38400},
  };
  for (const auto& [field, value] : replies) {
    if (!ReplySet(field, sizeof Config.Connect300)) continue;
    if (ResponseContains(ReplyText(field, sizeof Config.Connect300))) {
      speed = value;
      return true;
    }
  }
  speed = 0;
  return false;
}

bool ConnectReply(uint16_t& speed) {
  if (ConnectSpeed(speed)) return true;
  const std::string& r = ModemState.ResponseBuffer;
  static constexpr char kWord[] = "CONNECT";
  for (size_t at = r.find(kWord); at != std::string::npos; at = r.find(kWord, at + 1)) {
    // The blanks of a cleared buffer count as a line start.
    const char before = at > 0 ? r[at - 1] : '\r';
    const bool line_start = before == '\r' || before == '\n' || r.find_first_not_of(' ') == at;
    // The size of kWord counts its NUL, so this is at + 7. The next test refuses CONNECTED but
    // accepts "CONNECT 14400".
    const size_t after = at + sizeof kWord - 1;
    const bool word_ends = after < r.size() && (r[after] == ' ' || r[after] == '\r' || r[after] == '/');
    // Only a whole line: "CONNECT 1" may still become a listed "CONNECT 1200".
    if (line_start && word_ends && r.find('\r', at) != std::string::npos) return true;
  }
  return false;
}

bool AnyConnectStringSet() {
  for (const char* f :
       {Config.Connect300, Config.Connect1200, Config.Connect1275, Config.Connect7512, Config.Connect2400,
        Config.Connect4800, Config.Connect9600, Config.Connect19200, Config.Connect38400})
    if (ReplySet(f, sizeof Config.Connect300)) return true;
  return false;
}

void SendCommand(const std::string& text, int tries, const std::function<bool()>& answered) {
  if (ModemState.NullModem || tries <= 0) return;
  if (text.empty()) {
    platform::Delay(kEmptyCommandMs);
    return;
  }
  // ResponseContains never finds an empty CommandOK, so a try then ends through answered or by the
  // clock.
  const std::string ok = FieldText(Config.CommandOK);
  for (int t = 0; t < tries; ++t) {
    ClearResponses();
    Timer timer;
    // The clock starts before sending, so pauses in the text use up part of the three seconds: two
    // of them leave about two for the reply.
    StartTimer(timer, kCommandTrySeconds, 0);
    SendModemString(text);
    while (!TimerExpired(timer)) {
      uint8_t c;
      if (!ReceiveByte(c, kCommandReadWaits)) continue;
      AddResponse(c);
      if (ResponseContains(ok) || (answered && answered())) return;
    }
  }
}

void ResetModem() {
  SendCommand(FieldText(Config.ModemReset), 1);
  platform::Delay(kResetSettleMs);
}

void ReturnHome() {
  if (!platform::dos::ChangeDir(FileNames.HomeDir)) ErrorBox("Unable to return to Main Orvantex Directory!");
}

void HangUp(const std::string& first) {
  ClosePort();
  platform::Delay(kHangUpSettleMs);
  OpenPort();
  if (!first.empty()) SendModemString(first);
  SendModemString(FieldText(Config.ModemHangUp));
}

void SoundAlarm(int count) {
  if (!Config.Alarm) return;
  for (int i = 0; i < count; ++i) {
    platform::Beep(523, 150);
    platform::Beep(659, 150);
  }
}
