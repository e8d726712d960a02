/*
 * Lets the user leave the terminal for a shell, a command or a configured program, and handles the
 * capture file and the sending of message files. Programs go through RunProgram, after
 * SubstituteVariables has filled in and quoted the variables of an external option. The capture
 * menu opens a file when none is open, and otherwise suspends, resumes or closes it. Sending a
 * message feeds the file through TermKey one character at a time, showing received bytes, watching
 * the keyboard and checking the carrier between characters.
 */
#include "automation/utilities.h"

#include <cstdlib>
#include <vector>

#include "automation/run_program.h"
#include "dialling/logs.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/picker.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "term/capture.h"
#include "term/status.h"
#include "term/term.h"
#include "term/viewdata.h"
#include "util/text.h"

namespace dos = platform::dos;

namespace {

// SubstituteVariables allows capacity - 2 characters, so a command may grow to 127.
constexpr size_t kCommandCapacity = 129;  // a substituted command line
constexpr int kCommandLineLength = 128;
constexpr int kOptionFileLength = 64;
constexpr uint16_t kNoDelay = 999;  // a delay setting that means "none"
constexpr uint16_t kSplitSpeed = 1275;
constexpr uint8_t kRtsCts = 2;
constexpr int kSendingTxBuffer = 32, kNormalTxBuffer = 1024;
constexpr uint8_t kCtrlZ = 0x1A, kCr = 0x0D, kLf = 0x0A, kTab = 0x09;
constexpr size_t kTabWidth = 8;
constexpr int kUtilitiesMenu = 19, kCaptureMenu = 20;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Whether a program of that name can be run from $PATH.
bool OnPath(const std::string& name) {
  std::string path = Env("PATH");
  size_t start = 0;
  // The step past each colon makes start = size + 1 after the last entry, which ends the loop.
  // Empty entries are skipped, so the current directory is not searched through them.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    if (!dir.empty() && dos::IsExecutable(dir + "/" + name)) return true;
    start = end + 1;
  }
  return false;
}

// A failure is only shown; callers go on in whatever directory they are.
void ReturnHome() {
  if (!dos::ChangeDir(FileNames.HomeDir)) ErrorBox("Unable to return to Main Orvantex Directory!");
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Received text goes on to the emulation while a message is sent; true when
// a byte came.
bool PassReceived(Timer& quiet) {
  const bool viewdata = TermState.TerminalType == kViewData;
  uint8_t b;
  if (!ReceiveByte(b, TermState.CharDelay == kNoDelay ? 2 : 0)) return false;
  TermChar(b);
  for (int i = 0; i < 10 && ReceiveByte(b, 0); ++i) TermChar(b);
  if (viewdata) TermChar(viewdata::kIdleTick);
  StartTimer(quiet, 5, 1);
  return true;
}

void CharWait() {
  if (TermState.CharDelay != kNoDelay) KeyDelay(TermState.CharDelay);
}

// At 1200/75 without RTS/CTS the remote takes at most one character every
// 0.2 s.
void PacingWait(const Timer& pacing) {
  // The 1 added to the wait keeps it above 0 when TimeRemaining gives 0 before the timer has
  // expired.
  if (LineSpeed != kSplitSpeed || LineHandshake == kRtsCts) return;
  while (!TimerExpired(pacing)) KeyDelay(static_cast<int>(TimeRemaining(pacing)) * 55 + 1);
}

void ShowSending() {
  if (!StatusLine.StatusLineOn) return;
  const std::string text = " Sending file...";
  // A full row of cells, so nothing of the old status line shows beside the text. DrawStatusLine
  // brings it back after sending.
  std::vector<platform::Cell> row(platform::kScreenCols, platform::Cell{' ', 0x70});
  for (size_t i = 0; i < text.size(); ++i) row[i].ch = static_cast<uint8_t>(text[i]);
  platform::PutCells(1, platform::kScreenRows, row.data(), static_cast<int>(row.size()));
}

// The message file: the name asked for, joined or picked; empty when the
// operation is to end.
std::string ChooseMessageFile() {
  std::string name;
  bool ok = true;
  // Esc becomes a wildcard name, which leads to the picker below just as a typed pattern does.
  if (AskFileName(10, "Enter Message File Name (ESC-Select)", name, "", ok, 64) == key::Esc) name = "*.MSG";
  if (name.empty()) return "";
  std::string path;
  if (HasWildcard(name)) {
    if (HasPath(name)) {
      ErrorBox("Wild cards cannot be used in full paths!");
      return "";
    }
    path = name;
  } else if (HasPath(name)) {
    path = name;
  } else if (!JoinPath(path, Config.MessagePath, name)) {
    ErrorBox("Message file name or path is too long!");
    return "";
  }
  if (HasWildcard(path)) {
    std::string picked;
    SelectFile(Config.MessagePath, path, "Select Message File", picked);
    if (picked.empty()) {
      ReturnHome();
      return "";
    }
    path = picked;
  }
  return path;
}

void MarkSent(const std::string& path) {
  // Only the name loses its extension: a dot in a directory stays.
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  // The first dot of the name counts, so NOTE.1.MSG becomes NOTE.SNT. Without a dot, substr takes
  // the whole path and .SNT is simply added.
  const size_t dot = path.find('.', name_start);
  const std::string sent = path.substr(0, dot) + ".SNT";
  if (!dos::Rename(path, sent)) ErrorBox("Failed to mark the message as Sent (.SNT)!");
}

}  // namespace

