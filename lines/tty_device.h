// A serial line on a tty (a USB adapter, /dev/ttyS*, a pty) through termios.
//
// The kernel does no flow control (CRTSCTS and IXON off) and ignores the modem
// lines (CLOCAL): flow control and carrier are the driver's. DTR and RTS are
// set and DCD and CTS read through the modem-control ioctls; where the device
// has none (a pty), carrier reads as present and CTS as high.
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

#include <string>

#include "lines/line_device.h"

namespace lines {

class TtyDevice : public LineDevice {
 public:
  // Until Configure, the line keeps the speed and frame it has.
  explicit TtyDevice(std::string path) : path_(std::move(path)) { settings_.speed = 0; }
  ~TtyDevice() override { Close(); }

  bool Open(std::string& reason) override;
  void Close() override;
  void Release() override;
  void Configure(const LineSettings& settings) override;
  void SetDtr(bool on) override { SetModemLine(TIOCM_DTR, on); }
  void SetRts(bool on) override { SetModemLine(TIOCM_RTS, on); }
  void SetBreak(bool on) override;
  bool Dcd() override;
  bool Cts() override;
  void PollSet(std::vector<pollfd>& fds, int& timeout_ms, bool want_write) override;
  void Service(const std::vector<pollfd>& fds) override;
  size_t Read(uint8_t* buf, size_t n) override;
  size_t Write(const uint8_t* buf, size_t n) override;
  std::string Name() const override { return path_; }

  // termios speed constant for a line speed (1275 and 7512 run at 1200).
  static speed_t SpeedFor(uint32_t speed);
  // The raw mode with the speed and frame of `settings`, on top of `t`
  // (speed 0: those of `t` are kept, and a close does not hang up).
  static void MakeRaw(const LineSettings& settings, termios& t);

 private:
  void SetModemLine(int bit, bool on);
  int ModemBits();
  // Bytes the kernel may hold for sending: about 100 ms of the line, so that
  // an XOFF or CTS stop takes effect nearly as soon as on a bare UART.
  int OutputLimit() const;
  uint32_t CharsPerSecond() const;
  void HangUp();
  // How often poll() must come back to sample the modem lines.
  int ModemSampleMs() const;
  void NoteTraffic();

  std::string path_;
  int fd_ = -1;
  bool modem_lines_ = false;
  bool hung_up_ = false;
  bool cts_low_ = false;          // at the last look
  uint64_t last_traffic_ms_ = 0;  // monotonic: the last byte read or written
  LineSettings settings_;
  uint32_t rate_ = 1200;  // the speed the line runs at
  termios saved_{};
  bool saved_valid_ = false;
};

}  // namespace lines
