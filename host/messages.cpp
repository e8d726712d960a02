// The message base and its menus.
#include "host/messages.h"

#include <cctype>
#include <cstring>

#include "host/display.h"
#include "host/editor.h"
#include "host/host_call.h"
#include "host/host_io.h"
#include "host/mailbag.h"
#include "host/users.h"
#include "platform/dos.h"
#include "platform/file_lock.h"
#include "platform/pc.h"
#include "platform/record_file.h"
#include "settings/config.h"
#include "settings/directory_entry.h"
#include "util/text.h"

namespace dos = platform::dos;

// State shared by the menus. Count is the number of index records and LastNumber the highest
// number given out, so a new message takes LastNumber + 1. Working is the record being composed,
// which AppendIndexRecord later stores. A position counts from 1 in the index and shifts when a
// message is killed; a record's number stays and names its text file.
MessageBaseRec MessageBase;

namespace {

constexpr int kTextPage = 16;
constexpr uint8_t kEsc = 27;
// A walk over the index looks at the line and the keyboard this often (a
// record costs microseconds, so well within a tenth of a second).
constexpr long kWalkCheckEvery = 256;

// Low byte first, built up byte by byte so that neither the alignment of p nor the machine's byte
// order matters. Bytes 10 27 00 00 (hex) give 10000.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Overwrites bytes in place, so the string must already reach past at + 1.
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string Me() { return FieldText(HostCall.User.name); }
bool ToMe(const MessageRecord& r) { return SameName(FieldText(r.to), Me()); }
bool ToAll(const MessageRecord& r) { return SameName(FieldText(r.to), "ALL"); }

// Lengthens only: a text already n or more characters long is returned whole.
std::string Pad(std::string s, size_t n) {
  if (s.size() < n) s.append(n - s.size(), ' ');
  return s;
}

// Takes seconds since midnight: 45296 gives "12:34". The remainders keep both parts to two digits,
// so the text fits the buffer whatever value is stored.
std::string TimeText(uint32_t t) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u:%02u", (t / 3600) % 24, (t / 60) % 60);
  return buf;
}

// Packs the date so that comparing two numbers compares two dates: 5 March 2024 becomes 124 *
// 10000 + 305 = 1240305. The time is seconds since midnight. FirstNewMessage depends on both
// orderings.
void Stamp(MessageRecord& r) {
  const platform::DateTime now = platform::Fe().Now();
  r.date = static_cast<uint32_t>((now.year - 1900) * 10000 + now.month * 100 + now.day);
  r.time = static_cast<uint32_t>(now.hour * 3600 + now.minute * 60 + now.second);
}

platform::RecordFile IndexFile() { return platform::RecordFile(HostFiles.MessageIndex, kMessageRecordSize, true); }

// The index as a reader walks it: records come a block at a time.
struct IndexWalk {
  platform::RecordFile file = IndexFile();
  platform::RecordWalk walk{file};
  long checked = 0;

  // The record at position; false (told as a system error) when there is none.
  bool Get(long position, int step, MessageRecord& r) {
    const uint8_t* b = walk.At(position, step);
    if (b == nullptr) {
      HostSystemError(walk.Failed() ? "Failed to open message index file!" : "Failed - reading message index file!");
      return false;
    }
    r = DecodeMessage(b);
    return true;
  }
  // Between records: true when the caller or the sysop asked to stop; a lost
  // line ends the call here, and the sysop's console keys act.
  bool Stopped() {
    if (++checked % kWalkCheckEvery != 0) return false;
    HostPoll();
    platform::BiosKey k;
    if (platform::Keyboard().Peek(k) && k.ch == kEsc) {
      platform::Keyboard().Pop(k);
      return true;
    }
    return HostCheckBreak();
  }
};

bool ReadRecord(long position, MessageRecord& r) {
  IndexWalk index;
  return index.Get(position, 1, r);
}

