/*
 * Runs .SCR scripts one step at a time, so terminal traffic goes on between the steps. The state
 * lives in the global Script: LoadScript checks the name and reads the first block, StartScript
 * marks it running, and ScriptStep then skips comments, runs the current line or reads the next
 * block. A command that is not complete returns false and is tried again on a later step, with
 * Script.Waiting telling it that its timers already run. Errors go through ScriptError, which
 * stops the script, so ScriptStep looks at Script.Running again after each command.
 */
#include "automation/scripts.h"

#include <algorithm>

#include "automation/macros.h"
#include "automation/text_files.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "screen/picker.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "term/status.h"
#include "term/term.h"
#include "util/text.h"

ScriptRec Script;

namespace {

const char* const kNotAccessible = "Script file could not be accessed!";
const char* const kWrongExtension = "Script files can only have the extension \".SCR\" !";
const char* const kTooLong = "Script file line too long!";
const char* const kBadFormat = "Incorrect command format!";
const char* const kScriptExtension = ".SCR";

// A raw line longer than this is too long whatever stripping would leave: a
// file without line ends (a binary one) is not read whole.
constexpr size_t kMaxRawLine = 4096;
// Fifty lines of the greatest raw length, each with CR LF: 50 * 4098 = 204900 bytes. A block cut
// off at this size before its fiftieth line end must therefore hold a line that is too long.
constexpr size_t kMaxBlockBytes = kScriptBlockLines * (kMaxRawLine + 2);
// The longest time-out taken from a script (18 hours).
constexpr uint32_t kMaxTimeoutSeconds = 65535;
constexpr uint16_t kPauseTenths = 5;
constexpr uint16_t kPacingTenths = 2;
constexpr uint16_t kEchoWaitMarker = 999;  // CharDelay: wait for the remote's echo instead
constexpr uint16_t kSplitSpeed = 1275;
constexpr uint8_t kVdPoll = 0xFF;

// Expects a line as LoadBlock stores it, already trimmed: an indented remark has lost its spaces
// and a blank line has become empty. The test for empty also guards line[0].
bool IsComment(const std::string& line) {
  return line.empty() || line[0] == '.' || line[0] == '/' || line[0] == ';';
}

// The status line says a script runs, so the user knows Alt+Z is there.
void ShowRunning(bool on) {
  if (StatusLine.ScriptRunning == on) return;
  StatusLine.ScriptRunning = on;
  if (TermState.InSession) DrawStatusLine();
}

// Comments and blank lines are kept in the block, so CurrentLine counts them too. When the result
// is false, a box has been shown and Lines is empty.
bool LoadBlock() {
  Script.Lines.clear();
  std::string bytes;
  bool at_end = false;
  if (!ReadTextHead(Script.FileName, kScriptBlockLines, bytes, Script.FilePosition, kMaxBlockBytes,
                    &at_end)) {
    ErrorBox(kNotAccessible);
    return false;
  }
  size_t at = 0;
  while (at < bytes.size() && static_cast<int>(Script.Lines.size()) < kScriptBlockLines) {
    size_t end = bytes.find('\n', at);
    const bool complete = end != std::string::npos;
    if (!complete) {
      // A last line without its line end; or one too long to hold.
      if (!at_end) {
        ErrorBox(kTooLong);
        Script.Lines.clear();
        return false;
      }
      end = bytes.size();
    }
    std::string line = bytes.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxRawLine) {
      ErrorBox(kTooLong);
      Script.Lines.clear();
      return false;
    }
    line = Trimmed(line);
    // Measured after trimming, so indentation does not use up the 128 characters.
    if (line.size() > kMaxScriptLine) {
      ErrorBox(kTooLong);
      Script.Lines.clear();
      return false;
    }
    Script.Lines.push_back(line);
    at = complete ? end + 1 : end;
  }
  Script.FilePosition += static_cast<int64_t>(at);
  // A file of exactly 50 complete lines ends the read at the fiftieth line end, before the end of
  // the file is seen, so this stays false. The next call then reads nothing, leaves Lines empty
  // and sets it.
  Script.EndReached = at_end && at >= bytes.size();
  return true;
}

