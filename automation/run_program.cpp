#include "automation/run_program.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "term/capture.h"
#include "util/text.h"

std::string FileVariable;

namespace {
// The names of the last SetFileNames, and FileVariable as it set it.
std::vector<std::string> file_names;
// Compared with FileVariable when %FILE is expanded: if FileVariable has since been assigned
// something else, the two differ and the list in file_names is ignored.
std::string file_names_joined;
}  // namespace

void SetFileNames(const std::vector<std::string>& names) {
  file_names = names;
  file_names_joined.clear();
  for (const std::string& n : names) file_names_joined += (file_names_joined.empty() ? "" : " ") + n;
  FileVariable = file_names_joined;
}

namespace {

constexpr uint16_t kLightGrey = 7, kBlack = 0;

bool ShellSafe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("._-+/:@%=,").find(c) != std::string_view::npos;
}

std::string SpeedText() {
  // The split speeds run at 1200 both ways as far as a program can tell.
  const uint16_t speed = (LineSpeed == 1275 || LineSpeed == 7512) ? 1200 : LineSpeed;
  return std::to_string(speed);
}

std::string ParityText() {
  switch (LineParity) {
    case 1:
      return "O";
    case 3:
      return "E";
    default:
      return "N";
  }
}

std::string FileValue() { return FileVariable; }

struct Variable {
  const char* name;
  std::string (*value)();
};
// The order in which the variables are looked for at each position. No name
// is the start of another, so the order only matters for speed.
const Variable kVariables[] = {
    {"%PASSWORD", [] { return FieldText(CurrentEntry.Password); }},
    {"%SPEED", SpeedText},
    {"%PORT", [] { return std::to_string(PortNumber); }},
    {"%FILE", FileValue},
    // Only worked out when it occurs.
    {"%PATH", [] { return platform::dos::CurrentDir(); }},
    {"%PARITY", ParityText},
};

// Needs pos <= text.size(), or the unsigned subtraction wraps. Just the text is upper-cased, so
// `name` must already be in capitals.
bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view name) {
  if (text.size() - pos < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (UpperChar(text[pos + i]) != name[i]) return false;
  return true;
}

// The program's own screen, cursor and video mode around a child.
struct ScreenSaved {
  // Mode and cursor shape are read before the plain full-screen window opens. The destructor
  // removes that window but sets neither of them back; RunProgram does that from these fields
  // while the object still lives.
  ScreenSaved() {
    mode = GetVideoMode();
    GetCursorShape(cursor_start, cursor_end);
    PushWindow();
    plain = DefineWindow(1, 1, platform::kScreenCols, platform::kScreenRows, kLightGrey, kBlack, kLightGrey,
                         kBlack, "", "", true, true);
    OpenWindow(plain);
  }
  ~ScreenSaved() {
    CloseWindow(plain);
    DisposeWindow(plain);
    PopWindow();
  }
  uint8_t mode = 3;
  uint8_t cursor_start = 6, cursor_end = 7;
  Window plain = nullptr;
};

// The pause after a program, on our own screen, where the front end cannot
// pause on the terminal itself.
void PauseOnScreen() {
  SetBounds(1, 1, platform::kScreenCols, platform::kScreenRows);
  SetColours(kBlack, kLightGrey);
  WriteAt(1, platform::kScreenRows, " Press Any Key... ");
  FlushKeyboard();
  WaitKey();
  FlushKeyboard();
}

// When the current directory cannot be read, the error is shown and the change back to `saved` is
// still tried; the call is skipped when the child left the directory as it was.
void RestoreDirectory(const std::string& saved) {
  const std::string now = platform::dos::CurrentDir();
  if (IoFailed()) {
    ErrorBox(LastErrorText);
  } else if (now == saved) {
    return;
  }
  if (!platform::dos::ChangeDir(saved)) ErrorBox("Unable to return to original path!");
}

}  // namespace

