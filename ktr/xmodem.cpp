#include "ktr/xmodem.h"

#include <algorithm>
#include <array>

namespace xmodem {
namespace {

// Byte-wise CRC table, built once.
const std::array<uint16_t, 256>& CrcTable() {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      uint16_t crc = static_cast<uint16_t>(i << 8);
      for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
      t[i] = crc;
    }
    return t;
  }();
  return table;
}

Step Wait(int ms, bool same_deadline = false) {
  Step s;
  s.next = Next::kByte;
  s.wait_ms = ms;
  s.same_deadline = same_deadline;
  return s;
}

}  // namespace

uint16_t Crc16Update(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>((crc << 8) ^ CrcTable()[((crc >> 8) ^ byte) & 0xFF]);
}

uint16_t Crc16(const uint8_t* data, size_t n, uint16_t crc) {
  for (size_t i = 0; i < n; ++i) crc = Crc16Update(crc, data[i]);
  return crc;
}

std::string CancelSequence() {
  return std::string(8, static_cast<char>(kCan)) + std::string(8, static_cast<char>(kBs));
}

// ---- receiver ----

Step Receiver::Start() {
  *this = Receiver();
  st_ = St::kStartPause;
  Step s;
  s.next = Next::kPause;
  s.wait_ms = kStartPauseMs;
  return s;
}

Step Receiver::LoopTop(bool response_sent) {
  Step s = Wait(kResponseWaitMs);
  s.draw = true;
  if (!response_sent) s.send.assign(1, static_cast<char>(response_));
  st_ = St::kHeader;
  return s;
}

Step Receiver::Finish(int result) {
  st_ = St::kDone;
  result_ = result;
  Step s;
  s.next = Next::kDone;
  s.result = result;
  // Whatever ended it, a sender still talking to us stops at once instead of
  // retrying into a line nobody reads.
  if (result != kOk && result != kCancelled) s.send = CancelSequence();
  return s;
}

Step Receiver::OnEvent(const Event& e) {
  switch (st_) {
    case St::kStartPause:
      if (e.kind == Ev::kAbort) {
        aborted_ = true;
        return Finish(kAborted);
      }
      response_ = kWantCrc;
      start_phase_ = true;
      retries_ = 0;
      eots_ = 0;
      return LoopTop(false);
    case St::kHeader:
      return OnHeaderWait(e);
    case St::kBody:
      return OnBody(e);
    case St::kWrite:
      if (e.kind == Ev::kWriteFailed) {
        p_.status = "Disk Write Error!";
        Step s = Finish(kDiskWriteError);
        s.draw = true;
        return s;
      }
      // Acknowledged only once it is on disk: a block we could not keep is
      // never confirmed to the sender.
      previous_ = p_.block;
      p_.block = static_cast<uint8_t>(p_.block + 1);
      p_.bytes += static_cast<uint32_t>(size_);
      retries_ = 0;
      p_.status.clear();
      response_ = kAck;
      {
        Step s = LoopTop(true);
        s.send.assign(1, static_cast<char>(kAck));
        return s;
      }
    case St::kDone:
      break;
  }
  Step s;
  s.next = Next::kDone;
  s.result = result_;
  return s;
}

Step Receiver::OnHeaderWait(const Event& e) {
  if (e.kind == Ev::kAbort) {
    aborted_ = true;
    return Finish(kAborted);
  }
  if (e.kind == Ev::kTimeout) {
    p_.status = "Timeout!";
    ++retries_;
    if (start_phase_ && retries_ >= kCrcStartTries) {
      // No sender answered "C": ask for checksums instead.
      p_.mode = Mode::kChecksum;
      response_ = kNak;
      start_phase_ = false;
      retries_ = 0;
      eots_ = 0;
      return LoopTop(false);
    }
    if (retries_ > kMaxRetries) return Finish(kTooManyTimeouts);
    // Whatever went before, a silent line means the sender is waiting for
    // us: asking again makes it send the block again, right both when our
    // ACK was lost (the copy is a duplicate) and when its block was.
    if (!start_phase_) response_ = Refusal();
    return LoopTop(false);
  }
  if (e.kind != Ev::kByte) return Wait(kResponseWaitMs, true);
  const uint8_t b = e.byte;
  // A sender that gives up says so with CANs; two in a row are no noise.
  cans_ = b == kCan ? cans_ + 1 : 0;
  if (cans_ >= kCansToStopReceive) return Finish(kCancelled);
  if (b == kSoh || b == kStx) {
    start_phase_ = false;
    p_.status.clear();
    eots_ = 0;
    size_ = b == kSoh ? kShortBlock : kLongBlock;
    body_ = Body::kNumber;
    got_ = 0;
    crc_ = 0;
    sum_ = 0;
    duplicate_ = false;
    body_error_ = 0;
    st_ = St::kBody;
    return Wait(kBlockByteWaitMs);
  }
  if (b == kEot) {
    start_phase_ = false;
    p_.status = "End of File!";
    if (++eots_ >= 2) {
      Step s = Finish(kOk);
      s.send.assign(1, static_cast<char>(kAck));
      return s;
    }
    response_ = kNak;  // a lone EOT may be line noise: the sender confirms it
    return LoopTop(false);
  }
  return Wait(kResponseWaitMs, true);  // not a header: keep waiting
}

