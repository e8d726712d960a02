// Host mode's caller input and output: the caret markup of host texts, the
// local renderer that echoes a call on the sysop's screen, line, key, yes/no
// and number input from the caller's line and the sysop's keyboard alike, and
// the three host file slots.
//
// The caller's line is a CallerLine object, so a test can put a scripted caller
// in place of the serial port. A call ends from any depth by EndCall, which
// throws CallEnded; the call cycle catches it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "screen/window.h"

// The far end of a call as host mode sees it.
class CallerLine {
 public:
  virtual ~CallerLine() = default;
  // Queues bytes for the caller (waits while the transmit queue is full).
  virtual void Send(std::string_view bytes) = 0;
  // One received byte, without waiting.
  virtual bool Receive(uint8_t& byte) = 0;
  // A call begins: a carrier lost from here on ends it.
  virtual void CallStarts() {}
  // The carrier fell since the call began (a carrier back since is another
  // call), or it is off.
  virtual bool CarrierLost() = 0;
  // After the fall: the unread bytes that came in before it.
  virtual size_t UnreadBeforeLoss() { return 0; }
  // The transmitter gave up on a full queue (reported once).
  virtual bool TxFrozen() = 0;
  // Throws away whatever was received and not read.
  virtual void DiscardInput() = 0;
  // Where the call comes from, as the line itself knows it ("" when it cannot
  // tell, as on a serial line).
  virtual std::string PeerAddress() { return {}; }
  // Output is held back and handed to Send in runs of up to this many bytes
  // (and before every wait); 1 sends each character as it comes.
  virtual size_t RunSize() { return 1; }
};

// The serial port of the configuration (the driver of serial/).
std::unique_ptr<CallerLine> MakeSerialCallerLine();

// Thrown by EndCall; the call cycle catches it. goodbye: the host ended the
// call (log-off, failed log-on, file failure) rather than the line dropping.
// logged_off: the caller said goodbye with G, and the log-off did its part.
struct CallEnded {
  bool goodbye = true;
  bool logged_off = false;
};

// The colour an ANSI caller's terminal shows now (kept by the local renderer).
struct CallerColourRec {
  std::string Foreground = "37";
  std::string Background = "40";
  bool Bold = false, Blink = false;
  bool Reset = true;
  bool operator==(const CallerColourRec&) const = default;
};

constexpr int kHostSlots = 3;
constexpr int kColourEntries = 10;
constexpr size_t kColourValueMax = 8;

// What the primitives read and keep between calls.
struct HostIoRec {
  bool local = false;    // the sysop is logged on at the keyboard: the line is not used
  bool ansi = false;     // the caller has ANSI colour displays
  bool hotKeys = false;  // menu choices on a single key press
  std::array<std::string, kColourEntries> Colours;
  CallerColourRec CallerColour;
  std::array<platform::dos::File, kHostSlots> Slots;
  std::unique_ptr<CallerLine> Line;
  // Set when Ctrl-C stopped a display.
  bool Interrupted = false;
  // What the caller typed while a listing looked for Ctrl-C: read before the
  // line's next bytes, so an answer typed ahead is not lost.
  std::string TypeAhead;
  // The start of a UTF-8 character whose last bytes have not come yet.
  std::string Utf8Partial;
  // Idle caller: warned, then dropped; a remote call has a time limit.
  uint64_t LastInputMs = 0;
  bool IdleWarned = false;
  uint64_t CallDeadlineMs = 0;  // 0: no limit (between calls, local log-on)
  // The carrier fell: nothing more goes to the line (the modem would take it
  // as commands), and the call ends at the next poll unless a save that the
  // caller asked for is finishing (FinishBeforeLoss); that may still read the
  // KeysBeforeLoss keys that came before the fall.
  bool LineLost = false;
  size_t KeysBeforeLoss = 0;
  int Finishing = 0;
};
extern HostIoRec HostIo;

// Work of other parts that the primitives call; empty ones do nothing.
struct HostIoHooksRec {
  std::function<void()> SysopConsole;  // an Alt key is held during a call
};
extern HostIoHooksRec HostIoHooks;

