// XMODEM as two state machines, one for each end of a transfer.
//
// A machine never touches the line, the file, the keyboard or the clock: each
// step takes one event (a byte, a time-out, an abort, the outcome of a file
// operation) and returns what to do next (bytes to send, whether the status
// line changed, and what to wait for). ktr's main loop does the I/O; tests
// drive the machines directly with tables of events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xmodem {

constexpr uint8_t kSoh = 0x01;  // header of a 128-byte block
constexpr uint8_t kStx = 0x02;  // header of a 1024-byte block
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kBs = 0x08;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kSub = 0x1A;  // pads a short last block
constexpr uint8_t kWantCrc = 'C';

constexpr size_t kShortBlock = 128;
constexpr size_t kLongBlock = 1024;

// Waits, in milliseconds.
constexpr int kStartPauseMs = 10000;  // the receiver lets the sender get ready
constexpr int kResponseWaitMs = 10000;
constexpr int kBlockByteWaitMs = 5000;

// More retries than this end the transfer.
constexpr int kMaxRetries = 5;
// The receiver gives up on CRC after this many time-outs and asks for checksums.
constexpr int kCrcStartTries = 3;
// The sender gives up after the receiver refused one block this often.
constexpr int kMaxNaks = 5;
// Cancels (not necessarily in a row) that end a send, and in a row between
// blocks that end a receive.
constexpr int kCansToStop = 3;
constexpr int kCansToStopReceive = 2;
// Some receivers empty their input right after they answer, and lose a block
// that arrives before they get round to it (on a pty a block can come back
// within microseconds). That is rare, but each loss costs the receiver's
// time-out, so after a block that went missing the sender leaves room after
// every answer: this much at first, doubling on each further loss. A refused
// block needs no room (the receiver saw it, and answered at once), and a
// receiver that never loses one is never slowed down.
// A refusal that comes only after a long silence is the receiver's time-out:
// it never saw the block, which went missing in the same way.
constexpr int kLateAnswerMs = 1000;
constexpr int kFirstSettleMs = 1;
constexpr int kMaxSettleMs = 20;

// Exit codes of ktr.
enum Result : int {
  kOk = 0,
  kUsage = 1,
  kTooManyTimeouts = 2,
  kBlockTimeout = 3,
  kDiskWriteError = 4,
  kReadError = 5,
  kAborted = 6,
  kNotFound = 7,
  kBadChecksum = 8,
  kBadCrc = 9,
  kNoPort = 10,
  kBadBlockNumber = 11,
  kCannotCreate = 12,
  kCancelled = 13,  // the other side sent CANs
  kRejected = 14,
  kAbortedInBlock = 134,
  kSequenceError = 138,
};

// CRC-16/XMODEM: polynomial 1021h, initial 0, no reflection, no final XOR.
uint16_t Crc16(const uint8_t* data, size_t n, uint16_t crc = 0);
uint16_t Crc16Update(uint16_t crc, uint8_t byte);

// Eight CANs then eight backspaces (which wipe the CANs from a terminal that
// shows them).
std::string CancelSequence();

enum class Mode { kCrc, kChecksum };
inline const char* ModeText(Mode m) { return m == Mode::kCrc ? "CRC" : "CHK"; }

enum class Ev {
  kByte,         // a byte arrived (Event::byte)
  kTimeout,      // the wait asked for ended without a byte
  kAbort,        // Esc, carrier loss or a signal
  kWritten,      // the block was written (receiver)
  kWriteFailed,  // ... or could not be
  kData,         // the next part of the file is in the block (sender)
  kReadFailed,   // ... or could not be read
};
struct Event {
  Ev kind;
  uint8_t byte = 0;
  // kByte: it came only after a silence of kLateAnswerMs or more.
  bool late = false;
};
inline Event Byte(uint8_t b) { return Event{Ev::kByte, b}; }

enum class Next {
  kPause,  // wait wait_ms, then kTimeout (or kAbort)
  kByte,   // wait up to wait_ms for a byte: kByte, kTimeout or kAbort
  kWrite,  // write Data() to the file: kWritten or kWriteFailed
  kRead,   // read up to 128 bytes into Fill(): kData or kReadFailed
  kDone,   // finished with result
};

// What one step asks for, in this order: send, draw, then wait or finish.
struct Step {
  std::string send;
  bool draw = false;
  Next next = Next::kDone;
  int wait_ms = 0;
  // kByte: the wait goes on to the deadline of the wait before (a byte that
  // was ignored does not buy the peer a fresh time-out).
  bool same_deadline = false;
  int result = kOk;
  // Hold the line quiet this long before sending (see Sender).
  int settle_ms = 0;
};

// What the status line shows.
struct Progress {
  Mode mode = Mode::kCrc;
  uint8_t block = 1;  // expected next (receive) or being sent (send)
  uint32_t bytes = 0;
  std::string status;  // the last event, at most 30 characters
};

class Receiver {
 public:
  Step Start();
  Step OnEvent(const Event& e);
  const Progress& progress() const { return p_; }
  // The data of the block to write on Next::kWrite.
  const uint8_t* Data() const { return block_; }
  size_t DataSize() const { return size_; }
  bool aborted() const { return aborted_; }

 private:
  enum class St { kStartPause, kHeader, kBody, kWrite, kDone };
  // Where the bytes of a block go, after its header.
  enum class Body { kNumber, kComplement, kData, kChecksum, kCrcHigh, kCrcLow, kDrain };

  Step LoopTop(bool response_sent);
  Step OnHeaderWait(const Event& e);
  Step OnBody(const Event& e);
  Step BodyDone(int code);  // kOk, or an error code, or -1 for a duplicate
  Step BodyError(int code, const char* status);
  uint8_t Refusal() const;  // what asks for a block again
  Step Finish(int result);

  Progress p_;
  St st_ = St::kDone;
  Body body_ = Body::kNumber;
  static constexpr int kNoBlock = 0xFFFF;
  int previous_ = kNoBlock;  // last accepted block number
  int retries_ = 0;
  int eots_ = 0;
  int cans_ = 0;  // in a row, between blocks
  bool start_phase_ = true;
  uint8_t response_ = kWantCrc;
  bool aborted_ = false;
  int result_ = kOk;
  // The block being received.
  uint8_t number_ = 0;
  bool duplicate_ = false;
  int body_error_ = 0;
  size_t size_ = kShortBlock;
  size_t got_ = 0;
  uint16_t crc_ = 0;
  uint8_t sum_ = 0;
  uint8_t crc_high_ = 0;
  uint8_t block_[kLongBlock + 2] = {};
};

class Sender {
 public:
  // After the line's waiting bytes were discarded.
  Step Start();
  Step OnEvent(const Event& e);
  const Progress& progress() const { return p_; }
  // Where Next::kRead puts the file's next bytes; then call Filled(n) and
  // OnEvent(kData), n 0 at the end of the file.
  uint8_t* Fill() { return data_; }
  void Filled(size_t n) { filled_ = n; }
  bool aborted() const { return aborted_; }

 private:
  enum class St { kStart, kBlock, kEot, kDone };

  Step WaitResponse(bool same_deadline = false);
  Step OnResponse(uint8_t r, bool late);
  Step SendBlock();
  Step SendEot();
  void Slower();
  Step Finish(int result);

  Progress p_;
  St st_ = St::kDone;
  int retries_ = 0;
  int cans_ = 0;
  int settle_ms_ = 0;
  bool aborted_ = false;
  int result_ = kOk;
  size_t filled_ = 0;
  uint8_t data_[kShortBlock] = {};
};

}  // namespace xmodem
