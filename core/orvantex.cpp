// Start-up: modules in order, display detection, the command line and the
// environment; the program's entry.
#include "core/orvantex.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "automation/images.h"
#include "automation/macros.h"
#include "automation/protocols.h"
#include "automation/run_program.h"
#include "automation/scripts.h"
#include "automation/utilities.h"
#include "core/dialler.h"
#include "core/session.h"
#include "dialling/directory.h"
#include "dialling/logs.h"
#include "dialling/modem.h"
#include "host/host_call.h"
#include "host/node_table.h"
#include "host/nodes.h"
#include "platform/dos.h"
#include "platform/home_lock.h"
#include "platform/node_fe.h"
#include "platform/pc.h"
#include "platform/terminal_fe.h"
#include "platform/window_fe.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/picker.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "term/capture.h"
#include "term/flashback.h"
#include "term/status.h"
#include "term/term.h"
#include "term/viewdata_graphics.h"
#include "util/text.h"

#ifndef ORVANTEX_VERSION
#define ORVANTEX_VERSION "0"
#endif

MainRec Main;
MainHooksRec MainHooks;

const char* const kNoComspecMessage = "Error - \"COMSPEC=\" not found in the environment!";

namespace {

// Held by the copy that runs on the home (see CheckHomeInUse).
const char kHomeLockFile[] = "ORVANTEX.LCK";

// The "/M" macro text is cut to this before it is translated.
constexpr size_t kMaxCommandMacro = 128;

const char* const kUsage =
    "Usage: orvantex [--window] [/H | /M[file] [macro] | /Q[directory] [entry ...]]\n"
    "\n"
    "A serial communications program: terminal, dialling directory, file\n"
    "transfers, scripts, keyboard macros and a small host mode.\n"
    "\n"
    "  /H                  start host mode\n"
    "  /Mfile [macro]      load the macro file `file`; play `macro` at start\n"
    "  /Q[directory] n...  dial the entries n... (of `directory`, if given)\n"
    "  --window            run in a window of its own (also ORVANTEX_DISPLAY=window)\n"
    "  --help              show this text\n"
    "  --version           show the version\n"
    "\n"
    "Environment: COMSPEC, HAL, VIDEO, ORVANTEX_COM1..4, ORVANTEX_PRINTER,\n"
    "ORVANTEX_DISPLAY.\n"
    "Run it in a terminal of at least 80 x 25.\n";

// Type-ahead text cut to the buffer without leaving half a token.
std::string FitTypeAhead(std::string text) {
  if (text.size() <= kTypeAheadSize) return text;
  text.resize(kTypeAheadSize);
  const size_t open = text.rfind('{');
  if (open != std::string::npos && text.find('}', open) == std::string::npos) text.resize(open);
  return text;
}

}  // namespace

void InitMain() {
  Main = MainRec();
  MenuHelpLines[kMainMenuNumber] = std::vector<std::string>(kMainMenuHelp, kMainMenuHelp + kMainMenuItems);
}

// ---- the command line ----