// A caller idle this long is warned, and dropped after the second limit.
constexpr uint64_t kIdleWarnMs = 3 * 60 * 1000;
constexpr uint64_t kIdleDropMs = 4 * 60 * 1000;

// Resets the module (colours to the defaults, flags off, slots closed). Keeps
// the line and the hooks.
void InitHostIo();
// The default colour table.
void SetDefaultColours();
// The caller colour back to its start, and the sysop's screen with it (the
// terminal engine's state, the window's area and auto-wrap): each call restart.
void ResetCallerColour();

// Turns host markup into the bytes the caller gets (ANSI or plain) without
// sending them: for tests and for texts built ahead. Pacing codes are dropped.
std::string ExpandMarkup(std::string_view text, bool ansi);
// The position just past the next ^<close> code from i on (a ^T or ^A
// section that this caller does not see), or the end of the text.
size_t SkipMarkupSection(std::string_view text, size_t i, char close);

void HostSend(std::string_view text);
void HostSendRaw(std::string_view text);
// One character to the caller and to the sysop's screen (no markup).
void HostSendChar(uint8_t c);
void HostSystemError(const std::string& text);
// Also sends the output held so far.
void HostPoll();
// HostPoll between the characters of a text being sent: it runs when held
// output has left since the last look, or some milliseconds after it.
void HostPollOutput();
// At a call's end: the output still held goes to the caller (send), or is
// dropped (the line fell: it would reach the modem, not the caller).
void HostEndOutput(bool send);
// Waits for one allowed character (empty set: any); '^' is never allowed.
uint8_t HostWaitKey(std::string_view allowed);
std::string HostReadLine(size_t max_len);
std::string HostReadPassword(size_t max_len);
std::string HostReadUserName(size_t max_len);
uint8_t HostSelectKey(std::string_view allowed);
bool HostAskYesNo(const std::string& question);
bool HostAskNumber(const std::string& prompt, long minimum, long maximum, int digits, long& value);
bool HostMore();
bool HostCheckBreak();
// One typed character from the caller without waiting: the type-ahead first,
// then the line. UTF-8 from the caller's terminal becomes its CP437 code (as
// the local terminal's keys do); a character CP437 has not is dropped.
bool HostReceive(uint8_t& c);
// Throws away the caller's unread bytes, the type-ahead included.
void HostDiscardInput();
// Throws away what the caller sends until the line has been quiet for
// quiet_ms (a call that ends meanwhile ends as at any wait). When something
// came, `stop` is sent to the caller once.
void HostDiscardUntilQuiet(uint64_t quiet_ms, std::string_view stop);
bool HostNoPaths(const std::string& name);
void LoadColours();

// The SGR text that re-creates the caller's colour.
std::string CallerColourText();
// Re-sends the caller's colour when it differs from saved.
void RestoreCallerColour(const CallerColourRec& saved);

// Slots: Open returns the slot number (0..2), -1 when all are in use or the
// open failed (then LastResult tells why).
int OpenSlot(const std::string& path);
platform::dos::File& Slot(int n);
void CloseSlot(int n);
void CloseAllSlots();
bool AnySlotOpen();

// Ends the call from any depth (throws CallEnded).
[[noreturn]] void EndCall(bool goodbye);

// A call begins (a remote caller): the line's carrier is watched from here.
void HostCallStarts();

// While one lives, a carrier lost does not end the call at once: the keys
// that came in before the fall (a few; a backlog is thrown away) are still
// read, so that a save they ask for is done. The call ends at the first wait
// for a key with none of them left, or at the first poll after this ends.
class FinishBeforeLoss {
 public:
  FinishBeforeLoss() { ++HostIo.Finishing; }
  ~FinishBeforeLoss() { --HostIo.Finishing; }
  FinishBeforeLoss(const FinishBeforeLoss&) = delete;
  FinishBeforeLoss& operator=(const FinishBeforeLoss&) = delete;
};

// The sysop's view: feeds one character into the current window, through the
// terminal's ANSI-BBS engine for an ANSI caller, else the plain renderer.
void RenderLocal(uint8_t c);
