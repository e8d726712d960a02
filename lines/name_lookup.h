// A name lookup running in its own thread, so a slow resolver never holds up
// the virtual modem. The modem drops its reference to abandon one; the
// thread finishes into the void.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <string>
#include <vector>

namespace lines::modem {

struct Lookup {
  std::string host;
  std::string port;
  int wake[2] = {-1, -1};  // written once when done, so poll() wakes
  std::atomic<bool> done{false};
  int error = 0;
  std::vector<sockaddr_storage> addrs;
  std::vector<socklen_t> lengths;

  ~Lookup();
  void Run();
};

}  // namespace lines::modem
