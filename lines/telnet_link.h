// The telnet layer of a modem connection (RFC 854 with BINARY 856, ECHO 857,
// SGA 858, TTYPE 1091 and NAWS 1073), over libtelnet.
//
// A call we placed starts as raw TCP: a telnet server negotiates before it
// sends anything else, so a call whose very first bytes are IAC and a
// negotiation command is telnet; any other first byte makes it raw for good,
// and its 0xFF bytes pass untouched (CP437 art has them anywhere). A call we
// answered speaks telnet from the start, since telnet clients wait for the
// server to ask for character mode.
//
// The remote is a stranger: a subnegotiation of an option that was not agreed
// (an unsolicited COMPRESS2 switches libtelnet's decompression on) never
// reaches the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct telnet_t;
union telnet_event_t;

namespace lines::modem {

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
  // A NOP (telnet only): a far end whose program has closed the connection
  // answers it with a reset at once, even with data still queued for us.
  void SendNop(std::string& to_net);

  bool telnet() const { return telnet_ != nullptr; }
  bool we_binary() const { return we_binary_; }
  bool they_binary() const { return they_binary_; }

 private:
  static void Event(telnet_t* t, telnet_event_t* ev, void* self);
  void BeginTelnet();
  void Feed(const uint8_t* in, size_t n);
  void Pass(std::string& run);
  bool Agreed(uint8_t option) const { return us_[option] || them_[option]; }

  // Where the filter in front of libtelnet stands in the telnet stream.
  enum class Scan { kData, kIac, kOption, kSbOption, kSbPass, kSbPassIac, kSbDrop, kSbDropIac };

  telnet_t* telnet_ = nullptr;
  Role role_ = Role::kCaller;
  bool decided_ = false;   // a caller's line is known to be telnet or raw
  bool held_iac_ = false;  // a first 0xFF alone in its read, decided by the next byte
  Scan scan_ = Scan::kData;
  std::array<bool, 256> us_{};    // options in effect on our side (they said DO)
  std::array<bool, 256> them_{};  // options in effect on theirs (they said WILL)
  bool we_binary_ = false;
  bool they_binary_ = false;
  bool last_cr_ = false;  // received CR, to drop the NUL of CR NUL
  std::string* data_ = nullptr;
  std::string* to_net_ = nullptr;
};

}  // namespace lines::modem
