#include "ktr/ktr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <unistd.h>

#include "ktr/line.h"
#include "lines/line_device.h"
#include "platform/console_fe.h"
#include "platform/dos.h"
#include "platform/pc.h"

namespace ktr {

const char* const kUsageLines =
    "Usage: Download - KTR Rn filename.ext\n"
    "         Upload - KTR Sn filename.ext\n"
    "(where n = port number)\n";

namespace {

using namespace xmodem;
namespace dos = platform::dos;

const char* const kHelp =
    "Usage: ktr Rn FILE    receive FILE by XMODEM on port n (1-4)\n"
    "       ktr Sn FILE    send FILE by XMODEM on port n (1-4)\n"
    "\n"
    "Port n is the tty or pty named by ORVANTEX_COMn; its speed and format\n"
    "stay as the caller set them. Esc aborts the transfer. The receiver\n"
    "takes 128- and 1024-byte blocks with CRC or checksum. An existing file\n"
    "is replaced only when you say Yes (default No), and only once the new\n"
    "one arrived whole.\n"
    "\n"
    "Exit codes: 0 done, 1 usage, 2 too many time-outs, 3 time-out in a block,\n"
    "4 disk write error, 5 read error, 6 aborted (Esc or carrier), 7 file not\n"
    "found, 8 bad checksum, 9 bad CRC, 10 no such port, 11 bad block number,\n"
    "12 file not created, 13 cancelled by the other side, 14 block rejected,\n"
    "134 aborted inside a block, 138 block sequence error.\n";

constexpr int kUsagePauseMs = 1000;
// Carrier absent this long at a status line ends the transfer.
constexpr int kCarrierWaitMs = 3000;
// A wait looks at the keyboard at least this often.
constexpr int kKeyCheckMs = 100;
// The status line of a transfer going well is drawn at most this often.
constexpr uint64_t kStatusGapMs = 100;
// The sender reads the file this much at a time.
constexpr size_t kReadAhead = 16384;
// A line that takes no more bytes for this long loses the rest of a send.
constexpr int kSendWaitMs = 10000;

constexpr uint8_t kEscKey = 27;

// What the exit actions must undo when the program ends in mid-transfer.
struct KtrRec {
  bool abort = false;
  bool transferring = false;
  bool at_line_start = true;
  uint64_t deadline = 0;
  uint64_t key_check_ms = 0;  // when the keyboard was last looked at
  uint64_t status_ms = 0;     // when the status line was last drawn
  bool status_owed = false;   // a status line was left out since
  dos::AtomicFile* receiving = nullptr;
  std::unique_ptr<Line> line;
};
KtrRec K;

void SendBytes(std::string_view bytes) {
  if (K.line) K.line->Send(bytes, kSendWaitMs);
}

bool Carrier() { return K.line && K.line->Carrier(); }

int KeyFd() { return platform::Fe().TakesKeys() ? STDIN_FILENO : -1; }

void Write(const std::string& text) {
  platform::ConsoleWrite(text);
  // After a status line that ends in "\r" the row still shows it.
  if (!text.empty()) K.at_line_start = text.back() == '\n';
}

// Esc sets Abort; other keys are dropped.
bool AbortWanted() {
  if (K.abort) return true;
  K.key_check_ms = platform::NowMs();
  platform::PollKeyboard();
  platform::BiosKey k;
  while (platform::Keyboard().Pop(k))
    if (k.ch == kEscKey) K.abort = true;
  return K.abort;
}

void CheckCarrier() {
  if (Carrier()) return;
  const uint64_t end = platform::NowMs() + kCarrierWaitMs;
  while (platform::NowMs() < end) {
    platform::WaitForInput(kKeyCheckMs);
    if (Carrier()) return;
  }
  Write(K.at_line_start ? "NO CARRIER\n" : "\nNO CARRIER\n");
  K.abort = true;
}

void DrawStatus(const Progress& p, bool always = false) {
  // A line per block would cost a write per block: while all goes well the
  // line is drawn when it has aged, and whenever it has news.
  const uint64_t now = platform::NowMs();
  if (!always && p.status.empty() && now - K.status_ms < kStatusGapMs) {
    K.status_owed = true;
    return;
  }
  K.status_ms = now;
  K.status_owed = false;
  const std::string line = StatusLine(p);
  Write(line + (p.status.empty() ? "\r" : "\n"));
  CheckCarrier();
}

Event WaitByte(const Step& s) {
  const uint64_t began = platform::NowMs();
  if (!s.same_deadline) K.deadline = began + static_cast<uint64_t>(s.wait_ms);
  uint8_t b;
  for (;;) {
    if (K.line->Take(b)) {
      Event e = Byte(b);
      e.late = platform::NowMs() - began >= static_cast<uint64_t>(kLateAnswerMs);
      return e;
    }
    const uint64_t now = platform::NowMs();
    if ((now - K.key_check_ms >= static_cast<uint64_t>(kKeyCheckMs) || K.abort) && AbortWanted())
      return Event{Ev::kAbort};
    if (now >= K.deadline) return Event{Ev::kTimeout};
    const int wait = static_cast<int>(std::min<uint64_t>(K.deadline - now, kKeyCheckMs));
    const bool key = K.line->Wait(wait, KeyFd());
    platform::CheckSignals();
    if (key && AbortWanted()) return Event{Ev::kAbort};
  }
}

Event Pause(int ms) {
  const uint64_t end = platform::NowMs() + static_cast<uint64_t>(ms);
  for (;;) {
    if (AbortWanted()) return Event{Ev::kAbort};
    const uint64_t now = platform::NowMs();
    if (now >= end) return Event{Ev::kTimeout};
    platform::WaitForInput(static_cast<int>(std::min<uint64_t>(end - now, kKeyCheckMs)));
  }
}

// Runs a machine until it finishes: its bytes to the line, its status line
// to the screen, and the events back from the line, the keys and the file.
template <class Machine>
int Run(Machine& m, Step s, const std::function<Event(Machine&, Next)>& file_io) {
  for (;;) {
    if (s.settle_ms > 0) Pause(s.settle_ms);
    if (!s.send.empty()) SendBytes(s.send);
    if (s.draw) DrawStatus(m.progress());
    Event e{Ev::kTimeout};
    switch (s.next) {
      case Next::kDone:
        if (K.status_owed) DrawStatus(m.progress(), true);
        return s.result;
      case Next::kPause:
        e = Pause(s.wait_ms);
        break;
      case Next::kByte:
        e = WaitByte(s);
        break;
      case Next::kWrite:
      case Next::kRead:
        e = file_io(m, s.next);
        break;
    }
    s = m.OnEvent(e);
  }
}

// An existing file goes only on the user's Yes; orvantex names in
// ORVANTEX_REPLACE the files its user has already said Yes to.
bool MayReplace(const std::string& name) {
  const std::string approved = platform::GetEnv("ORVANTEX_REPLACE");
  for (size_t start = 0; start < approved.size();) {
    size_t end = approved.find('\n', start);
    if (end == std::string::npos) end = approved.size();
    if (approved.compare(start, end - start, name) == 0) return true;
    start = end + 1;
  }
  Write(name + " exists - Replace it (y/N)? ");
  for (;;) {
    if (!platform::Fe().TakesKeys()) break;  // nobody to ask
    platform::WaitForInput(kKeyCheckMs * 10);
    platform::PollKeyboard();
    platform::BiosKey k;
    while (platform::Keyboard().Pop(k)) {
      const char c = static_cast<char>(k.ch & ~0x20);
      if (c == 'Y') {
        Write("Yes\n");
        return true;
      }
      if (c == 'N' || k.ch == '\r' || k.ch == '\n' || k.ch == kEscKey) {
        Write("No\n");
        return false;
      }
    }
  }
  Write("No\n");
  return false;
}

int Receive(const std::string& name) {
  if (dos::IsDirectory(name)) {
    Write("Could not open file!\n");
    return kCannotCreate;
  }
  const bool replacing = dos::Exists(name);
  if (replacing && !MayReplace(name)) {
    Write("File not replaced!\n");
    return kCannotCreate;
  }
  dos::AtomicFile file;
  if (!file.Create(name)) {
    Write("Could not open file!\n");
    return kCannotCreate;
  }
  K.receiving = &file;
  Receiver rx;
  Step first = rx.Start();
  if (replacing) {
    // Said before anything arrives; the old file stays until the new one is whole.
    Progress p = rx.progress();
    p.status = "Replacing existing file!";
    DrawStatus(p);
  }
  int result = Run<Receiver>(rx, first, [&file](Receiver& r, Next) {
    return Event{file.Write(r.Data(), r.DataSize()) ? Ev::kWritten : Ev::kWriteFailed};
  });
  if (result == kOk && !file.Commit()) {
    Write("Disk Write Error!\n");
    result = kDiskWriteError;
  }
  file.Discard();  // a failed receive leaves no part of the file
  K.receiving = nullptr;
  return result;
}

int Send(const std::string& name) {
  dos::File file;
  if (!file.Open(name, dos::Mode::kRead)) {
    Write("Could not open file!\n");
    return kNotFound;
  }
  // What the line holds from before is dropped (a board's prompt text), but
  // when its last byte is a start request the receiver is waiting now: that
  // one starts the transfer instead of a fresh wait for the next request.
  uint8_t b, last = 0;
  while (K.line->ReadNow())
    while (K.line->Take(b)) last = b;
  Sender tx;
  Step first = tx.Start();
  if (last == kWantCrc || last == kNak) first = tx.OnEvent(Byte(last));
  // The file is read in pieces of many blocks, not a read per block.
  std::vector<uint8_t> ahead(kReadAhead);
  size_t ahead_at = 0, ahead_len = 0;
  return Run<Sender>(tx, first, [&](Sender& s, Next) {
    size_t filled = 0;
    while (filled < kShortBlock) {
      if (ahead_at == ahead_len) {
        ahead_at = ahead_len = 0;
        if (!file.Read(ahead.data(), ahead.size(), &ahead_len)) return Event{Ev::kReadFailed};
        if (ahead_len == 0) break;
      }
      const size_t n = std::min(kShortBlock - filled, ahead_len - ahead_at);
      std::copy_n(ahead.data() + ahead_at, n, s.Fill() + filled);
      ahead_at += n;
      filled += n;
    }
    s.Filled(filled);
    return Event{Ev::kData};
  });
}

void LeaveLine() {
  if (K.transferring) {
    // Ended from outside (a signal): the peer is told, the partial file goes.
    K.transferring = false;
    SendBytes(CancelSequence());
  }
  if (K.receiving) K.receiving->Discard();
  if (K.line) K.line->Release();
}

}  // namespace

bool ParseCommandLine(int argc, const char* const* argv, CommandLine& out) {
  if (argc != 3) return false;
  const char* op = argv[1];
  if (std::strlen(op) != 2) return false;
  const char dir = static_cast<char>(op[0] & ~0x20);
  if ((dir != 'R' && dir != 'S') || op[1] < '1' || op[1] > '4') return false;
  if (argv[2][0] == '\0') return false;
  out.receive = dir == 'R';
  out.port = op[1] - '0';
  out.file = argv[2];
  return true;
}

std::string Banner() {
  const std::string bar24(24, '\xCD');
  const std::string blank = "\xB3" + std::string(55, ' ') + "\xB3\n";
  const std::string title = "ORVANTEX XMODEM V1.3";
  const size_t left = (55 - title.size()) / 2;
  std::string b;
  b += "\xD5" + bar24 + "\xB5 KTR \xC6" + bar24 + "\xB8\n";
  b += blank;
  b += "\xB3" + std::string(left, ' ') + title + std::string(55 - left - title.size(), ' ') + "\xB3\n";
  b += blank;
  b += "\xB3           PRESS [ESCAPE] TO ABORT TRANSFER            \xB3\n";
  b += "\xD4" + std::string(55, '\xCD') + "\xBE\n";
  b += "\n\n";
  return b;
}

std::string StatusLine(const Progress& p) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "Xmodem %s  Block: %-4u Bytes: %-12lu", ModeText(p.mode),
                static_cast<unsigned>(p.block), static_cast<unsigned long>(p.bytes));
  return buf + p.status.substr(0, 30);
}