// r's record in the locked index of n records: at `position`, else where
// another node's kill moved it; nullptr when gone or a read failed.
const uint8_t* FindRecord(platform::RecordWalk& walk, long n, const MessageRecord& r, long& position) {
  const uint8_t* at = walk.At(position);
  if (at != nullptr && DecodeMessage(at).number == r.number) return at;
  for (position = 1; position <= n; ++position) {
    at = walk.At(position);
    if (at == nullptr || DecodeMessage(at).number == r.number) return at;
  }
  return nullptr;
}

// In place, over the record of the same number: another node's kill may have
// moved it since it was read (and then it may be gone).
bool WriteRecord(long position, const MessageRecord& r) {
  const std::string bytes = EncodeMessage(r);
  platform::FileLock lock(HostFiles.MessageIndex);
  platform::RecordFile file = IndexFile();
  const long n = file.Count();
  platform::RecordWalk walk(file);
  const uint8_t* at = FindRecord(walk, n, r, position);
  if (at == nullptr && !walk.Failed()) return true;  // killed meanwhile
  if (at == nullptr || !file.Write(position, bytes.data())) {
    HostSystemError("Failed - writing to message index file!");
    return false;
  }
  return true;
}

void SetMessageCountText() { HostDisplay.MessageCount = std::to_string(MessageBase.Count); }

// Shows a record and its text; a message the caller may not read shows only
// its first header line.
void DisplayMessage(long position, const MessageRecord& r) {
  HostSend("^L");
  // The check is made here as well as in the callers' own filters, so no path through this
  // function sends text the caller may not read.
  const bool full = MayReadMessage(r, Me(), HostCall.sysop);
  SendMessageHeader(position, r, full);
  if (!full) return;
  std::string text;
  if (!dos::ReadFile(MessageTextPath(r.number), text)) {
    HostSend("^X1Message text missing!^C0^M^J");
    return;
  }
  HostSend("^M^J");
  int lines = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Message text goes out raw, so carets typed by its writer are not taken as colour codes. The
    // line break is sent separately because it is markup.
    HostSendRaw(line);
    HostSend("^M^J");
    at = end + 1;
    // Ctrl-C stops a long text, as it stops every listing.
    if (HostCheckBreak()) return;
    // Pauses after every 16 lines, but not when the text ends exactly there, so there is no prompt
    // with nothing behind it.
    if (++lines % kTextPage == 0 && at < text.size() && !HostMore()) return;
  }
}

// Accepts "ALL" or a name found in the user file. "ALL" is stored back in one fixed spelling;
// other names stay as they were entered. A false result makes both posting and replying stop
// before the editor opens.
bool AskRecipient(MessageRecord& w) {
  const std::string to = FieldText(w.to);
  if (SameName(to, "ALL")) {
    SetFieldText(w.to, "ALL");
    return true;
  }
  UserRecord u;
  int n = 0;
  if (!FindUser(to, u, n)) {
    HostSend("^M^J^X1Recipients name not found in the user file!^C0^M^J");
    return false;
  }
  return true;
}

// The number is taken at the save, under the index's lock: another node may
// have posted since this one began, and two posts must not share a number
// (one text would replace the other). A death before the index record is
// written leaves only a text file that no record names; the next post takes
// its number and replaces it.
bool SavePost(const std::string& text) {
  platform::FileLock lock(HostFiles.MessageIndex);
  RefreshMessageCount();
  MessageRecord& w = MessageBase.Working;
  w.number = static_cast<uint16_t>(MessageBase.LastNumber + 1);
  if (w.newMessage) w.thread = w.number;
  const std::string path = MessageTextPath(w.number);
  if (!dos::WriteFileAtomic(path, text, dos::kOwnerOnly)) {
    dos::Erase(path);
    HostSystemError("Failed to save to disk!");
    return false;
  }
  if (!AppendIndexRecord()) {
    dos::Erase(path);
    return false;
  }
  return true;
}

// The private question, the editor and the index append.
void FinishPost() {
  MessageRecord& w = MessageBase.Working;
  if (!ToAll(w)) {
    HostSend("^X5Private? Y/N: ^C0");
    const uint8_t c = static_cast<uint8_t>(std::toupper(HostSelectKey("YyNn\r")));
    if (c == '\r') {
      HostSend("^M^J^J");
      return;
    }
    HostSend("^M^J");
    w.isPrivate = c == 'Y';
  } else {
    w.isPrivate = 0;
  }
  EditMessage(SavePost);
}

}  // namespace

