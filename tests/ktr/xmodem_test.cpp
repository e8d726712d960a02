// The XMODEM machines driven by tables of events: what goes on the line, what
// reaches the file, and how each transfer ends.
#include "ktr/xmodem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktr/ktr.h"

namespace {

using namespace xmodem;

// One-byte strings, so that expected traffic can be written as a sum such as ACK + NAK + ACK and
// compared byte for byte.
const std::string C(1, static_cast<char>(kWantCrc));
const std::string ACK(1, static_cast<char>(kAck));
const std::string NAK(1, static_cast<char>(kNak));
const std::string EOT(1, static_cast<char>(kEot));
const std::string CAN(1, static_cast<char>(kCan));

// Every byte value somewhere in the data, the flow-control ones included.
std::string Data(size_t n, int seed = 0) {
  std::string d;
  // The step 7 is odd, so 256 bytes in a row hold each value once; a 128-byte block holds 128
  // different ones. The seed shifts every byte: Data(128, 1) starts 1, 8, 15 and Data(128, 2)
  // starts 2, 9, 16, so blocks written in the wrong order or twice show up in a comparison.
  for (size_t i = 0; i < n; ++i) d.push_back(static_cast<char>((i * 7 + seed) & 0xFF));
  return d;
}

// Builds a packet by hand, so the machines are checked against bytes they did not make themselves.
// A negative complement means the right one, 254 for block 1; the bad-complement case passes 0x00
// to break it. With 128 data bytes a packet is 3 + 128 + 2 = 133 bytes with a CRC and 132 with a
// checksum.
std::string Block(int number, const std::string& data, Mode mode, int complement = -1) {
  std::string b;
  b.push_back(static_cast<char>(data.size() == kLongBlock ? kStx : kSoh));
  b.push_back(static_cast<char>(number));
  b.push_back(static_cast<char>(complement >= 0 ? complement : 255 - number));
  b += data;
  if (mode == Mode::kCrc) {
    // The CRC goes out high byte first: 0x31C3 is sent as 0x31, 0xC3.
    // FallBackAfterTheFirstBlockWasLost depends on this order, as the high byte lies where a
    // checksum would.
    const uint16_t crc = Crc16(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    b.push_back(static_cast<char>(crc >> 8));
    b.push_back(static_cast<char>(crc & 0xFF));
  } else {
    uint8_t sum = 0;
    // The sum is kept modulo 256. Each char is made unsigned first, so that bytes from 0x80 up add
    // the same on platforms where char is signed.
    for (char c : data) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    b.push_back(static_cast<char>(sum));
  }
  return b;
}

// One item of a script: bytes from the peer, a time-out or an abort.
struct In {
  enum Kind { kBytes, kTimeout, kAbort } kind;
  std::string bytes;
  // Applies to each byte of the item, since Feed copies it into every event it makes from them.
  bool late = false;
};
In Bytes(const std::string& b) { return In{In::kBytes, b}; }
// Bytes that came only after a long silence.
In Late(const std::string& b) { return In{In::kBytes, b, true}; }
const In T{In::kTimeout, ""};
const In A{In::kAbort, ""};

// Stands in for a result while no step has said kDone. A case that expects it checks that the
// machine is still going when its script runs out.
constexpr int kRunning = -1;

struct Outcome {
  std::string sent, written;
  int result = kRunning;
  std::string status;
  Mode mode = Mode::kCrc;
  uint32_t bytes = 0;
  // Every step in order, those that answer a finished write included, so that a test can look at
  // waits and deadlines as well as at the bytes sent.
  std::vector<Step> steps;
};

// Feeds the script to a started machine (take(step) tells whether it runs
// on) and keeps where its progress ended.
template <class Machine, class Take, class Out>
void Feed(Machine& m, bool running, const std::vector<In>& script, Take take, Out& o) {
  for (const In& in : script) {
    if (!running) {
      // An item left over means that the machine ended sooner than the case says, so it counts as
      // a failure. This makes the number of time-outs in a script exact: one too many is reported
      // here, one too few leaves the result at kRunning.
      ADD_FAILURE() << "script goes on after the end";
      break;
    }
    if (in.kind == In::kBytes) {
      // Bytes after the end but within the same item are dropped without a failure; the check
      // above sees whole items only.
      for (char c : in.bytes)
        if (running) {
          Event e = Byte(static_cast<uint8_t>(c));
          e.late = in.late;
          running = take(m.OnEvent(e));
        }
    } else {
      running = take(m.OnEvent(Event{in.kind == In::kTimeout ? Ev::kTimeout : Ev::kAbort}));
    }
  }
  // Read once, after the last event, so status, mode and bytes are the final ones and passing
  // values are not seen.
  o.status = m.progress().status;
  o.mode = m.progress().mode;
  o.bytes = m.progress().bytes;
}

// Runs the receiver past its start pause, then the script; file writes
// succeed unless write_fails.
Outcome DriveReceiver(const std::vector<In>& script, bool write_fails = false) {
  Receiver rx;
  Outcome o;
  // Plays the part of the program around the machine: it collects what a step sends and answers
  // each kWrite itself, until the machine wants something from the line (true) or is done (false).
  // Scripts therefore hold line events alone and never mention the file.
  auto take = [&](Step s) {
    for (;;) {
      o.sent += s.send;
      o.steps.push_back(s);
      if (s.next == Next::kDone) {
        o.result = s.result;
        return false;
      }
      if (s.next != Next::kWrite) return true;
      // The data is copied out before the machine hears kWritten, while it still waits for the
      // write to finish.
      if (!write_fails) o.written.append(reinterpret_cast<const char*>(rx.Data()), rx.DataSize());
      s = rx.OnEvent(Event{write_fails ? Ev::kWriteFailed : Ev::kWritten});
    }
  };
  Step first = rx.Start();
  EXPECT_EQ(first.next, Next::kPause);
  EXPECT_EQ(first.wait_ms, kStartPauseMs);
  // The time-out that ends the pause goes through take as well, so the first "C" is already in
  // sent and its step is steps[0] before the script begins.
  Feed(rx, take(rx.OnEvent(Event{Ev::kTimeout})), script, take, o);
  return o;
}

TEST(Crc16, CheckValue) {
  const std::string s = "123456789";
  // The usual check value of the CRC that XMODEM uses, with a start value of 0; the same
  // polynomial started from 0xFFFF would give 0x29B1. The empty input below returns the start
  // value itself.
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0x31C3);
  EXPECT_EQ(Crc16(nullptr, 0), 0);
}

struct ReceiverCase {
  const char* name;
  std::vector<In> script;
  std::string sent;  // after the first "C"
  std::string written;
  int result;
  const char* status;
};

TEST(Receiver, TransitionTable) {
  const std::string d1 = Data(128, 1), d2 = Data(128, 2), big = Data(1024, 3);
  const std::string b1 = Block(1, d1, Mode::kCrc), b2 = Block(2, d2, Mode::kCrc);
  std::string bad_crc = b1, bad_crc2 = b2;
  // Flips one bit of the CRC's low byte and leaves header and data intact, so the check is the
  // only thing that can refuse the block.
  bad_crc.back() = static_cast<char>(bad_crc.back() ^ 1);
  bad_crc2.back() = static_cast<char>(bad_crc2.back() ^ 1);
  std::string chk1 = Block(1, d1, Mode::kChecksum), bad_sum = chk1;
  bad_sum.back() = static_cast<char>(bad_sum.back() + 1);
  const std::string cancel = CancelSequence();
  // A T after a damaged block is the silence that ends the draining: block and T together give one
  // request, not two. Six bad blocks thus give five requests, and the sixth T brings the cancel
  // sequence. The first EOT is answered with NAK and the second with ACK, hence NAK + ACK at the
  // end of each good transfer.
  const std::vector<ReceiverCase> cases = {
      {"good blocks, then EOT twice",
       {Bytes(b1), Bytes(b2), Bytes(EOT), Bytes(EOT)},
       ACK + ACK + NAK + ACK,
       d1 + d2,
       kOk,
       "End of File!"},
      {"a 1K block with CRC",
       {Bytes(Block(1, big, Mode::kCrc)), Bytes(EOT + EOT)},
       ACK + NAK + ACK,
       big,
       kOk,
       "End of File!"},
      {"a repeated block is acknowledged, not written again",
       {Bytes(b1), Bytes(b1), Bytes(b2)},
       ACK + ACK + ACK,
       d1 + d2,
       kRunning,
       ""},
      {"noise before a header is ignored", {Bytes("xyz" + b1)}, ACK, d1, kRunning, ""},
      // Until a block is taken, CRC mode asks again with "C": a NAK would
      // tell the sender we fell back to checksums.
      {"bad complement: drained, then asked for again",
       {Bytes(Block(1, d1, Mode::kCrc, 0x00)), T, Bytes(b1)},
       C + ACK,
       d1,
       kRunning,
       ""},
      {"bad CRC: asked for again, and the resent block is taken",
       {Bytes(bad_crc), T, Bytes(b1)},
       C + ACK,
       d1,
       kRunning,
       ""},
      {"bad CRC six times ends the receive",
       {Bytes(bad_crc), T, Bytes(bad_crc), T, Bytes(bad_crc), T, Bytes(bad_crc), T, Bytes(bad_crc), T,
        Bytes(bad_crc), T},
       C + C + C + C + C + cancel,
       "",
       kBadCrc,
       "Bad CRC!"},
      {"bad CRC five times is still retried",
       {Bytes(bad_crc), T, Bytes(bad_crc), T, Bytes(bad_crc), T, Bytes(bad_crc), T, Bytes(bad_crc), T,
        Bytes(b1)},
       C + C + C + C + C + ACK,
       d1,
       kRunning,
       ""},
      {"a block out of sequence ends at once",
       {Bytes(Block(3, d1, Mode::kCrc)), T},
       cancel,
       "",
       kSequenceError,
       "Block Sequence Error!"},
      {"time-out inside a block", {Bytes(b1.substr(0, 40)), T, Bytes(b1)}, C + ACK, d1, kRunning, ""},
      {"once a block is taken, a bad one is NAKed",
       {Bytes(b1), Bytes(bad_crc2), T, Bytes(b2)},
       ACK + NAK + ACK,
       d1 + d2,
       kRunning,
       ""},
      {"time-out between blocks asks for the block again",
       {Bytes(b1), T, Bytes(b2)},
       ACK + NAK + ACK,
       d1 + d2,
       kRunning,
       ""},
      {"six time-outs between blocks end it",
       {Bytes(b1), T, T, T, T, T, T},
       ACK + NAK + NAK + NAK + NAK + NAK + cancel,
       d1,
       kTooManyTimeouts,
       "Timeout!"},
      {"a single EOT resent after our NAK ends it",
       {Bytes(b1), Bytes(EOT), T, Bytes(EOT)},
       ACK + NAK + NAK + ACK,
       d1,
       kOk,
       "End of File!"},
      {"a block after a lone EOT still counts",
       {Bytes(EOT), Bytes(b1), Bytes(EOT), Bytes(EOT)},
       NAK + ACK + NAK + ACK,
       d1,
       kOk,
       "End of File!"},
      {"an empty file", {Bytes(EOT + EOT)}, NAK + ACK, "", kOk, "End of File!"},
      {"the sender cancels", {Bytes(b1), Bytes(CAN + CAN)}, ACK, d1, kCancelled, ""},
      {"a lone CAN is noise", {Bytes(CAN + "x" + CAN), Bytes(b1)}, ACK, d1, kRunning, ""},
      {"abort while waiting for a header", {Bytes(b1), A}, ACK + cancel, d1, kAborted, ""},
      {"abort inside a block", {Bytes(b1.substr(0, 10)), A}, cancel, "", kAbortedInBlock, ""},
      {"three C time-outs fall back to checksum",
       {T, T, T, Bytes(chk1), Bytes(EOT + EOT)},
       C + C + NAK + ACK + NAK + ACK,
       d1,
       kOk,
       "End of File!"},
      {"bad checksum", {T, T, T, Bytes(bad_sum), T, Bytes(chk1)}, C + C + NAK + NAK + ACK, d1, kRunning, ""},
  };
  for (const ReceiverCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = DriveReceiver(c.script);
    // The leading C is the one DriveReceiver draws out by ending the start pause; the table leaves
    // it out.
    EXPECT_EQ(o.sent, C + c.sent);
    EXPECT_EQ(o.written, c.written);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.status, c.status);
    // Progress counts what reached the file, not what came over the line: b1, b1, b2 is three
    // blocks received but 256 bytes.
    EXPECT_EQ(o.bytes, c.written.size());
  }
}

