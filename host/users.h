// The user file USER.HST: headerless 73-byte records, one per user, in the
// order they were added. Passwords are kept as salted slow hashes in the
// record's 17-byte password field; a record from an older file with its
// password in clear still logs on and is converted then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/directory_entry.h"

constexpr size_t kUserRecordSize = 73;
constexpr size_t kUserNameMax = 40;
constexpr size_t kPasswordMax = 16;

struct UserRecord {
  char name[41] = {};
  char password[17] = {};  // clear text (older files) or a hash, see PasswordHashed
  uint8_t level = 0;       // 0..9
  Bool8 ansi = 0;
  Bool8 hotKeys = 0;
  uint32_t lastCallDate = 0;  // (year - 1900) * 10000 + month * 100 + day
  uint32_t lastCallTime = 0;  // seconds since midnight
  Bool8 expert = 0;
  uint8_t reserved1 = 0;
  // Calls this user made (the two reserved bytes at 71, written as 0 by
  // older versions: their users start counting at their next call).
  uint16_t timesOn = 0;
};

UserRecord DecodeUser(const uint8_t* bytes);  // kUserRecordSize bytes
std::string EncodeUser(const UserRecord& r);

// Passwords. A hashed field starts with a marker byte no typed password can
// start with, then the salt and the leading part of the slow hash.
bool PasswordHashed(const UserRecord& r);
// Stores the hash of the password (upper-cased, outer blanks removed); false
// when the system gave no hash (the field is left as it was).
bool SetPassword(UserRecord& r, const std::string& password);
// Whether typed (case and outer blanks ignored) is the record's password,
// compared in a time that does not depend on where they differ.
bool PasswordMatches(const UserRecord& r, const std::string& typed);
// Equality of two texts in a time that depends only on their capacity.
bool SameSecret(const std::string& a, const std::string& b);

// The sysop password of the configuration can grant rights: it is neither
// empty nor the factory value printed in the documentation.
bool SysopPasswordUsable();
// Whether typed (case and outer blanks ignored) is the usable sysop password.
bool IsSysopPassword(const std::string& typed);

// Names compared as the user file compares them: case and outer blanks ignored.
bool SameName(const std::string& a, const std::string& b);
// Names a new caller cannot take: the sysop's, "SYSOP" and "ALL", with
// punctuation and blanks ignored ("Sam Sysop." is the sysop's).
bool ReservedName(const std::string& name);
// Letter case in names, CP437: the accented letters that have both forms
// change too (ü 81h and Ü 9Ah), the rest as in ASCII.
char NameUpperChar(char c);
char NameLowerChar(char c);
std::string NameUpper(std::string s);

// The file itself (owner-only). A changed record is written in place and a new
// one appended, through a journal, so a crash or a full disk never leaves
// half a record; a removal rewrites the file through a temporary file. Each
// reports a failure with HostSystemError and ends the call.
bool FindUser(const std::string& name, UserRecord& rec, int& number);
// The records in file order (a short last record is left out).
std::vector<UserRecord> ReadUsers();
// Appends a new record (level 0, dates now) and makes it the current record;
// false when the name is there already (another node registered it).
bool AddUser(const std::string& name, const std::string& password, bool ansi);
// Rewrites the record with the same name; no match writes nothing.
void UpdateUser(const UserRecord& rec);
// Removes record number (1-based); false when there is none.
bool RemoveUser(int number);

// One name is on one node at a time: TakeOnLine holds the name's lock for
// this call (false when another node holds it), LeaveOnLine lets it go (the
// end of the call; a node's death lets it go too).
bool TakeOnLine(const std::string& name);
void LeaveOnLine();
bool IsOnLine(const std::string& name);

// Main menu commands K, U and V.
void DeleteUser();
void ListUsers();
void ValidateUser();
// Tells the caller and answers true when the current level is below required.
bool HostRestricted(int required);
// Stores now as the current record's last call and writes it back.
void SaveLastCall();
// Counts the current call in the record (at log-on, before SaveLastCall).
void CountCall();
