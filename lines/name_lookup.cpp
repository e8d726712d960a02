/*
 * Resolves a host and port with getaddrinfo, copies out the addresses, then announces the end
 * through an atomic flag and one byte written to a descriptor.
 */
#include "lines/name_lookup.h"

#include <netdb.h>
#include <unistd.h>

#include <cstring>

namespace lines::modem {

Lookup::~Lookup() {
  for (int fd : wake) {
    if (fd >= 0) close(fd);
  }
}

void Lookup::Run() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  error = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  for (addrinfo* a = list; error == 0 && a != nullptr; a = a->ai_next) {
    sockaddr_storage ss{};
    std::memcpy(&ss, a->ai_addr, a->ai_addrlen);
    addrs.push_back(ss);
    lengths.push_back(a->ai_addrlen);
  }
  if (list != nullptr) freeaddrinfo(list);
  // The release store follows the results, so a reader that loads done with acquire sees them
  // complete.
  done.store(true, std::memory_order_release);
  char one = 1;
  [[maybe_unused]] ssize_t w = write(wake[1], &one, 1);
}

}  // namespace lines::modem