TEST(Receiver, WaitsAndMode) {
  const std::string d1 = Data(128, 1);
  // Header waits are 10 s, each byte of a block 5 s; noise keeps the deadline.
  Outcome o = DriveReceiver({Bytes("z" + Block(1, d1, Mode::kCrc).substr(0, 2))});
  // One step for the "C" after the pause, then one for each of the three bytes: the noise "z", the
  // start byte and the block number.
  ASSERT_EQ(o.steps.size(), 4u);
  EXPECT_EQ(o.steps[0].wait_ms, kResponseWaitMs);
  // If noise began a new wait, a line that keeps chattering could hold off the time-out for ever.
  // Inside a block, steps[3] shows the opposite: each byte that arrives gets a fresh wait.
  EXPECT_TRUE(o.steps[1].same_deadline);
  EXPECT_EQ(o.steps[2].wait_ms, kBlockByteWaitMs);
  EXPECT_FALSE(o.steps[3].same_deadline);

  o = DriveReceiver({T, T, T});
  EXPECT_EQ(o.mode, Mode::kChecksum);
  EXPECT_STREQ(ModeText(o.mode), "CHK");
  // In checksum mode a start time-out no longer falls back: six of them end it.
  o = DriveReceiver({T, T, T, T, T, T, T, T, T});
  EXPECT_EQ(o.result, kTooManyTimeouts);
}