int Main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    if (argv[1][2] == 'h')
      std::fputs(kHelp, stdout);
    else
      std::printf("ktr %s\n", ORVANTEX_VERSION);
    return 0;
  }
  platform::InstallFrontEnd(platform::MakeConsoleFrontEnd(0));
  platform::InstallSignalHandlers();
  Write(Banner());
  CommandLine cmd;
  if (!ParseCommandLine(argc, argv, cmd)) {
    Write(kUsageLines);
    platform::Delay(kUsagePauseMs);
    platform::Exit(kUsage);
  }
  Write((cmd.receive ? "Waiting for " : "Sending ") + cmd.file + "\n\n\n");

  const std::string setting = lines::ComSetting(cmd.port);
  const std::string com = "COM" + std::to_string(cmd.port);
  if (setting.empty() || setting[0] != '/') {
    Write(com + ": set ORVANTEX_" + com + " to the tty or pty of the line\n");
    platform::Exit(kNoPort);
  }
  std::string reason;
  std::unique_ptr<lines::LineDevice> device = lines::MakeTtyLine(setting, reason);
  if (!device) {
    Write(com + ": " + setting + ": " + reason + "\n");
    platform::Exit(kNoPort);
  }
  K.line = std::make_unique<Line>(std::move(device));
  if (!K.line->Open(reason)) {
    Write(com + ": " + K.line->device().Name() + ": " + reason + "\n");
    platform::Exit(kNoPort);
  }
  platform::AtExit(LeaveLine);

  K.transferring = true;
  const int result = cmd.receive ? Receive(cmd.file) : Send(cmd.file);
  K.transferring = false;
  Write(std::string(K.at_line_start ? "" : "\n") + "\n" +
        (result == kOk ? "TRANSFER OK" : "TRANSFER ABORTED") + "\n");
  platform::Exit(result);
}

}  // namespace ktr
