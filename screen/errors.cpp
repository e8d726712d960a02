#include "screen/errors.h"

#include <array>
#include <utility>

#include "platform/dos.h"
#include "platform/pc.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "util/text.h"

std::string LastErrorText;
std::function<bool(const std::string&)> ErrorBoxHook;

namespace {

// platform::dos reports a device (critical) error as this base plus its code.
constexpr int kCriticalBase = 100;
constexpr int kCriticalLimit = 200;
constexpr size_t kMaxErrorText = 80;

constexpr std::array<const char*, 13> kDeviceTexts = {
    "Disk is write protected!",
    "Unknown Unit! (Disk or other device)",
    "Unit not ready! (Disk or other device)",
    "Invalid command!",
    "Data error!",
    "Internal DOS error!",
    "Disk seek error!",
    "Unknown media! (Disk format error)",
    "Sector not found! (Disk)",
    "Printer error or out of paper!",
    "Write error! (Disk or other output device)",
    "Read error! (Disk or other input device)",
    "General I/O error!",
};

constexpr std::pair<int, const char*> kFileTexts[] = {
    {2, "File not found!"},
    {3, "Path not found!"},
    {4, "Too many files open!"},
    {5, "File access denied!"},
    {6, "Invalid file handle!"},
    {12, "Invalid file access mode!"},
    {15, "Invalid drive identifier!"},
    {16, "Cannot remove the current directory!"},
    {17, "Cannot rename across drives!"},
    {100, "Printer not responding!"},
    {240, "Disk or directory full!"},
};

// Error box geometry: one row across the screen above the help line.
constexpr int kBoxLeft = 5, kBoxRight = 76, kBoxRow = 21;
constexpr int kBeepHz = 400, kBeepMs = 400;

// The name prompt's window.
constexpr int kPromptLeft = 10, kPromptRight = 70;

}  // namespace

void InitErrors() { LastErrorText.clear(); }

const char* DeviceErrorText(int code) {
  if (code >= 0 && code < static_cast<int>(kDeviceTexts.size())) return kDeviceTexts[code];
  return "General hardware error!";
}

const char* FileErrorText(int code) {
  for (const auto& [c, text] : kFileTexts)
    if (c == code) return text;
  return "General I/O error!";
}

bool IoFailed() {
  const int result = platform::dos::LastResult();
  LastErrorText.clear();
  if (result == 0) return false;
  if (result >= kCriticalBase && result < kCriticalLimit)
    LastErrorText = DeviceErrorText(result - kCriticalBase);
  else
    LastErrorText = FileErrorText(result);
  if (LastErrorText.size() > kMaxErrorText) LastErrorText.resize(kMaxErrorText);
  return true;
}

void ErrorBox(const std::string& text) {
  if (ErrorBoxHook && ErrorBoxHook(text)) return;
  PushWindow();
  Window w =
      DefineColouredWindow(kBoxLeft, kBoxRow, kBoxRight, kBoxRow, Bracketed("Error Message"), false, true);
  OpenWindow(w);
  platform::Beep(kBeepHz, kBeepMs);
  WriteString(" " + text);
  WaitKey();
  DisposeWindow(w);
  PopWindow();
}

namespace {

// Upper-cases the file part (the host's directories keep their case), reads
// typed backslashes as separators and drops every space.
void NormaliseTypedName(std::string& name) {
  NativeSeparators(name);
  std::erase(name, ' ');
  const size_t slash = name.rfind(kPathSeparator);
  for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < name.size(); ++i)
    name[i] = UpperChar(name[i]);
}

// Several names separated by spaces: each normalised, one space between.
void NormaliseTypedNames(std::string& names) {
  std::string out;
  for (size_t pos = 0; pos < names.size();) {
    const size_t start = names.find_first_not_of(' ', pos);
    if (start == std::string::npos) break;
    size_t end = names.find(' ', start);
    if (end == std::string::npos) end = names.size();
    std::string one = names.substr(start, end - start);
    NormaliseTypedName(one);
    out += (out.empty() ? "" : " ") + one;
    pos = end;
  }
  names = std::move(out);
}

// Adds the default extension to a file part without one; false with a message
// in `why` when the name does not fit a path or a file name.
bool ApplyDefaultExtension(std::string& name, const std::string& extension, bool& ok, std::string& why) {
  std::string dir, file;
  if (!SplitPath(name, dir, file)) {
    why = name.size() > kMaxPath ? "Path and file name too long! (64 characters at most)"
                                 : "File name too long! (12 characters at most)";
    return false;
  }
  if (file.find('.') == std::string::npos) file += extension;
  // The extension proper must be the default one: "X.DIR.TXT" is a .TXT file.
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos || file.size() - dot != extension.size() ||
      FindNoCase(file.substr(dot), extension) != 0)
    ok = false;
  std::string joined;
  if (!JoinPath(joined, dir, file)) {
    why = file.size() > kMaxName ? "File name too long! (12 characters at most)"
                                 : "Path and file name too long! (64 characters at most)";
    return false;
  }
  name = joined;
  return true;
}

}  // namespace

uint16_t AskFileName(int row, const std::string& title, std::string& name,
                     const std::string& default_extension, bool& ok, int max_len, bool several) {
  PushWindow();
  Window w = DefineColouredWindow(kPromptLeft, row, kPromptRight, row, Bracketed(title), false, true);
  OpenWindow(w);
  uint16_t key = 0;
  for (;;) {
    ok = true;
    ClrScr();
    WriteString("> ");
    // A directory given to start with is where the typed name goes; any
    // other text is a default that typing replaces.
    const bool directory = !name.empty() && name.back() == '/';
    key = directory ? Edit(name, static_cast<int>(name.size()), max_len) : EditDefault(name, max_len);
    if (several)
      NormaliseTypedNames(name);
    else
      NormaliseTypedName(name);
    if (default_extension.empty() || name.empty()) break;
    std::string why;
    if (ApplyDefaultExtension(name, default_extension, ok, why)) break;
    if (key == key::Esc) break;  // the caller goes on to the picker
    ErrorBox(why);
  }
  DisposeWindow(w);
  PopWindow();
  return key;
}
