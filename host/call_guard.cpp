/*
 * Limits what one address can do: how many calls it has open, how many log-ons it may fail and how
 * many wrong passwords it may give for one name. The state lives in files in the home directory,
 * which processes share; a change reads, alters and replaces the whole file under a FileLock. Open
 * calls are counted by held locks rather than by a stored number. AdmitCaller comes at the start
 * of a call and LeaveCaller at its end; CountFailedLogOn writes the refusals that AdmitCaller
 * reads. Without a home directory these checks let everyone through.
 */
#include "host/call_guard.h"

#include <time.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "platform/dos.h"
#include "platform/file_lock.h"
#include "platform/pc.h"
#include "settings/config.h"
#include "util/text.h"

namespace dos = platform::dos;

HostLimitsRec HostLimits;

namespace {

// Places per address in the calls lock file; the limit is kept below it.
constexpr int kPlacesMax = 64;

// The place this process holds for its current call; there is just one, so a process counts for
// one caller at a time.
platform::HeldLock call_place;

// Wall-clock milliseconds: the file is shared by processes and outlives them.
uint64_t WallMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Empty without a home: nothing is then kept between calls.
std::string InHome(const char* name) {
  return FileNames.HomeDir.empty() ? std::string() : JoinDirName(FileNames.HomeDir, name);
}

// The result is cut to 40 bits: times the 64 places per address, a lock position stays below 2^46,
// well inside int64_t. Two addresses with the same result would share their places.
int64_t AddressHash(const std::string& peer) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : peer) h = (h ^ c) * 1099511628211ull;
  return static_cast<int64_t>((h >> 8) % (1ull << 40));
}

struct Entry {
  std::string peer;
  // Stays 0 until the address is first refused.
  uint64_t refused_until = 0;
  std::vector<uint64_t> failures;
};

// One line per address: address, refused-until, then the failure times.
std::vector<Entry> ReadBans() {
  std::vector<Entry> out;
  std::string text;
  if (!dos::ReadFile(HostBansPath(), text)) return out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    Entry e;
    // A line without both fields is skipped, and so is gone after the next WriteBans. The failure
    // times may be absent: an address just refused has none.
    if (!(words >> e.peer >> e.refused_until)) continue;
    uint64_t t;
    while (words >> t) e.failures.push_back(t);
    out.push_back(std::move(e));
  }
  return out;
}

void WriteBans(const std::vector<Entry>& bans) {
  std::string text;
  for (const Entry& e : bans) {
    text += e.peer + " " + std::to_string(e.refused_until);
    for (uint64_t t : e.failures) text += " " + std::to_string(t);
    text += "\n";
  }
  dos::WriteFileAtomic(HostBansPath(), text, dos::kOwnerOnly);
}

// Forgets failures older than the window and refusals that ended, so the
// file stays as small as the addresses that matter now.
void Prune(std::vector<Entry>& bans, uint64_t now) {
  // Failures go first, because an entry is then judged by what is left of them. One exactly as old
  // as the window is dropped: with a window of 60000, a failure at 1000 is gone at 61000.
  for (Entry& e : bans)
    std::erase_if(e.failures, [&](uint64_t t) { return t + HostLimits.FailureWindowMs <= now; });
  std::erase_if(bans, [&](const Entry& e) { return e.failures.empty() && e.refused_until <= now; });
}

bool Number(const std::string& text, uint64_t& out) {
  // Twelve digits at most, so stoull cannot overflow and the later factor of 1000 keeps the value
  // below 10^15.
  if (text.empty() || text.size() > 12) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  out = std::stoull(text);
  return true;
}

}  // namespace

std::string HostLimitsPath() { return InHome("ORVANTEX.NOD"); }
std::string HostBansPath() { return InHome("ORVANTEX.BAN"); }

