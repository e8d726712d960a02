/*
 * Keeps up to 99 dialling entries in numbered slots, loads and saves them with the long distance
 * lines and character sets that belong to them, and runs the queue of slots to dial. Loading
 * decodes fixed-size records into free slots, resets values out of range, then applies the
 * character sets by record number and name. The slot operations change the shared Directory and
 * set DirectoryChanged; the saves write only when that flag and a path are set and the shared
 * files are not read-only. InitDirectory has to come before LoadDirectory, which sets the paths
 * that LoadLdCalls and the saves depend on.
 */
#include "dialling/directory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/dos.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "settings/config.h"
#include "util/text.h"

DirectoryRec Directory;
DialQueueRec DialQueue;

const char* const kQueueInvalidCharacters = "Invalid characters used in the Queue!";
const char* const kQueueNonExistent = "Non-existant directory entry in the Queue!";

namespace {

namespace dos = platform::dos;

constexpr const char* kCorruptDirectory = "Corrupt or wrong type of directory file!";
constexpr const char* kCorruptLdc = "Corrupt or wrong type of long distance call file!";

void ShowDosError() {
  IoFailed();
  ErrorBox(LastErrorText);
}

// 38400 is above 32767, so a speed fits 16 bits only while the field stays unsigned.
bool ValidSpeed(uint16_t s) {
  for (uint16_t v : {300, 1200, 1275, 2400, 4800, 9600, 19200, 38400})
    if (s == v) return true;
  return false;
}

}  // namespace

// With both paths empty the saves return without writing until LoadDirectory has set them.
// Replacing the array destroys the entries, so pointers from DirectorySlot are invalid afterwards.
void InitDirectory() {
  Directory.Slots = {};
  Directory.DirectoryPath.clear();
  Directory.LdcPath.clear();
  Directory.DirectoryChanged = false;
  Directory.LdCalls = {};
  Directory.Surplus.clear();
  Directory.FirstRow = Directory.Current = Directory.Page = Directory.Command = 1;
  DialQueue = DialQueueRec{};
}

// Any save has to come first: DirectoryChanged and the path are kept, and a save after this would
// write an empty directory.
void FreeDirectory() {
  for (auto& s : Directory.Slots) s.reset();
  Directory.Surplus.clear();
}

// Directory.Slots keeps ownership, so the pointer is good only until that entry is killed or the
// directory is freed. The range test lets callers pass unchecked numbers, such as the 0 that
// ParseQueueText uses for an impossible item.
DirectoryEntry* DirectorySlot(int n) {
  if (n < 1 || n > kDirectorySlots) return nullptr;
  return Directory.Slots[n].get();
}

int LastUsedSlot() {
  for (int n = kDirectorySlots; n >= 1; --n)
    if (Directory.Slots[n]) return n;
  return 0;
}

// The search for the dot starts after the last slash, so dots in folder names do not count:
// "/a.b/tele.old.dir" gives "/a.b/tele.LDC".
std::string LdcNameFor(const std::string& directory_file) {
  const size_t sep = directory_file.find_last_of('/');
  const size_t start = sep == std::string::npos ? 0 : sep + 1;
  const size_t dot = directory_file.find('.', start);
  return directory_file.substr(0, dot == std::string::npos ? directory_file.size() : dot) + ".LDC";
}

namespace {

std::string StemOf(const std::string& directory_file) {
  const size_t sep = directory_file.find_last_of('/');
  const size_t start = sep == std::string::npos ? 0 : sep + 1;
  const size_t dot = directory_file.find('.', start);
  return directory_file.substr(0, dot == std::string::npos ? directory_file.size() : dot);
}

constexpr const char* kUtf8Name = "UTF-8";
constexpr const char* kCharsetHeader = "; record number (0: Terminal Mode), character set, entry name\r\n";

// Applies the lines of a character set file to the entries loaded from the
// records (records[0] is the default entry).
void ApplyCharsets(const std::string& text, const std::vector<DirectoryEntry*>& records) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    const size_t sp1 = line.find(' ');
    if (sp1 == std::string::npos) continue;
    uint32_t record = 0;
    // The number indexes the records just loaded, not the slots, so a line pointing past them is
    // skipped.
    if (!TextToNumber(line.substr(0, sp1), 10, record) || record >= records.size() || !records[record]) continue;
    const size_t sp2 = line.find(' ', sp1 + 1);
    const std::string set = line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    const std::string name = sp2 == std::string::npos ? std::string() : line.substr(sp2 + 1);
    DirectoryEntry& e = *records[record];
    // Record 0 is exempt because CharsetBytes writes its line without a name. For the others the
    // name is all that follows the second space, so names with spaces inside compare whole.
    if (record != 0 && name != FieldText(e.Name)) continue;
    if (Upper(set) == kUtf8Name) e.Charset = kCharsetUtf8;
  }
}