TEST(Receiver, WriteFailureIsNeverAcknowledged) {
  const Outcome o = DriveReceiver({Bytes(Block(1, Data(128), Mode::kCrc))}, true);
  EXPECT_EQ(o.result, kDiskWriteError);
  EXPECT_EQ(o.status, "Disk Write Error!");
  // An ACK here would let the sender move on from a block that is not in the file, so the "C" is
  // followed by nothing but the cancel sequence.
  EXPECT_EQ(o.sent, C + CancelSequence());
  EXPECT_EQ(o.bytes, 0u);
}

// ---- sender ----

struct SendOutcome {
  std::string sent;
  int result = kRunning;
  std::string status;
  Mode mode = Mode::kCrc;
  uint32_t bytes = 0;
  std::vector<int> settles;  // of each step that sent a block or EOT
};

// Runs the sender on `file` (read in 128-byte parts; read_fails: the first
// read fails) with the script of responses.
SendOutcome DriveSender(const std::string& file, const std::vector<In>& script, bool read_fails = false) {
  Sender tx;
  SendOutcome o;
  size_t pos = 0;
  // The sender's counterpart of the loop in DriveReceiver: it serves each kRead from `file` on the
  // spot, so scripts hold just the receiver's answers.
  auto take = [&](Step s) {
    for (;;) {
      o.sent += s.send;
      // The cancel sequence of a last step is left out, so settles has one entry for each block or
      // EOT sent, resends included.
      if (!s.send.empty() && s.next != Next::kDone) o.settles.push_back(s.settle_ms);
      if (s.next == Next::kDone) {
        o.result = s.result;
        return false;
      }
      if (s.next != Next::kRead) return true;
      if (read_fails) {
        s = tx.OnEvent(Event{Ev::kReadFailed});
        continue;
      }
      // For 130 bytes this gives 128, then 2; once the file is used up it gives 0, which is how
      // the sender learns of the end.
      const size_t n = std::min(kShortBlock, file.size() - pos);
      std::copy(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + n), tx.Fill());
      pos += n;
      // The order matters: the bytes go into Fill(), Filled tells how many there are, and then
      // kData lets the machine use them. Padding a short part is left to the sender.
      tx.Filled(n);
      s = tx.OnEvent(Event{Ev::kData});
    }
  };
  Feed(tx, take(tx.Start()), script, take, o);
  return o;
}