// The time-out around the quoted text: its digits with every space removed;
// nothing at all gives the default.
bool TimeoutOf(const std::string& outside, uint16_t& seconds) {
  // ExecuteLine joins what stands before and after the quotes, so 5 "x" 0 asks for 50 seconds.
  std::string t = outside;
  std::erase(t, ' ');
  if (t.empty()) {
    seconds = kDefaultScriptTimeout;
    return true;
  }
  uint32_t v = 0;
  if (!TextToNumber(t, 10, v)) return false;
  // The cap keeps the cast to 16 bits from wrapping: 70000 becomes 65535, not 4464.
  seconds = static_cast<uint16_t>(std::min(v, kMaxTimeoutSeconds));
  return true;
}

// An empty RecentText counts as blank too, since all_of is true over nothing.
bool HistoryBlank() {
  return std::all_of(TermState.RecentText.begin(), TermState.RecentText.end(),
                     [](char c) { return c == ' '; });
}

// Received bytes shown while a text is sent.
void PassReceived(int waits) {
  // The wait applies to the first byte only; what has arrived behind it is drained without
  // waiting. When no byte came, nothing is fed to the terminal, not even kVdPoll.
  uint8_t c;
  if (!ReceiveByte(c, waits)) return;
  TermChar(c);
  while (ReceiveByte(c, 0)) TermChar(c);
  if (TermState.TerminalType == kViewData) TermChar(kVdPoll);
}

// At 1200/75 without RTS/CTS at most one character goes every 0.2 s.
void PacingWait(const Timer& pacing) {
  if (LineSpeed != kSplitSpeed || LineHandshake == 2) return;
  while (!TimerExpired(pacing)) {
    // At least one unit, so the loop still sleeps when TimeRemaining gives 0 before the timer has
    // expired.
    platform::WaitForInput(static_cast<int>(std::max<uint16_t>(1, TimeRemaining(pacing))) * 55);
    PassReceived(0);
  }
}

// Sends one character of a password: as itself, never shown. With local echo
// on, the screen gets a star in its place.
void SendSecret(uint8_t c) {
  const bool echo = TermState.LocalEcho;
  TermState.LocalEcho = false;
  TermKey(c);
  TermState.LocalEcho = echo;
  if (echo) TermChar('*');
}

// The commands: true when complete.
bool Await(const std::string& text, const std::string& outside) {
  // Called again on each step until the text turns up. Only the first call starts the timer;
  // starting it each time would keep it from running out. RecentText is not cleared here, so text
  // already in it counts.
  if (!Script.Waiting) {
    uint16_t seconds;
    if (!TimeoutOf(outside, seconds)) {
      ScriptError(kBadFormat);
      return false;
    }
    StartTimer(Script.TimeOut, seconds, 0);
    Script.Waiting = true;
  }
  return RecentTextContains(text);
}

// Sends the text once a second until something arrives. The first second only listens: what comes
// in then is dropped by the second ClearRecentText, so leftovers of earlier traffic are not taken
// for an answer.
bool Awake(const std::string& text, const std::string& outside) {
  if (!Script.Waiting) {
    uint16_t seconds;
    if (!TimeoutOf(outside, seconds)) {
      ScriptError(kBadFormat);
      return false;
    }
    StartTimer(Script.TimeOut, seconds, 0);
    StartTimer(Script.Repeat, 1, 0);
    Script.Waiting = true;
    ClearRecentText();
    Script.Starting = true;
  }
  if (TimerExpired(Script.Repeat)) {
    if (Script.Starting) {
      ClearRecentText();
      Script.Starting = false;
    }
    if (HistoryBlank()) {
      SendText(text);
      StartTimer(Script.Repeat, 1, 0);
    }
  }
  return !Script.Starting && !HistoryBlank();
}