void LoadHostLimits(std::string* bad) {
  // Starts from the defaults, so a missing file or an unusable line leaves the value as it was,
  // and of two usable lines with the same key the last one counts.
  HostLimits = HostLimitsRec{};
  std::string text;
  if (HostLimitsPath().empty() || !dos::ReadFile(HostLimitsPath(), text)) return;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    if (Trimmed(line).empty()) continue;
    const size_t eq = line.find('=');
    uint64_t n = 0;
    std::string key = eq == std::string::npos ? std::string() : Trimmed(line.substr(0, eq));
    UpperCase(key);
    const bool number = eq != std::string::npos && Number(Trimmed(line.substr(eq + 1)), n);
    bool used = true;
    if (!number) {
      used = false;
    } else if (key == "NODES" && n >= 1 && n <= 99) {
      HostLimits.Nodes = static_cast<int>(n);
    } else if (key == "CALLS PER ADDRESS" && n >= 1 && n < kPlacesMax) {
      HostLimits.PerAddress = static_cast<int>(n);
    } else if (key == "FAILED LOG-ONS" && n >= 1) {
      // Larger counts are capped at 1000 rather than rejected, which also keeps the cast to int in
      // range.
      HostLimits.FailedLogOns = static_cast<int>(std::min<uint64_t>(n, 1000));
    } else if (key == "FAILURE WINDOW SECONDS" && n >= 1) {
      HostLimits.FailureWindowMs = n * 1000;
    } else if (key == "REFUSAL SECONDS" && n >= 1) {
      HostLimits.RefuseMs = n * 1000;
    } else if (key == "LOG-ON SECONDS" && n >= 1) {
      HostLimits.LogOnMs = n * 1000;
    } else if (key == "HUNG NODE SECONDS" && n >= 1 && n <= 24 * 60 * 60) {
      HostLimits.HungNodeMs = n * 1000;
    } else {
      used = false;
    }
    // Reading goes on after an unusable line, and just the first is reported: "NODES=100" is out
    // of range, leaves Nodes alone and is copied to bad if that is still empty.
    if (!used && bad && bad->empty()) *bad = Trimmed(line);
  }
}

Admission AdmitCaller(const std::string& peer) {
  // Gives up the place of an earlier call first, so that this process does not count against its
  // own next caller.
  LeaveCaller();
  // The local log-on, a line without addresses, a program without a home.
  if (peer.empty() || HostBansPath().empty()) return Admission::kAdmitted;
  // No lock to read: the file is only ever replaced whole.
  const uint64_t now = WallMs();
  for (const Entry& e : ReadBans())
    if (e.peer == peer && e.refused_until > now) return Admission::kRefused;
  const std::string places = platform::LockPathOf(HostBansPath()) + ".calls";
  // Each hash owns a run of 64 positions and the limit stays below 64, so the runs do not overlap.
  // With a limit of 2 a call tries first and first + 1; when both are held elsewhere, the second
  // loop finds no free one either and the caller is turned away.
  const int64_t first = AddressHash(peer) * kPlacesMax;
  for (int i = 0; i < HostLimits.PerAddress; ++i)
    if (call_place.TryTake(places, first + i)) return Admission::kAdmitted;
  // No place can be taken and none is held: the lock file cannot be made,
  // so the limit cannot be kept (one copy on a file system without locks).
  for (int i = 0; i < HostLimits.PerAddress; ++i)
    if (!platform::LockHeld(places, first + i)) return Admission::kAdmitted;
  return Admission::kTooManyCalls;
}

void LeaveCaller() { call_place.Release(); }

bool CountFailedLogOn(const std::string& peer) {
  if (peer.empty() || HostBansPath().empty()) return false;
  // Taken before the read: two processes counting at once could otherwise start from the same
  // list, and one failure would be lost.
  platform::FileLock lock(HostBansPath());
  const uint64_t now = WallMs();
  std::vector<Entry> bans = ReadBans();
  Prune(bans, now);
  auto it = std::find_if(bans.begin(), bans.end(), [&](const Entry& e) { return e.peer == peer; });
  if (it == bans.end()) it = bans.insert(bans.end(), Entry{peer, 0, {}});
  it->failures.push_back(now);
  // With a limit of 3, the third failure inside the window starts the refusal. The failures are
  // then cleared, so counting begins afresh.
  const bool refused = static_cast<int>(it->failures.size()) >= HostLimits.FailedLogOns;
  if (refused) {
    it->refused_until = now + HostLimits.RefuseMs;
    it->failures.clear();
  }
  WriteBans(bans);
  return refused;
}