// An empty value comes out as '' so that it still counts as an argument. A value such as it's
// becomes 'it'\''s': the quoted part is closed, an escaped quote added, and quoting opened again.
std::string ShellQuote(std::string_view value) {
  if (!value.empty()) {
    bool safe = true;
    for (char c : value) safe = safe && ShellSafe(c);
    if (safe) return std::string(value);
  }
  std::string out = "'";
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

// The result is built in `out` and moved into `text` at the very end, which is why a failure
// halfway leaves the caller's text as it was.
bool SubstituteVariables(std::string& text, size_t capacity, SubstituteFor use) {
  std::string out;
  size_t rest = 0;  // text[rest..] is still to be looked at
  for (size_t p = 0; p < text.size();) {
    const Variable* found = nullptr;
    if (text[p] == '%')
      for (const Variable& v : kVariables)
        if (StartsWithNoCase(text, p, v.name)) found = &v;
    if (!found) {
      ++p;
      continue;
    }
    std::string value = found->value();
    if (use == SubstituteFor::kCommandLine) {
      // The value function identifies %FILE. With names "A B.ZIP" and "C.ZIP" the result is 'A
      // B.ZIP' C.ZIP, two arguments; quoting the joined string would make it one.
      if (found->value == FileValue && !file_names.empty() && FileVariable == file_names_joined) {
        value.clear();
        for (const std::string& n : file_names) value += (value.empty() ? "" : " ") + ShellQuote(n);
      } else {
        value = ShellQuote(value);
      }
    }
    const size_t name_len = std::string_view(found->name).size();
    out.append(text, rest, p - rest);
    // The whole text as it would be after this replacement.
    const size_t length = out.size() + value.size() + (text.size() - p - name_len);
    // The first test keeps the unsigned capacity - 2 from wrapping. With capacity 128 up to 126
    // characters pass: "sz %FILE" with A.ZIP gives 3 + 5 + 0 = 8.
    if (capacity < 2 || length > capacity - 2) {
      ErrorBox("Variable substitution failed - String length exceeded!");
      return false;
    }
    out += value;
    // p and rest index the original text, so both step over the variable's name and the inserted
    // value is not scanned.
    p += name_len;
    rest = p;
  }
  out.append(text, rest, std::string::npos);
  text = std::move(out);
  return true;
}

namespace {
bool g_keep_port = false;
std::vector<std::string> g_child_env;
}  // namespace

ChildEnvironment::ChildEnvironment(std::string entry) { g_child_env.push_back(std::move(entry)); }
ChildEnvironment::~ChildEnvironment() { g_child_env.pop_back(); }

// The earlier flag is kept and put back, so guards can nest: when an inner one ends, the outer one
// still holds the port.
KeepPortFromChild::KeepPortFromChild() : was_(std::exchange(g_keep_port, true)) {}
KeepPortFromChild::~KeepPortFromChild() { g_keep_port = was_; }

int RunProgram(const std::string& program, const std::string& arguments, const std::string& options) {
  namespace dos = platform::dos;
  const std::string path = program.empty() ? program : dos::ResolveCase(program);
  if (path.empty() || !dos::Exists(path) || dos::IsDirectory(path)) {
    ErrorBox("Executable file not found!");
    return -1;
  }
  const std::string shell = platform::dos::CommandInterpreter();
  if (path != shell && !dos::IsExecutable(path)) {
    ErrorBox("Executable file failed to execute correctly!");
    return -1;
  }
  const std::string saved_dir = dos::CurrentDir();
  ScreenSaved screen;
  std::vector<std::string> args;
  std::string banner;
  if (path == shell) {
    args = {shell};
    if (!arguments.empty()) {
      args.push_back("-c");
      args.push_back(arguments);
    } else {
      banner = "Type 'EXIT' to return to Orvantex...\n";
    }
  } else {
    // The tail is a command line (redirections to the lent port work); the
    // program itself is exactly the file that was found.
    args = {shell, "-c", "exec " + ShellQuote(path) + (arguments.empty() ? "" : " " + arguments)};
  }
  SetCursorVisible(true);
  const bool had_capture = Capture.CaptureOpen;
  if (had_capture && !CloseCapture()) ErrorBox("Failed to close capture file!");

  std::vector<std::string> env = g_child_env;
  bool lent = false;
  if (SerialOpen() && !g_keep_port) {
    std::string pty, reason;
    lent = LendPortToChild(pty, reason);
    if (lent)
      env.push_back("ORVANTEX_COM" + std::to_string(PortNumber) + "=" + pty);
    else
      ErrorBox("COM" + std::to_string(PortNumber) + ": " + reason);
  }
  const bool pause = options.find(kPauseOption) != std::string::npos;
  platform::Present();
  platform::Fe().Suspend();
  if (!banner.empty()) {
    std::fputs(banner.c_str(), stdout);
    std::fflush(stdout);
  }
  const int status = dos::RunChild(args, env);
  const bool paused = pause && status >= 0 && platform::Fe().PauseSuspended(" Press Any Key... ");
  platform::Fe().Resume();
  if (lent) {
    TakeBackPort();
    SetLine(LineSpeed, LineDataBits, LineStopBits, LineParity);
    SetHandshake(LineHandshake);
  }
  if (status < 0) ErrorBox("Executable file failed to execute correctly!");

  SetCursorShape(screen.cursor_start, screen.cursor_end);
  if (had_capture && !OpenCapture("")) ErrorBox("Failed to re-open capture file!");
  if (pause && status >= 0 && !paused) PauseOnScreen();
  if (GetVideoMode() != screen.mode) SetVideoMode(screen.mode);
  RestoreDirectory(saved_dir);
  return status;
}
