// pty_pump SOCKET_FD MASTER_FD: the transfer benchmark's reference for what
// a pty costs by itself. Copies bytes both ways between a connected socket and
// a pty master, with the same 64 KB a side that orvantex holds while it lends
// the port, until the socket closes or the pty's other side is gone.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kSide = 65536;

struct Queue {
  char data[kSide];
  size_t used = 0;
  void Drop(size_t n) {
    std::memmove(data, data + n, used - n);
    used -= n;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int sock = std::atoi(argv[1]), master = std::atoi(argv[2]);
  static Queue down, up;  // to the pty, to the socket
  for (;;) {
    pollfd fds[2] = {
        {sock, static_cast<short>((down.used < kSide ? POLLIN : 0) | (up.used > 0 ? POLLOUT : 0)), 0},
        {master, static_cast<short>((up.used < kSide ? POLLIN : 0) | (down.used > 0 ? POLLOUT : 0)), 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return 1;
    if (down.used < kSide) {
      const ssize_t r = recv(sock, down.data + down.used, kSide - down.used, MSG_DONTWAIT);
      if (r == 0) return 0;
      if (r > 0) down.used += static_cast<size_t>(r);
    }
    if (down.used > 0) {
      const ssize_t w = write(master, down.data, down.used);
      if (w > 0) down.Drop(static_cast<size_t>(w));
    }
    if (up.used < kSide) {
      const ssize_t r = read(master, up.data + up.used, kSide - up.used);
      if (r > 0) up.used += static_cast<size_t>(r);
      if (r < 0 && errno == EIO) return 0;
    }
    if (up.used > 0) {
      const ssize_t w = send(sock, up.data, up.used, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0) up.Drop(static_cast<size_t>(w));
    }
  }
}
