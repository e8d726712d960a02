// The telnet layer of a modem call over the system's libtelnet, as a remote
// drives it: the first byte picks our role, then each chunk is a length byte
// and that many bytes from the network, now and then a write from the
// terminal. Nothing received may grow on its way in, and our replies stay
// in proportion to what arrived.
#include <string>

#include "fuzz/fuzz_support.h"
#include "lines/telnet_link.h"

using lines::modem::TelnetLink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TelnetLink link;
  std::string to_net;
  link.Start(data[0] & 1 ? TelnetLink::Role::kAnswerer : TelnetLink::Role::kCaller, to_net);
  size_t i = 1;
  while (i < size) {
    const size_t want = data[i++];
    const size_t n = want < size - i ? want : size - i;
    if (want % 17 == 16) {
      to_net.clear();
      link.ToNet(data + i, n, to_net);
      fuzz::Require(to_net.size() <= 2 * n, "terminal data grew more than IAC doubling");
    } else {
      std::string got, replies;
      link.FromNet(data + i, n, got, replies);
      fuzz::Require(got.size() <= n + 1, "received data grew");  // + a held first IAC
      fuzz::Require(replies.size() <= 8 * n + 64, "replies out of proportion");
    }
    i += n;
  }
  return 0;
}
