// Modem primitives: sending a modem string, the buffer of recent modem replies
// and the connect-reply test, hang-up and the connection alarm.
//
// The dial queue lives with the directory (dialling/directory.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

constexpr size_t kResponseBufferSize = 50;

struct ModemStateRec {
  // The last 50 characters from the modem, upper-cased, oldest first.
  std::string ResponseBuffer = std::string(kResponseBufferSize, ' ');
  // A direct cable: no modem string is sent at all.
  bool NullModem = false;
};
extern ModemStateRec ModemState;

void InitModem();

// Sends text in the modem notation: "|" CR, "~" a 500 ms pause, "^X" the
// control character X - 64 (letters, "@" and "["), "^" + other: that character.
void SendModemString(const std::string& text);
// The bytes SendModemString sends for text, with "~" kept as a pause marker.
std::string ModemStringBytes(const std::string& text);

void ClearResponses();
void AddResponse(uint8_t c);
// Upper-cases text, trims spaces and tabs, and looks for it in ResponseBuffer.
bool ResponseContains(const std::string& text);
// Which of the nine configured connect replies is in ResponseBuffer: true and
// its speed, or false and 0.
bool ConnectSpeed(uint16_t& speed);
// ConnectSpeed, or else a whole line that begins with CONNECT (a speed no
// connect reply lists, such as CONNECT 14400): true with speed 0, so the line
// stays at the entry's speed.
bool ConnectReply(uint16_t& speed);
// Whether any connect reply is configured at all.
bool AnyConnectStringSet();

// Sends a command and waits for CommandOK: each try waits 3 s at most. Nothing
// with NullModem or no tries; an empty command waits one second instead.
// answered, when given, also ends a try (another reply the caller accepts).
void SendCommand(const std::string& text, int tries, const std::function<bool()>& answered = nullptr);
// SendCommand(ModemReset, 1), then one second for the modem to settle.
void ResetModem();

// Drops the line: close the port, wait 500 ms, open it again, send ModemHangUp.
// `first` (modem string notation) goes to the modem as soon as the port is
// open again, ahead of ModemHangUp's pauses.
void HangUp(const std::string& first = {});
// Back to the home directory; the error box says so when that fails.
void ReturnHome();
// count two-tone cycles (523 Hz then 659 Hz, 150 ms each) when Alarm is on.
void SoundAlarm(int count);