// Reads fields at fixed offsets instead of copying the struct, so compiler padding has no
// influence on the file format. The three names take 41 bytes each (12 to 52, 53 to 93, 94 to 134)
// and the last field ends at byte 141, so b must point to at least 142 bytes.
MessageRecord DecodeMessage(const uint8_t* b) {
  MessageRecord r;
  r.number = Get16(b);
  r.thread = Get16(b + 2);
  r.date = Get32(b + 4);
  r.time = Get32(b + 8);
  std::memcpy(r.from, b + 12, 41);
  std::memcpy(r.to, b + 53, 41);
  std::memcpy(r.subject, b + 94, 41);
  r.isPrivate = b[135];
  r.received = b[136];
  r.newMessage = b[137];
  r.reserved1 = Get16(b + 138);
  r.reserved2 = Get16(b + 140);
  return r;
}

// The mirror of DecodeMessage: an offset changed in one must be changed in the other, or existing
// index files are misread.
std::string EncodeMessage(const MessageRecord& r) {
  std::string s(kMessageRecordSize, '\0');
  Put16(s, 0, r.number);
  Put16(s, 2, r.thread);
  Put32(s, 4, r.date);
  Put32(s, 8, r.time);
  std::memcpy(&s[12], r.from, 41);
  std::memcpy(&s[53], r.to, 41);
  std::memcpy(&s[94], r.subject, 41);
  s[135] = static_cast<char>(r.isPrivate);
  s[136] = static_cast<char>(r.received);
  s[137] = static_cast<char>(r.newMessage);
  Put16(s, 138, r.reserved1);
  Put16(s, 140, r.reserved2);
  return s;
}

// Public messages are open to everyone; private ones to the sender, the recipient and the sysop.
bool MayReadMessage(const MessageRecord& r, const std::string& name, bool sysop) {
  return !r.isPrivate || sysop || SameName(FieldText(r.from), name) || SameName(FieldText(r.to), name);
}

// Being the recipient is enough only for a private message. A public message addressed to someone
// can be killed by its sender or the sysop, but not by that recipient.
bool MayKillMessage(const MessageRecord& r, const std::string& name, bool sysop) {
  return sysop || SameName(FieldText(r.from), name) || (r.isPrivate && SameName(FieldText(r.to), name));
}

bool ReadMessageIndex(std::vector<MessageRecord>& out) {
  out.clear();
  platform::RecordFile file = IndexFile();
  const long n = file.Count();
  if (n < 0) return false;
  platform::RecordWalk walk(file);
  for (long p = 1; p <= n; ++p) {
    const uint8_t* b = walk.At(p);
    if (b == nullptr) return !walk.Failed();
    out.push_back(DecodeMessage(b));
  }
  return true;
}

// Adds the slash only when the configured path lacks one; an empty path gives a bare name such as
// "12.MSG".
std::string MessageTextPath(long number) {
  std::string dir = FieldText(Config.HostMessagePath);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + std::to_string(number) + ".MSG";
}

void RefreshMessageCount() {
  MessageBase.Count = 0;
  MessageBase.LastNumber = 0;
  platform::RecordFile file = IndexFile();
  const long n = file.Count();
  uint8_t last[kMessageRecordSize];
  if (n > 0 && file.Read(n, last)) {
    MessageBase.Count = n;
    MessageBase.LastNumber = DecodeMessage(last).number;
  }
  SetMessageCountText();
}

bool AppendIndexRecord() {
  const std::string bytes = EncodeMessage(MessageBase.Working);
  if (!IndexFile().Append(bytes.data())) return false;
  ++MessageBase.Count;
  ++MessageBase.LastNumber;
  SetMessageCountText();
  return true;
}