void DosShell() { RunProgram(dos::CommandInterpreter(), "", ""); }

// A configured command wins and may do without %FILE. The filer has no fallback, and the lister
// has none when neither PAGER nor less is found; the empty result then makes RunExternalOption
// report the option as undefined.
std::string ExternalCommand(int option) {
  std::string command = option == kEditorOption   ? FieldText(Config.EditorCommand)
                        : option == kFilerOption  ? FieldText(Config.FilerCommand)
                        : option == kListerOption ? FieldText(Config.ListerCommand)
                                                  : std::string();
  if (!command.empty()) return command;
  // The user's own choice of program, given the file the user names.
  std::string program;
  if (option == kEditorOption) {
    program = Env("VISUAL");
    if (program.empty()) program = Env("EDITOR");
    // As other programs of the system do: its chosen editor, else vi.
    if (program.empty()) program = OnPath("sensible-editor") ? "sensible-editor" : "vi";
  } else if (option == kListerOption) {
    program = Env("PAGER");
    if (program.empty() && OnPath("less")) program = "less";
  }
  return program.empty() ? "" : program + " %FILE";
}

void RunExternalOption(int option) {
  std::string command = ExternalCommand(option);
  if (command.empty()) {
    ErrorBox("This external option has not been defined!");
    return;
  }
  std::string options;
  // A semicolon at the end is a mark for this program, not part of the command: it asks for a key
  // press afterwards and must be gone before the line is run.
  if (command.back() == ';') {
    command.pop_back();
    options = kPauseOption;
  }
  if (Match("*%file*", command)) {
    std::string file;
    bool ok = true;
    // Esc opens the picker, and leaving that without a file cancels the command. An empty name
    // that was entered does not cancel: the command runs with an empty FileVariable.
    if (AskFileName(18, "Enter File Name (ESC-Select)", file, "", ok, kOptionFileLength) == key::Esc) {
      SelectFile(FileNames.HomeDir, "*.*", "Select File", file);
      if (file.empty()) return;
    }
    // The program gets the name as it is on disk.
    FileVariable = file.empty() ? file : dos::ResolveCase(file);
  }
  // Must follow the file question, since it reads FileVariable. On failure it has shown the error
  // itself.
  if (!SubstituteVariables(command, kCommandCapacity, SubstituteFor::kCommandLine)) return;
  // Split after substitution: vi %FILE with the file A B.TXT is now vi 'A B.TXT', giving the
  // program vi and the argument 'A B.TXT'. The quotes keep the space in the name from parting it
  // when the interpreter reads the line.
  const size_t space = command.find(' ');
  std::string program = command.substr(0, space);
  const std::string arguments = space == std::string::npos ? "" : command.substr(space + 1);
  if (Match("*.COM*", program) || Match("*.EXE*", program)) {
    RunProgram(program, arguments, options);
  } else {
    if (!arguments.empty()) program += " " + arguments;
    // The interpreter gets program and arguments joined again as one command line, so it finds the
    // program itself.
    RunProgram(dos::CommandInterpreter(), program, options);
  }
}