struct SenderCase {
  const char* name;
  std::string file;
  std::vector<In> script;
  std::string sent;
  int result;
  const char* status;
};

TEST(Sender, TransitionTable) {
  const std::string d1 = Data(128, 1), d2 = Data(128, 2);
  const std::string two = d1 + d2;
  const std::string b1 = Block(1, d1, Mode::kCrc), b2 = Block(2, d2, Mode::kCrc);
  const std::string chk1 = Block(1, d1, Mode::kChecksum);
  // 130 bytes: the second block holds 2 bytes and 126 SUBs.
  const std::string odd = Data(130, 5);
  const std::string odd2 = Block(2, odd.substr(128) + std::string(126, static_cast<char>(kSub)), Mode::kCrc);
  const std::string cancel = CancelSequence();
  // The first C or NAK picks the check and starts the transfer; after that each ACK brings the
  // next block, then EOT, and one more ACK ends it. Two blocks thus take C and three ACKs. In the
  // three-CANs case neither the ACK nor the noise between them resets the count, and the sender
  // stops without a cancel sequence of its own.
  const std::vector<SenderCase> cases = {
      {"C starts CRC; blocks, then EOT",
       two,
       {Bytes(C), Bytes(ACK), Bytes(ACK), Bytes(ACK)},
       b1 + b2 + EOT,
       kOk,
       "End of File!"},
      {"NAK starts checksum",
       d1,
       {Bytes(NAK), Bytes(ACK), Bytes(ACK)},
       Block(1, d1, Mode::kChecksum) + EOT,
       kOk,
       "End of File!"},
      {"a short last block is padded with SUB",
       odd,
       {Bytes(C), Bytes(ACK), Bytes(ACK), Bytes(ACK)},
       Block(1, odd.substr(0, 128), Mode::kCrc) + odd2 + EOT,
       kOk,
       "End of File!"},
      {"an ACK at the start is ignored", d1, {Bytes(ACK), Bytes(C), Bytes(ACK)}, b1 + EOT, kRunning, ""},
      {"noise at the start is ignored", d1, {Bytes("x!"), Bytes(C)}, b1, kRunning, ""},
      // A NAK before the first block is taken is a receiver that gave up
      // on CRC; a "C" then is one that still wants it.
      {"a NAK for the first block resends it with a checksum",
       two,
       {Bytes(C), Bytes(NAK), Bytes(ACK), Bytes(ACK)},
       b1 + chk1 + Block(2, d2, Mode::kChecksum) + EOT,
       kRunning,
       ""},
      {"a C after that is CRC again", d1, {Bytes(C), Bytes(NAK), Bytes(C), Bytes(ACK)}, b1 + chk1 + b1 + EOT, kRunning, ""},
      {"a NAK for a later block keeps CRC", two, {Bytes(C), Bytes(ACK), Bytes(NAK), Bytes(ACK)}, b1 + b2 + b2 + EOT, kRunning, ""},
      {"five NAKs give up",
       d1,
       {Bytes(C), Bytes(NAK + NAK + NAK + NAK + NAK)},
       b1 + chk1 + chk1 + chk1 + chk1 + cancel,
       kRejected,
       "Received NAK!"},
      {"a C asks for the first block again",
       two,
       {Bytes(C), Bytes(C), Bytes(ACK)},
       b1 + b1 + b2,
       kRunning,
       ""},
      {"a C after the first block is a stray",
       two,
       {Bytes(C), Bytes(ACK), Bytes(C), Bytes(ACK)},
       b1 + b2 + EOT,
       kRunning,
       ""},
      {"EOT is resent on NAK",
       d1,
       {Bytes(C), Bytes(ACK), Bytes(NAK), Bytes(ACK)},
       b1 + EOT + EOT,
       kOk,
       "End of File!"},
      {"three CANs, not in a row, stop it",
       two,
       {Bytes(C), Bytes(CAN), Bytes(ACK), Bytes(CAN + "z" + CAN)},
       b1 + b2,
       kCancelled,
       ""},
      {"time-outs do not resend; six end it",
       d1,
       {Bytes(C), T, T, T, T, T, T},
       b1 + cancel,
       kTooManyTimeouts,
       "Timeout!"},
      {"a time-out then the ACK goes on", d1, {Bytes(C), T, Bytes(ACK)}, b1 + EOT, kRunning, ""},
      {"abort", d1, {Bytes(C), A}, b1 + cancel, kAborted, ""},
      {"an empty file is EOT alone", "", {Bytes(C), Bytes(ACK)}, EOT, kOk, "End of File!"},
  };
  for (const SenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SendOutcome o = DriveSender(c.file, c.script);
    EXPECT_EQ(o.sent, c.sent);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.status, c.status);
  }
}