// Complete in one step, since SendText returns after the last character. The flags in secret
// belong to the expanded text by index, so both must go on together.
bool Reply(std::string text) {
  std::vector<bool> secret;
  if (!ExpandVariables(text, kMaxScriptLine, &secret)) {
    ScriptError("Variable substitution failed - line length exceeded!");
    return false;
  }
  SendText(text, &secret);
  return true;
}

// While an earlier macro plays, Script.Waiting stays false, so ScriptStep applies no time-out to
// this wait.
bool Macro(std::string text) {
  if (!KeyInput.TypeAhead.empty()) return false;  // an earlier macro still plays
  if (!ExpandVariables(text, kMaxScriptLine, nullptr, true)) {
    ScriptError("Variable substitution failed - line length exceeded!");
    return false;
  }
  PlayMacro(text);
  return true;
}

// Runs the current line; true when its command is complete.
bool ExecuteLine(const std::string& line) {
  // Six characters take in the space, so a quote right after AWAIT is refused. Once a word
  // matches, the line has at least six characters and substr(6) cannot throw.
  std::string word = line.substr(0, 6);
  UpperCase(word);
  enum { kAwait, kReply, kMacro, kAwake } command;
  if (word == "AWAIT ")
    command = kAwait;
  else if (word == "REPLY ")
    command = kReply;
  else if (word == "MACRO ")
    command = kMacro;
  else if (word == "AWAKE ")
    command = kAwake;
  else {
    ScriptError("Unknown command or format error!");
    return false;
  }
  std::string rest = line.substr(6);
  TrimLeft(rest);
  // The first and last quote bound the text, so quotes between them belong to it: REPLY "say "hi""
  // sends say "hi". A lone quote gives first == last and is refused.
  const size_t first = rest.find('"'), last = rest.rfind('"');
  if (first == std::string::npos || first == last) {
    ScriptError(kBadFormat);
    return false;
  }
  const std::string text = rest.substr(first + 1, last - first - 1);
  const std::string outside = rest.substr(0, first) + rest.substr(last + 1);
  switch (command) {
    case kAwait:
      return Await(text, outside);
    case kReply:
      return Reply(text);
    case kMacro:
      return Macro(text);
    case kAwake:
      return Awake(text, outside);
  }
  return false;
}

// Lines are counted from 1, so a true result makes Lines[line - 1] a valid access.
bool Slot(int line) { return line >= 1 && line <= static_cast<int>(Script.Lines.size()); }

std::string ScriptPath() { return FieldText(Config.ScriptPath); }

}  // namespace

void InitScripts() {
  Script = ScriptRec{};
  StatusLine.ScriptRunning = false;
}

void StopScript() {
  Script.Lines.clear();
  Script.Loaded = Script.Running = Script.Waiting = Script.EndReached = false;
  ShowRunning(false);
}

bool LoadScript(const std::string& name) {
  // The earlier script ends before the new name is checked, so a failed load leaves no script at
  // all.
  StopScript();
  Script.EndReached = false;
  Script.FilePosition = 0;
  std::string path;
  if (!AutomationFileName(name, kScriptExtension, ScriptPath(), path)) {
    ErrorBox(kWrongExtension);
    return false;
  }
  Script.FileName = path;
  if (!platform::dos::Exists(path) || platform::dos::IsDirectory(path)) {
    ErrorBox(kNotAccessible);
    return false;
  }
  if (!LoadBlock()) return false;
  Script.Loaded = true;
  return true;
}

void StartScript() {
  // Without a loaded script this does nothing, and a script that already runs is not set back to
  // its first line.
  if (!Script.Loaded || Script.Running) return;
  Script.Waiting = false;
  Script.Running = true;
  Script.CurrentLine = 1;
  ShowRunning(true);
}