void DosCommand() {
  PushWindow();
  Window w = DefineColouredWindow(10, 18, 70, 18, Bracketed("Command "), false, true);
  OpenWindow(w);
  // No drive letters here: the prompt names the current directory.
  std::string prompt = LastComponent(dos::CurrentDir());
  // At the root directory LastComponent gives an empty string.
  if (prompt.empty()) prompt = "/";
  if (prompt.size() > 20) prompt = prompt.substr(0, 20);
  WriteString(prompt + ">");
  std::string line;
  const uint16_t end = GetS(line, 0, kCommandLineLength);
  // The window goes before the command runs, so it is not left on the screen that RunProgram saves
  // and restores.
  DisposeWindow(w);
  PopWindow();
  if (end == key::Esc || line.empty()) return;
  if (line.back() == ';') {
    line.pop_back();
    RunProgram(dos::CommandInterpreter(), line, kPauseOption);
  } else {
    RunProgram(dos::CommandInterpreter(), line, "");
  }
}

void UtilitiesMenu() {
  const bool cursor = CursorVisible();
  SetCursorVisible(false);
  PushWindow();
  Window w = DefineColouredWindow(30, 7, 50, 13, Bracketed("Utilities"), false, true);
  OpenWindow(w);
  int item = 1;
  for (;;) {
    // The choices below open windows of their own, so this one is made current again on each pass.
    // item keeps its value, so the menu comes back on the last choice.
    UseWindow(w);
    GotoXY(w->Left, w->Top + 1);
    item = ListMenu(item, " Command             \\ Shell \\ Editor \\ Filer \\ Lister", true, kUtilitiesMenu);
    if (item == 0) break;
    switch (item) {
      case 1:
        DosCommand();
        break;
      case 2:
        DosShell();
        break;
      case 3:
        RunExternalOption(kEditorOption);
        break;
      case 4:
        RunExternalOption(kFilerOption);
        break;
      case 5:
        RunExternalOption(kListerOption);
        break;
      default:
        break;
    }
  }
  DisposeWindow(w);
  PopWindow();
  SetCursorVisible(cursor);
}

void CaptureOptions() {
  if (!Capture.CaptureOpen) {
    std::string name = FileNames.CaptureFile;
    bool ok = true;
    // The name of the last capture file is offered as the default; Esc hands over to the picker.
    if (AskFileName(10, "Enter Capture File Name (ESC-Select)", name, ".CAP", ok, 80) == key::Esc)
      SelectFile(Config.CapturePath, "*.CAP", "Select Capture File", name);
    if (name.empty()) return;
    if (!HasPath(name)) {
      std::string joined;
      if (JoinPath(joined, Config.CapturePath, name)) name = joined;
    }
    if (!OpenCapture(name)) {
      ErrorBox("Failed to open specified capture file!");
      return;
    }
    // Stored only once the file is open, so a failed name does not replace the earlier one.
    FileNames.CaptureFile = name;
    return;
  }
  PushWindow();
  Window w = DefineColouredWindow(5, 10, 75, 14, Bracketed("Capture Options"), false, true);
  OpenWindow(w);
  WriteAt(w->Left + 1, w->Top + 3, FileNames.CaptureFile.substr(0, w->Right - w->Left));
  GotoXY(w->Left + 1, w->Top + 1);
  if (Capture.CaptureSuspended) {
    const int choice = BarMenu(1, " Resume \\ Close \\ Exit ", true, 2, kCaptureMenu);
    if (choice == 1) {
      SetCaptureSuspended(false);
    } else if (choice == 2 && !CloseCapture()) {
      ErrorBox("Failed to close capture file!");
    }
    DisposeWindow(w);
    PopWindow();
    return;
  }
  const int choice = BarMenu(1, " Suspend \\ Close \\ Exit ", true, 2, kCaptureMenu);
  DisposeWindow(w);
  PopWindow();
  // Asked and done before the suspend or close below, while the capture still takes text. It is
  // offered only in a viewdata session without CGA or EGA graphics.
  if ((choice == 1 || choice == 2) && TermState.InSession && TermState.TerminalType == kViewData &&
      !TermState.CgaGraphics && !TermState.EgaGraphics && AskYesNo(11, 12, false, "Add This Frame?"))
    viewdata::DumpFrame();
  if (choice == 1) {
    SetCaptureSuspended(true);
  } else if (choice == 2 && !CloseCapture()) {
    ErrorBox("Failed to close capture file!");
  }
}

