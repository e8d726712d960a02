// Dial strings and the phone book: the text up to the first newline is what
// follows ATD, the rest is the book. Whatever they hold, a dial can only name
// a plain host and port.
#include <string>

#include "fuzz/fuzz_support.h"
#include "lines/phone_book.h"

namespace pm = lines::modem;

namespace {

void CheckHost(const pm::HostPort& hp) {
  fuzz::Require(!hp.host.empty() && hp.port != 0, "an empty host or port 0");
  for (char c : hp.host) fuzz::Require(c > ' ' && c < 0x7F && c != '/', "a host name with a stray character");
  pm::HostPort again;
  std::string text = hp.host.find(':') != std::string::npos ? "[" + hp.host + "]" : hp.host;
  fuzz::Require(pm::ParseHostPort(text + ":" + std::to_string(hp.port), again),
                "a host that does not parse again");
  fuzz::Require(again.host == hp.host && again.port == hp.port, "a host that parses to another");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string dial = input.substr(0, nl);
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
  if (pm::ParseHostPort(dial, hp)) CheckHost(hp);
  return 0;
}
