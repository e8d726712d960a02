// Dial strings and the phone book: the text up to the first newline is what
// follows ATD, the rest is the book. Whatever they hold, a dial can only name
// a plain host and port, with a plain user name for ssh:// and rlogin://.
#include <cctype>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lines/phone_book.h"

namespace pm = lines::modem;

namespace {

// Takes an address that a parser has accepted through two round trips: host and port alone through
// ParseHostPort, then everything, scheme and user included, through ParseAddress. Call it only
// after a successful parse, since an empty host or port 0 stops the run.
void CheckHost(const pm::HostPort& hp) {
  fuzz::Require(!hp.host.empty() && hp.port != 0, "an empty host or port 0");
  // Bytes from 0x80 up fail whether char is signed (negative, so below the blank) or unsigned
  // (above 0x7F).
  for (char c : hp.host) fuzz::Require(c > ' ' && c < 0x7F && c != '/', "a host name with a stray character");
  pm::HostPort again;
  // A host with colons goes back in brackets, so that the colon before the port stands apart from
  // its own: ::1 with port 23 becomes [::1]:23.
  std::string text = hp.host.find(':') != std::string::npos ? "[" + hp.host + "]" : hp.host;
  fuzz::Require(pm::ParseHostPort(text + ":" + std::to_string(hp.port), again),
                "a host that does not parse again");
  fuzz::Require(again.host == hp.host && again.port == hp.port, "a host that parses to another");
  fuzz::Require(hp.user.size() <= pm::kUserMax, "a user name over the limit");
  for (char c : hp.user)
    fuzz::Require(std::isalnum(uint8_t(c)) || c == '.' || c == '_' || c == '-', "a user name with a stray character");
  fuzz::Require(hp.scheme != pm::Scheme::kRlogin || !hp.user.empty(), "rlogin without a user");
  fuzz::Require(hp.scheme != pm::Scheme::kTcp || hp.user.empty(), "a user on a plain TCP address");
  const char* scheme = hp.scheme == pm::Scheme::kSsh ? "ssh://" : hp.scheme == pm::Scheme::kRlogin ? "rlogin://" : "";
  std::string address = scheme + (hp.user.empty() ? "" : hp.user + "@") + text + ":" + std::to_string(hp.port);
  pm::HostPort same;
  fuzz::Require(pm::ParseAddress(address, same) && same.host == hp.host && same.port == hp.port &&
                    same.user == hp.user && same.scheme == hp.scheme,
                "an address that does not parse to itself again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string dial = input.substr(0, nl);
  // Without a newline the whole input is the dial string. The test is needed because npos + 1
  // wraps to 0, which would make the whole input the book as well.
  const std::string book = nl == std::string::npos ? std::string() : input.substr(nl + 1);

  const pm::DialTarget target = pm::ParseDialString(dial);
  if (target.kind == pm::DialKind::kHost) CheckHost(target.address);
  if (target.kind == pm::DialKind::kNumber) {
    const std::string digits = pm::NormaliseNumber(target.number);
    for (char c : digits)
      fuzz::Require((c >= '0' && c <= '9') || c == '#' || c == '*', "a number with other characters");
    pm::HostPort found;
    if (pm::LookUpNumber(book, target.number, found) == pm::LookupResult::kFound) CheckHost(found);
  }
  pm::HostPort hp;
  // Both address parsers also get the text directly, whatever ParseDialString made of it; a
  // refusal is a valid outcome.
  if (pm::ParseHostPort(dial, hp)) CheckHost(hp);
  pm::HostPort address;
  if (pm::ParseAddress(dial, address)) CheckHost(address);
  return 0;
}