uint8_t Receiver::Refusal() const {
  // Until a block is taken, CRC mode asks for the first block with its start
  // request: the sender then hears a NAK for it only from a receiver that gave
  // up on CRC, and knows to switch (else it sends CRC blocks that a checksum
  // receiver takes a byte short, checking a CRC byte as the sum).
  return p_.mode == Mode::kCrc && previous_ == kNoBlock ? kWantCrc : kNak;
}

Step Receiver::BodyError(int code, const char* status) {
  body_error_ = code;
  p_.status = status;
  body_ = Body::kDrain;
  return Wait(kBlockByteWaitMs);
}

Step Receiver::BodyDone(int code) {
  st_ = St::kHeader;
  if (code == kOk) {
    st_ = St::kWrite;
    Step s;
    s.next = Next::kWrite;
    return s;
  }
  if (code < 0) {  // a repeat of the block accepted last
    response_ = kAck;
    retries_ = 0;
    p_.status.clear();
    return LoopTop(false);
  }
  if (code == kAbortedInBlock || code == kSequenceError) {
    aborted_ = true;
    return Finish(code);
  }
  ++retries_;
  response_ = Refusal();
  if (retries_ > kMaxRetries) return Finish(code);
  return LoopTop(false);
}

Step Receiver::OnBody(const Event& e) {
  if (e.kind == Ev::kAbort) {
    aborted_ = true;
    return Finish(kAbortedInBlock);
  }
  if (e.kind == Ev::kTimeout) {
    if (body_ == Body::kDrain) return BodyDone(body_error_);  // quiet at last
    p_.status = "Timeout!";
    return BodyDone(kBlockTimeout);
  }
  if (e.kind != Ev::kByte) return Wait(kBlockByteWaitMs);
  const uint8_t b = e.byte;
  const int good = duplicate_ ? -1 : kOk;
  switch (body_) {
    case Body::kNumber:
      number_ = b;
      body_ = Body::kComplement;
      break;
    case Body::kComplement:
      if (static_cast<uint8_t>(255 - b) != number_) return BodyError(kBadBlockNumber, "Bad Block Number!");
      if (number_ == previous_) {
        duplicate_ = true;
      } else if (number_ != p_.block) {
        return BodyError(kSequenceError, "Block Sequence Error!");
      }
      body_ = Body::kData;
      break;
    case Body::kData:
      block_[got_++] = b;
      crc_ = Crc16Update(crc_, b);
      sum_ = static_cast<uint8_t>(sum_ + b);
      if (got_ == size_) body_ = p_.mode == Mode::kCrc ? Body::kCrcHigh : Body::kChecksum;
      break;
    case Body::kChecksum:
      if (b != sum_) return BodyError(kBadChecksum, "Bad Checksum!");
      return BodyDone(good);
    case Body::kCrcHigh:
      crc_high_ = b;
      body_ = Body::kCrcLow;
      break;
    case Body::kCrcLow:
      if (static_cast<uint16_t>(crc_high_ << 8 | b) != crc_) return BodyError(kBadCrc, "Bad CRC!");
      return BodyDone(good);
    case Body::kDrain:
      break;  // the rest of a bad block, until the line is quiet
  }
  return Wait(kBlockByteWaitMs);
}

// ---- sender ----

Step Sender::Start() {
  *this = Sender();
  st_ = St::kStart;
  return WaitResponse();
}

Step Sender::WaitResponse(bool same_deadline) { return Wait(kResponseWaitMs, same_deadline); }

Step Sender::Finish(int result) {
  st_ = St::kDone;
  result_ = result;
  Step s;
  s.next = Next::kDone;
  s.result = result;
  // A receiver that cancelled needs no cancel back.
  if (result != kOk && result != kCancelled) s.send = CancelSequence();
  return s;
}

void Sender::Slower() {
  settle_ms_ = settle_ms_ == 0 ? kFirstSettleMs : std::min(settle_ms_ * 2, kMaxSettleMs);
}

