/*
 * Appends text files to the one mailbag file that all nodes share, and runs the menu that fills,
 * shows, sends and clears it. Two locks guard the file: the owner lock, kept across many
 * operations, decides which node may use the bag, and a short FileLock covers one read and
 * rewrite. AppendToMailbag and BatchMenu claim ownership through MailbagMine before they touch the
 * bag. MessagesToMailbag takes only the short lock, so its callers must claim ownership first.
 * Markup is made plain line by line, through StripMarkup and Place.
 */
#include "host/mailbag.h"

#include <cctype>

#include "host/display.h"
#include "host/file_areas.h"
#include "host/host_call.h"
#include "host/host_io.h"
#include "host/messages.h"
#include "platform/dos.h"
#include "platform/file_lock.h"

namespace dos = platform::dos;

namespace {

constexpr size_t kStrippedMax = 256;
constexpr size_t kTabLimit = 79;

// Places one produced character into a plain line.
void Place(std::string& out, char c) {
  // Bell and form feed leave nothing in a text file, and a backspace removes the character before
  // it, or does nothing on an empty line.
  switch (c) {
    case '\a':
    case '\f':
      return;
    case '\b':
      if (!out.empty()) out.pop_back();
      return;
    case '\t':
      if (out.size() >= kTabLimit) return;
      // At least one space goes out, even on a tab stop: length 3 fills to 8, 8 fills to 16, and
      // 78 gets a single space because of the limit.
      do out.push_back(' ');
      while (out.size() % 8 != 0 && out.size() < kTabLimit);
      return;
    default:
      out.push_back(c);
  }
}

bool MailbagExists() { return dos::Exists(HostFiles.Mailbag); }

platform::HeldLock mailbag_owner;

// The suffix keeps this apart from the bag's own lock path, so holding ownership for a long time
// is distinct from locking one write.
std::string OwnerLock() { return platform::LockPathOf(HostFiles.Mailbag) + ".owner"; }

}  // namespace

std::string StripMarkup(const std::string& text) {
  std::string out;
  const size_t n = text.size();
  auto skip_to = [&](size_t& i, char close) { i = SkipMarkupSection(text, i, close); };
  auto is_digit = [&](size_t i) { return i < n && std::isdigit(static_cast<unsigned char>(text[i])); };
  for (size_t i = 0; i < n;) {
    if (text[i] != '^') {
      Place(out, text[i++]);
      continue;
    }
    if (i + 1 >= n) break;  // a caret at the end is dropped
    const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
    i += 2;
    switch (k) {
      case 'G':
      case 'H':
      case 'I':
      case 'J':
      case 'L':
      case 'M':
        // Control letters map by ASCII offset: 'I' is 73, less 64 gives 9, a tab, which Place then
        // expands.
        Place(out, static_cast<char>(k - 64));
        break;
      case 'T':
        // Text between ^T marks is for callers without ANSI and text between ^A marks for those
        // with it, so just one of the two is skipped.
        if (HostIo.ansi) skip_to(i, 'T');
        break;
      case 'A':
        if (!HostIo.ansi) skip_to(i, 'A');
        break;
      case 'C':
      case 'D':
        // Takes two digits at most: "^C123" leaves "3" in the text.
        for (int d = 0; d < 2 && is_digit(i); ++d) ++i;
        break;
      case 'X':
        if (is_digit(i)) ++i;
        break;
      case '^':
        Place(out, '^');
        break;
      default:
        break;  // an unknown code says nothing: both characters go
    }
  }
  // The cut comes after expansion, so tabs count here as the spaces they became.
  if (out.size() > kStrippedMax) out.resize(kStrippedMax);
  return out;
}

std::string MailbagSize() {
  if (!MailbagExists()) {
    // LastResult still belongs to the Exists call just made; another dos call in between would
    // lose the reason.
    if (dos::LastResult() != dos::kOk && dos::LastResult() != dos::kFileNotFound)
      HostSystemError("Failed to access disk!");
    else
      HostSend("^M^J^X1File not found!^C0^M^J");
    return {};
  }
  dos::File f;
  if (!f.Open(HostFiles.Mailbag, dos::Mode::kRead)) {
    HostSystemError("Failed to open file!");
    return {};
  }
  const int64_t size = f.Size();
  // Whole kilobytes plus one, so 500 bytes give "1K" and 2048 give "3K".
  return std::to_string(size / 1024 + 1) + "K";
}

bool MailbagMine() {
  if (mailbag_owner.Held() || mailbag_owner.TryTake(OwnerLock())) return true;
  // No lock file can be made: one copy on a file system without locks.
  if (!platform::LockHeld(OwnerLock())) return true;
  HostSend("^M^J^X1The MAILBAG is in use at another node - please try again later.^M^J^C0");
  return false;
}

void ReleaseMailbag() { mailbag_owner.Release(); }

