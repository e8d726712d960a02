// flushing_writer TTY: what a transfer program does at its end, for the
// platform tests. Throws away the input waiting on TTY (which must work),
// writes its last words, drains and throws away the terminal's output, as
// lrzsz does when it ends. Exit 0, or 2 when TTY cannot be used, 3 when the
// input was not thrown away.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int fd = open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) return 2;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 2000) != 1) return 2;  // the stale input is there
  tcflush(fd, TCIFLUSH);
  p.revents = 0;
  if (poll(&p, 1, 0) != 0) return 3;
  const char last[] = "last words";
  if (write(fd, last, std::strlen(last)) != static_cast<ssize_t>(std::strlen(last))) return 2;
  tcdrain(fd);
  tcflush(fd, TCIOFLUSH);
  _exit(0);
}