Step Sender::SendEot() {
  st_ = St::kEot;
  Step s = WaitResponse();
  s.send.assign(1, static_cast<char>(kEot));
  s.settle_ms = settle_ms_;
  return s;
}

Step Sender::SendBlock() {
  st_ = St::kBlock;
  Step s = WaitResponse();
  s.settle_ms = settle_ms_;
  std::string& out = s.send;
  out.reserve(3 + kShortBlock + 2);
  out.push_back(static_cast<char>(kSoh));
  out.push_back(static_cast<char>(p_.block));
  out.push_back(static_cast<char>(255 - p_.block));
  out.append(reinterpret_cast<const char*>(data_), kShortBlock);
  if (p_.mode == Mode::kCrc) {
    const uint16_t crc = Crc16(data_, kShortBlock);
    out.push_back(static_cast<char>(crc >> 8));
    out.push_back(static_cast<char>(crc & 0xFF));
  } else {
    uint8_t sum = 0;
    for (uint8_t b : data_) sum = static_cast<uint8_t>(sum + b);
    out.push_back(static_cast<char>(sum));
  }
  return s;
}

Step Sender::OnEvent(const Event& e) {
  if (st_ == St::kDone) {
    Step s;
    s.next = Next::kDone;
    s.result = result_;
    return s;
  }
  switch (e.kind) {
    case Ev::kAbort:
      aborted_ = true;
      return Finish(kAborted);
    case Ev::kReadFailed:
      return Finish(kReadError);
    case Ev::kData: {
      if (filled_ == 0) return SendEot();
      for (size_t i = filled_; i < kShortBlock; ++i) data_[i] = kSub;
      retries_ = 0;
      return SendBlock();
    }
    case Ev::kTimeout: {
      p_.status = "Timeout!";
      if (++retries_ > kMaxRetries) {
        Step s = Finish(kTooManyTimeouts);
        s.draw = true;
        return s;
      }
      if (st_ != St::kStart) Slower();  // the block or the EOT went missing
      // An EOT that went missing is sent again: the receiver has nothing
      // else to answer.
      Step s = st_ == St::kEot ? SendEot() : WaitResponse();
      s.draw = true;
      return s;
    }
    case Ev::kByte:
      break;
    default:
      return WaitResponse(true);
  }
  const uint8_t b = e.byte;
  if (b == kCan) {
    if (++cans_ >= kCansToStop) return Finish(kCancelled);
    return WaitResponse(true);
  }
  if (b == kNak || b == kAck || b == kWantCrc) return OnResponse(b, e.late);
  return WaitResponse(true);  // anything else is noise
}

Step Sender::OnResponse(uint8_t r, bool late) {
  p_.status.clear();
  Step s;
  switch (st_) {
    case St::kStart:
      if (r == kAck) {
        s = WaitResponse();
        s.draw = true;
        return s;
      }
      p_.mode = r == kNak ? Mode::kChecksum : Mode::kCrc;
      s.draw = true;
      s.next = Next::kRead;
      return s;
    case St::kBlock:
      if (r == kAck) {
        p_.bytes += kShortBlock;
        p_.block = static_cast<uint8_t>(p_.block + 1);
        retries_ = 0;
        s.draw = true;
        s.next = Next::kRead;
        return s;
      }
      // A "C" is an ACK to nobody: it asks for the first block again while
      // the receiver has none, and is otherwise a stray start request that
      // crossed our block on the line.
      if (r == kWantCrc && !(p_.block == 1 && p_.bytes == 0)) return WaitResponse(true);
      // Before the first block is taken, an answer is the receiver's start
      // request and names the check it uses: a NAK comes from one that fell
      // back to checksums after its "C"s went unanswered.
      if (p_.block == 1 && p_.bytes == 0) p_.mode = r == kNak ? Mode::kChecksum : Mode::kCrc;
      if (r == kNak) p_.status = "Received NAK!";
      // The receiver still asks to start, or asks again only after its
      // time-out: our block went missing.
      if (r == kWantCrc || (r == kNak && late)) Slower();
      if (++retries_ >= kMaxNaks) {
        s = Finish(kRejected);
        s.draw = true;
        return s;
      }
      s = SendBlock();
      s.draw = true;
      return s;
    case St::kEot:
      if (r == kAck) {
        p_.status = "End of File!";
        s = Finish(kOk);
        s.draw = true;
        return s;
      }
      // The receiver asks us to confirm the end; not without limit.
      if (++retries_ >= kMaxNaks) return Finish(kRejected);
      s = SendEot();
      s.draw = true;
      return s;
    case St::kDone:
      break;
  }
  return Finish(result_);
}

}  // namespace xmodem
