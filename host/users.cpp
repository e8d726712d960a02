// The user file, its passwords and the sysop's user commands.
#include "host/users.h"

#include <crypt.h>

#include <algorithm>
#include <cstring>

#include "host/host_call.h"
#include "host/host_io.h"
#include "platform/dos.h"
#include "platform/file_lock.h"
#include "platform/pc.h"
#include "platform/record_file.h"
#include "settings/config.h"
#include "settings/record_io.h"
#include "util/text.h"

namespace dos = platform::dos;

namespace {

// A hashed password field: the marker, the salt, then the leading characters
// of the hash; 17 bytes in all, no NUL.
constexpr char kHashMarker = '\x01';
constexpr size_t kSaltChars = 4;  // whole bytes of salt: yescrypt refuses a partial one
// Only the leading 12 characters of the hash fit the field, so HashText cuts each new hash to the
// same length before it is compared.
constexpr size_t kHashChars = 12;
// 1 + 4 + 12 fills all 17 bytes. Changing one part without the others would break SetPassword's
// copy and the records already stored.
static_assert(1 + kSaltChars + kHashChars == sizeof(UserRecord::password));
// yescrypt with its standard cost.
constexpr const char* kHashPrefix = "$y$j9T$";
// 64 characters, so a random byte modulo 64 picks each with equal chance. Four of them carry 24
// bits, the whole bytes the salt needs.
constexpr const char* kCryptAlphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr const char* kFactorySysopPassword = "HOST ENTRY";
constexpr int kListPage = 21;

std::string Clean(std::string s) {
  TrimLeft(s);
  TrimRight(s);
  return NameUpper(s);
}

// The CP437 letters that have both cases: (lower, upper).
constexpr std::pair<uint8_t, uint8_t> kCasePairs[] = {{0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
                                                      {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};

// The hash characters for password with salt; empty when the system gave none.
std::string HashText(const std::string& password, const std::string& salt) {
  crypt_data data;
  std::memset(&data, 0, sizeof data);
  const std::string setting = std::string(kHashPrefix) + salt + "$";
  const char* out = crypt_rn(password.c_str(), setting.c_str(), &data, sizeof data);
  // crypt_rn reports failure by null or by a text starting with '*'; neither may be taken for a
  // hash.
  if (out == nullptr || out[0] == '*') return {};
  // The output repeats the setting before the hash, so the hash is what follows the last '$'.
  const char* hash = std::strrchr(out, '$');
  if (hash == nullptr || std::strlen(hash + 1) < kHashChars) return {};
  return std::string(hash + 1, kHashChars);
}

void Fail(const char* text) {
  HostSystemError(text);
  EndCall(true);
}

platform::RecordFile UserFile() { return platform::RecordFile(HostFiles.Users, kUserRecordSize, true); }

// Calls visit(record, number) for each record in file order until it answers
// true; a missing file has none.
template <class Visit>
void ScanUsers(Visit visit) {
  platform::RecordFile file = UserFile();
  const long n = file.Count();
  if (n < 0) Fail("User file inaccessible!");
  platform::RecordWalk walk(file);
  for (long i = 1; i <= n; ++i) {
    const uint8_t* b = walk.At(i);
    if (b == nullptr) {
      if (walk.Failed()) Fail("Failed - reading user file!");
      return;  // shortened meanwhile
    }
    if (visit(DecodeUser(b), static_cast<int>(i))) return;
  }
}

// Reads a name with HostReadUserName for K and V; empty when none was given.
std::string AskUserName(const std::string& prompt) {
  HostSend("^X1" + prompt + "^C0");
  std::string name = HostReadUserName(kUserNameMax);
  HostSend("^M^J");
  TrimLeft(name);
  TrimRight(name);
  return name;
}

}  // namespace

// ---- the record ----

namespace {

// The file layout, one row per field: offset, field.
template <class Io, class Record>
void VisitUser(Io& io, Record& r) {
  io.At(0, r.name);
  io.At(41, r.password);
  io.At(58, r.level);
  io.At(59, r.ansi);
  io.At(60, r.hotKeys);
  io.At(61, r.lastCallDate);
  io.At(65, r.lastCallTime);
  io.At(69, r.expert);
  io.At(70, r.reserved1);
  io.At(71, r.timesOn);
}

}  // namespace

UserRecord DecodeUser(const uint8_t* bytes) {
  return record_io::Decode<UserRecord>(bytes, kUserRecordSize, [](auto& io, auto& r) { VisitUser(io, r); });
}

std::string EncodeUser(const UserRecord& r) {
  return record_io::Encode(r, kUserRecordSize, [](auto& io, auto& rec) { VisitUser(io, rec); });
}

// ---- passwords ----

bool PasswordHashed(const UserRecord& r) { return r.password[0] == kHashMarker; }

// Changes only the record in memory, and only once salt and hash both exist; the caller has to
// write the file. Fresh salt gives equal passwords different fields.
bool SetPassword(UserRecord& r, const std::string& password) {
  uint8_t random[kSaltChars];
  if (!dos::RandomBytes(random, sizeof random)) return false;
  std::string salt;
  for (uint8_t b : random) salt.push_back(kCryptAlphabet[b % 64]);
  const std::string hash = HashText(Clean(password), salt);
  if (hash.empty()) return false;
  const std::string field = std::string(1, kHashMarker) + salt + hash;
  std::memcpy(r.password, field.data(), sizeof r.password);
  return true;
}

bool SameSecret(const std::string& a, const std::string& b) {
  // Both padded to one length, so the loop's time tells nothing about the texts.
  const size_t n = std::max<size_t>({a.size(), b.size(), 64});
  // The length difference counts from the start, since padding with zeros would otherwise make a
  // text equal to itself with NULs added. The loop collects differences instead of stopping at the
  // first.
  unsigned diff = a.size() != b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

bool PasswordMatches(const UserRecord& r, const std::string& typed) {
  const std::string t = Clean(typed);
  // A clear-text record is compared directly. An empty entry is refused, so a record with an empty
  // password matches nothing.
  if (!PasswordHashed(r)) return !t.empty() && SameSecret(Clean(FieldText(r.password)), t);
  // Built with explicit lengths, because a hashed field has no NUL to end it.
  const std::string salt(r.password + 1, kSaltChars);
  const std::string stored(r.password + 1 + kSaltChars, kHashChars);
  const std::string hash = HashText(t, salt);
  // Without this test a failure in HashText would be compared like a real hash.
  return !hash.empty() && SameSecret(hash, stored);
}

bool SysopPasswordUsable() {
  const std::string p = Clean(FieldText(Config.SysopPassword));
  // Compared in cleaned form, so the factory value in lower case or with outer blanks is refused
  // too.
  return !p.empty() && p != kFactorySysopPassword;
}

bool IsSysopPassword(const std::string& typed) {
  // Usability is tested first; otherwise an empty configured password would match an empty entry.
  return SysopPasswordUsable() && SameSecret(Clean(FieldText(Config.SysopPassword)), Clean(typed));
}

bool SameName(const std::string& a, const std::string& b) { return Clean(a) == Clean(b); }

char NameUpperChar(char c) {
  for (auto [lower, upper] : kCasePairs)
    if (static_cast<uint8_t>(c) == lower) return static_cast<char>(upper);
  return UpperChar(c);
}

char NameLowerChar(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  for (auto [lower, upper] : kCasePairs)
    if (static_cast<uint8_t>(c) == upper) return static_cast<char>(lower);
  return c;
}

std::string NameUpper(std::string s) {
  for (char& c : s) c = NameUpperChar(c);
  return s;
}

namespace {

// A name's letters and digits alone, upper case: "Sam Sysop." and "S.A.M
// SYSOP" are both "SAMSYSOP".
std::string NameSkeleton(const std::string& name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80)
      out.push_back(NameUpperChar(c));
  }
  return out;
}

}  // namespace

bool ReservedName(const std::string& name) {
  const std::string n = NameSkeleton(name);
  const std::string sysop = NameSkeleton(FieldText(Config.SysopName));
  return n == "SYSOP" || n == "ALL" || (!sysop.empty() && n == sysop);
}

// ---- the file ----

std::vector<UserRecord> ReadUsers() {
  std::vector<UserRecord> out;
  ScanUsers([&](const UserRecord& r, int) {
    out.push_back(r);
    return false;
  });
  return out;
}

namespace {

// Where the last record found or added was: an update of the same name
// looks there first (one read) before it searches the file.
struct {
  std::string path;
  long number = 0;
} last_place;

}  // namespace

bool FindUser(const std::string& name, UserRecord& rec, int& number) {
  bool found = false;
  ScanUsers([&](const UserRecord& r, int i) {
    if (!SameName(FieldText(r.name), name)) return false;
    rec = r;
    number = i;
    return found = true;
  });
  if (found) last_place = {HostFiles.Users, number};
  return found;
}

namespace {

// 14 March 2025 at 13:05:09 is stored as 125 * 10000 + 314 = 1250314 and 46800 + 300 + 9 = 47109.
void Stamp(UserRecord& r) {
  const platform::DateTime now = platform::Fe().Now();
  r.lastCallDate = static_cast<uint32_t>((now.year - 1900) * 10000 + now.month * 100 + now.day);
  r.lastCallTime = static_cast<uint32_t>(now.hour * 3600 + now.minute * 60 + now.second);
}

}  // namespace

bool AddUser(const std::string& name, const std::string& password, bool ansi) {
  UserRecord r;
  SetFieldText(r.name, NameUpper(name).substr(0, kUserNameMax));
  if (!SetPassword(r, password)) Fail("Failed - writing to user file!");
  r.ansi = ansi ? 1 : 0;
  Stamp(r);
  // Another node may have registered the name since it was looked up: the
  // look and the append are one step under the file's lock.
  platform::FileLock lock(HostFiles.Users);
  UserRecord there;
  int number = 0;
  if (FindUser(FieldText(r.name), there, number)) return false;
  // Goes after the last whole record: a short one would shift every later one.
  const std::string bytes = EncodeUser(r);
  platform::RecordFile file = UserFile();
  if (!file.Append(bytes.data())) Fail("Failed - writing to user file!");
  last_place = {HostFiles.Users, file.Count()};
  HostCall.User = r;
  HostCall.HaveUser = true;
  return true;
}

void UpdateUser(const UserRecord& rec) {
  // Another node's removal may move the record between the look and the write.
  platform::FileLock lock(HostFiles.Users);
  platform::RecordFile file = UserFile();
  int number = 0;
  uint8_t there[kUserRecordSize];
  if (last_place.path == HostFiles.Users && last_place.number > 0 && file.Read(last_place.number, there) &&
      SameName(FieldText(DecodeUser(there).name), FieldText(rec.name))) {
    number = static_cast<int>(last_place.number);
  } else {
    UserRecord found;
    if (!FindUser(FieldText(rec.name), found, number)) return;
  }
  const std::string bytes = EncodeUser(rec);
  if (!file.Write(number, bytes.data())) Fail("Failed - writing to user file!");
}

bool RemoveUser(int number) {
  platform::RecordFile file = UserFile();
  const long n = file.Count();
  if (n < 0) Fail("User file inaccessible!");
  if (number < 1 || number > n) return false;
  // A short last record goes too.
  if (!file.Remove(number)) Fail("Failed - writing to user file!");
  return true;
}

namespace {
platform::HeldLock on_line;

// The slot of a name in the on-line lock file: a 62-bit hash (FNV-1a) of
// the stored form, so two names never share one in practice.
int64_t OnLineSlot(const std::string& name) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : Clean(name)) h = (h ^ c) * 1099511628211ull;
  return static_cast<int64_t>(h >> 2);
}
}  // namespace

