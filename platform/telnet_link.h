// The telnet layer of a modem connection (RFC 854 with BINARY 856, ECHO 857,
// SGA 858, TTYPE 1091 and NAWS 1073), over libtelnet.
//
// A call we placed starts as raw TCP: services that speak telnet negotiate at
// once, so the first IAC with a command byte in the opening stretch switches
// to telnet; a remote that never does stays raw and its 0xFF bytes pass
// untouched. A call we answered speaks telnet from the start, since telnet
// clients wait for the server to ask for character mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct telnet_t;
union telnet_event_t;

namespace platform::modem {

// Only this much received data is searched for a first telnet command; later
// 0xFF bytes of a raw stream (a binary transfer) are data.
inline constexpr size_t kTelnetDetectBytes = 4096;

class TelnetLink {
 public:
  enum class Role { kCaller, kAnswerer };
  TelnetLink() = default;
  ~TelnetLink();
  TelnetLink(const TelnetLink&) = delete;
  TelnetLink& operator=(const TelnetLink&) = delete;

  // A new connection; our opening negotiation, if any, goes to `to_net`.
  void Start(Role role, std::string& to_net);
  void Stop();

  // Bytes from the network: data for the terminal to `data`, our replies to
  // `to_net`.
  void FromNet(const uint8_t* in, size_t n, std::string& data, std::string& to_net);
  // Terminal data for the network, escaped as the connection needs.
  void ToNet(const uint8_t* in, size_t n, std::string& to_net);
  // A BREAK from the terminal (telnet only; raw TCP has no way to carry it).
  void SendBreak(std::string& to_net);

  bool telnet() const { return telnet_ != nullptr; }
  bool we_binary() const { return we_binary_; }
  bool they_binary() const { return they_binary_; }

 private:
  static void Event(telnet_t* t, telnet_event_t* ev, void* self);
  void BeginTelnet();
  void Feed(const uint8_t* in, size_t n);

  telnet_t* telnet_ = nullptr;
  Role role_ = Role::kCaller;
  size_t raw_seen_ = 0;
  bool held_iac_ = false;  // a raw 0xFF at the end of a read, decided by the next byte
  bool we_binary_ = false;
  bool they_binary_ = false;
  bool last_cr_ = false;  // received CR, to drop the NUL of CR NUL
  std::string* data_ = nullptr;
  std::string* to_net_ = nullptr;
};

}  // namespace platform::modem
