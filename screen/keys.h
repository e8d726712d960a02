// Key input with type-ahead, the elapsed-time clock, countdown timers, the line
// editor, menus and the two small prompts.
//
// Key codes: 0 no key, 1..255 a character, 256 + scan code an extended key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/pc.h"

namespace key {
constexpr uint16_t Backspace = 8, Tab = 9, Enter = 13, CtrlY = 25, Esc = 27;
constexpr uint16_t Home = 327, Up = 328, PgUp = 329, Left = 331, Right = 333, End = 335, Down = 336,
                   PgDn = 337, Ins = 338, Del = 339;
constexpr uint16_t F1 = 315;                                  // F1..F10 315..324
constexpr uint16_t ShiftF1 = 340, CtrlF1 = 350, AltF1 = 360;  // ..349, ..359, ..369
constexpr uint16_t CtrlLeft = 371, CtrlRight = 372, CtrlEnd = 373, CtrlPgDn = 374, CtrlHome = 375,
                   CtrlPgUp = 388;
constexpr uint16_t AltBase = 256;  // Alt+letter = 256 + scan code of the letter
constexpr uint16_t Alt1 = 376;     // Alt+1..Alt+9 376..384, Alt+0 385
constexpr uint16_t AltMinus = 386, AltEquals = 387;
// Alt+letter codes (256 + the letter key's scan code).
uint16_t AltLetter(char letter);
}  // namespace key

// Countdown timer record.
struct Timer {
  uint32_t deadline = 0;
  uint32_t start = 0;
  uint8_t units = 0;  // 0 seconds, 1 tenths
};

struct KeyInputRec {
  std::string TypeAhead;  // at most 513 characters
  uint16_t PlaybackDelay = 0;
  bool EscCancelsPlayback = false;
  Timer PauseTimer;
  bool KeyPlayed = false;  // the key being filtered came from TypeAhead
};
extern KeyInputRec KeyInput;
constexpr size_t kTypeAheadSize = 513;

// Hooks; the defaults (set again by InitKeyInput) return keys unchanged and do
// nothing, and are always callable. An empty function is also accepted.
extern std::function<uint16_t(uint16_t)> KeyFilter;
extern std::function<uint16_t(uint16_t)> EditExitFilter;
extern std::function<void(int item, int menu)> BarMenuHook;
extern std::function<void(int item, int menu)> ListMenuHook;

void InitKeyInput();
uint16_t GetKey();
// Loops on GetKey until a key arrives, sleeping as a LongIdle does between
// looks (until a key, a wake-up, or a timer or clock that was looked at is due).
uint16_t WaitKey();
bool KeyAvailable();
// Waits ms milliseconds in full; keys typed meanwhile stay in the BIOS buffer
// for GetKey.
inline void KeyDelay(int ms) { platform::Delay(ms); }
void FlushKeyboard();
void SetPlaybackDelay(uint16_t ms);
void EnableEscCancel();
uint16_t UpperKey(uint16_t k);
bool AltPressed();
void StuffKeys(std::string& text);

uint16_t Edit(std::string& s, int pos, int max_len);
// Edit for a prompt that offers s as its default: shown highlighted, the
// first character typed replaces it, an editing key (cursor keys, Backspace,
// Del, Ins, Ctrl+Y) or Enter takes it as it is.
uint16_t EditDefault(std::string& s, int max_len);
uint16_t GetS(std::string& s, int pos, int max_len);
uint16_t EditField(std::string& s, int pos, int width);
uint16_t EditMaskedField(std::string& s, int pos, int width);
int ListMenu(int initial, const std::string& items, bool hot, int menu);
// A list menu of items given one by one, so a "\\" in one is text. The
// first "^" of an item marks its hot letter: a caller that shows text of
// others puts one before that text.
int ListMenuItems(int initial, const std::vector<std::string>& items, bool hot, int menu);
int BarMenu(int initial, const std::string& items, bool hot, int gap, int menu);
bool AskYesNo(int col, int row, bool default_yes, const std::string& question);
void FlashMessage(int col, int row, const std::string& text);

// Elapsed-time clock.
extern std::function<void(uint16_t hours, uint16_t minutes, uint16_t seconds)> ClockCallback;
void InitClock();
void StartClock();
void UpdateClock(bool force);
void StopClock();
bool ClockRunning();

void InitTimers();
void StartTimer(Timer& t, uint16_t n, uint8_t units);
bool TimerExpired(const Timer& t);
uint16_t TimeRemaining(const Timer& t);
void ExtendTimer(Timer& t, uint16_t increment, uint16_t maximum);
void ReduceTimer(Timer& t, uint16_t decrement, uint16_t minimum);