// The room left after an answer grows only when something went missing: a
// block refused at once was seen by the receiver and costs nothing to resend;
// one refused only after the receiver's time-out was not.
TEST(Sender, SettlesOnlyAfterALoss) {
  // Three blocks and an EOT make four sends, hence the four zeros of a transfer without loss.
  const std::string three = Data(3 * 128);
  struct Case {
    const char* name;
    std::vector<In> script;
    // One value per send, not per script item. In "each further loss doubles" the first block goes
    // out with 0, its resends with 1 and 2, and the next block keeps 2. A time-out while a block
    // is out adds no entry, as the resend waits for the NAK; after EOT the time-out itself
    // resends, which gives the final 1 of "a lost EOT".
    std::vector<int> settles;
  } cases[] = {
      {"answered at once, never", {Bytes(C), Bytes(ACK), Bytes(ACK), Bytes(ACK)}, {0, 0, 0, 0}},
      {"NAKs do not slow it", {Bytes(C), Bytes(NAK), Bytes(NAK), Bytes(ACK)}, {0, 0, 0, 0}},
      {"a NAK after the receiver's time-out is a loss", {Bytes(C), Late(NAK), Bytes(ACK)}, {0, 1, 1}},
      {"a late ACK is no loss", {Bytes(C), Late(ACK), Bytes(ACK)}, {0, 0, 0}},
      {"a lost block: from then on", {Bytes(C), T, Bytes(NAK), Bytes(ACK), Bytes(ACK)}, {0, 1, 1, 1}},
      {"each further loss doubles", {Bytes(C), T, Bytes(NAK), T, Bytes(NAK), Bytes(ACK)}, {0, 1, 2, 2}},
      {"a C for the first block again", {Bytes(C), Bytes(C), Bytes(ACK)}, {0, 1, 1}},
      {"a lost EOT", {Bytes(C), Bytes(ACK), Bytes(ACK), Bytes(ACK), T}, {0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DriveSender(three, c.script).settles, c.settles);
  }
  // Every block lost once: 1, 2, 4 ... up to the limit.
  std::vector<In> lossy = {Bytes(C)};
  // Each round loses the block that is out, has it resent on the NAK and moves on with the ACK.
  // That is two sends a round, which with the first block makes 1 + 8 * 2 = 17, the last being the
  // EOT.
  for (int i = 0; i < 8; ++i) lossy.insert(lossy.end(), {T, Bytes(NAK), Bytes(ACK)});
  const std::vector<int> settles = DriveSender(Data(8 * 128), lossy).settles;
  ASSERT_EQ(settles.size(), 17u);
  EXPECT_EQ(settles[3], 2);  // block 2 resent
  // Eight losses would reach 128 without a limit (1, 2, 4 ... 128); the value must stop at
  // kMaxSettleMs.
  EXPECT_EQ(settles.back(), kMaxSettleMs);
}

TEST(Sender, ReadFailureAndProgress) {
  SendOutcome o = DriveSender(Data(128), {Bytes(C)}, true);
  EXPECT_EQ(o.result, kReadError);
  // No EOT may go out after a failed read: the receiver would take the cut-off file for a complete
  // one.
  EXPECT_EQ(o.sent, CancelSequence());

  o = DriveSender(Data(300), {Bytes(NAK), Bytes(ACK), Bytes(ACK)});
  EXPECT_EQ(o.mode, Mode::kChecksum);
  // 300 bytes make three blocks. The second ACK sends the third one, whose 44 bytes are not yet
  // acknowledged and so not counted.
  EXPECT_EQ(o.bytes, 256u);  // whole blocks acknowledged
}

// The receiver and the sender talk to each other.
TEST(XmodemPair, SenderToReceiver) {
  // Sizes around the block edge: 0 sends no block at all, 1 to 128 send one, 129 sends two, and
  // 5000 sends 40 with 8 data bytes in the last.
  for (size_t size : {0, 1, 127, 128, 129, 5000}) {
    SCOPED_TRACE(size);
    const std::string file = Data(size, 9);
    Sender tx;
    Receiver rx;
    rx.Start();
    Step r = rx.OnEvent(Event{Ev::kTimeout});
    Step s = tx.Start();
    std::string written;
    size_t pos = 0;
    // The guard turns a deadlock between the two machines into failed expectations instead of a
    // test that hangs.
    for (int guard = 0; guard < 100000 && !(r.next == Next::kDone && s.next == Next::kDone); ++guard) {
      while (s.next == Next::kRead) {
        const size_t n = std::min(kShortBlock, file.size() - pos);
        std::copy(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + n),
                  tx.Fill());
        pos += n;
        tx.Filled(n);
        s = tx.OnEvent(Event{Ev::kData});
      }
      // Copied and cleared before delivery, because r and s are overwritten while the bytes are
      // handed over; without the clearing, old bytes would be sent again in the next round.
      const std::string to_tx = r.send, to_rx = s.send;
      r.send.clear();
      s.send.clear();
      for (char c : to_rx) {
        r = rx.OnEvent(Byte(static_cast<uint8_t>(c)));
        while (r.next == Next::kWrite) {
          written.append(reinterpret_cast<const char*>(rx.Data()), rx.DataSize());
          r = rx.OnEvent(Event{Ev::kWritten});
        }
        if (!r.send.empty()) {
          // The answer goes back at once, in the middle of the loop over to_rx. This may replace
          // s, which is why the loop runs over a copy of its bytes.
          for (char a : r.send) s = tx.OnEvent(Byte(static_cast<uint8_t>(a)));
          r.send.clear();
        }
      }
      // This carries the opening "C"; later answers have already been delivered and cleared in the
      // loop above.
      for (char c : to_tx) s = tx.OnEvent(Byte(static_cast<uint8_t>(c)));
    }
    EXPECT_EQ(s.result, kOk);
    EXPECT_EQ(r.result, kOk);
    // Rounds up to whole blocks: 0 stays 0, 1 and 128 give 128, 129 gives 256. XMODEM blocks carry
    // no file length, so the receiver writes the SUB padding along with the data.
    const size_t padded = (size + 127) / 128 * 128;
    EXPECT_EQ(written, file + std::string(padded - size, static_cast<char>(kSub)));
  }
}