// A character set file that cannot be read or is too large is passed over silently, and the
// entries keep the character set they already have.
void LoadCharsets(const std::string& directory_file, const std::vector<DirectoryEntry*>& records) {
  std::string text;
  if (dos::ReadFile(CharsetNameFor(directory_file), text) && text.size() <= kMaxDirectoryFileSize)
    ApplyCharsets(text, records);
}

}  // namespace

std::string CharsetNameFor(const std::string& directory_file) { return StemOf(directory_file) + ".CHS"; }

// Each field is judged alone, so one bad value does not cost the entry its other settings. The
// change is made in memory only and does not set DirectoryChanged.
bool RepairEntry(DirectoryEntry& e) {
  const DirectoryEntry d = DefaultDirectoryEntry();
  bool repaired = false;
  auto fix = [&repaired](auto& field, bool ok, auto value) {
    if (!ok) {
      field = static_cast<std::remove_reference_t<decltype(field)>>(value);
      repaired = true;
    }
  };
  fix(e.BaudRate, ValidSpeed(e.BaudRate), d.BaudRate);
  fix(e.DataBits, e.DataBits == 7 || e.DataBits == 8, d.DataBits);
  fix(e.Parity, e.Parity == 0 || e.Parity == 1 || e.Parity == 3, d.Parity);
  fix(e.StopBits, e.StopBits == 1 || e.StopBits == 2, d.StopBits);
  fix(e.Handshake, e.Handshake <= 2, d.Handshake);
  fix(e.Terminal, e.Terminal <= kTerminalViewdata, d.Terminal);
  fix(e.Backspace, e.Backspace <= 1, d.Backspace);
  // Protocol is 0 or a visible ASCII character, 0x21 to 0x7E. The unsigned view makes bytes from
  // 0x80 up compare as large numbers, so they are reset to 0.
  const auto p = static_cast<unsigned char>(e.Protocol);
  fix(e.Protocol, p == 0 || (p > ' ' && p < 0x7F), 0);
  return repaired;
}

