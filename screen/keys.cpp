// The key reader: BIOS keyboard plus the type-ahead text with its tokens.
#include "screen/keys.h"

#include <algorithm>

#include "platform/pc.h"

KeyInputRec KeyInput;
// The defaults are callable, so a filter that wraps the one it replaces can
// always call it.
static uint16_t KeyUnchanged(uint16_t k) { return k; }
static void NoMenuHook(int, int) {}
std::function<uint16_t(uint16_t)> KeyFilter = KeyUnchanged;
std::function<uint16_t(uint16_t)> EditExitFilter = KeyUnchanged;
std::function<void(int item, int menu)> BarMenuHook = NoMenuHook;
std::function<void(int item, int menu)> ListMenuHook = NoMenuHook;

namespace {

// Half a second per "~" of a pause token, in the timer's tenths.
constexpr uint16_t kPauseTenthsPerTilde = 5;
constexpr uint8_t kUnitsTenths = 1;
// StuffKeys' escape byte: FFh FFh is the character FFh, FFh x the extended key x.
constexpr uint8_t kStuffEscape = 0xFF;
uint16_t CodeOf(platform::BiosKey k) { return k.ch != 0 ? k.ch : static_cast<uint16_t>(256 + k.scan); }

uint16_t Filtered(uint16_t k) { return KeyFilter ? KeyFilter(k) : k; }

bool BiosWaiting() {
  platform::PollKeyboard();
  return !platform::Keyboard().Empty();
}

// Reads a waiting key from the BIOS buffer; false when none.
bool ReadBios(uint16_t& code) {
  platform::BiosKey k;
  platform::PollKeyboard();
  if (!platform::Keyboard().Pop(k)) return false;
  code = CodeOf(k);
  return true;
}

// Like ReadBios, but idles once first when nothing is waiting so that
// polling loops sleep instead of spinning.
bool ReadBiosOrIdle(uint16_t& code) {
  if (ReadBios(code)) return true;
  platform::Idle();
  return ReadBios(code);
}

void StopPause() {
  const uint32_t now = platform::Ticks();
  KeyInput.PauseTimer.start = now;
  KeyInput.PauseTimer.deadline = now;
}

// Takes one token off the front of TypeAhead.
uint16_t NextToken() {
  std::string& t = KeyInput.TypeAhead;
  const uint8_t first = static_cast<uint8_t>(t[0]);
  if (first == '{' && t.size() > 1) {
    size_t i = 1;
    if (t[i] == '~') {
      uint16_t tildes = 0;
      while (i < t.size() && t[i] == '~') {
        ++tildes;
        ++i;
      }
      t.erase(0, std::min(t.size(), i + 1));  // the closing "}" goes too
      StartTimer(KeyInput.PauseTimer, static_cast<uint16_t>(tildes * kPauseTenthsPerTilde), kUnitsTenths);
      return 0;
    }
    if (t[i] >= '0' && t[i] <= '9') {
      uint16_t code = 0;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        code = static_cast<uint16_t>(code * 10 + (t[i] - '0'));
        ++i;
      }
      t.erase(0, std::min(t.size(), i + 1));
      return code;
    }
  }
  t.erase(0, 1);
  return first;
}

}  // namespace

uint16_t key::AltLetter(char letter) {
  // Scan codes of the letter keys A..Z on the PC keyboard.
  static constexpr uint8_t kScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                        0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                        0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return 0;
  return static_cast<uint16_t>(AltBase + kScan[letter - 'A']);
}

void InitKeyInput() {
  KeyInput = KeyInputRec();
  KeyFilter = KeyUnchanged;
  EditExitFilter = KeyUnchanged;
  BarMenuHook = NoMenuHook;
  ListMenuHook = NoMenuHook;
}

uint16_t GetKey() {
  uint16_t k = 0;
  if (!TimerExpired(KeyInput.PauseTimer)) {
    if (KeyInput.EscCancelsPlayback) {
      if (ReadBiosOrIdle(k) && k == key::Esc) {
        KeyInput.TypeAhead.clear();
        StopPause();
      }
    } else {
      // A key typed now waits in the BIOS buffer for the playback to end;
      // Idle sleeps all the same.
      platform::Idle();
    }
    return 0;
  }
  if (KeyInput.TypeAhead.empty()) {
    KeyInput.PlaybackDelay = 0;
    KeyInput.EscCancelsPlayback = false;
    if (!ReadBiosOrIdle(k)) k = 0;
    KeyInput.KeyPlayed = false;
    return Filtered(k);
  }
  if (KeyInput.PlaybackDelay > 0) KeyDelay(KeyInput.PlaybackDelay);
  if (KeyInput.EscCancelsPlayback && ReadBios(k)) {
    if (k == key::Esc) {
      KeyInput.TypeAhead.clear();
      return 0;
    }
  }
  const uint16_t played = NextToken();
  KeyInput.KeyPlayed = true;
  return Filtered(played);
}

uint16_t WaitKey() {
  // Nothing but a key is awaited: the reader sleeps until one comes, or a
  // timer or the clock on the screen is due (a filter's work lifts it).
  platform::LongIdle waiting;
  for (;;) {
    const uint16_t k = GetKey();
    if (k != 0) return k;
  }
}

bool KeyAvailable() { return !KeyInput.TypeAhead.empty() || BiosWaiting(); }

void FlushKeyboard() {
  platform::PollKeyboard();
  platform::BiosKey k;
  while (platform::Keyboard().Pop(k)) {
  }
}

void SetPlaybackDelay(uint16_t ms) { KeyInput.PlaybackDelay = ms; }
void EnableEscCancel() { KeyInput.EscCancelsPlayback = true; }

uint16_t UpperKey(uint16_t k) { return (k >= 'a' && k <= 'z') ? static_cast<uint16_t>(k - 32) : k; }

bool AltPressed() { return platform::Fe().AltHeld(); }

void StuffKeys(std::string& text) {
  platform::KeyboardBuffer& buf = platform::Keyboard();
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    platform::BiosKey k{b, 0};
    size_t used = 1;
    if (b == kStuffEscape && i + 1 < text.size()) {
      const uint8_t x = static_cast<uint8_t>(text[i + 1]);
      k = x == kStuffEscape ? platform::BiosKey{kStuffEscape, 0} : platform::BiosKey{0, x};
      used = 2;
    }
    if (!buf.Push(k)) break;
    i += used;
  }
  text.erase(0, i);
}
