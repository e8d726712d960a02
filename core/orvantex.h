// The program's top: start-up in module order, the command line and the
// environment, display detection, the main key filter, the main menu and the
// way out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "screen/window.h"

// Program-wide state of the main program.
struct MainRec {
  std::string ShellCommand;  // the command interpreter (COMSPEC)
  bool HalMode = false;
  std::string MacroFileOption;  // "/M" file name; only during start-up
  std::string MacroTextOption;  // "/M" second argument, played after step 9
  bool HasMacroTextOption = false;
  bool StartsHost = false;  // "/H" given; only during start-up
  uint8_t StartVideoMode = 3;
  uint8_t StartCursorStart = 6, StartCursorEnd = 7;
  int MenuItem = 1;           // the last chosen main menu item
  bool WarningShown = false;  // the missing-protocols warning, once per run
  Window MenuWindow = nullptr;
};
extern MainRec Main;

// Resets the main program's state (start-up and test fixtures). Keeps hooks.
void InitMain();
// Start-up step 2: every module's Init, in dependency order (also for test fixtures).
void InitModules();

// ---- the command line ----

// What the first argument asks for.
struct CommandLineResult {
  std::string TypeAhead;        // keystroke text for TypeAhead
  std::string MacroFileOption;  // "/M" name
  std::string MacroText;        // "/M" second argument, to be translated
  bool HasMacroText = false;
  bool StartsHost = false;  // "/H": nobody may be there to answer a question
};
// Splits a command tail as DOS does (blanks, control characters, commas).
std::vector<std::string> SplitCommandTail(const std::string& tail);
// The effect of the options /H, /M and /Q (only the first argument counts).
CommandLineResult ParseCommandLine(const std::vector<std::string>& args);
// Start-up step 4: parses argv[1..] and fills TypeAhead and MacroFileOption.
void ProcessCommandLine(int argc, char** argv);
// The "/M" macro text, translated into TypeAhead behind a pause.
void PlayCommandLineMacro();

// ---- display detection ----

// What the machine tells about its display (BIOS mode, EGA information call,
// the monochrome retrace bit, the equipment word).
struct DisplayProbe {
  uint8_t mode = 3;
  bool ega_present = false;
  bool retrace_changes = false;  // mode 7: the status port's bit 7 changes
  uint16_t equipment = 0;
};
// The terminal front end: a colour adapter in text mode 3, no EGA.
DisplayProbe PlatformDisplayProbe();
// Sets the adapter flags of ScreenState from the probe, then applies VIDEO=.
void DetectDisplay(const DisplayProbe& probe, const std::string& video_option);
// The VIDEO= letters (case-insensitive): S+ S- B+ B- C+ C- H+.
// The front end learnt after start-up that it shows pixels: the display is an
// EGA from now on, and the graphics displays are offered.
void TakeLateGraphicsAnswer();
void ApplyVideoOption(const std::string& value);

// ---- the environment ----

// The message of a missing command interpreter.
extern const char* const kNoComspecMessage;
// Whether the environment has a usable command interpreter: an explicitly empty
// COMSPEC has none (an absent one is supplied by the platform).
bool ComspecUsable();
// Start-up step 5: HAL, then COMSPEC (fatal when unusable), the home directory.
void ReadEnvironment();

// ---- start-up, the menu, the way out ----

// Steps 1-5: modules in order, video state, command line, hooks, environment.
void StartUp(int argc, char** argv);
// Steps 6-11: configuration, directory, macros, protocols, flash-back.
void LoadSettings();
// Main menu; returns when Quit was confirmed.
void MainMenu();
// Step 12: leaves the screen clean and ends the program with code 0.
[[noreturn]] void EndProgram();

// The filter every key passes through while the main program runs.
uint16_t MainKeyFilter(uint16_t key);

// The main menu: items 1..11 and what each runs (put in by the wiring; tests
// put in their own). An empty action does nothing.
enum MainMenuItem {
  kItemDial = 1,
  kItemEditor,
  kItemShell,
  kItemConfigure,
  kItemTerminal,
  kItemView,
  kItemKeyboard,
  kItemFlashBack,
  kItemHost,
  kItemUtilities,
  kItemQuit,
};
constexpr int kMainMenuItems = 11;
constexpr int kMainMenuNumber = 1;  // the menu number the help-line hook sees
extern const char* const kMainMenuText;
extern const char* const kMainMenuHelp[kMainMenuItems];
extern std::array<std::function<void()>, kMainMenuItems + 1> MainMenuActions;

// Help lines of vertical and bar menus by menu number (item 1 first); the
// menu hooks installed at start-up write them at the bottom of the current
// window. Other menus register theirs here.
extern std::map<int, std::vector<std::string>> MenuHelpLines;
void WriteMenuHelp(int item, int menu);

// The main program's seams, which tests replace (the program's wiring puts in
// the real ones); an empty one does nothing (or answers the default noted).
struct MainHooksRec {
  // Main key filter inputs (terminal session, macros); defaults false / 0.
  std::function<bool()> IbmKeyMode;
  std::function<bool()> MacroEditorActive;
  std::function<bool()> InSession;              // a terminal session runs
  std::function<bool()> InTerminalModeWindow;   // the Terminal Mode command window
  std::function<uint16_t()> MacroCharDelay;     // the session's macro delay
  std::function<void()> OnlineOptions;          // Alt+O: the on-line options screen
  std::function<void(int slot)> PlayMacroSlot;  // Ctrl/Alt+F1..F10: slots 1..20
  // Dial item: the dialling directory (true when a dial was asked for).
  std::function<bool()> ShowDirectory;
  // Exit sequence: saving the directory when changed (false: failed, reported
  // there; stay in the menu).
  std::function<bool()> SaveDirectoryIfChanged;
};
extern MainHooksRec MainHooks;

// Start-up step 5: the procedure variables, menu actions and hooks through
// which the program's parts reach each other (core/wiring.cpp).
void InstallProcedures();

// The exit sequence of Quit: true when the program is to end.
bool ConfirmExit();

// The whole program (argc/argv as given to main).
int OrvantexMain(int argc, char** argv);