bool ScriptStep() {
  if (!Script.Running) return false;
  while (Script.CurrentLine <= kScriptBlockLines && Slot(Script.CurrentLine) &&
         IsComment(Script.Lines[Script.CurrentLine - 1]))
    ++Script.CurrentLine;
  if (Script.CurrentLine > kScriptBlockLines || !Slot(Script.CurrentLine)) {
    if (Script.EndReached) {
      StopScript();
      return false;
    }
    if (!LoadBlock()) {
      StopScript();
      return false;
    }
    Script.CurrentLine = 1;
    return true;
  }
  // A copy: an error stops the script and frees its lines.
  const std::string line = Script.Lines[Script.CurrentLine - 1];
  const bool complete = ExecuteLine(line);
  if (!Script.Running) return false;  // stopped by an error
  if (complete) {
    ++Script.CurrentLine;
    Script.Waiting = false;
    return true;
  }
  // Checked after the command, so text that arrived just as the time ran out still completes the
  // line.
  if (Script.Waiting && TimerExpired(Script.TimeOut)) ScriptError("Script time-out failure!");
  return false;
}

void ScriptError(const std::string& message) {
  const std::string text = "Line # " + std::to_string(Script.CurrentLine) + "  " + message;
  // Stopped first, so the status line no longer says a script runs while the box waits.
  StopScript();
  ErrorBox(text);
}

void AbortScript() {
  if (!Script.Running) return;
  StopScript();
  FlashMessage(29, 10, "Script aborted by user");
}

// Codes in the text: | sends CR, ~ holds the next character back for half a second, and ^ takes
// the next character with it. ^M sends 77 - 64 = 13, ^[ sends 27, and ^| or ^~ sends that sign
// itself.
void SendText(const std::string& text, const std::vector<bool>* secret) {
  Timer pause, pacing;  // both start expired
  const uint16_t char_delay = TermState.CharDelay;
  const uint16_t line_delay = TermState.LineDelay;
  for (size_t i = 0; i < text.size(); ++i) {
    while (!TimerExpired(pause)) PassReceived(1);
    const uint8_t c = static_cast<uint8_t>(text[i]);
    // Tested before the codes, so a | or ^ inside a password is not taken as one.
    if (secret && i < secret->size() && (*secret)[i]) {
      SendSecret(c);
    } else if (c == '|') {
      TermKey('\r');
      platform::Delay(line_delay);
      PacingWait(pacing);
    } else if (c == '~') {
      StartTimer(pause, kPauseTenths, 1);
    } else if (c == '^') {
      if (++i >= text.size()) return;  // a caret at the end ends the text
      const uint8_t x = static_cast<uint8_t>(text[i]);
      const uint8_t up = static_cast<uint8_t>(UpperChar(static_cast<char>(x)));
      if (up >= '@' && up <= '[') {
        TermKey(static_cast<uint16_t>(up - 64));
        if (up == 'M') {
          platform::Delay(line_delay);
          PacingWait(pacing);
        }
      } else {
        TermKey(x);
      }
    } else {
      TermKey(c);
    }
    if (char_delay != kEchoWaitMarker) {
      platform::Delay(char_delay);
      PacingWait(pacing);
    }
    // PacingWait in the next pass waits this out, so with a fixed character delay the passes are
    // at least 0.2 s apart at the split speed.
    StartTimer(pacing, kPacingTenths, 1);
    PassReceived(char_delay == kEchoWaitMarker ? 2 : 0);
  }
}

void StartScriptByHand() {
  std::string name;
  bool ok = true;
  const uint16_t k = AskFileName(18, "Enter Script File Name (ESC-Select)", name, kScriptExtension, ok, 64);
  if (k == key::Esc) {
    name.clear();
    SelectFile(ScriptPath(), "*.SCR", "Select Script File", name);
    // AskFileName judged only a typed name, so a picked one is checked here. An empty pick counts
    // as good and ends quietly below.
    ok = name.empty() || HasExtension(name, kScriptExtension);
  }
  if (name.empty()) return;
  if (!ok) {
    ErrorBox(kWrongExtension);
    return;
  }
  if (LoadScript(name)) StartScript();
}

void StartEntryScript(const std::string& file) {
  // The entry's script replaces any earlier one; an entry without one stops it.
  if (file.empty()) {
    StopScript();
    return;
  }
  if (LoadScript(file)) StartScript();
}
