// The sysop's console, paging and chat.
#include "host/console.h"

#include <string>

#include "automation/utilities.h"
#include "dialling/directory_entry.h"
#include "host/display.h"
#include "host/host_call.h"
#include "host/host_io.h"
#include "host/users.h"
#include "platform/pc.h"
#include "screen/keys.h"
#include "screen/window.h"

namespace {

constexpr uint8_t kScanAltC = 0x2E, kScanAltH = 0x23, kScanAltE = 0x12, kScanAltD = 0x20, kScanAltV = 0x2F;
constexpr uint8_t kEsc = 27, kBackspace = 8;
constexpr int kHelpAfterMs = 1000;
const char kBar = static_cast<char>(179);

// The help and validate lines use the status row itself; ShowStatus puts
// the status text back.
void StatusRowText(const std::string& text) {
  if (!HostCall.StatusWindow) return;
  PushWindow();
  UseWindow(HostCall.StatusWindow);
  HomeCursor();
  ClrScr();
  WriteString(text);
  PopWindow();
}

void RestoreStatus() { ShowStatus(HostCall.StatusMode ? HostCall.StatusMode : 2); }

// Acts on one extended key; false when it is none of the console's.
void ConsoleKey(uint8_t scan) {
  switch (scan) {
    case kScanAltC:
      HostCall.chat = !HostCall.chat;
      break;
    case kScanAltH:
      FlashMessage(34, 10, "HANGING-UP");
      RestoreStatus();
      EndCall(false);
    case kScanAltE:
      if (!AnySlotOpen()) RunExternalOption(kEditorOption);
      break;
    case kScanAltD:
      if (!AnySlotOpen()) DosShell();
      break;
    case kScanAltV:
      if (!AnySlotOpen()) QuickValidate();
      break;
    default:
      break;
  }
}

}  // namespace

void SysopConsole() {
  if (HostCall.StatusMode < 2) {  // between calls: nobody to act on
    platform::PollKeyboard();
    platform::BiosKey k;
    if (platform::Keyboard().Peek(k) && k.ch == 0) platform::Keyboard().Pop(k);
    return;
  }
  const bool on_line = HostCall.StatusMode == 2;
  const uint64_t help_at = platform::NowMs() + kHelpAfterMs;
  bool help = false;
  for (;;) {
    platform::PollKeyboard();
    platform::BiosKey k;
    if (platform::Keyboard().Peek(k) && k.ch == 0) {
      platform::Keyboard().Pop(k);
      if (help) RestoreStatus();
      help = false;
      ConsoleKey(k.scan);
      break;
    }
    // A key with a character is the caller-input routines' to read.
    if (!platform::Fe().AltHeld()) break;
    if (!help && platform::NowMs() >= help_at) {
      StatusRowText(std::string(" HELP ") + kBar +
                    " (E)ditor  (D)os shell  (H)ang-up  (C)hat on/off  (V)alidate");
      help = true;
    }
    platform::WaitForInput(50);
  }
  if (help || on_line) RestoreStatus();
}

void QuickValidate() {
  if (FieldText(HostCall.User.name).empty()) {
    platform::Beep(400, 400);
    return;
  }
  std::string text = std::string(" VALIDATE ") + kBar +
                     " Current level: " + static_cast<char>('0' + HostCall.User.level % 10) +
                     "   New level: ";
  StatusRowText(text);
  for (;;) {
    const uint16_t key = WaitKey();
    if (key >= '0' && key <= '9') {
      HostCall.User.level = static_cast<uint8_t>(key - '0');
      UpdateUser(HostCall.User);
      StatusRowText(text + static_cast<char>(key));
      break;
    }
    if (key == '\r' || key == kEsc) {
      StatusRowText(text + "<Same>");
      break;
    }
  }
  platform::Delay(500);
  RestoreStatus();
}

void PageSysop() {
  if (!HostCall.chat) {
    HostSend("^X1Sorry - the Sysop is not available.^C0^M^J");
    return;
  }
  ShowStatus(3);
  HostSend("^X1");
  HostSendRaw(HostCall.TypedName);
  HostSend(" - Paging the Sysop");
  for (int i = 0; i < kPageBeeps; ++i) {
    if (HostCheckBreak()) {
      ShowStatus(2);
      HostSend("^M^J");
      return;
    }
    platform::Beep(400, 400);
    // The pause between beeps: the line and the sysop's key are watched meanwhile.
    const uint64_t until = platform::NowMs() + 1000;
    while (platform::NowMs() < until) {
      HostPoll();
      platform::WaitForInput(static_cast<int>(until - platform::NowMs()));
      if (KeyAvailable()) break;
    }
    HostSend(".");
    if (KeyAvailable()) {
      if (GetKey() == ' ') {
        Chat();
        return;
      }
    }
  }
  HostSend("^M^JSorry - the Sysop is not available.^C0^M^J");
  ShowStatus(2);
}

void Chat() {
  ShowStatus(4);
  HostSend("^X1^M^J^J[Sysop on-line]^C0^M^J");
  std::string line;
  bool first = true, sysop_last = false;
  SetCursorVisible(true);
  auto speaker = [&](bool sysop) {
    if (first || sysop_last != sysop) HostSend(sysop ? "^X9" : "^X8");
    sysop_last = sysop;
  };
  auto wrap = [&] {
    if (line.size() < kChatWrap) return;
    const size_t p = line.rfind(' ');
    if (p != std::string::npos) {
      for (size_t i = p; i < line.size(); ++i) HostSend("^H");
      line = line.substr(p + 1);
    } else {
      line.clear();
    }
    HostSend("^M^J");
    HostSendRaw(line);
  };
  for (;;) {
    HostPoll();
    bool busy = false;
    if (KeyAvailable()) {
      busy = true;
      const uint16_t k = GetKey();
      if (k == kEsc) {
        HostSend("^M^J^X1[Sysop off-line]^C0^M^J");
        SetCursorVisible(false);
        ShowStatus(2);
        return;
      }
      if (k == '\r') {
        HostSend("^M^J");
        line.clear();
        first = false;
      } else if ((k >= 32 && k <= 126) || k == kBackspace) {
        speaker(true);
        if (k == kBackspace) {
          HostSend("^H");
          if (!line.empty()) line.pop_back();
        } else {
          HostSendChar(static_cast<uint8_t>(k));
          line.push_back(static_cast<char>(k));
        }
        first = false;
      }
    }
    uint8_t c = 0;
    if (!HostIo.local && HostIo.Line && HostIo.Line->Receive(c)) {
      busy = true;
      if (c == '\r') {
        HostSend("^M^J");
        line.clear();
        first = false;
      } else if (c == kBackspace) {
        HostSend("^H");
        if (!line.empty()) line.pop_back();
        first = false;
      } else if (c >= 32 && c <= 126) {
        speaker(false);
        HostSendChar(c);
        line.push_back(static_cast<char>(c));
        first = false;
      }
    }
    wrap();
    if (!busy) platform::WaitForInput(20);
  }
}

void InstallHostConsole() {
  HostIoHooks.SysopConsole = SysopConsole;
  HostMenuHooks.PageSysop = PageSysop;
}