// Sends one line for a message the caller may not read and four for one he may. ScanMessages
// relies on these heights to keep its entries level.
void SendMessageHeader(long position, const MessageRecord& r, bool full) {
  // Numbers and caller text go out raw: a digit after a colour code would be
  // read as part of it.
  HostSend(" ^X5Message: ^C0");
  HostSendRaw(std::to_string(position));
  // The sysop also sees the number, which names the text file and can differ from the position
  // once messages have been killed.
  if (full && HostCall.sysop) HostSendRaw("   [" + std::to_string(r.number) + "]");
  if (r.isPrivate) HostSend("   ^X4< PRIVATE >^C0");
  // A message to ALL has no single reader, so it carries no received mark.
  if (!ToAll(r)) HostSend(r.received ? "   ^X4< Received >^C0" : "   ^X4< Not Received >^C0");
  HostSend("^M^J");
  if (!full) return;
  HostSend("    ^X5From: ^C0");
  HostSendRaw(Pad(FieldText(r.from), 45) + LastCallText(r.date) + " - " + TimeText(r.time));
  HostSend("^M^J      ^X5To: ^C0");
  HostSendRaw(FieldText(r.to));
  // newMessage is 1 for a message that starts a conversation and 0 for a reply; here it selects
  // the label.
  HostSend(r.newMessage ? "^M^J ^X5Subject: ^C0" : "^M^J^X5Reply to: ^C0");
  HostSendRaw(FieldText(r.subject));
  HostSend("^M^J");
}

void PostMessage(bool to_sysop) {
  HostSend("^M^J");
  MessageRecord& w = MessageBase.Working;
  w = MessageRecord{};
  w.number = w.thread = static_cast<uint16_t>(MessageBase.LastNumber + 1);
  Stamp(w);
  SetFieldText(w.from, NameUpper(HostCall.TypedName.empty() ? Me() : HostCall.TypedName));
  w.newMessage = 1;
  HostSend("  ^X5Message to: ^C0");
  std::string to;
  if (to_sysop) {
    to = NameUpper(FieldText(Config.SysopName));
    HostSendRaw(to);
  } else {
    to = NameUpper(Trimmed(HostReadUserName(kUserNameMax)));
  }
  HostSend("^M^J");
  if (to.empty()) return;
  SetFieldText(w.to, to);
  if (!AskRecipient(w)) return;
  HostSend("     ^X5Subject: ^C0");
  const std::string subject = Trimmed(HostReadLine(40));
  HostSend("^M^J");
  if (subject.empty()) return;
  SetFieldText(w.subject, subject);
  FinishPost();
}

void ReplyToMessage(const MessageRecord& r) {
  // A private message can be answered only by its recipient; the sysop may read it but is refused
  // here.
  if (r.isPrivate && !ToMe(r)) {
    HostSend("^X1Not authorised to reply to this message!^C0^M^J^J");
    return;
  }
  MessageRecord& w = MessageBase.Working;
  // The copy brings over the thread and the subject, which a reply keeps. The fields that belong
  // to the new message are then replaced one by one.
  w = r;
  HostSend("^M^J");
  w.number = static_cast<uint16_t>(MessageBase.LastNumber + 1);
  Stamp(w);
  // The sender becomes the recipient. AskRecipient still looks the name up, so a reply to someone
  // no longer in the user file is refused.
  std::memcpy(w.to, r.from, sizeof w.to);
  std::memset(w.from, 0, sizeof w.from);
  SetFieldText(w.from, Me());
  w.isPrivate = w.received = w.newMessage = 0;
  w.reserved1 = w.reserved2 = 0;
  HostSend("  ^X5Message to: ^C0");
  HostSendRaw(FieldText(w.to));
  HostSend("^M^J        ^X5From: ^C0");
  HostSendRaw(Pad(FieldText(w.from), 45) + LastCallText(w.date) + " - " + TimeText(w.time));
  HostSend("^M^J");
  if (!AskRecipient(w)) return;
  HostSend("    ^X5Reply to: ^C0");
  HostSendRaw(FieldText(w.subject));
  HostSend("^M^J");
  if (FieldText(w.subject).empty()) return;
  FinishPost();
}

