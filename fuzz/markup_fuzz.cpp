// Host markup and %variables as a board's files and its callers give them:
// the first byte picks the caller's terminal and the texts' use, the rest is
// split at NULs into a text, the caller's first and last names, an archive
// name and a display filter. The text goes out as markup (to the caller and
// through the sysop's renderer, whose cursor stays on the screen), is filled
// in as a display line (checked against a plain one-pass reference) and as a
// command line (every value stays one shell word that reads back as itself),
// and is shown as a display file.
#include <algorithm>
#include <string>
#include <vector>

#include "automation/run_program.h"
#include "fuzz/fuzz_support.h"
#include "host/display.h"
#include "host/host_call.h"
#include "platform/dos.h"
#include "util/text.h"

namespace {

std::vector<std::string> Split(const uint8_t* data, size_t size, size_t parts) {
  std::vector<std::string> out(parts);
  size_t at = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && at + 1 < parts)
      ++at;
    else
      out[at] += static_cast<char>(data[i]);
  }
  return out;
}

// One shell word read back as the shell would: false when it is not one word
// of plain characters and quotes (a blank, an operator or an expansion).
bool ReadShellWord(const std::string& word, std::string& value) {
  value.clear();
  for (size_t i = 0; i < word.size();) {
    if (word[i] == '\'') {
      const size_t end = word.find('\'', i + 1);
      if (end == std::string::npos) return false;
      value += word.substr(i + 1, end - i - 1);
      i = end + 1;
    } else if (word[i] == '\\' && i + 1 < word.size()) {
      value += word[i + 1];
      i += 2;
    } else {
      const char c = word[i];
      const bool plain = std::isalnum(static_cast<unsigned char>(c)) ||
                         std::string_view("._-+/:@%=,").find(c) != std::string_view::npos;
      if (!plain) return false;
      value += c;
      ++i;
    }
  }
  return true;
}

// The display substitution done plainly: at each '%', the longest name that
// matches (any case) is replaced by its value, which is never looked at again.
std::string ReferenceSubstitute(const std::string& text, std::vector<std::pair<std::string, std::string>> vars) {
  std::stable_sort(vars.begin(), vars.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool done = false;
    if (text[i] == '%')
      for (const auto& [name, value] : vars) {
        if (text.size() - i - 1 < name.size()) continue;
        std::string word = text.substr(i + 1, name.size());
        UpperCase(word);
        if (word == name) {
          out += value;
          i += 1 + name.size();
          done = true;
          break;
        }
      }
    if (!done) out += text[i++];
  }
  return out;
}

std::string Filled(const std::string& text, SubstituteFor use) {
  std::string t = text;
  SubstituteHostVariables(t, 4096, use);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  const uint8_t options = data[0];
  const std::vector<std::string> parts = Split(data + 1, size - 1, 5);
  const std::string &text = parts[0], &filter = parts[4];
  static const uint8_t answers[] = "\r\r\r\r\r\r\r\r";
  fuzz::FuzzCaller& caller = fuzz::StartHostCall(answers, sizeof answers - 1);
  HostIo.ansi = options & 1;
  HostIo.hotKeys = options & 2;
  HostCall.User.expert = (options & 4) != 0;
  HostCall.FirstName = parts[1].substr(0, 40);
  HostCall.LastName = parts[2].substr(0, 40);
  HostDisplay.ArcName = parts[3].substr(0, 12);
  FileVariable = "THE.FIL";

  // The caller's bytes and the sysop's screen.
  fuzz::RunHostCall([&] {
    const size_t sent = caller.output.size();
    HostSend(text);
    fuzz::CheckHostCursor();
    if (!HostIo.ansi && text.find('\x1b') == std::string::npos)
      fuzz::Require(caller.output.find('\x1b', sent) == std::string::npos, "ANSI codes to a plain caller");
  });
  if (text.find('\x1b') == std::string::npos)
    fuzz::Require(ExpandMarkup(text, false).find('\x1b') == std::string::npos, "ANSI codes in plain markup");
  ExpandMarkup(text, true);
  for (size_t i = 0; i < text.size(); i = std::max(i + 1, SkipMarkupSection(text, i, 'T')))
    fuzz::Require(SkipMarkupSection(text, i, 'T') <= text.size(), "a section skipped past the text");

  // A display line, against the reference.
  std::vector<std::pair<std::string, std::string>> vars = {
      {"ANSI", HostIo.ansi ? "Y" : "N"},
      {"FIRST", HostCall.FirstName},
      {"LAST", HostCall.LastName},
      {"SPEED", Filled("%SPEED", SubstituteFor::kText)},
      {"PASSWORD", ""},
      {"ARC", HostDisplay.ArcName},
      {"MESSAGECOUNT", HostDisplay.MessageCount},
      {"AREATITLE", HostDisplay.AreaTitle},
      {"AREANUMBER", HostDisplay.AreaNumber},
      {"HOTKEY", HostIo.hotKeys ? "Y" : "N"},
      {"EXPERT", HostCall.User.expert ? "Y" : "N"},
      {"PORT", Filled("%PORT", SubstituteFor::kText)},
      {"PARITY", Filled("%PARITY", SubstituteFor::kText)},
      {"PATH", platform::dos::CurrentDir()},
      {"FILE", FileVariable},
  };
  const size_t capacity = (options & 8) ? 80 : kDisplayLineMax;
  // A line as the display reads it: one that fits before the fill-in.
  std::string line = text.substr(0, capacity - 2);
  const std::string before = line, expected = ReferenceSubstitute(line, vars);
  if (SubstituteHostVariables(line, capacity)) {
    fuzz::Require(line == expected, "a display line filled in differently from the reference");
    fuzz::Require(line.size() + 2 <= capacity, "a display line past its capacity (with its line end)");
  } else {
    fuzz::Require(line == before, "a display line changed by a failed fill-in");
    fuzz::Require(expected.size() + 2 > capacity, "a display line that fits was refused");
  }

  // A command line: each value one word, read back as itself (less the
  // caller's "|", "<" and ">").
  for (const char* name : {"%FIRST", "%LAST", "%ARC", "%FIRST%LAST", "x%ARC"}) {
    std::string word = name, value;
    if (!SubstituteHostVariables(word, 4096, SubstituteFor::kCommandLine)) continue;
    fuzz::Require(ReadShellWord(word, value), "a caller's value split a command line");
    std::string want = ReferenceSubstitute(name, vars);
    std::erase_if(want, [](char c) { return c == '|' || c == '<' || c == '>'; });
    fuzz::Require(value == want, "a caller's value changed on a command line");
  }

  // A display file with these lines.
  if (options & 16) {
    platform::dos::WriteFileAtomic(fuzz::TheBoard().main + "/SHOW.TXT", text);
    fuzz::RunHostCall([&] { HostShowFile("SHOW.TXT", 20, (options & 32) != 0, filter.substr(0, 40)); });
    fuzz::CheckHostCursor();
  }
  fuzz::StopHostCall();
  return 0;
}
