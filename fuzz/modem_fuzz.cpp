// The virtual modem's command interpreter, as the terminal and the network
// drive it. A NUL byte and the byte after it are an event (time passing, the
// call connecting or failing, carrier loss, a caller ringing, DTR); every
// other byte comes from the terminal. Events happen only where the socket
// layer can make them happen.
#include <string>

#include "fuzz/fuzz_support.h"
#include "lines/modem_core.h"

namespace {

using lines::modem::CallFailure;
using lines::modem::Mode;

class Line final : public lines::modem::ModemLine {
 public:
  void ToDte(const char* text, size_t n) override {
    to_dte += std::string(text, n);
    if (to_dte.size() > 4096) to_dte.clear();
  }
  void Dial(const std::string& dial_string) override {
    fuzz::Require(dial_string.size() <= lines::modem::kCommandLineMax, "dial string past the line bound");
    calling = true;
  }
  void Answer() override { calling = true; }
  void HangUp() override {
    calling = false;
    connected = false;
  }
  void SendToLine(const uint8_t*, size_t n) override { sent += n; }

  std::string to_dte;
  bool calling = false;
  bool connected = false;
  size_t sent = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Line line;
  lines::modem::ModemCore core(line);
  uint64_t now = 1000;
  bool dtr = true;
  bool ringing_caller = false;
  core.SetDtr(true, now);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b != 0 || i + 1 == size) {
      core.FromDte(&b, 1, now);
      now += 1;
    } else {
      const uint8_t e = data[++i];
      switch (e % 8) {
        case 0:
          now += uint64_t(e / 8) * 50;
          core.Tick(now);
          break;
        case 1:
          if (line.calling && core.mode() == Mode::kDialling) {
            line.calling = false;
            line.connected = true;
            ringing_caller = false;
            core.Connected(now);
          }
          break;
        case 2:
          if (line.calling && core.mode() == Mode::kDialling) {
            line.calling = false;
            ringing_caller = false;
            core.CallFailed(static_cast<CallFailure>((e / 8) % 4));
          }
          break;
        case 3:
          if (line.connected) {
            line.connected = false;
            core.CarrierLost();
          }
          break;
        case 4:
          if (core.CanRing()) {
            ringing_caller = true;
            core.IncomingCall(now);
          }
          break;
        case 5:
          if (ringing_caller && !line.calling && !line.connected) {
            ringing_caller = false;
            core.CallerGone();
          }
          break;
        case 6:
          dtr = !dtr;
          core.SetDtr(dtr, now);
          break;
        default: {
          const uint8_t nul = 0;
          core.FromDte(&nul, 1, now);
          break;
        }
      }
    }
    fuzz::Require(core.MsUntilTimer(now) >= -1, "a timer in the past");
  }
  return 0;
}