bool KillMessage(long position) {
  if (MessageBase.Count == 0) return false;
  if (position == 0 && !HostAskNumber("Kill message No: ", 1, MessageBase.Count, 5, position)) return false;
  MessageRecord r;
  if (!ReadRecord(position, r)) return false;
  if (!MayKillMessage(r, Me(), HostCall.sysop)) {
    HostSend("^X1Not authorised to Kill this message!^C0^M^J");
    return false;
  }
  if (!HostAskYesNo("Are you sure? Y/N?: ")) return false;
  // Another node may have killed or posted since: the record is looked at
  // again under the lock, and the index goes before the text, so a death
  // between the two leaves no record without its text.
  platform::FileLock lock(HostFiles.MessageIndex);
  platform::RecordFile file = IndexFile();
  const long n = file.Count();
  if (n < 0) {
    HostSystemError("Failed - reading message index file!");
    return false;
  }
  platform::RecordWalk walk(file);
  if (FindRecord(walk, n, r, position) == nullptr) {
    if (walk.Failed()) {
      HostSystemError("Failed - reading message index file!");
      return false;
    }
    RefreshMessageCount();  // another node killed it first
    HostSend("^X1Message erased!^C0^M^J");
    return true;
  }
  if (n == 1) {
    if (!file.Erase()) HostSystemError("Failed to erase index file!");  // the kill still counts
  } else if (!file.Remove(position)) {
    HostSystemError("Failed - writing to message index file!");
    return false;
  }
  const std::string text = MessageTextPath(r.number);
  if (dos::Exists(text) && !dos::Erase(text)) HostSystemError("Failed to erase message file!");
  MessageBase.Count = n - 1;
  SetMessageCountText();
  HostSend("^X1Message erased!^C0^M^J");
  return true;
}

namespace {

// Where a reader stands: READ, the MAIL walk of unread personal messages, or
// FIND's matches (until Q turns the search into READ).
struct Reader {
  Reader(long start, bool mail_walk, bool search) : pos(start), mail(mail_walk), find(search) {}

  long pos;
  bool mail;
  bool find;
  int dir = 1;
  char last = 'N';
  bool killed = false;  // the message at pos was killed
  IndexWalk index;
};

bool ReaderShows(const Reader& rd, const MessageRecord& r) {
  const bool readable = MayReadMessage(r, Me(), HostCall.sysop);
  // A search must not find what the caller may not read.
  if (rd.find &&
      (!readable || !Match(MessageBase.FindFrom, FieldText(r.from)) ||
       !Match(MessageBase.FindTo, FieldText(r.to)) || !Match(MessageBase.FindSubject, FieldText(r.subject))))
    return false;
  if (rd.mail && (!ToMe(r) || r.received)) return false;
  return true;
}

// Walks from pos in dir to the first record this reader shows; false when
// the reading ends there (the last message passed, the index failed, a break).
bool WalkToShown(Reader& rd, MessageRecord& r) {
  for (;;) {
    if (rd.pos > MessageBase.Count) {
      HostSend("^X1End of messages!^C0^M^J");
      return false;
    }
    if (rd.pos < 1) {
      rd.pos = 1;
      rd.dir = 1;
    }
    if (!rd.index.Get(rd.pos, rd.dir, r)) return false;
    if (ReaderShows(rd, r)) return true;
    rd.pos += rd.dir;
    if (rd.index.Stopped()) {
      HostSend("^M^J");
      return false;
    }
  }
}

// The reader's menu and the command chosen from it; Enter repeats the last
// move.
char ReaderCommand(const Reader& rd) {
  std::string keys;
  if (rd.mail) {
    HostShowMenu("MAIL.MNU", "XMAIL.MNU", "^X3MAIL: ^X6(^X7A,N,R,K,!,?,Q^X6): ");
    keys = "ANRK!?Q";
  } else if (rd.find) {
    HostShowMenu("FIND.MNU", "XFIND.MNU", "^X3FIND: ^X6(^X7A,N,R,K,!,?,Q^X6): ");
    keys = "ANRK!?Q";
  } else {
    HostShowMenu("READ.MNU", "XREAD.MNU", "^X3READ: ^X6(^X7A,N,P,R,K,G,!,+,-,?,Q^X6): ");
    keys = "ANPRKG!+-?Q";
  }
  std::string allowed = keys + "\r";
  for (char k : keys) allowed.push_back(static_cast<char>(std::tolower(k)));
  char c = static_cast<char>(std::toupper(HostSelectKey(allowed)));
  if (c == '\r') {
    c = rd.last;
    HostSendRaw(std::string(1, c));
  }
  HostSend("^M^J");
  if (c != '!' && c != '?' && c != 'Q' && !(c == 'G' && !rd.mail && !rd.find)) HostSend("^J");
  return c;
}

// The next (step 1) or the previous (-1) message of r's conversation: a reply
// carries the thread of the message it answers, and the one that started it
// holds its own number there, so going back ends at it. `found`, with pos on
// it, when there is one; false when the index failed (the reading ends).
bool FollowThread(Reader& rd, const MessageRecord& r, int step, bool& found) {
  found = false;
  long at = 0;
  bool stopped = false;
  for (long p = rd.pos + step; p >= 1 && p <= MessageBase.Count && !stopped; p += step) {
    MessageRecord o;
    if (!rd.index.Get(p, step, o)) return false;
    if (o.thread == r.thread) {
      at = p;
      break;
    }
    stopped = rd.index.Stopped();
  }
  if (stopped) {
    HostSend("^M^J");
  } else if (!at) {
    HostSend("^X1No linked messages found!^M^J^C0");
  } else {
    rd.pos = at;
    found = true;
  }
  return true;
}

}  // namespace