std::vector<std::string> SplitCommandTail(const std::string& tail) {
  std::vector<std::string> out;
  std::string cur;
  for (unsigned char c : tail) {
    if (c <= ' ' || c == ',') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(c));
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

CommandLineResult ParseCommandLine(const std::vector<std::string>& args) {
  CommandLineResult r;
  if (args.empty()) return r;
  const std::string first = Upper(args[0]);
  const std::string option = first.substr(0, 2);
  const std::string rest = first.size() > 2 ? first.substr(2) : std::string();
  if (option == "/H") {
    r.TypeAhead = "{~}H";
    r.StartsHost = true;
  } else if (option == "/M") {
    r.MacroFileOption = rest;
    if (args.size() > 1) {
      r.MacroText = args[1].substr(0, kMaxCommandMacro);
      r.HasMacroText = true;
    }
  } else if (option == "/Q") {
    r.TypeAhead = "{13}{~}";
    if (!rest.empty()) r.TypeAhead += "G{25}" + rest + "{~}{13}{333}{333}{333}";
    if (args.size() > 1) {
      r.TypeAhead += "Q";
      for (size_t i = 1; i < args.size(); ++i) r.TypeAhead += "," + args[i];
      r.TypeAhead += "{~}{13}";
    }
  }
  return r;
}

void ProcessCommandLine(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  CommandLineResult r = ParseCommandLine(SplitCommandTail(tail));
  Main.MacroFileOption = r.MacroFileOption;
  // The /M name is also the %FILE of the first substitutions.
  if (!r.MacroFileOption.empty()) FileVariable = r.MacroFileOption.substr(0, kFileVariableSize);
  KeyInput.TypeAhead = FitTypeAhead(r.TypeAhead);
  // Played once the macro file is loaded (an error box there would take its
  // first key).
  Main.MacroTextOption = r.MacroText;
  Main.HasMacroTextOption = r.HasMacroText;
  Main.StartsHost = r.StartsHost;
}

void PlayCommandLineMacro() {
  if (!Main.HasMacroTextOption) return;
  Main.HasMacroTextOption = false;
  std::string keys;
  if (!TranslateCommandLineMacro(Main.MacroTextOption, keys)) return;
  KeyInput.TypeAhead = FitTypeAhead("{~}" + keys);
}

// ---- display detection ----

DisplayProbe PlatformDisplayProbe() {
  DisplayProbe p;
  p.mode = platform::GetVideo().mode;
  // A front end that can show the graphics modes stands for an EGA.
  p.ega_present = platform::Fe().ShowsPixels();
  return p;
}

void DetectDisplay(const DisplayProbe& probe, const std::string& video_option) {
  ScreenStateRec& s = ScreenState;
  s.MonochromeAdapter = s.ColourGraphicsAdapter = s.EnhancedGraphicsAdapter = s.HerculesAdapter = false;
  s.BorderOnClear = s.Monochrome = s.SnowCheck = false;
  s.DirectVideo = true;
  s.Foreground = 7;
  s.Background = 0;
  s.FloppyDrives = static_cast<uint16_t>(((probe.equipment >> 6) & 3) + 1);
  if (probe.ega_present && probe.mode != 7)
    s.EnhancedGraphicsAdapter = true;
  else if (probe.mode == 7)
    (probe.retrace_changes ? s.HerculesAdapter : s.MonochromeAdapter) = true;
  else
    s.ColourGraphicsAdapter = true;
  if (s.ColourGraphicsAdapter || s.EnhancedGraphicsAdapter) {
    s.Monochrome = s.ColourGraphicsAdapter && probe.mode == 2;
    s.VideoBuffer = 0xB8000000;
    if (probe.mode != 2 && probe.mode != 3) SetVideoMode(3);
  } else {
    s.Monochrome = true;
    s.VideoBuffer = 0xB0000000;
  }
  s.WinLeft = 1;
  s.WinTop = 1;
  s.WinRight = platform::kScreenCols;
  s.WinBottom = platform::kScreenRows;
  ApplyVideoOption(video_option);
}

void TakeLateGraphicsAnswer() {
  ScreenStateRec& s = ScreenState;
  if (!s.ColourGraphicsAdapter || !platform::Fe().ShowsPixels()) return;
  s.ColourGraphicsAdapter = false;
  s.EnhancedGraphicsAdapter = true;
  viewdata::InitGraphics(true, false, true);
}

void ApplyVideoOption(const std::string& value) {
  const std::string v = Upper(value);
  auto has = [&](const char* code) { return v.find(code) != std::string::npos; };
  // Tested in this order, so a later code wins over an earlier one.
  if (has("S+")) ScreenState.SnowCheck = true;
  if (has("S-")) ScreenState.SnowCheck = false;
  if (has("B+")) ScreenState.DirectVideo = false;
  if (has("B-")) ScreenState.DirectVideo = true;
  if (has("C+")) ScreenState.Monochrome = false;
  if (has("C-")) ScreenState.Monochrome = true;
  if (has("H+")) ScreenState.BorderOnClear = true;
}

// ---- the environment ----

bool ComspecUsable() {
  bool present = false;
  const std::string v = platform::GetEnv("COMSPEC", &present);
  return !present || !v.empty();
}

void ReadEnvironment() {
  std::string hal;
  GetEnvStr("HAL=", hal);
  Main.HalMode = Upper(hal) == "TRUE";
  if (!ComspecUsable()) platform::Fatal(kNoComspecMessage);
  // A POSIX path keeps its case: upper-casing it would name another file.
  Main.ShellCommand = platform::dos::CommandInterpreter();
  SetHomeDirectory(platform::dos::CurrentDir());
}

// ---- start-up ----

// Step 2: each module sets its own defaults, in dependency order.
void InitModules() {
  InitTimers();
  std::string video;
  GetEnvStr("VIDEO=", video);
  DetectDisplay(PlatformDisplayProbe(), video);
  InitWindows();
  InitKeyInput();
  InitSerial();  // COM1, rings empty, its exit action registered
  // the plotting driver
  InitTerm();
  viewdata::InitGraphics(ScreenState.EnhancedGraphicsAdapter, ScreenState.ColourGraphicsAdapter,
                         platform::Fe().ShowsPixels());
  InitConfig();
  InitClock();
  // the remaining modules
  InitErrors();
  InitPicker();
  InitStatusLine();
  InitCapture();
  InitFlashBack();
  InitLogs();
  InitModem();
  InitDirectory();
  InitSession();
  InitMacros();
  InitScripts();
  InitProtocols();
}

void StartUp(int argc, char** argv) {
  // Step 1: all state zero. Ctrl+C and Ctrl+Break are ordinary keys already:
  // the terminal is in raw mode.
  InitMain();
  InitModules();
  // Step 3.
  Main.StartVideoMode = GetVideoMode();
  GetCursorShape(Main.StartCursorStart, Main.StartCursorEnd);
  SetCursorVisible(false);
  ClrScr();
  FlushKeyboard();
  Main.MacroFileOption.clear();
  // Step 4.
  ProcessCommandLine(argc, argv);
  // Step 5.
  InstallProcedures();
  ReadEnvironment();
}

// A second copy on a home in use would overwrite the first one's directory
// and settings at its end: it says so, and runs only without writing them.
void CheckHomeInUse() {
  // A node runs on its parent's home, and the parent writes what is its.
  if (ThisNode() != 0) {
    FileNames.SharedFilesReadOnly = true;
    return;
  }
  platform::HomeHolder holder;
  if (platform::LockHome(JoinDirName(FileNames.HomeDir, kHomeLockFile), holder)) return;
  std::string who = "another process";
  if (holder.pid > 0) who = (holder.name.empty() ? "" : holder.name + ", ") + "process " + std::to_string(holder.pid);
  if (Main.StartsHost) {
    // Another node of the board: it runs unattended, and its own files are
    // changed under their own locks.
    FileNames.SharedFilesReadOnly = true;
    FlashMessage(10, 12, "Home in use by " + who + " - directory and settings not saved");
    return;
  }
  // Keys of the command line (/Q's Enter) are not the answer.
  const std::string type_ahead = std::exchange(KeyInput.TypeAhead, std::string());
  FlushKeyboard();
  PushWindow();
  Window w = DefineColouredWindow(10, 8, 70, 10, Bracketed("Home in use"), false, true);
  OpenWindow(w);
  WriteAt(ScreenState.WinLeft, ScreenState.WinTop, " This home is in use by " + who + ".");
  WriteAt(ScreenState.WinLeft, ScreenState.WinTop + 1, " Yes runs it without saving the directory and settings.");
  const bool run = AskYesNo(30, 13, false, "Run anyway?");
  DisposeWindow(w);
  PopWindow();
  if (!run) {
    SetCursorVisible(true);
    platform::Fatal("Home directory in use by " + who + " - Orvantex not started!");
  }
  FileNames.SharedFilesReadOnly = true;
  KeyInput.TypeAhead = type_ahead;
}

void LoadSettings() {
  CheckHomeInUse();
  // Step 6: configuration defaults; colours for new windows.
  SetConfigDefaults();
  CopyCurrentColours();
  // Step 7: dialling directory with its LD-calls file, then the configuration
  //         file; on success the image, capture and macro files move to the
  //         configured paths.
  LoadDirectory(FileNames.DirectoryFile);
  LoadLdCalls();
  // Edits and captured text survive a run that ends without Quit (the
  // terminal closed): the capture buffer holds up to 2 KB not yet written.
  platform::AtExit(SaveDirectoryOnExit);
  platform::AtExit([] { CloseCapture(); });
  if (LoadConfig()) SetDerivedFileNames();
  // Step 8: the default directory entry becomes the current entry.
  SetCurrentEntry();
  // Step 9: the macro file (MacroFileOption, else the default one silently),
  //         then the macro text of /M.
  LoadMacros(Main.MacroFileOption, Main.MacroFileOption.empty());
  Main.MacroFileOption.clear();
  PlayCommandLineMacro();
  // Step 10: colours for new windows again; script and protocol tables
  //          cleared, protocols loaded; call log and host log closed.
  CopyCurrentColours();
  InitProtocols();
  LoadProtocols();
  InitLogs();
  // Step 11: the flash-back buffer of FlashBackPages x 24 lines.
  Config.FlashBackPages = static_cast<uint16_t>(AllocFlashBack(long{Config.FlashBackPages} * 24) / 24);
}

[[noreturn]] void EndProgram() {
  SetBounds(1, 1, platform::kScreenCols, platform::kScreenRows);
  SetColours(7, 0);
  ClrScr();
  SetCursorShape(Main.StartCursorStart, Main.StartCursorEnd);
  platform::Exit(0);
}

// A node of host mode (started by host mode for one caller): no terminal,
// its screen and keys are the parent's to show and give, and it ends with
// its call.
[[noreturn]] void NodeMain(int node, bool chat, char* program) {
  auto fe = std::make_unique<platform::NodeFrontEnd>(kNodeKeysFd, kNodeScreenFd, kNodeNoticeFd);
  platform::SetCurrentNodeFrontEnd(fe.get());
  platform::InstallFrontEnd(std::move(fe));
  platform::InstallSignalHandlers();
  SetThisNode(node, WallSeconds());
  char* args[] = {program, nullptr};
  StartUp(1, args);
  Main.StartsHost = true;
  LoadSettings();
  Config.DefaultChatOn = chat ? 1 : 0;  // the sysop's choice on the waiting screen
  HostMode();
  platform::Exit(0);
}

int OrvantexMain(int argc, char** argv) {
  if (argc > 1 && std::strncmp(argv[1], "--node=", 7) == 0) {
    const int node = std::atoi(argv[1] + 7);
    if (node < 1 || node > 99) return 1;
    NodeMain(node, argc > 2 && std::strcmp(argv[2], "--node-chat") == 0, argv[0]);
  }
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("orvantex %s\n", ORVANTEX_VERSION);
    return 0;
  }
  // Before the terminal is taken over, so the message stands on a clean screen.
  if (!ComspecUsable()) {
    std::printf("%s\n", kNoComspecMessage);
    return 1;
  }
  // --window comes before the program's own options, which see the rest.
  bool window = platform::GetEnv("ORVANTEX_DISPLAY") == "window";
  if (argc > 1 && std::strcmp(argv[1], "--window") == 0) {
    window = true;
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  std::string error;
  auto fe = window ? platform::MakeWindowFrontEnd(&error) : platform::MakeTerminalFrontEnd(&error);
  if (!fe) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  platform::InstallFrontEnd(std::move(fe));
  platform::InstallSignalHandlers();
  // Closing the window is the main menu's Quit, asked in the text display.
  platform::SetCloseHandler([] {
    LeaveGraphicsDisplay();
    if (ConfirmExit()) EndProgram();
  });
  StartUp(argc, argv);
  // A terminal answers whether it draws pixels after the first screen is up.
  platform::SetShowsPixelsHandler(TakeLateGraphicsAnswer);
  LoadSettings();
  MainMenu();
  EndProgram();
}