namespace {

struct NameFailures {
  std::string key;  // address, then the name with '_' for its spaces
  int count = 0;
  uint64_t last_ms = 0, locked_until_ms = 0;
};

// Blanks inside the name become underscores because ReadNameFailures splits its lines at blanks,
// and a dash stands in for an empty address to keep the fields in place: "new user" without an
// address gives "- NEW_USER".
std::string NameKey(const std::string& peer, const std::string& name) {
  std::string n = Trimmed(name);
  UpperCase(n);
  for (char& c : n)
    if (c == ' ') c = '_';
  return (peer.empty() ? std::string("-") : peer) + " " + n;
}

// Leaves out entries that no longer matter: one goes once lock_ms has passed since its last wrong
// password and its lock-out is over. What is left out here vanishes from the file at the next
// write.
std::vector<NameFailures> ReadNameFailures(uint64_t now, uint64_t lock_ms) {
  std::vector<NameFailures> out;
  std::string text;
  if (!dos::ReadFile(WrongPasswordsPath(), text)) return out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string peer, name;
    NameFailures f;
    if (!(words >> peer >> name >> f.count >> f.last_ms >> f.locked_until_ms)) continue;
    f.key = peer + " " + name;
    // A time ahead of now by more than a lock-out is from before a restart
    // of the clock (a reboot): nothing to keep.
    if (f.last_ms > now + lock_ms || f.locked_until_ms > now + lock_ms) continue;
    if (now >= f.last_ms + lock_ms && now >= f.locked_until_ms) continue;
    out.push_back(std::move(f));
  }
  return out;
}

void WriteNameFailures(const std::vector<NameFailures>& all) {
  std::string text;
  for (const NameFailures& f : all)
    text += f.key + " " + std::to_string(f.count) + " " + std::to_string(f.last_ms) + " " +
            std::to_string(f.locked_until_ms) + "\n";
  dos::WriteFileAtomic(WrongPasswordsPath(), text, dos::kOwnerOnly);
}

constexpr uint64_t kKeptMs = 24ull * 60 * 60 * 1000;  // how far back a reader looks

}  // namespace

std::string WrongPasswordsPath() { return InHome("ORVANTEX.PWF"); }

bool NameLockedOut(const std::string& peer, const std::string& name) {
  if (WrongPasswordsPath().empty()) return false;
  const uint64_t now = platform::NowMs();
  const std::string key = NameKey(peer, name);
  // The long limit is used because the length of the lock-out is not known here; one shorter than
  // the time still to run would make the reader drop a lock-out in force.
  for (const NameFailures& f : ReadNameFailures(now, kKeptMs))
    if (f.key == key) return f.locked_until_ms > now;
  return false;
}

bool CountWrongPassword(const std::string& peer, const std::string& name, int limit, uint64_t lock_ms) {
  if (WrongPasswordsPath().empty()) return false;
  platform::FileLock lock(WrongPasswordsPath());
  const uint64_t now = platform::NowMs();
  std::vector<NameFailures> all = ReadNameFailures(now, lock_ms);
  const std::string key = NameKey(peer, name);
  auto it = std::find_if(all.begin(), all.end(), [&](const NameFailures& f) { return f.key == key; });
  if (it == all.end()) it = all.insert(all.end(), NameFailures{key});
  // Each wrong password renews the entry, so a tally lasts until lock_ms pass without another.
  // With a limit of 3, the first two return false and the third locks the name and puts the count
  // back to 0.
  it->last_ms = now;
  const bool locked = ++it->count >= limit;
  if (locked) {
    it->count = 0;
    it->locked_until_ms = now + lock_ms;
  }
  WriteNameFailures(all);
  return locked;
}

void ClearWrongPasswords(const std::string& peer, const std::string& name) {
  if (WrongPasswordsPath().empty() || !dos::Exists(WrongPasswordsPath())) return;
  platform::FileLock lock(WrongPasswordsPath());
  std::vector<NameFailures> all = ReadNameFailures(platform::NowMs(), kKeptMs);
  const std::string key = NameKey(peer, name);
  // An entry that has had a lock-out is kept, so this call does not lift one still running. The
  // file is rewritten only when something was removed.
  if (std::erase_if(all, [&](const NameFailures& f) { return f.key == key && f.locked_until_ms == 0; }) > 0)
    WriteNameFailures(all);
}