void ReadMessages(long start, bool mail, bool find) {
  if (MessageBase.Count == 0) return;
  if (start == 0 && !HostAskNumber("Read message No: ", 1, MessageBase.Count, 5, start)) return;
  Reader rd(start, mail, find);
  bool show = true;
  for (;;) {
    MessageRecord r;
    if (show) {
      if (!WalkToShown(rd, r)) return;
      rd.killed = false;
      DisplayMessage(rd.pos, r);
      if (ToMe(r) && !r.received) {
        r.received = 1;
        WriteRecord(rd.pos, r);
      }
    } else if (!rd.killed && !rd.index.Get(rd.pos, rd.dir, r)) {
      return;
    }
    show = false;
    const char c = ReaderCommand(rd);
    switch (c) {
      case 'N':
        rd.last = 'N';
        rd.dir = 1;
        ++rd.pos;
        show = true;
        break;
      case 'P':
        rd.last = 'P';
        rd.dir = -1;
        if (rd.pos > 1) --rd.pos;
        show = true;
        break;
      case 'A':
        if (rd.killed) break;
        if (rd.mail && r.received) {
          r.received = 0;
          WriteRecord(rd.pos, r);
        }
        DisplayMessage(rd.pos, r);
        break;
      case 'R':
        if (!rd.killed) ReplyToMessage(r);
        break;
      case 'K':
        if (!rd.killed && KillMessage(rd.pos)) {
          rd.killed = true;
          --rd.pos;
          if (MessageBase.Count == 0) return;
        }
        break;
      case 'G': {
        long n = 0;
        if (HostAskNumber("Goto message No: ", 1, MessageBase.Count, 5, n)) {
          rd.pos = n;
          rd.dir = 1;
          show = true;
        }
        break;
      }
      case '+':
      case '-':
        // Shown, and marked received, as any message read.
        if (!rd.killed && !FollowThread(rd, r, c == '+' ? 1 : -1, show)) return;
        break;
      case '!':
        if (!rd.killed && MailbagMine() && MessagesToMailbag(rd.pos, rd.pos))
          HostSend("^X1Message added to MAILBAG - now " + MailbagSize() + " in size!^M^J^C0");
        break;
      case '?':
        HostShowHelp(rd.mail ? "MAIL.HLP" : rd.find ? "FIND.HLP" : "READ.HLP");
        break;
      case 'Q':
        if (rd.find) {
          rd.find = false;
          break;
        }
        return;
    }
  }
}