// The receiver's "C" is answered but the block is lost, and so are its next
// two "C"s: it falls back to checksums while the sender has chosen CRC. A
// CRC block read as a checksum one is taken a byte short, its CRC's high
// byte checked as the sum; here the block comes again with one data byte
// changed so that its sum is that byte, and must not be written.
TEST(XmodemPair, FallBackAfterTheFirstBlockWasLost) {
  const std::string file = Data(300, 4);
  const uint8_t crc_high = static_cast<uint8_t>(Crc16(reinterpret_cast<const uint8_t*>(file.data()), 128) >> 8);
  uint8_t sum = 0;
  for (size_t i = 0; i < 128; ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(file[i]));
  // If the two were equal, the change made to the data below would be zero and the block would
  // arrive undamaged, proving nothing.
  ASSERT_NE(sum, crc_high);
  Sender tx;
  Receiver rx;
  std::string written, to_rx, to_tx;
  size_t pos = 0;
  Step r = rx.Start(), s = tx.Start();
  // Hands the receiver one event, puts its answers on the line to the sender and carries out its
  // writes until it waits or is done. tx_do does the same the other way round, with reads in place
  // of writes.
  auto rx_do = [&](Event e) {
    for (r = rx.OnEvent(e);; r = rx.OnEvent(Event{Ev::kWritten})) {
      to_tx += r.send;
      if (r.next != Next::kWrite) return;
      written.append(reinterpret_cast<const char*>(rx.Data()), rx.DataSize());
    }
  };
  auto tx_do = [&](Event e) {
    for (s = tx.OnEvent(e);; s = tx.OnEvent(Event{Ev::kData})) {
      to_rx += s.send;
      if (s.next != Next::kRead) return;
      const size_t n = std::min(kShortBlock, file.size() - pos);
      std::copy(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + n), tx.Fill());
      pos += n;
      tx.Filled(n);
    }
  };
  auto deliver = [](std::string& line, auto& to) {
    // A moved-from string has unspecified content, hence the clear. The line is emptied before the
    // bytes are handed over, so each byte is delivered once.
    const std::string bytes = std::move(line);
    line.clear();
    for (char c : bytes) to(Byte(static_cast<uint8_t>(c)));
  };
  rx_do(Event{Ev::kTimeout});  // the start pause: "C"
  deliver(to_tx, tx_do);       // the first block...
  to_rx.clear();               // ...is lost
  for (int i = 0; i < 3; ++i) {
    // Cleared before the time-out rather than after it, so the answer to the third one, the NAK,
    // is still on the line when the loop ends.
    to_tx.clear();  // a "C" lost, then the third time-out falls back
    rx_do(Event{Ev::kTimeout});
  }
  EXPECT_EQ(rx.progress().mode, Mode::kChecksum);
  EXPECT_EQ(to_tx, NAK);
  deliver(to_tx, tx_do);
  ASSERT_GT(to_rx.size(), 3u);
  // Index 3 is the first data byte, after start byte, number and complement. Raising it by
  // crc_high - sum, modulo 256, moves the data's sum to crc_high: the sum here is 64, so a high
  // byte of 70 would add 6. The check byte sent is still the old sum, so the receiver must refuse
  // the block; had the sender kept to CRC, the byte after the data would be crc_high and the
  // damaged block would pass.
  to_rx[3] = static_cast<char>(to_rx[3] + (crc_high - sum));
  deliver(to_rx, rx_do);
  for (int guard = 0; guard < 1000 && !(r.next == Next::kDone && s.next == Next::kDone); ++guard) {
    if (!to_rx.empty()) {
      deliver(to_rx, rx_do);
    } else if (!to_tx.empty()) {
      deliver(to_tx, tx_do);
    } else {
      // With both lines empty it is the receiver's time-out that gets things going again, as it
      // does after the refused block, which is answered only once the line falls silent.
      rx_do(Event{Ev::kTimeout});
    }
  }
  EXPECT_EQ(s.result, kOk);
  EXPECT_EQ(r.result, kOk);
  // 300 bytes fill two blocks and 44 bytes of a third, which leaves 84 SUBs. The comparison also
  // fails if the changed byte was written.
  EXPECT_EQ(written, file + std::string(84, static_cast<char>(kSub)));
}