// Entries already in memory stay: records go into whatever slots are free. DirectoryChanged is
// cleared even when entries get repaired, so the file keeps its old values until a later change
// leads to a save.
bool LoadDirectory(const std::string& name) {
  Directory.DirectoryChanged = false;
  dos::File file;
  if (!file.Open(name, dos::Mode::kRead)) {
    // A directory not there yet is made there: without its name the first
    // entries a new user types would never be written.
    if (!dos::Exists(name)) {
      Directory.DirectoryPath = name;
      Directory.LdcPath = LdcNameFor(name);
      LoadCharsets(name, {&Config.DefaultEntry});  // Terminal Mode's
    }
    return false;
  }
  Directory.DirectoryPath = name;
  Directory.LdcPath = LdcNameFor(name);
  const int64_t size = file.Size();
  if (size < 0 || size > kMaxDirectoryFileSize) {
    // Refused whole: nothing of it is in memory, so nothing may be written over it.
    file.Close();
    Directory.DirectoryPath.clear();
    Directory.LdcPath.clear();
    ErrorBox(kCorruptDirectory);
    return false;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t got = 0;
  if (size > 0 && (!file.Read(bytes.data(), bytes.size(), &got) || got != bytes.size())) {
    file.Close();
    ErrorBox(kCorruptDirectory);
    return false;
  }
  file.Close();
  // A final piece shorter than a record is ignored.
  const size_t records = bytes.size() / kDirectoryEntrySize;
  int slot = 1;
  int repaired = 0;
  size_t i = 0;
  // Index 0 is the default entry and the records follow from 1, the same numbering CharsetBytes
  // uses when it writes.
  std::vector<DirectoryEntry*> loaded{&Config.DefaultEntry};
  for (; i < records; ++i) {
    while (slot <= kDirectorySlots && Directory.Slots[slot]) ++slot;
    if (slot > kDirectorySlots) break;
    auto e = std::make_unique<DirectoryEntry>(
        DecodeEntry(reinterpret_cast<const uint8_t*>(bytes.data()) + i * kDirectoryEntrySize));
    if (RepairEntry(*e)) ++repaired;
    // The raw pointer stays valid after the move below, since moving a unique_ptr does not
    // relocate the entry.
    loaded.push_back(e.get());
    Directory.Slots[slot++] = std::move(e);
  }
  LoadCharsets(name, loaded);
  // i is the count of records that found a slot. With 101 records and all slots free it stops at
  // 99, and the last two, 274 bytes, are kept undecoded.
  Directory.Surplus = bytes.substr(i * kDirectoryEntrySize, (records - i) * kDirectoryEntrySize);
  if (!Directory.Surplus.empty()) ErrorBox("Only 99 entries can be shown; the rest stay in the file.");
  if (repaired > 0)
    ErrorBox(std::to_string(repaired) + (repaired == 1 ? " entry had" : " entries had") +
             " settings out of range; they were reset.");
  return true;
}

// Needs LdcPath, so LoadDirectory has to run first. The lines are emptied before anything can
// fail, so a failure leaves no texts from an earlier file.
bool LoadLdCalls() {
  Directory.LdCalls = {};
  dos::File file;
  if (Directory.LdcPath.empty() || !file.Open(Directory.LdcPath, dos::Mode::kRead)) return false;
  char bytes[kLdcFileSize] = {};
  size_t got = 0;
  const bool ok = file.Read(bytes, sizeof bytes, &got);
  file.Close();
  if (!ok) {
    ErrorBox(kCorruptLdc);
    return false;
  }
  // A short file fills the lines it holds whole; each line keeps at most 40
  // characters, so a field without its NUL still reads as a text.
  for (size_t line = 0; line < static_cast<size_t>(kLdCallLines); ++line) {
    if ((line + 1) * kLdCallField > got) break;
    memcpy(Directory.LdCalls[line].data(), bytes + line * kLdCallField, kLdCallField);
  }
  return true;
}

namespace {

// Empty slots leave no trace in the file, so entries at 1 and 5 come back in slots 1 and 2. The
// surplus records go last, which keeps their place in the order.
std::string DirectoryBytes() {
  std::string out;
  for (int n = 1; n <= kDirectorySlots; ++n)
    if (Directory.Slots[n]) out += EncodeEntry(*Directory.Slots[n]);
  return out + Directory.Surplus;
}

// The character set file's text; empty when every entry and the default are
// CP437.
std::string CharsetBytes() {
  std::string out;
  if (Config.DefaultEntry.Charset == kCharsetUtf8) out += std::string("0 ") + kUtf8Name + "\r\n";
  int record = 0;
  for (int n = 1; n <= kDirectorySlots; ++n) {
    if (!Directory.Slots[n]) continue;
    // Counts used slots only, to match the record's place in the file that DirectoryBytes builds.
    // With slots 1 and 5 used, the entry in slot 5 is record 2.
    ++record;
    const DirectoryEntry& e = *Directory.Slots[n];
    if (e.Charset == kCharsetUtf8)
      out += std::to_string(record) + " " + kUtf8Name + " " + FieldText(e.Name) + "\r\n";
  }
  return out.empty() ? out : kCharsetHeader + out;
}

// Written beside the directory when there is something to say or a file to
// bring up to date; a directory that never had a UTF-8 entry gets none.
bool SaveCharsets() {
  const std::string path = CharsetNameFor(Directory.DirectoryPath);
  const std::string text = CharsetBytes();
  // An existing file is rewritten even with an empty text; otherwise entries set back to CP437
  // would turn UTF-8 again at the next load.
  if (text.empty() && !dos::Exists(path)) return true;
  return dos::WriteFileAtomic(path, text);
}

// Entries hold passwords.
const platform::dos::NewFileRights kOwnerOnly{.like = {}, .owner_only = true};

// Appends all 41 bytes of each line, NULs included, so the file is 410 bytes and each line stays
// at its fixed offset.
std::string LdCallsBytes() {
  std::string out;
  for (const auto& line : Directory.LdCalls) out.append(line.data(), line.size());
  return out;
}

}  // namespace

// True also means there was nothing to write. DirectoryChanged stays set after a successful write,
// because SaveLdCalls tests the same flag and would otherwise skip its file.
bool SaveDirectory(bool flash) {
  // With every entry killed the file is written empty: skipping the save
  // would bring the killed entries back at the next start.
  if (Directory.DirectoryPath.empty() || !Directory.DirectoryChanged) return true;
  if (FileNames.SharedFilesReadOnly) return true;  // the copy holding the home writes it
  // The character set file is written only once the directory is, since its record numbers refer
  // to the new order.
  if (!dos::WriteFileAtomic(Directory.DirectoryPath, DirectoryBytes(), kOwnerOnly) || !SaveCharsets()) {
    ShowDosError();
    return false;
  }
  if (flash) FlashMessage(30, 11, "Directory Updated");
  return true;
}

void SaveDirectoryOnExit() {
  if (!Directory.DirectoryChanged || FileNames.SharedFilesReadOnly) return;
  if (!Directory.DirectoryPath.empty())
    if (dos::WriteFileAtomic(Directory.DirectoryPath, DirectoryBytes(), kOwnerOnly)) SaveCharsets();
  if (!Directory.LdcPath.empty()) dos::WriteFileAtomic(Directory.LdcPath, LdCallsBytes());
  // Cleared whether or not the writes worked, so a second call does nothing.
  Directory.DirectoryChanged = false;
}

bool SaveLdCalls() {
  if (Directory.LdcPath.empty() || !Directory.DirectoryChanged || FileNames.SharedFilesReadOnly) return true;
  if (!dos::WriteFileAtomic(Directory.LdcPath, LdCallsBytes())) {
    ShowDosError();
    return false;
  }
  return true;
}

// ---- slot operations ----

bool InsertEntry(int slot, const DirectoryEntry& e) {
  if (slot < 1 || slot > kDirectorySlots) return false;
  auto& s = Directory.Slots;
  if (s[slot]) {
    // A used slot 99 refuses the insert even when there are gaps lower down; the shift does not
    // look for them.
    if (s[kDirectorySlots]) return false;
    // Runs from the bottom up so that each entry moves into a slot already vacated; the other
    // direction would overwrite entries.
    for (int n = kDirectorySlots; n > slot; --n) s[n] = std::move(s[n - 1]);
  }
  s[slot] = std::make_unique<DirectoryEntry>(e);
  Directory.DirectoryChanged = true;
  return true;
}

void KillEntry(int slot) {
  if (!DirectorySlot(slot)) return;
  auto& s = Directory.Slots;
  // Gaps after the killed slot move up along with the entries, so their spacing is kept.
  for (int n = slot; n < kDirectorySlots; ++n) s[n] = std::move(s[n + 1]);
  s[kDirectorySlots].reset();
  Directory.DirectoryChanged = true;
}

// Copying an entry onto its own slot works: the copy takes the slot and the original moves down
// one.
bool CopyEntry(int from, int to) {
  const DirectoryEntry* e = DirectorySlot(from);
  if (!e) return false;
  const DirectoryEntry copy = *e;
  return InsertEntry(to, copy);
}

bool MoveEntry(int from, int to) {
  const DirectoryEntry* e = DirectorySlot(from);
  if (!e || to < 1 || to > kDirectorySlots) return false;
  if (to == from) return true;
  // A copy is needed because KillEntry destroys the entry that e points to. The insert then has
  // room, as slot 99 was just emptied. Moving 2 to 5 shifts old 3, 4 and 5 to 2, 3 and 4, so the
  // insert goes to 4, just before old 5.
  const DirectoryEntry moved = *e;
  KillEntry(from);
  // The entries after the old slot moved up one, the target with them.
  return InsertEntry(to > from ? to - 1 : to, moved);
}

// ---- texts ----

std::string LineSettingsText(const DirectoryEntry& e) {
  const char parity = e.Parity == 1 ? 'O' : e.Parity == 3 ? 'E' : 'N';
  return std::to_string(e.BaudRate) + "-" + std::to_string(e.DataBits) + "-" + parity + "-" +
         std::to_string(e.StopBits);
}

std::string LdCallText(int d) {
  if (d < 0 || d >= kLdCallLines) return std::string();
  const auto& line = Directory.LdCalls[static_cast<size_t>(d)];
  // The length stops at 40 characters, so a line that fills its field without a NUL is not read
  // past its end.
  return std::string(line.data(), strnlen(line.data(), kLdCallField - 1));
}

std::string DialNumberText(const DirectoryEntry& e) {
  std::string n = FieldText(e.Number);
  KeepChars(n, MakeCharSet("#,~0123456789"));
  if (n.size() == 2 && n[0] == '#' && n[1] >= '0' && n[1] <= '9') return LdCallText(n[1] - '0');
  return n;
}

// ---- the dial queue ----

void ClearQueue() { DialQueue = DialQueueRec{}; }

int QueueCurrent() {
  const int p = DialQueue.Position;
  return p >= 1 && p <= kQueuePositions ? DialQueue.Slot[p] : 0;
}

int NextInQueue(bool remove) {
  auto& q = DialQueue;
  if (q.Position < 1 || q.Position > kQueuePositions) q.Position = 1;
  if (remove) {
    // Later entries close up, so the same position now holds the next one. With 3, 7, 12 at
    // position 2, removing gives 3, 12 and returns 12.
    for (int p = q.Position; p < kQueuePositions; ++p) q.Slot[p] = q.Slot[p + 1];
    q.Slot[kQueuePositions] = 0;
  } else {
    ++q.Position;
  }
  // Past the last entry it wraps to the first, so dialling goes round. The range test comes first
  // because Position can be 11 here, one past the array.
  if (q.Position > kQueuePositions || q.Slot[q.Position] == 0) q.Position = 1;
  return q.Slot[q.Position];
}

std::string QueueText() {
  std::string out;
  for (int p = 1; p <= kQueuePositions; ++p) {
    if (DialQueue.Slot[p] == 0) continue;
    if (!out.empty()) out += ',';
    out += std::to_string(DialQueue.Slot[p]);
  }
  return out;
}

// The old queue is gone whatever the result, and a failure leaves it empty rather than half
// filled. Duplicates are kept.
QueueParse ParseQueueText(const std::string& text) {
  ClearQueue();
  std::string t = text;
  TrimLeft(t);
  TrimRight(t);
  if (t.empty()) return QueueParse::kEmpty;
  if (!AllInSet(t, MakeCharSet(" ,0123456789"))) return QueueParse::kInvalidCharacters;
  int position = 0;
  size_t i = 0;
  while (i < t.size() && position < kQueuePositions) {
    while (i < t.size() && (t[i] == ' ' || t[i] == ',')) ++i;
    if (i >= t.size()) break;
    size_t j = i;
    while (j < t.size() && t[j] != ' ' && t[j] != ',') ++j;
    // Digits only here; a long run cannot be a slot, so it is not converted.
    const std::string item = t.substr(i, j - i);
    // Three digits at most keep std::stoi within range. A longer run becomes 0, which
    // DirectorySlot refuses like any unused slot.
    const int n = item.size() <= 3 ? std::stoi(item) : 0;
    if (!DirectorySlot(n)) {
      ClearQueue();
      return QueueParse::kNonExistent;
    }
    DialQueue.Slot[++position] = n;
    i = j;
  }
  return QueueParse::kOk;
}