void ScanMessages() {
  if (MessageBase.Count == 0) return;
  long start = 1;
  if (!HostAskNumber("Start at message No: ", 1, MessageBase.Count, 5, start)) start = 1;
  HostSend("^L");
  IndexWalk index;
  const long n = index.file.Count();
  if (n < 0) {
    HostSystemError("Failed to open message index file!");
    return;
  }
  int shown = 0;
  for (long p = start; p <= n; ++p) {
    if (HostCheckBreak()) return;
    MessageRecord r;
    if (!index.Get(p, 1, r)) return;
    const bool full = MayReadMessage(r, Me(), HostCall.sysop);
    SendMessageHeader(p, r, full);
    // The three header lines it does not show, so every entry is as tall.
    if (!full) HostSend("^J^J^J");
    HostSend(std::string(75, '-') + "^M^J");
    if (++shown % 4 == 0 && p < n && !HostMore()) return;
  }
}

long FirstNewMessage() {
  IndexWalk index;
  const long n = index.file.Count();
  const uint32_t d = HostCall.PreviousCallDate, t = HostCall.PreviousCallTime;
  for (long p = 1; p <= n; ++p) {
    MessageRecord r;
    if (!index.Get(p, 1, r)) return 0;
    if (r.date > d || (r.date == d && r.time > t)) return p;
    if (index.Stopped()) return 0;
  }
  HostSend("^M^J^X1No new messages since your last call!^M^J^C0");
  return 0;
}

bool EnterFindMasks() {
  if (MessageBase.Count == 0) return false;
  MessageBase.FindFrom = MessageBase.FindTo = MessageBase.FindSubject = "*";
  HostSend("^M^J^X2FIND - Fill in the search mask [Empty fields match anything].^C0");
  HostSend("^M^J^X2Leave all three fields empty to abort the search.^C0^M^J^J");
  HostSend("    ^X5From: ^C0");
  const std::string from = Trimmed(HostReadUserName(kUserNameMax));
  HostSend("^M^J      ^X5To: ^C0");
  const std::string to = Trimmed(HostReadUserName(kUserNameMax));
  HostSend("^M^J ^X5Subject: ^C0");
  const std::string subject = Trimmed(HostReadLine(40));
  HostSend("^M^J");
  if (from.empty() && to.empty() && subject.empty()) return false;
  MessageBase.FindFrom = "*" + from + "*";
  MessageBase.FindTo = "*" + to + "*";
  MessageBase.FindSubject = "*" + subject + "*";
  HostSend("^M^J^X1Please wait...^M^J^C0");
  return true;
}

void CheckPersonalMail() {
  HostSend("^M^J^X8Checking for personal mail...^C0^M^J");
  IndexWalk index;
  const long n = index.file.Count();
  long count = 0, first = 0;
  for (long p = 1; p <= n; ++p) {
    MessageRecord r;
    if (!index.Get(p, 1, r)) return;
    if (ToMe(r) && !r.received && !count++) first = p;
    if (index.Stopped()) return;
  }
  if (count == 0) {
    HostSend("^X8No new mail for you.^C0^M^J");
    return;
  }
  HostSend("^X8You have ^X9^C5");
  HostSendRaw(std::to_string(count));
  HostSend((count == 1 ? " ^X8New message - Read it now? Y/N: " : " ^X8New messages - Read them now? Y/N: "));
  const uint8_t c = static_cast<uint8_t>(std::toupper(HostSelectKey("YyNn")));
  HostSend("^C0^M^J");
  if (c == 'Y') ReadMessages(first, true, false);
}

