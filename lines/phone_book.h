// What the virtual modem dials: an address typed after ATD, or a number
// looked up in the phone book, a text file of "number address" lines. An
// address is host[:port] (TCP, telnet when the remote speaks it),
// ssh://[user@]host[:port] or rlogin://user@host[:port].
//
// A dial string can only ever name a host and port to connect to: it is
// checked against a strict character set, and the phone book is only read.
#pragma once

#include <cstdint>
#include <string>

namespace lines::modem {

inline constexpr uint16_t kDefaultTelnetPort = 23;
inline constexpr uint16_t kDefaultSshPort = 22;
inline constexpr uint16_t kDefaultRloginPort = 513;
// A user name in an address: letters, digits, '.', '_' and '-', not leading.
inline constexpr size_t kUserMax = 32;
// The phone book is read up to this size; a line longer than the limit is
// ignored. Both are far beyond any real book and keep a stray file harmless.
inline constexpr size_t kPhoneBookMaxBytes = 64 * 1024;
inline constexpr size_t kPhoneBookMaxLine = 512;

enum class Scheme { kTcp, kSsh, kRlogin };

struct HostPort {
  std::string host;
  uint16_t port = kDefaultTelnetPort;
  Scheme scheme = Scheme::kTcp;
  std::string user;  // ssh (may be empty: asked) and rlogin (required)
};

enum class DialKind { kEmpty, kNumber, kHost, kInvalid };

struct DialTarget {
  DialKind kind = DialKind::kEmpty;
  std::string number;  // kNumber: the digits (with # and *) to look up
  HostPort address;    // kHost
};

// Parses the text after D: spaces and one T or P modifier lead (so a host
// name is written "ATDT host"); a string of
// digits and dial punctuation is a number; anything else must be an address.
DialTarget ParseDialString(const std::string& text);

// "host", "host:port", "[v6 address]:port"; false for anything else.
bool ParseHostPort(const std::string& text, HostPort& out);
// ParseHostPort's forms, or one of them after "ssh://[user@]" or
// "rlogin://user@" (the scheme in any case).
bool ParseAddress(const std::string& text, HostPort& out);

// The digits, '#' and '*' of a number, the rest (spaces, dashes, commas as
// pauses, brackets) dropped, so "555-1234" and "5551234" are the same entry.
std::string NormaliseNumber(const std::string& number);

enum class LookupResult { kFound, kNotListed, kNoBook };

// Finds `number` in the phone book text. Blank lines and lines starting with
// '#' or ';' are comments.
LookupResult LookUpNumber(const std::string& book_text, const std::string& number, HostPort& out);
// Reads the phone book file (bounded) and looks the number up.
LookupResult LookUpNumberInFile(const std::string& path, const std::string& number, HostPort& out);

}  // namespace lines::modem