// ---- the program's texts and command line ----

TEST(Ktr, CommandLine) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    bool receive;
    int port;
  };
  // The letter counts in either case, the port is a single digit with 1, 2 and 4 taken and 0 and 5
  // refused, and there must be exactly one file name, which may not be empty.
  const std::vector<Case> cases = {
      {{"ktr", "R1", "a.zip"}, true, true, 1},    {{"ktr", "s4", "a.zip"}, true, false, 4},
      {{"ktr", "r2", "a.zip"}, true, true, 2},    {{"ktr", "R5", "a.zip"}, false, false, 0},
      {{"ktr", "X1", "a.zip"}, false, false, 0},  {{"ktr", "R0", "a.zip"}, false, false, 0},
      {{"ktr", "R12", "a.zip"}, false, false, 0}, {{"ktr", "R", "a.zip"}, false, false, 0},
      {{"ktr", "R1"}, false, false, 0},           {{"ktr", "R1", "a", "b"}, false, false, 0},
      {{"ktr", "R1", ""}, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "");
    ktr::CommandLine cmd;
    ASSERT_EQ(ktr::ParseCommandLine(static_cast<int>(c.args.size()), c.args.data(), cmd), c.ok);
    // For a refused line the receive and port columns are mere fillers, so they are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(cmd.receive, c.receive);
    EXPECT_EQ(cmd.port, c.port);
    EXPECT_EQ(cmd.file, "a.zip");
  }
}

