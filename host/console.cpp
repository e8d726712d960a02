// The sysop's console, paging and chat.
#include "host/console.h"

#include <string>

#include "automation/run_program.h"
#include "automation/utilities.h"
#include "host/display.h"
#include "host/host_call.h"
#include "host/host_io.h"
#include "host/node_table.h"
#include "host/users.h"
#include "platform/pc.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "settings/directory_entry.h"

namespace {

constexpr uint8_t kScanAltC = 0x2E, kScanAltH = 0x23, kScanAltE = 0x12, kScanAltD = 0x20, kScanAltV = 0x2F;
constexpr uint8_t kEsc = 27, kBackspace = 8, kDelete = 127;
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

const std::string& HelpText() {
  static const std::string text =
      std::string(" HELP ") + kBar + " (E)ditor  (D)os shell  (H)ang-up  (C)hat on/off  (V)alidate";
  return text;
}

// The keys whose action leaves the status row to the help line: the others
// take the row (validation), the screen (editor, shell) or end the call.
bool KeepsHelp(uint8_t scan) {
  return scan != kScanAltH && scan != kScanAltE && scan != kScanAltD && scan != kScanAltV;
}

// Acts on one extended key.
void ConsoleKey(uint8_t scan) {
  switch (scan) {
    case kScanAltC:
      HostCall.chat = !HostCall.chat;
      break;
    case kScanAltH:
      FlashMessage(34, 10, "HANGING-UP");
      RestoreStatus();
      EndCall(false);
      break;
    case kScanAltE:
    case kScanAltD:
      // A node has no terminal: an editor or shell there would wait for
      // keys nobody can type, and the call with it.
      if (ThisNode() != 0) {
        FlashMessage(22, 10, "Not on a node - use the local log-on");
        RestoreStatus();
      } else if (!AnySlotOpen()) {
        KeepPortFromChild local;
        if (scan == kScanAltE)
          RunExternalOption(kEditorOption);
        else
          DosShell();
      }
      break;
    case kScanAltV:
      if (!AnySlotOpen()) QuickValidate();
      break;
    default:
      break;
  }
}

bool TakeExtendedKey(platform::BiosKey& k) {
  platform::PollKeyboard();
  if (!platform::Keyboard().Peek(k) || k.ch != 0) return false;
  platform::Keyboard().Pop(k);
  return true;
}

// Alt held, seen through key-up events: the help line after a second of
// holding, until Alt is let go or a key acts.
void HeldAltConsole() {
  const uint64_t help_at = platform::NowMs() + kHelpAfterMs;
  bool help = false;
  for (;;) {
    platform::BiosKey k;
    if (TakeExtendedKey(k)) {
      if (help) RestoreStatus();
      help = false;
      ConsoleKey(k.scan);
      break;
    }
    // A key with a character is the caller-input routines' to read.
    if (!platform::Fe().AltHeld()) break;
    if (!help && platform::NowMs() >= help_at) {
      StatusRowText(HelpText());
      help = true;
    }
    platform::WaitForInput(50);
  }
  if (help) RestoreStatus();
}

// Where only Alt+key presses show Alt, a press stands for Alt held with that
// key: the first one shows the help line at once (there is no hold to time),
// and Alt counts as held while further presses follow within a second.
void PressedAltConsole() {
  bool help = false;
  platform::BiosKey k;
  if (!TakeExtendedKey(k)) return;
  for (;;) {
    if (!KeepsHelp(k.scan)) {
      if (help) RestoreStatus();
      help = false;
      ConsoleKey(k.scan);
      break;
    }
    ConsoleKey(k.scan);
    if (!help) StatusRowText(HelpText());
    help = true;
    const uint64_t until = platform::NowMs() + kHelpAfterMs;
    bool again = false;
    for (uint64_t now = platform::NowMs(); now < until; now = platform::NowMs()) {
      platform::PollKeyboard();
      platform::BiosKey next;
      if (platform::Keyboard().Peek(next)) {
        again = TakeExtendedKey(k);
        break;  // a character key is left for the caller-input routines
      }
      platform::WaitForInput(static_cast<int>(until - now));
    }
    if (!again) break;
  }
  if (help) RestoreStatus();
}

}  // namespace

void SysopConsole() {
  if (HostCall.StatusMode < 2) {  // between calls: nobody to act on
    platform::BiosKey k;
    TakeExtendedKey(k);
    return;
  }
  const bool on_line = HostCall.StatusMode == 2;
  if (platform::Fe().SeesHeldAlt())
    HeldAltConsole();
  else
    PressedAltConsole();
  // A changed chat flag shows.
  if (on_line) ShowStatus(2);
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
  NodeActivity paging(kPagingSysop);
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
  NodeActivity chat("chat");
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
    if (!HostIo.local && HostReceive(c)) {
      busy = true;
      if (c == '\r') {
        HostSend("^M^J");
        line.clear();
        first = false;
      } else if (c == kBackspace || c == kDelete) {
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
