// The virtual modem's Hayes side: the AT command interpreter, the S registers,
// result codes, the +++ escape with its guard time, rings and the dial timer.
//
// It does no I/O and reads no clock: every event carries the time, and every
// effect (bytes for the terminal, dialling, answering, hanging up, data for the
// remote) goes through the ModemLine interface, so tests drive it with a
// recording fake and the socket layer stays thin.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lines::modem {

// Why a call did not connect; each maps to a result code. kNotListed (the
// phone book has no line for the number) is NO CARRIER and kNoBook (there is
// no phone book) NO DIALTONE, each told first in words in verbose mode, so the
// user learns what to fix.
enum class CallFailure { kNoCarrier, kBusy, kNoAnswer, kNoDialtone, kNotListed, kNoBook };
// The information lines sent before the result for kNotListed and kNoBook.
inline constexpr const char* kNotListedText = "NO PHONE BOOK ENTRY";
inline constexpr const char* kNoBookText = "NO PHONE BOOK";
// A secure or door-server line that failed says why in one information line
// starting with one of these, before the result.
inline constexpr const char* kReasonPrefixes[] = {"SSH: ", "RLOGIN: "};

// The reason line in the modem's replies (without its CR LF), empty if none.
std::string CallFailureReason(const std::string& replies);

// What the modem asks of the line side.
class ModemLine {
 public:
  virtual ~ModemLine() = default;
  // Bytes for the terminal (echo and result codes).
  virtual void ToDte(const char* text, size_t n) = 0;
  // Start a call to the dial string (everything after D). The outcome comes
  // back through ModemCore::Connected or ModemCore::CallFailed, possibly
  // from inside this call.
  virtual void Dial(const std::string& dial_string) = 0;
  // Take the ringing call; outcome as for Dial.
  virtual void Answer() = 0;
  // Drop the connection or abandon the call being set up.
  virtual void HangUp() = 0;
  // On-line data for the remote.
  virtual void SendToLine(const uint8_t* data, size_t n) = 0;
  // Why the call being set up has not connected, when the dial time runs out
  // (a reason line as for CallFailed), empty for nothing to say.
  virtual std::string StallReason() { return {}; }
};

enum class Mode {
  kCommand,        // on hook, AT commands
  kDialling,       // a call is being set up (dialling or answering)
  kOnline,         // data passes through
  kOnlineCommand,  // connected, but AT commands after +++
};

// Numeric result codes (V0) for the texts of V1.
enum class Result {
  kOk = 0,
  kConnect = 1,
  kRing = 2,
  kNoCarrier = 3,
  kError = 4,
  kNoDialtone = 6,
  kBusy = 7,
  kNoAnswer = 8
};

// The longest command line after "AT". A full-length host name (253) with a
// port and dial modifiers fits; characters beyond it are dropped and the line
// answers ERROR.
inline constexpr size_t kCommandLineMax = 272;
// A waiting caller rings this often.
inline constexpr uint64_t kRingIntervalMs = 6000;
inline constexpr int kRegisterCount = 256;

class ModemCore {
 public:
  explicit ModemCore(ModemLine& line);

  // Power-on state (also ATZ, without hanging up).
  void Init();

  // Bytes from the terminal.
  void FromDte(const uint8_t* data, size_t n, uint64_t now_ms);
  void SetDtr(bool on, uint64_t now_ms);
  // The port's speed, for the CONNECT result.
  void SetLineSpeed(uint32_t speed) { line_speed_ = speed; }

  // Line side events.
  // Bytes the remote sent (for the terminal): on an answered call its escape
  // characters are counted, so that the terminal's echo of them is not taken
  // as the escape.
  void FromLine(const uint8_t* data, size_t n);
  void Connected(uint64_t now_ms);
  void CallFailed(CallFailure why, const std::string& reason = {});
  void CarrierLost();
  void IncomingCall(uint64_t now_ms);
  void CallerGone();

  // Timers: rings, the dial timer, the guard time after +++.
  void Tick(uint64_t now_ms);
  // Milliseconds until Tick has something to do, -1 for nothing pending.
  int MsUntilTimer(uint64_t now_ms) const;

  Mode mode() const { return mode_; }
  bool Dcd() const;
  bool Ringing() const { return ringing_; }
  // A new caller can ring: on hook and nobody else ringing.
  bool CanRing() const { return mode_ == Mode::kCommand && !ringing_; }
  int Register(int n) const { return regs_[n]; }

 private:
  enum class ParseState { kWaitA, kWaitT, kLine };
  struct Command;
  friend struct CommandTable;

  void CommandByte(uint8_t c, uint64_t now_ms);
  void OnlineByte(uint8_t c, uint64_t now_ms);
  // How many leading bytes are not the escape character.
  size_t PlainRun(const uint8_t* data, size_t n) const;
  void Execute(const std::string& line, uint64_t now_ms);
  void SendResult(Result r);
  void SendConnect();
  void SendText(const std::string& text);  // an information line (ATI, ATSn?)
  void Echo(uint8_t c);
  void Answer(uint64_t now_ms);
  void StartDial(const std::string& dial_string, uint64_t now_ms);
  void EndCall();  // hang up the line side and go on hook
  void FactoryDefaults();
  uint64_t GuardMs() const { return uint64_t{regs_[12]} * 20; }

  ModemLine& line_;
  Mode mode_ = Mode::kCommand;
  std::array<uint8_t, kRegisterCount> regs_{};
  bool echo_ = true;
  bool quiet_ = false;
  bool verbose_ = true;
  int result_level_ = 4;     // X0..X4
  bool dcd_follows_ = true;  // &C1
  int dtr_mode_ = 2;         // &D0..&D3
  bool dtr_ = true;
  uint32_t line_speed_ = 1200;

  ParseState parse_ = ParseState::kWaitA;
  std::string line_buf_;
  bool line_overflow_ = false;
  std::string last_line_;  // for A/

  bool ringing_ = false;
  // After a call ends, S0 answers again only once the terminal has sent a
  // command line: until then the terminal may still think the old call is on.
  bool answer_held_ = false;
  uint64_t next_ring_ms_ = 0;
  uint64_t dial_deadline_ms_ = 0;

  // +++ detection: the time of the last byte sent on line, the count of escape
  // characters seen after a guard-time silence, and the time of the last one.
  uint64_t last_data_ms_ = 0;
  int plus_count_ = 0;
  uint64_t last_plus_ms_ = 0;
  // On an answered call the escape is the terminal's alone: escape characters
  // the remote sent and the terminal has not yet echoed.
  bool answered_ = false;
  int remote_escapes_ = 0;
};

// The result text for V1 ("CONNECT 1200" is built by the core).
const char* ResultText(Result r);

}  // namespace lines::modem