TEST(Ktr, BannerAndStatusLine) {
  const std::string banner = ktr::Banner();
  std::vector<std::string> lines;
  // Collects the text before each newline. Anything after the last newline would be left out, so
  // the size below is the number of newlines.
  for (size_t start = 0, nl; (nl = banner.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(banner.substr(start, nl - start));
  ASSERT_EQ(lines.size(), 8u);
  // The box is drawn in single-byte characters, so size() is the width in columns: 55 inside and
  // one for each side. The same signs in UTF-8 would make the rows longer.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(lines[i].size(), 57u) << i;
  // The title is 9 bytes wide and starts at 24, which leaves 24 after it: 24 + 9 + 24 = 57.
  EXPECT_EQ(lines[0].substr(24, 9), "\xCD\xB5 KTR \xC6\xCD");
  EXPECT_NE(lines[2].find("ORVANTEX XMODEM V1.3"), std::string::npos);
  EXPECT_EQ(lines[4], "\xB3           PRESS [ESCAPE] TO ABORT TRANSFER            \xB3");
  EXPECT_EQ(lines[5], "\xD4" + std::string(55, '\xCD') + "\xBE");
  EXPECT_TRUE(lines[6].empty() && lines[7].empty());

  Progress p;
  p.block = 17;
  p.bytes = 2048;
  EXPECT_EQ(ktr::StatusLine(p), "Xmodem CRC  Block: 17   Bytes: 2048        ");
  p.mode = Mode::kChecksum;
  p.status = "Bad CRC!";
  // The largest 32-bit count; printed as a signed number it would come out as -1. Its ten digits
  // and two spaces fill the same 12 columns as "2048" with eight spaces, so the status text starts
  // in the same place whatever the count.
  p.bytes = 4294967295u;
  EXPECT_EQ(ktr::StatusLine(p), "Xmodem CHK  Block: 17   Bytes: 4294967295  Bad CRC!");
}

}  // namespace