std::string OnLineLockPath() { return platform::LockPathOf(HostFiles.Users) + ".on"; }

bool TakeOnLine(const std::string& name) {
  const std::string path = OnLineLockPath();
  if (on_line.TryTake(path, OnLineSlot(name))) return true;
  // Only a lock held elsewhere keeps the caller out; a home where the file
  // cannot be made works for one node.
  return !platform::LockHeld(path, OnLineSlot(name));
}

void LeaveOnLine() { on_line.Release(); }

bool IsOnLine(const std::string& name) { return platform::LockHeld(OnLineLockPath(), OnLineSlot(name)); }

// ---- commands ----

void DeleteUser() {
  if (!HostCall.sysop) return;  // the menu's letters are no check
  const std::string name = AskUserName("Name of user to be deleted: ");
  if (name.empty()) return;
  UserRecord r;
  int number = 0;
  {
    platform::FileLock lock(HostFiles.Users);  // the number stays this name's until removed
    if (FindUser(name, r, number)) RemoveUser(number);
  }
  if (number == 0) {
    HostSend("^X1Name not found in user file!^C0^M^J");
    return;
  }
  HostSend("^X1User deleted!^C0^M^J");
}

void ListUsers() {
  HostSend("^L");
  int lines = 0;
  for (const UserRecord& r : ReadUsers()) {
    // The stored name is data: sent raw, never read as markup.
    std::string name = FieldText(r.name);
    PadRight(name, 45);
    HostSend("^X8");
    HostSendRaw(name);
    if (HostCall.sysop) {
      HostSend("^X9");
      HostSendRaw(std::to_string(r.level));
      HostSend(std::string("^X8   ") + (r.ansi ? "ANSI" : "TTY"));
    }
    HostSend("^C0^M^J");
    if (HostCheckBreak()) break;
    // Counts after the break check, so the prompt to go on comes after every 21st user, and a
    // refusal ends the list.
    if (++lines % kListPage == 0 && !HostMore()) break;
  }
}

