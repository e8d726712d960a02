// The message line editor.
#include "host/editor.h"

#include <cctype>

#include "host/display.h"
#include "host/host_io.h"
#include "platform/dos.h"

namespace dos = platform::dos;

// Collects a message from the caller key by key, holds it in memory as numbered lines, and writes
// it out only on S. EditMessage resets Editor, goes straight into line entry, then loops on a menu
// whose commands work on Editor.Lines. Callers see numbers from 1, so the code subtracts one when
// it indexes the vector. Carry hands a wrapped word from one ReadWrapped call to the next within
// one run of EnterLines, which empties it at both ends.
EditorRec Editor;

namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kDelete = 127;
constexpr int kListPage = 21;

// One zero is enough for numbers up to 99: 7 becomes 07, so the text after each prompt starts in
// the same column.
std::string TwoDigits(int n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}

void Prompt(int n) { HostSend("^X5" + TwoDigits(n) + ": ^C0"); }

// One line with word wrap. A character arriving at a full line takes the last
// word with it to the next line (Editor.Carry).
std::string ReadWrapped() {
  std::string text = std::move(Editor.Carry);
  // A moved-from string has unspecified contents, hence the explicit clear.
  Editor.Carry.clear();
  // The carried word is sent again because it now belongs behind the new prompt; backspace can
  // edit it like typed text.
  if (!text.empty()) HostSendRaw(text);
  for (;;) {
    const uint8_t c = HostWaitKey("");
    if (c == '\r') break;
    if (c == kBackspace || c == kDelete) {
      if (!text.empty()) {
        text.pop_back();
        HostSend("^H");
      }
      continue;
    }
    // Other control characters are dropped. Since c is unsigned, bytes from 128 up pass as text.
    if (c < ' ') continue;
    if (text.size() < kEditorLineMax) {
      text.push_back(static_cast<char>(c));
      HostSendRaw(std::string_view(&text.back(), 1));
      continue;
    }
    // With 75 characters ending in " hello" and x arriving, five ^H go out, the text is cut before
    // the space, and Carry becomes "hellox". Carry cannot exceed 75 characters: a space at
    // position 0 leaves 74 plus the new one.
    const size_t space = text.rfind(' ');
    if (space != std::string::npos) {
      const std::string word = text.substr(space + 1);
      for (size_t i = 0; i < word.size(); ++i) HostSend("^H");
      text.resize(space);
      Editor.Carry = word;
    }
    // A full line without a space ends here; the character is not lost.
    Editor.Carry.push_back(static_cast<char>(c));
    break;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void CapacityError() { HostSend("^M^J^X2ERROR - EDITOR LINE CAPACITY EXCEEDED [99 LINES MAXIMUM] !^C0^M^J"); }

// Entry after the last line (insert_at 0) or before line insert_at, until ".".
void EnterLines(int insert_at) {
  auto& lines = Editor.Lines;
  Editor.Carry.clear();
  HostSend("^M^J");
  for (;;) {
    const int n = insert_at ? insert_at : static_cast<int>(lines.size()) + 1;
    Prompt(n);
    const std::string text = ReadWrapped();
    if (!text.empty() && text[0] == '.') break;
    // Both tests refuse text once 98 lines are stored: n is then 99 when appending, while an
    // insert must look at the size because n is only its position. The loop goes on until a period
    // is entered.
    if (insert_at == 0 ? n >= kEditorLinesMax : static_cast<int>(lines.size()) >= kEditorLinesMax - 1) {
      CapacityError();
      Editor.Carry.clear();
      continue;
    }
    HostSend("^M^J");
    if (insert_at) {
      lines.insert(lines.begin() + (insert_at - 1), text);
      ++insert_at;
    } else {
      lines.push_back(text);
    }
  }
  // The closing period line may itself have wrapped a word, which must not turn up in the next
  // entry.
  Editor.Carry.clear();
  HostSend("^M^J");
}

// The text goes out raw: a leading digit would join the colour code before it.
void ShowLine(int n) {
  Prompt(n);
  HostSendRaw(Editor.Lines[n - 1]);
  HostSend("^M^J");
}

void ListLines() {
  HostSend("^M^J");
  for (size_t i = 0; i < Editor.Lines.size(); ++i) {
    Prompt(static_cast<int>(i) + 1);
    HostSendRaw(Editor.Lines[i]);
    HostSend("^M^J");
    // Pauses after every 21 lines, but only if more follow: 21 lines list without a question, 22
    // ask once.
    if ((i + 1) % kListPage == 0 && i + 1 < Editor.Lines.size() && !HostMore()) return;
  }
}

std::string ReadLimited(size_t max) {
  std::string s = HostReadLine(max);
  return s;
}

void EditLine() {
  const long count = static_cast<long>(Editor.Lines.size());
  long n = 0;
  // The range 1 to count keeps n - 1 a valid index below.
  if (count == 0 || !HostAskNumber("Edit line No: ", 1, count, 2, n)) return;
  for (;;) {
    HostSend("^M^J");
    ShowLine(static_cast<int>(n));
    HostShowMenu("EDIT.MNU", "XEDIT.MNU", "^X3EDIT: ^X6(^X7R,S,?^X6): ");
    const uint8_t c = static_cast<uint8_t>(std::toupper(HostSelectKey("RrSs?\r")));
    if (c == '\r') {
      HostSend("^M^J");
      return;
    }
    HostSend("^M^J");
    if (c == '?') {
      HostShowHelp("EDIT.HLP");
      continue;
    }
    // The reference stays good because nothing in this function adds or removes lines.
    std::string& line = Editor.Lines[n - 1];
    if (c == 'R') {
      HostSend("^M^J");
      Prompt(static_cast<int>(n));
      // R overwrites the line at once, so an empty answer leaves it blank.
      line = ReadLimited(kEditorLineMax);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      HostSend("^M^J");
      return;
    }
    HostSend("^M^J^X1Old string: ^C0");
    const std::string old_text = ReadLimited(60);
    HostSend("^M^J");
    if (old_text.empty()) return;
    // Case-sensitive, and only the first match is replaced.
    const size_t at = line.find(old_text);
    if (at == std::string::npos) {
      HostSend("^X1String not found!^C0^M^J");
      return;
    }
    HostSend("^X1New string: ^C0");
    const std::string new_text = ReadLimited(60);
    HostSend("^M^J");
    // An empty answer cancels, so S cannot be used to delete text.
    if (new_text.empty()) return;
    // A 70-character line with 3 replaced by 9 would reach 76 and is refused. The unsigned
    // subtraction cannot wrap, as the old text was found within the line.
    if (line.size() - old_text.size() + new_text.size() > kEditorLineMax) {
      HostSend("^X1Substitution would exceed line length!^C0^M^J");
      return;
    }
    line.replace(at, old_text.size(), new_text);
    ShowLine(static_cast<int>(n));
    return;
  }
}

void DeleteLines() {
  const long count = static_cast<long>(Editor.Lines.size());
  long from = 0, to = 0;
  if (count == 0 || !HostAskNumber("Delete from line No: ", 1, count, 2, from)) return;
  // Starting the range at from rules out a reversed one.
  if (!HostAskNumber("         To line No: ", from, count, 2, to)) return;
  // The end is exclusive: 3 to 5 erases indexes 2, 3 and 4.
  Editor.Lines.erase(Editor.Lines.begin() + (from - 1), Editor.Lines.begin() + to);
}

}  // namespace

std::string EditorFileText(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

bool EditMessage(const std::string& path, const std::function<bool()>& commit) {
  return EditMessage([&](const std::string& text) {
    if (!dos::WriteFileAtomic(path, text, dos::kOwnerOnly)) {
      dos::Erase(path);
      HostSystemError("Failed to save to disk!");
      return false;
    }
    if (commit && !commit()) {
      dos::Erase(path);
      return false;
    }
    return true;
  });
}

bool EditMessage(const std::function<bool(const std::string& text)>& save) {
  // What the caller typed before the line dropped ("S" and RETURN, then a
  // hang-up) is still acted on: the message is saved if they asked for it.
  FinishBeforeLoss finishing;
  Editor = EditorRec{};
  HostSend("^M^J^X2EDITOR - Enter your message below [Maximum 99 lines].^C0");
  HostSend("^M^J^X2Type a period ('.') at the start of a line to finish.^M^J^C0");
  EnterLines(0);
  for (;;) {
    HostShowMenu("EDITOR.MNU", "XEDITOR.MNU", "^X3EDITOR: ^X6(^X7C,E,I,D,L,A,S,?^X6): ");
    const uint8_t c = static_cast<uint8_t>(std::toupper(HostSelectKey("CcEeIiDdLlAaSs?")));
    HostSend("^M^J");
    if (c != '?' && c != 'A' && c != 'S') HostSend("^M^J");
    switch (c) {
      case 'C':
        EnterLines(0);
        break;
      case 'E':
        EditLine();
        break;
      case 'I': {
        const long count = static_cast<long>(Editor.Lines.size());
        long at = 0;
        if (count >= kEditorLinesMax - 1) {
          CapacityError();
          break;
        }
        if (count > 0 && HostAskNumber("Insert at line No: ", 1, count, 2, at))
          EnterLines(static_cast<int>(at));
        break;
      }
      case 'D':
        DeleteLines();
        break;
      case 'L':
        ListLines();
        break;
      case 'A':
        if (HostAskYesNo("Abort the message? Y/N: ")) {
          HostSend("^X1Message aborted!^C0^M^J");
          return false;
        }
        break;
      case 'S': {
        if (Editor.Lines.empty()) {
          HostSend("^X1Nothing to save!^C0^M^J");
          break;
        }
        if (!save(EditorFileText(Editor.Lines))) return false;
        HostSend("^X1Message Saved!^C0^M^J");
        return true;
      }
      case '?':
        HostShowHelp("EDITOR.HLP");
        break;
    }
  }
}
