// ktr's XMODEM machines with the other side's bytes as the input: the first
// byte picks the receiver, the sender or the two over a damaged line.
//  - Alone, the rest is the peer's bytes; FFh then a byte is a time-out, an
//    abort (Esc or carrier loss), a failed file operation or a plain FFh.
//    Past the input the line is quiet: the machine must give up in bounded
//    steps. Blocks to write are whole, the status line short.
//  - As a pair, the sender sends a file made from the input's length, and
//    each message on the line is delivered, lost, cut short or has one byte
//    changed (never an answer into another), as the next input byte says. Whatever the receiver writes is
//    the file (padded with SUBs), and when both say OK it has all of it.
#include <string>

#include "fuzz/fuzz_support.h"
#include "ktr/xmodem.h"

namespace {

using namespace xmodem;

constexpr int kMaxSteps = 200000;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool more() const { return pos_ < size_; }
  uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_, pos_ = 0;
};

void CheckStep(const Step& s, const Progress& p) {
  fuzz::Require(p.status.size() <= 30, "a status past 30 characters");
  fuzz::Require(s.next != Next::kPause || s.wait_ms > 0, "a pause of no time");
  fuzz::Require(s.settle_ms >= 0 && s.settle_ms <= kMaxSettleMs, "a settle time out of its range");
}

// One machine against the input. Returns when it is done.
template <class Machine, class OnWrite, class OnRead>
void RunAlone(Machine& m, Input& in, OnWrite on_write, OnRead on_read) {
  Step s = m.Start();
  bool fail_next = false;
  for (int steps = 0; steps < kMaxSteps; ++steps) {
    CheckStep(s, m.progress());
    Event e{Ev::kTimeout};
    switch (s.next) {
      case Next::kDone:
        return;
      case Next::kWrite:
        e.kind = on_write(m) && !fail_next ? Ev::kWritten : Ev::kWriteFailed;
        fail_next = false;
        break;
      case Next::kRead:
        e.kind = fail_next ? Ev::kReadFailed : Ev::kData;
        if (!fail_next) on_read(m);
        fail_next = false;
        break;
      case Next::kPause:
      case Next::kByte: {
        if (!in.more()) break;  // a quiet line: time-outs
        const uint8_t b = in.next();
        if (b != 0xFF) {
          if (s.next == Next::kByte) e = Byte(b);
          break;
        }
        switch (in.next() % 4) {
          case 0:
            if (s.next == Next::kByte) e = Byte(0xFF);
            break;
          case 1:
            break;
          case 2:
            e.kind = Ev::kAbort;
            break;
          default:
            fail_next = true;
            break;
        }
        break;
      }
    }
    s = m.OnEvent(e);
  }
  fuzz::Broken("a machine that never finishes on a quiet line");
}

std::string FileOf(size_t n, uint8_t seed) {
  std::string f;
  for (size_t i = 0; i < n; ++i) f.push_back(static_cast<char>((i * 131 + seed) & 0xFF));
  return f;
}

// What the line does to one message.
std::string Damage(const std::string& msg, Input& in) {
  const uint8_t c = in.next();
  switch (c % 8) {
    case 5:
      return {};
    case 6:
      return msg.substr(0, in.next() % (msg.size() + 1));
    case 7: {
      if (msg.empty()) return msg;
      std::string d = msg;
      const size_t at = in.next() % d.size();
      const uint8_t x = in.next() | 1;  // always a change
      d[at] = static_cast<char>(d[at] ^ x);
      // An answer is one unchecked byte: one made into another answer (a
      // NAK into an ACK) fools any XMODEM, so such a change is a loss here.
      if (d.size() == 1 && std::string_view("\x01\x02\x04\x06\x15\x18" "C").find(d[0]) != std::string_view::npos)
        return {};
      return d;
    }
    default:
      return msg;
  }
}

void RunPair(Input& in, size_t file_size) {
  const std::string file = FileOf(file_size, static_cast<uint8_t>(file_size));
  size_t read_at = 0;
  std::string written;
  Receiver rx;
  Sender tx;
  std::string to_rx, to_tx;  // bytes on the line, in flight
  Step rs = rx.Start(), ts = tx.Start();
  auto put = [&](const Step& s, std::string& line) {
    if (!s.send.empty()) line += Damage(s.send, in);
  };
  put(rs, to_tx);
  put(ts, to_rx);
  bool turn = false;
  for (int steps = 0; steps < kMaxSteps; ++steps) {
    CheckStep(rs, rx.progress());
    CheckStep(ts, tx.progress());
    const bool rx_done = rs.next == Next::kDone, tx_done = ts.next == Next::kDone;
    if (rx_done && tx_done) break;
    // Each side acts on what it can: file work first, then a byte waiting
    // for it; when neither has one, one of them times out.
    auto act = [&](auto& m, Step& s, std::string& from, std::string& to, bool allow_timeout) {
      if (s.next == Next::kDone) return false;
      Event e{Ev::kTimeout};
      if (s.next == Next::kWrite) {
        written.append(reinterpret_cast<const char*>(rx.Data()), rx.DataSize());
        e.kind = Ev::kWritten;
      } else if (s.next == Next::kRead) {
        const size_t n = std::min<size_t>(kShortBlock, file.size() - read_at);
        std::copy(file.begin() + read_at, file.begin() + read_at + n, tx.Fill());
        tx.Filled(n);
        read_at += n;
        e.kind = Ev::kData;
      } else if (s.next == Next::kByte && !from.empty()) {
        e = Byte(static_cast<uint8_t>(from[0]));
        from.erase(0, 1);
      } else if (!allow_timeout) {
        return false;
      } else {
        from.clear();  // a time-out: what was in flight is lost with it
      }
      s = m.OnEvent(e);
      put(s, to);
      return true;
    };
    if (act(rx, rs, to_rx, to_tx, false) || act(tx, ts, to_tx, to_rx, false)) continue;
    turn = !turn;
    if (turn ? !act(rx, rs, to_rx, to_tx, true) : !act(tx, ts, to_tx, to_rx, true))
      (turn ? act(tx, ts, to_tx, to_rx, true) : act(rx, rs, to_rx, to_tx, true));
  }
  fuzz::Require(rs.next == Next::kDone && ts.next == Next::kDone, "a transfer that never ends");
  // Never a wrong byte: what was written is the file, then SUB padding.
  for (size_t i = 0; i < written.size(); ++i)
    fuzz::Require(i < file.size() ? written[i] == file[i] : written[i] == static_cast<char>(kSub),
                  "the receiver wrote bytes that were not sent");
  if (rs.result == kOk && ts.result == kOk)
    fuzz::Require(written.size() >= file.size() && written.size() < file.size() + kShortBlock + 1,
                  "both ends say OK but the file is not all there");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 20000) return 0;
  Input in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      Receiver rx;
      RunAlone(
          rx, in,
          [](Receiver& m) {
            fuzz::Require(m.DataSize() == kShortBlock || m.DataSize() == kLongBlock, "a block of odd size to write");
            return true;
          },
          [](Receiver&) {});
      break;
    }
    case 1: {
      Sender tx;
      size_t left = data[0] * 7u;
      RunAlone(
          tx, in, [](Sender&) { return true; },
          [&left](Sender& m) {
            const size_t n = std::min<size_t>(kShortBlock, left);
            std::fill(m.Fill(), m.Fill() + n, 'x');
            m.Filled(n);
            left -= n;
          });
      break;
    }
    default:
      RunPair(in, (data[0] / 3) * 37u);
      break;
  }
  return 0;
}