// Our own hold is ruled out first, since the lock would otherwise look taken by another node.
bool MailbagTaken() { return !mailbag_owner.Held() && platform::LockHeld(OwnerLock()); }

bool AppendToMailbag(const std::string& path, bool markup) {
  if (!MailbagMine()) return false;
  platform::FileLock lock(HostFiles.Mailbag);  // the bag is read and written whole
  const bool created = !MailbagExists();
  if (created && dos::LastResult() != dos::kOk && dos::LastResult() != dos::kFileNotFound) {
    HostSystemError("Failed to access disk!");
    return false;
  }
  std::string bag;
  if (!created && !dos::ReadFile(HostFiles.Mailbag, bag)) {
    HostSystemError("Failed to open MAILBAG.MSG!");
    return false;
  }
  if (!dos::Exists(path)) {
    HostSystemError("File not found!");
    return false;
  }
  std::string text;
  if (!dos::ReadFile(path, text)) {
    HostSystemError("Failed - reading file!");
    return false;
  }
  std::string out;
  auto add_line = [&](std::string line) {
    if (markup) {
      // Variables go in before stripping, so markup inside their values is made plain too.
      SubstituteHostVariables(line, kDisplayLineMax);
      line = StripMarkup(line);
    }
    out += line + "\r\n";
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts; start then passes the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    // A DOS text file may end at ^Z.
    if (const size_t eof = line.find('\x1a'); eof != std::string::npos) {
      line.resize(eof);
      if (!line.empty()) add_line(line.substr(0, kMailbagLineMax));
      break;
    }
    // A long line goes on in the next one rather than being cut off.
    for (size_t p = 0; p < line.size(); p += kMailbagLineMax) add_line(line.substr(p, kMailbagLineMax));
    // The loop above runs zero times for an empty line, so blank lines are added here. A line of
    // 600 goes out as 256, 256 and 88.
    if (line.empty()) add_line("");
  }
  out += std::string(kMailbagRuleWidth, '-') + "\r\n";
  // Written whole through a temporary file: a full disk leaves the old bag.
  if (!dos::WriteFileAtomic(HostFiles.Mailbag, bag + out, dos::kOwnerOnly)) {
    HostSystemError(created ? "Failed to create MAILBAG.MSG!" : "Failed - writing to MAILBAG.MSG!");
    return false;
  }
  return true;
}

void BatchMenu() {
  if (!MailbagMine()) return;
  for (;;) {
    HostShowMenu("BATCH.MNU", "XBATCH.MNU", "^X3BATCH: ^X6(^X7A,N,R,P,D,C,?,Q^X6): ");
    const char key = static_cast<char>(std::toupper(HostSelectKey("AaNnRrPpDdCc?Qq")));
    HostSend("^M^J");
    if (MessageBase.Count == 0 && (key == 'A' || key == 'N' || key == 'R')) {
      HostSend("^M^J^X1No messages to Batch!^M^J^C0");
      continue;
    }
    // A first of 0 means nothing to add. Should Count be too high by now, MessagesToMailbag stops
    // at the index's real end.
    long first = 0, last = MessageBase.Count;
    switch (key) {
      case 'A':
        first = 1;
        break;
      case 'N':
        first = FirstNewMessage();
        break;
      case 'R':
        // The second question starts at the first answer, so the range can't run backwards; giving
        // up on either one resets first to 0.
        if (!HostAskNumber("From Message No: ", 1, MessageBase.Count, 5, first) ||
            !HostAskNumber("  To Message No: ", first, MessageBase.Count, 5, last))
          first = 0;
        break;
      case 'P':
        if (!MailbagExists())
          HostSend("^M^J^X1The MAILBAG is empty!^M^J^C0");
        else
          HostShowFile(HostFiles.Mailbag, 20, false, "");
        break;
      case 'D':
        if (!MailbagExists())
          HostSend("^M^J^X1The MAILBAG is empty!^M^J^C0");
        else
          HostTransfer(TransferKind::kMailbag);
        break;
      case 'C':
        if (!MailbagExists()) {
          PurgeMailbag();
          HostSend("^M^J^X1The MAILBAG is already empty!^M^J^C0");
        } else if (HostAskYesNo("Clear out the MAILBAG? Y/N: ")) {
          PurgeMailbag();
          HostSend("^M^J^X1The MAILBAG is now empty!^M^J^C0");
        }
        break;
      case '?':
        HostShowHelp("BATCH.HLP");
        break;
      case 'Q':
        return;
    }
    if ((key == 'A' || key == 'N' || key == 'R') && first != 0) {
      HostSend("^X1Please wait...^C0^M^J");
      // No else is needed: MessagesToMailbag tells the caller itself why it failed.
      if (MessagesToMailbag(first, last))
        HostSend("^X1Messages added to MAILBAG - now " + MailbagSize() + " in size!^M^J^C0");
    }
  }
}