void ValidateUser() {
  if (!HostCall.sysop) return;
  const std::string name = AskUserName("Name of user: ");
  if (name.empty()) return;
  UserRecord r;
  int number = 0;
  if (!FindUser(name, r, number)) {
    HostSend("^X1Name not found in user file!^C0^M^J");
    return;
  }
  HostSend("^X8Current level: ^X9" + std::to_string(r.level) + "^X8   New level: ^X9");
  // The keys offered are the digits and Enter, which keeps the level within 0 to 9: '7' - '0' is
  // 7. Enter keeps the old level.
  const uint8_t c = HostSelectKey("0123456789\r");
  uint8_t level = r.level;
  if (c == '\r')
    HostSendRaw("<Same>");
  else
    level = static_cast<uint8_t>(c - '0');
  HostSend("^C0");
  if (level != r.level) {
    r.level = level;
    UpdateUser(r);
    // HostCall.User is a separate copy that SaveLastCall writes back whole. Left alone, it would
    // restore the old level when the sysop changes the record in use.
    if (HostCall.HaveUser && SameName(FieldText(HostCall.User.name), FieldText(r.name)))
      HostCall.User.level = level;
  }
  HostSend("^M^J");
}

// True means refused, with the caller already told, so a command only has to return.
bool HostRestricted(int required) {
  if (HostCall.User.level >= required) return false;
  HostSend("^M^J^X1Restricted access!^C0^M^J");
  return true;
}

void CountCall() {
  if (HostCall.HaveUser && HostCall.User.timesOn < UINT16_MAX) ++HostCall.User.timesOn;
}

// Writes the whole current record, so other changes made to HostCall.User during the call are
// stored too. If the user was deleted meanwhile, UpdateUser finds no match and the record does not
// come back.
void SaveLastCall() {
  if (!HostCall.HaveUser) return;
  Stamp(HostCall.User);
  UpdateUser(HostCall.User);
}
