// The main key filter, the main menu with its help lines and the way out.
#include <algorithm>

#include "automation/protocols.h"
#include "core/dialler.h"
#include "core/orvantex.h"
#include "dialling/directory.h"
#include "dialling/logs.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "settings/config.h"
#include "term/capture.h"
#include "term/term.h"

// Runs the program's top loop: it shows the menu, waits for a choice, runs the matching action and
// draws the menu again. MainMenu hands a choice to RunItem, which finds the action in
// MainMenuActions by item number; Quit goes to ConfirmExit instead, and only a true result there
// ends the loop. MainKeyFilter acts on Alt+O and the macro keys and sets the pace of typed-ahead
// text. Other activities are reached through MainHooks, whose members are tested before use.
// Main.MenuWindow and Main.MenuItem carry the state from one round to the next.
const char* const kMainMenuText =
    "  Dial          \\  Editor\\  Shell\\  Configure\\  Terminal\\  View\\  Keyboard\\  Flash-back\\  "
    "Host\\  "
    "Utilities \\  Quit ";

// Keep the order of the items in kMainMenuText: item n takes its help from index n - 1.
const char* const kMainMenuHelp[kMainMenuItems] = {
    "Access the dialling directory.",
    "Run the editor.",
    "Run the DOS shell.",
    "Run the configuration routines.",
    "Enter terminal mode.",
    "View a BBS or Viewdata image file.",
    "Keyboard macros - edit, load or save.",
    "Flash-back buffer display.",
    "Enter host mode.",
    "Access the utilities menu.",
    "Terminate the session and exit to DOS.",
};

std::map<int, std::vector<std::string>> MenuHelpLines;

namespace {

void DialItem();

}  // namespace

std::array<std::function<void()>, kMainMenuItems + 1> MainMenuActions = {
    nullptr,   // items count from 1
    DialItem,  // Dial: directory and dial queue
};

namespace {

constexpr uint16_t kAltO = 280;
constexpr uint16_t kFirstMacroKey = 350;  // Ctrl+F1; Alt+F10 is 369
constexpr uint16_t kLastMacroKey = 369;
constexpr uint16_t kTerminalModeWindowDelay = 20;
constexpr int kWarningBeepHz = 400;
constexpr int kWarningBeepMs = 400;
constexpr int kAfterDialledSessionMs = 500;

// Where the menu sits inside its window: items centred, one row down.
constexpr int kMenuItemColumn = 32;
constexpr int kMenuItemRow = 7;

// A hook that is not set answers false, so callers need no test of their own.
bool Hook(const std::function<bool()>& f) { return f && f(); }

uint16_t PassThrough(uint16_t k) { return k; }

void DialItem() {
  for (;;) {
    if (!Hook(MainHooks.ShowDirectory)) return;
    // Ends only when QueueCurrent gives 0, so DialledSession must use up or clear the queue; the
    // directory is then shown again.
    while (QueueCurrent() != 0) {
      DialledSession();
      platform::Delay(kAfterDialledSessionMs);
    }
  }
}

void ShowProtocolWarning() {
  static const char* const kLines[] = {
      " The file \"ORVANTEX.PRO\" was not found and no file transfer",
      " protocols have been loaded.  Without this file no Uploads",
      " or Downloads are possible.  Please see the documentation",
      " for details on how to create this file.",
      "",
      "",
      "                 Press any key to continue...",
  };
  platform::Beep(kWarningBeepHz, kWarningBeepMs);
  Window w = DefineColouredWindow(10, 5, 70, 13, Bracketed("WARNING"), false, true);
  OpenWindow(w);
  int row = ScreenState.WinTop;
  for (const char* line : kLines) WriteAt(ScreenState.WinLeft, row++, line);
  // Keys struck before the box appeared must not dismiss it unread.
  FlushKeyboard();
  WaitKey();
  DisposeWindow(w);
}

// The main screen with the menu window open in the current colours.
void ShowMenuScreen() {
  // RunItem comes here after each action, so the earlier window is given up before its handle is
  // replaced.
  if (Main.MenuWindow) DisposeWindow(Main.MenuWindow);
  SetColours(CurrentColours.MainFore, CurrentColours.MainBack);
  SetBounds(1, 1, platform::kScreenCols, platform::kScreenRows);
  ClrScr();
  Main.MenuWindow = DefineColouredWindow(19, 6, 61, 20, Bracketed("MAIN MENU"), true, true);
  OpenWindow(Main.MenuWindow);
}

void RunItem(int item) {
  const std::function<void()>& action = MainMenuActions[item];
  if (!action) return;  // an item without an action does nothing
  if (item == kItemHost) {
    // During host mode Alt+O and the macro keys arrive as plain keys, and leftover typed-ahead
    // text is dropped. MainKeyFilter must be put back once the action returns.
    KeyFilter = PassThrough;
    KeyInput.TypeAhead.clear();
    action();
    KeyFilter = MainKeyFilter;
  } else {
    action();
  }
  // The activity may have used the whole screen; Configure may have changed
  // the colours and frame: the menu is drawn afresh.
  ShowMenuScreen();
}

}  // namespace

void WriteMenuHelp(int item, int menu) {
  auto it = MenuHelpLines.find(menu);
  if (it == MenuHelpLines.end() || item < 1 || item > static_cast<int>(it->second.size())) return;
  const std::string& text = it->second[item - 1];
  const int col = ScreenState.WinLeft + 1;
  const int row = ScreenState.WinBottom;
  const int width = ScreenState.WinRight - col + 1;
  if (width <= 0) return;
  WriteAt(col, row, text.substr(0, static_cast<size_t>(width)));
  // Blanks cover what a longer help line left behind. With WinLeft 19 and WinRight 61 the text
  // starts at column 20 and width is 42; "Run the editor." takes 15, so 27 blanks go from column
  // 35 to 61.
  const int rest = width - static_cast<int>(std::min<size_t>(text.size(), width));
  if (rest > 0) FillAt(col + width - rest, row, ' ', rest);
}

