/*
 * Turns what was dialled into a host, port, scheme and user. ParseDialString sorts the text into
 * empty, number, address or invalid; a number still has to be found in the phone book, whose
 * addresses go through the same ParseAddress as typed ones. ParseAddress peels off the scheme and
 * user and leaves host and port to ParseHostPort. The address parsers write their output only on
 * success, and nothing is kept between calls.
 */
#include "lines/phone_book.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace lines::modem {

namespace {

// Characters a Hayes dial string may hold besides digits: pauses, waits,
// flash, quiet answer, the return-to-command ';', spacing and bracketing.
bool IsDialPunctuation(char c) { return std::strchr(",;W@!-() *#", std::toupper(uint8_t(c))) != nullptr; }

bool IsHostChar(char c) { return std::isalnum(uint8_t(c)) || c == '.' || c == '-' || c == '_'; }

bool ParsePort(const std::string& text, uint16_t& port) {
  // Five digits at most keep value below 100000, so it cannot overflow before the range check.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (!std::isdigit(uint8_t(c))) return false;
    value = value * 10 + unsigned(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = uint16_t(value);
  return true;
}

bool IsUserChar(char c) { return std::isalnum(uint8_t(c)) || c == '.' || c == '-' || c == '_'; }

bool ParseUser(const std::string& text, std::string& user) {
  if (text.empty() || text.size() > kUserMax || text[0] == '-') return false;
  for (char c : text) {
    if (!IsUserChar(c)) return false;
  }
  user = text;
  return true;
}

// Strips a case-insensitive prefix.
bool TakePrefix(std::string& text, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; i++) {
    if (std::tolower(uint8_t(text[i])) != prefix[i]) return false;
  }
  text.erase(0, n);
  return true;
}

}  // namespace

bool ParseAddress(const std::string& text, HostPort& out) {
  std::string rest = text;
  Scheme scheme = Scheme::kTcp;
  if (TakePrefix(rest, "ssh://")) {
    scheme = Scheme::kSsh;
  } else if (TakePrefix(rest, "rlogin://")) {
    scheme = Scheme::kRlogin;
  }
  std::string user;
  if (scheme != Scheme::kTcp) {
    size_t at = rest.find('@');
    if (at != std::string::npos) {
      // An '@' with nothing before it fails here, since ParseUser refuses an empty name; ssh
      // without '@' leaves user empty.
      if (!ParseUser(rest.substr(0, at), user)) return false;
      rest.erase(0, at + 1);
    } else if (scheme == Scheme::kRlogin) {
      return false;  // rlogin has no way to ask for one
    }
  }
  HostPort hp;
  if (!ParseHostPort(rest, hp)) return false;
  if (scheme != Scheme::kTcp && rest.find(':', rest[0] == '[' ? rest.find(']') : 0) == std::string::npos) {
    hp.port = scheme == Scheme::kSsh ? kDefaultSshPort : kDefaultRloginPort;
  }
  hp.scheme = scheme;
  hp.user = user;
  out = hp;
  return true;
}

std::string NormaliseNumber(const std::string& number) {
  std::string out;
  for (char c : number) {
    if (std::isdigit(uint8_t(c)) || c == '#' || c == '*') out += c;
  }
  return out;
}

bool ParseHostPort(const std::string& text, HostPort& out) {
  std::string host;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
    // The same bound as a plain name, so every host we accept has one form.
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
      if (!std::isxdigit(uint8_t(c)) && c != ':' && c != '.') return false;
    }
  } else {
    // The first colon ends the host, so an IPv6 address without brackets fails: "fe80::1" gives
    // port ":1", which is not all digits.
    size_t colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string::npos) {
      port = text.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty() || host.size() > 253 || host[0] == '-') return false;
    for (char c : host) {
      if (!IsHostChar(c)) return false;
    }
  }
  uint16_t value = kDefaultTelnetPort;
  if (!port.empty() && !ParsePort(port, value)) return false;
  out.host = host;
  out.port = value;
  return true;
}

DialTarget ParseDialString(const std::string& text) {
  DialTarget target;
  // One tone/pulse modifier may lead ("ATDT host" or "ATDP5551234").
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return target;
  char first = char(std::toupper(uint8_t(text[i])));
  // The letter goes even without a space after it: "tower" becomes "ower", while "Ttower" keeps
  // its name.
  if (first == 'T' || first == 'P') i++;
  while (i < text.size() && text[i] == ' ') i++;
  size_t end = text.size();
  while (end > i && (text[end - 1] == ' ' || text[end - 1] == ';')) end--;
  std::string body = text.substr(i, end - i);
  if (body.empty()) return target;

  bool number = true;
  for (char c : body) {
    if (!std::isdigit(uint8_t(c)) && !IsDialPunctuation(c)) number = false;
  }
  if (number) {
    target.number = NormaliseNumber(body);
    // Punctuation alone, such as ",,", normalises to nothing and counts as empty.
    target.kind = target.number.empty() ? DialKind::kEmpty : DialKind::kNumber;
    return target;
  }
  target.kind = ParseAddress(body, target.address) ? DialKind::kHost : DialKind::kInvalid;
  return target;
}

LookupResult LookUpNumber(const std::string& book_text, const std::string& number, HostPort& out) {
  std::string wanted = NormaliseNumber(number);
  size_t pos = 0;
  while (pos < book_text.size()) {
    size_t eol = book_text.find('\n', pos);
    if (eol == std::string::npos) eol = book_text.size();
    std::string line = book_text.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.size() > kPhoneBookMaxLine) continue;
    size_t a = line.find_first_not_of(" \t\r");
    if (a == std::string::npos || line[a] == '#' || line[a] == ';') continue;
    size_t b = line.find_first_of(" \t\r", a);
    // A line needs two fields; anything after the second is ignored.
    if (b == std::string::npos) continue;
    size_t c = line.find_first_not_of(" \t\r", b);
    if (c == std::string::npos) continue;
    size_t d = line.find_first_of(" \t\r", c);
    std::string entry = NormaliseNumber(line.substr(a, b - a));
    std::string address = line.substr(c, d == std::string::npos ? std::string::npos : d - c);
    HostPort hp;
    // The first match with a usable address wins; one whose address does not parse is passed over
    // and the search goes on. The empty test keeps a wanted number that normalises to nothing from
    // matching an entry such as "name", which does so too.
    if (!entry.empty() && entry == wanted && ParseAddress(address, hp)) {
      out = hp;
      return LookupResult::kFound;
    }
  }
  return LookupResult::kNotListed;
}

LookupResult LookUpNumberInFile(const std::string& path, const std::string& number, HostPort& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return LookupResult::kNoBook;
  // The buffer is the size limit: fread stops there, so a longer book is cut off, and resize then
  // drops the unfilled zeros so they are not searched.
  std::string text(kPhoneBookMaxBytes, '\0');
  size_t got = std::fread(text.data(), 1, text.size(), f);
  std::fclose(f);
  text.resize(got);
  return LookUpNumber(text, number, out);
}

}  // namespace lines::modem