bool MessagesToMailbag(long first, long last) {
  if (first == 0 || MessageBase.Count == 0) {
    HostSend("^X1The message base is empty!^C0^M^J");
    return false;
  }
  const bool created = !dos::Exists(HostFiles.Mailbag);
  IndexWalk index;
  const long n = index.file.Count();
  if (n < 0) {
    HostSystemError("Failed to open message index file!");
    return false;
  }
  std::string out;
  bool any = false;
  const std::string rule(79, '-');
  std::vector<std::pair<long, MessageRecord>> received;  // written back once the mailbag holds them
  for (long p = first; p <= last && p <= n; ++p) {
    MessageRecord r;
    if (!index.Get(p, 1, r)) return false;
    const std::string flags =
        std::string(r.isPrivate ? "   < PRIVATE >" : "") + (ToAll(r)     ? ""
                                                            : r.received ? "   < Received >"
                                                                         : "   < Not Received >");
    if (!MayReadMessage(r, Me(), HostCall.sysop)) {
      out += " Message: " + std::to_string(p) + flags + "\r\n" + rule + "\r\n";
      continue;
    }
    std::string text;
    if (!dos::ReadFile(MessageTextPath(r.number), text)) {
      HostSystemError("Message text file not found!");
      return false;
    }
    out += " Message: " + std::to_string(p) + "   [" + std::to_string(r.number) + "]" + flags + "\r\n";
    out +=
        "    From: " + Pad(FieldText(r.from), 45) + LastCallText(r.date) + " - " + TimeText(r.time) + "\r\n";
    out += "      To: " + FieldText(r.to) + "\r\n";
    out += std::string(r.newMessage ? " Subject: " : "Reply to: ") + FieldText(r.subject) + "\r\n";
    out += text;
    if (!text.empty() && text.back() != '\n') out += "\r\n";
    out += rule + "\r\n";
    any = true;
    if (ToMe(r) && !r.received) {
      r.received = 1;
      received.emplace_back(p, r);
    }
  }
  if (created && !any) {
    HostSend("^M^J^X1Only private messages found - MAILBAG remains empty!^C0^M^J");
    return false;
  }
  {
    platform::FileLock lock(HostFiles.Mailbag);  // the bag is read and written whole
    std::string bag;
    if (dos::Exists(HostFiles.Mailbag) && !dos::ReadFile(HostFiles.Mailbag, bag)) {
      HostSystemError("Failed to open MAILBAG.MSG!");
      return false;
    }
    if (!dos::WriteFileAtomic(HostFiles.Mailbag, bag + out, dos::kOwnerOnly)) {
      HostSystemError(created ? "Failed to create MAILBAG.MSG!" : "Failed to open MAILBAG.MSG!");
      return false;
    }
  }
  for (const auto& [p, r] : received) WriteRecord(p, r);
  return true;
}

void MessagesMenu() {
  if (!HostCall.MessagesLogoShown) {
    HostCall.MessagesLogoShown = true;
    HostShowDisplayFile("MESSLOGO");
  }
  HostMenuDef menu;
  menu.Menu = "MESSAGE.MNU";
  menu.ExpertMenu = "XMESSAGE.MNU";
  menu.Help = "MESSAGE.HLP";
  menu.Prompt = "^X3MESSAGES [" + std::to_string(MessageBase.Count) + "]: ^X6(^X7P,R,S,N,B,F,K,C,?,Q^X6): ";
  auto keep = [](auto f) {
    return [f] {
      f();
      return true;
    };
  };
  menu.Keys = {
      {'P', keep([] { PostMessage(false); })},
      {'R', keep([] { ReadMessages(0, false, false); })},
      {'S', keep(ScanMessages)},
      {'N', keep([] {
         if (const long p = FirstNewMessage()) ReadMessages(p, false, false);
       })},
      {'B', keep(BatchMenu)},
      {'F', keep([] {
         if (EnterFindMasks()) ReadMessages(1, false, true);
       })},
      {'K', keep([] { KillMessage(0); })},
      {'C', keep([] {
         HostMenuHooks.PageSysop();
       })},
      {'Q', [] { return false; }},
  };
  // The prompt shows the count as it is now, after posts and kills here and
  // at the other nodes, and the readers walk that far.
  for (;;) {
    RefreshMessageCount();
    bool leave = true;
    HostMenuDef m = menu;
    m.Prompt = "^X3MESSAGES [" + std::to_string(MessageBase.Count) + "]: ^X6(^X7P,R,S,N,B,F,K,C,?,Q^X6): ";
    for (auto& [k, f] : m.Keys) {
      auto inner = f;
      f = [inner, &leave, k = k] {
        RefreshMessageCount();  // the prompt may have waited long for this key
        leave = !inner() || k == 'Q';
        return false;
      };
    }
    RunHostMenu(m);
    if (leave) return;
  }
}
