// Limits against callers that are programs, shared by every copy of the
// program on one home: how many calls one address may have at once, how many
// failed log-ons it may make in a while before it is refused for a time, and
// how long a log-on may take. The settings are in ORVANTEX.NOD in the home
// ("name = value" lines; what is missing keeps its default). Addresses come
// from the line only, never from anything a caller types.
#pragma once

#include <cstdint>
#include <string>

struct HostLimitsRec {
  int Nodes = 4;       // callers served at once, each on a node
  int PerAddress = 2;  // calls at once from one address
  int FailedLogOns = 5;
  uint64_t FailureWindowMs = 10 * 60 * 1000;  // failures count within this long
  uint64_t RefuseMs = 15 * 60 * 1000;         // then the address is refused this long
  uint64_t LogOnMs = 3 * 60 * 1000;           // from the connect to the main menu
  uint64_t HungNodeMs = 60 * 1000;            // a node still there this long after its caller left is ended
};
extern HostLimitsRec HostLimits;

std::string HostLimitsPath();
// Reads ORVANTEX.NOD (defaults when there is none); a line it cannot use is
// skipped, and its text is put in `bad` when given.
void LoadHostLimits(std::string* bad = nullptr);

enum class Admission { kAdmitted, kTooManyCalls, kRefused };
// At a call's start: a refused address is refused; else the call takes one
// of its address's places (kept until LeaveCaller or the program's end).
Admission AdmitCaller(const std::string& peer);
void LeaveCaller();
// Counts a failed log-on from peer; true when it makes the address refused.
bool CountFailedLogOn(const std::string& peer);
// The failures file, for tests and the sysop: ORVANTEX.BAN in the home.
std::string HostBansPath();

// Wrong passwords per calling address and name, shared by every node (a
// guesser cannot start afresh on another node): `limit` of them lock that
// address out of the name for lock_ms; quiet for lock_ms, they are forgotten.
// Times are the program's monotonic clock.
bool NameLockedOut(const std::string& peer, const std::string& name);
// Counts one; true when it locks the address out of the name now.
bool CountWrongPassword(const std::string& peer, const std::string& name, int limit, uint64_t lock_ms);
void ClearWrongPasswords(const std::string& peer, const std::string& name);
// ORVANTEX.PWF in the home.
std::string WrongPasswordsPath();
