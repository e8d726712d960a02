// A pseudo-terminal pair through which a child program uses the serial port:
// the child opens the slave by its path, the serial I/O thread works the
// master. Both ends are raw (no echo, no line editing, no XON/XOFF, no
// translation), so every byte passes untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class PtyPair {
 public:
  PtyPair() = default;
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // Makes the pair; false with the system's reason.
  bool Open(std::string& reason);
  void Close();
  bool IsOpen() const { return slave_ >= 0; }
  // The slave's path, for the child ("/dev/pts/7").
  const std::string& Path() const { return path_; }
  // The master descriptor (non-blocking), -1 after HangUp.
  int MasterFd() const { return master_; }

  // Non-blocking transfers on the master: bytes moved, 0 when none.
  size_t Read(uint8_t* buf, size_t n);
  size_t Write(const uint8_t* buf, size_t n);
  // Closes the master: the slave sees a hang-up (reads end, writes fail).
  // Whatever the child has not read yet is lost with it.
  void HangUp();
  // Bytes that reached the slave and the child has not read (what was just
  // written to the master may not be counted yet).
  size_t Unread() const;
  bool HungUp() const { return master_ < 0 && slave_ >= 0; }
  // After the child ended: what it left unread on the slave side, in order.
  // The slave is set raw first, in case the child left it in line mode.
  std::string TakeUnread();

 private:
  int master_ = -1;
  int slave_ = -1;  // held open, so the pair lives however the child opens and closes it
  std::string path_;
};

}  // namespace platform