// Returns the key for its reader, or 0 when it was used up here. In IBM key mode neither Alt+O nor
// the macro keys are acted on.
uint16_t MainKeyFilter(uint16_t k) {
  UpdateClock(false);
  const bool ibm = Hook(MainHooks.IbmKeyMode);
  if (!ibm && k == kAltO && !TermState.CgaGraphics && !TermState.EgaGraphics && MainHooks.OnlineOptions) {
    // The filter can run while MainMenu holds its LongIdle, so the sleep is suspended for as long
    // as this work lasts.
    platform::LongIdle::Suspend work;
    MainHooks.OnlineOptions();
    return 0;
  }
  if (!KeyInput.TypeAhead.empty()) {
    // Stays 0 (no delay) unless a session shows its terminal, viewdata or graphics display, or the
    // terminal mode window is active.
    uint16_t delay = 0;
    if (Hook(MainHooks.InSession)) {
      const Window w = CurrentWindow();
      if ((w != nullptr && (w == TermWindow || w == ViewdataWindow)) || TermState.CgaGraphics ||
          TermState.EgaGraphics)
        delay = MainHooks.MacroCharDelay ? MainHooks.MacroCharDelay() : 0;
    } else if (Hook(MainHooks.InTerminalModeWindow)) {
      delay = kTerminalModeWindowDelay;
    }
    SetPlaybackDelay(delay);
  }
  if (!ibm && !Hook(MainHooks.MacroEditorActive) && k >= kFirstMacroKey && k <= kLastMacroKey) {
    platform::LongIdle::Suspend work;
    // Slots count from 1: key 350 plays slot 1 and key 369 slot 20.
    if (MainHooks.PlayMacroSlot) MainHooks.PlayMacroSlot(k - kFirstMacroKey + 1);
    return 0;
  }
  return k;
}

namespace {

// After a save that failed (and was reported): leave all the same? A full or
// read-only home must not keep the program from ending; what is on disk
// stays as it was, and nothing more is tried for it.
bool LeaveWithoutSaving(const std::string& file) {
  constexpr int kLeft = 8, kRight = 72, kRow = 9;
  const size_t width = kRight - kLeft - 1;
  std::string name = file;
  // Keeps the end of a long path, where the file name is. Here width is 63, so a name over 62
  // characters becomes "..." and its last 59, which with the leading space fills 63.
  if (name.size() > width - 1) name = "..." + name.substr(name.size() - (width - 4));
  PushWindow();
  Window w = DefineColouredWindow(kLeft, kRow, kRight, kRow + 1, Bracketed("Not saved"), false, true);
  OpenWindow(w);
  WriteAt(ScreenState.WinLeft, ScreenState.WinTop, " Could not write:");
  WriteAt(ScreenState.WinLeft, ScreenState.WinTop + 1, " " + name);
  const bool leave = AskYesNo(30, kRow + 4, false, "Quit anyway?");
  DisposeWindow(w);
  PopWindow();
  return leave;
}

}  // namespace

// Each save that fails asks whether to leave all the same, and a No returns false to keep the
// program running. Logs and windows are therefore closed only after the last question.
bool ConfirmExit() {
  if (!AskYesNo(30, 11, true, "EXIT?")) return false;
  if (MainHooks.SaveDirectoryIfChanged && !MainHooks.SaveDirectoryIfChanged()) {
    if (!LeaveWithoutSaving(Directory.DirectoryPath)) return false;
    Directory.DirectoryChanged = false;
  }
  if (!SaveLdCallsIfChanged()) {
    if (!LeaveWithoutSaving(Directory.LdcPath)) return false;
    Directory.DirectoryChanged = false;
  }
  if (!CloseCapture()) {
    ErrorBox("Failed to close capture file!");
    if (!LeaveWithoutSaving(Capture.CaptureName)) return false;
  }
  CloseLogs();
  DisposeWindow(Main.MenuWindow);
  // ShowMenuScreen disposes of any handle that is not null, so a disposed one must not stay here.
  Main.MenuWindow = nullptr;
  DisposeSessionWindows();
  return true;
}

void MainMenu() {
  SetColours(CurrentColours.MainFore, CurrentColours.MainBack);
  SetBounds(1, 1, platform::kScreenCols, platform::kScreenRows);
  ClrScr();
  CreateSessionWindows();
  if (!Main.WarningShown && ProtocolTable.Protocols.empty()) {
    Main.WarningShown = true;
    ShowProtocolWarning();
  }
  ShowMenuScreen();
  for (;;) {
    FlushKeyboard();
    GotoXY(kMenuItemColumn, kMenuItemRow);
    // Declared outside the block so that the choice outlives the LongIdle object, which must end
    // before RunItem starts work.
    int item;
    {
      // Nothing but the user's choice is awaited here: the program sleeps.
      platform::LongIdle waiting;
      item = ListMenu(Main.MenuItem, kMainMenuText, true, kMainMenuNumber);
    }
    if (item == 0) item = kItemQuit;  // Esc
    // Handed to ListMenu on the next round; after Esc and a refused exit that is Quit.
    Main.MenuItem = item;
    if (item == kItemQuit) {
      if (ConfirmExit()) return;
      continue;
    }
    RunItem(item);
  }
}