void SendMessageFile() {
  const std::string chosen = ChooseMessageFile();
  if (chosen.empty()) return;
  // Relative paths are resolved from the home directory from here on, so this comes before
  // ResolveCase and Open.
  ReturnHome();
  // The name typed was upper-cased: the file as it is on disk.
  const std::string path = dos::ResolveCase(chosen);
  dos::File file;
  if (!file.Open(path, dos::Mode::kRead)) {
    IoFailed();
    ErrorBox(LastErrorText);
    return;
  }
  ShowSending();
  const bool viewdata = TermState.TerminalType == kViewData;
  uint8_t previous = 0;
  size_t column = 0;      // characters sent since the last line end
  bool after_cr = false;  // the last byte of the file was a CR (a CR LF is one line end)
  Timer quiet, pacing;
  // Allows 1.5 s from the start for a first reply; PassReceived shortens it to 0.5 s after each
  // batch.
  StartTimer(quiet, 15, 1);
  // Each way out from here on must set the normal size again and redraw the status line.
  SetTxBufferSize(kSendingTxBuffer);
  bool escaped = false;
  std::vector<uint8_t> buffer(4096);
  size_t have = 0, pos = 0;
  bool at_end = false;
  for (;;) {
    // With the carrier gone, no closing character is sent, nothing is logged and the file is not
    // marked.
    if (CarrierLost()) {
      file.Close();
      SetTxBufferSize(kNormalTxBuffer);
      DrawStatusLine();
      return;
    }
    // Started before each character and waited out after it, so at the split speed the next one
    // cannot follow within 0.2 s.
    StartTimer(pacing, 2, 1);
    PassReceived(quiet);
    const uint16_t k = GetKey();
    if (k == key::Esc) {
      escaped = true;
      break;
    }
    // Looked at after the keyboard, so Esc pressed during the last pass still counts as a break.
    if (at_end) break;
    if (k == key::AltLetter('X')) ResumeTransmit();
    if (pos == have) {
      size_t got = 0;
      if (!file.Read(buffer.data(), buffer.size(), &got)) {
        IoFailed();
        ErrorBox(LastErrorText);
        break;
      }
      have = got;
      pos = 0;
      if (got == 0) {
        at_end = true;
        continue;
      }
    }
    uint8_t b = buffer[pos++];
    // Ctrl-Z ends the text; bytes behind it in the file are not sent.
    if (b == kCtrlZ) {
      at_end = true;
      continue;
    }
    const bool lf_after_cr = b == kLf && after_cr;
    // Set anew for each byte, so only an LF directly after a CR is dropped: CR LF LF makes two
    // line ends.
    after_cr = b == kCr;
    if (lf_after_cr) continue;
    if (b == kLf) b = kCr;  // a file with bare LF line ends
    if (b >= 0x20) {
      TermKey(b);
      previous = b;
      ++column;
      CharWait();
      PacingWait(pacing);
    } else if (b == kTab) {
      // As the screen shows it: spaces up to the next tab stop.
      do {
        // One to eight spaces: from column 5 three of them, reaching 8, and from column 8 a full
        // eight.
        TermKey(' ');
        CharWait();
      } while (++column % kTabWidth != 0);
      previous = ' ';
      PacingWait(pacing);
    } else if (b == kCr && viewdata) {
      column = 0;
      // In viewdata a line end goes out as a space, so the words on either side stay apart.
      TermKey(' ');
      CharWait();
      PacingWait(pacing);
    } else if (b == kCr) {
      // An empty line gets a space of its own: A, CR LF, CR LF, B is sent as A, CR, space, CR, B.
      if (previous == kCr) {
        TermKey(' ');
        CharWait();
      }
      TermKey(kCr);
      previous = kCr;
      column = 0;
      KeyDelay(TermState.LineDelay);
      PacingWait(pacing);
      uint8_t r;
      while (ReceiveByte(r, 1)) TermChar(r);
    }
  }
  file.Close();
  // Sent after Esc as well, so a broken-off message is also closed.
  TermKey(viewdata ? '#' : kCr);
  // Goes on until the remote has been silent for the time set in quiet. The short KeyDelay keeps
  // the loop from spinning; with kNoDelay the wait inside PassReceived does that.
  while (!TimerExpired(quiet))
    if (!PassReceived(quiet) && TermState.CharDelay != kNoDelay) KeyDelay(10);
  SetTxBufferSize(kNormalTxBuffer);
  DrawStatusLine();
  // A message broken off with Esc is neither marked as sent nor logged.
  if (escaped) return;
  if (AskYesNo(30, 12, false, "Mark Sent?")) MarkSent(path);
  std::string line = "             | Message";
  // Padding to 50 characters puts the separator and file name at a fixed column of the log.
  line.resize(50, ' ');
  WriteLogLine(line + " | " + LastComponent(path));
}

