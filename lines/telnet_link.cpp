#include "lines/telnet_link.h"

#include <libtelnet.h>

namespace lines::modem {

namespace {

constexpr uint8_t kIac = TELNET_IAC;
constexpr const char* kTerminalType = "ANSI";
constexpr uint8_t kWindowSize[] = {0, 80, 0, 24};  // NAWS: 80 columns, 24 rows

// What makes a raw stream telnet: IAC with SB, WILL, WONT, DO or DONT, the way
// every telnet server opens. The other commands (0xF0-0xF9) after a 0xFF are
// too likely in CP437 art (a non-breaking space before a "±") to count.
bool IsCommandByte(uint8_t b) { return b >= TELNET_SB && b <= TELNET_DONT; }
bool IsNegotiation(uint8_t b) { return b >= TELNET_WILL && b <= TELNET_DONT; }

// What we agree to when the other side asks: as a caller, binary and SGA both
// ways, their echo, our window size and terminal type; as the answering side,
// our echo (so the caller's client stops echoing locally), SGA and binary.
const telnet_telopt_t kCallerOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},  {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT}, {-1, 0, 0},
};
const telnet_telopt_t kAnswererOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

}  // namespace

TelnetLink::~TelnetLink() { Stop(); }

void TelnetLink::Stop() {
  if (telnet_ != nullptr) telnet_free(telnet_);
  telnet_ = nullptr;
  decided_ = false;
  held_iac_ = false;
  scan_ = Scan::kData;
  us_.fill(false);
  them_.fill(false);
  we_binary_ = false;
  they_binary_ = false;
  last_cr_ = false;
}

void TelnetLink::Start(Role role, std::string& to_net) {
  Stop();
  role_ = role;
  if (role == Role::kAnswerer) {
    BeginTelnet();
    to_net_ = &to_net;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    to_net_ = nullptr;
  }
}

void TelnetLink::BeginTelnet() {
  const telnet_telopt_t* options = role_ == Role::kCaller ? kCallerOptions : kAnswererOptions;
  telnet_ = telnet_init(options, &TelnetLink::Event, 0, this);
}

void TelnetLink::Pass(std::string& run) {
  if (!run.empty()) telnet_recv(telnet_, run.data(), run.size());
  run.clear();
}

// Hands the stream to libtelnet without the subnegotiations of options that
// are not in effect. The decision for one is taken after everything before
// it has been through the library, so a WILL just before its SB counts.
void TelnetLink::Feed(const uint8_t* in, size_t n) {
  std::string run;
  for (size_t i = 0; i < n && telnet_ != nullptr; i++) {
    uint8_t b = in[i];
    switch (scan_) {
      case Scan::kData:
        if (b == kIac)
          scan_ = Scan::kIac;
        else
          run += char(b);
        break;
      case Scan::kIac:
        if (b == TELNET_SB) {
          scan_ = Scan::kSbOption;
          break;
        }
        run += char(kIac);
        run += char(b);
        scan_ = IsNegotiation(b) ? Scan::kOption : Scan::kData;
        break;
      case Scan::kOption:  // the option byte of WILL/WONT/DO/DONT, whatever its value
        run += char(b);
        scan_ = Scan::kData;
        break;
      case Scan::kSbOption:
        Pass(run);
        if (Agreed(b)) {
          run += char(kIac);
          run += char(TELNET_SB);
          run += char(b);
          scan_ = Scan::kSbPass;
        } else {
          scan_ = Scan::kSbDrop;
        }
        break;
      case Scan::kSbPass:
        run += char(b);
        if (b == kIac) scan_ = Scan::kSbPassIac;
        break;
      case Scan::kSbPassIac:
        if (b == TELNET_SE || b == kIac) {
          run += char(b);
          scan_ = b == TELNET_SE ? Scan::kData : Scan::kSbPass;
        } else {
          // IAC and a command inside a subnegotiation ends it; the command
          // is read as one, as the library does.
          run += char(TELNET_SE);
          scan_ = Scan::kIac;
          i--;
        }
        break;
      case Scan::kSbDrop:
        if (b == kIac) scan_ = Scan::kSbDropIac;
        break;
      case Scan::kSbDropIac:
        if (b == TELNET_SE) {
          scan_ = Scan::kData;
        } else if (b == kIac) {
          scan_ = Scan::kSbDrop;
        } else {
          scan_ = Scan::kIac;
          i--;
        }
        break;
    }
  }
  if (telnet_ != nullptr) Pass(run);
}

void TelnetLink::FromNet(const uint8_t* in, size_t n, std::string& data, std::string& to_net) {
  data_ = &data;
  to_net_ = &to_net;
  if (telnet_ == nullptr && !decided_ && n > 0) {
    // Only the first bytes of a call decide. A first 0xFF alone in its read
    // waits for the byte after it.
    size_t i = 0;
    bool iac = held_iac_;
    if (!iac && in[0] == kIac) {
      iac = true;
      i = 1;
    }
    held_iac_ = false;
    if (iac && i == n) {
      held_iac_ = true;
    } else {
      decided_ = true;
      if (iac && IsCommandByte(in[i])) {
        BeginTelnet();
        Feed(&kIac, 1);
        Feed(in + i, n - i);
        // The remote speaks telnet: ask for an 8-bit clean line both ways.
        if (telnet_ != nullptr) {
          telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
          telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
          telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
        }
      } else {
        if (iac) data += char(kIac);
        data.append(reinterpret_cast<const char*>(in + i), n - i);
      }
    }
  } else if (telnet_ != nullptr) {
    Feed(in, n);
  } else {
    data.append(reinterpret_cast<const char*>(in), n);
  }
  data_ = nullptr;
  to_net_ = nullptr;
}

void TelnetLink::ToNet(const uint8_t* in, size_t n, std::string& to_net) {
  if (telnet_ == nullptr) {
    to_net.append(reinterpret_cast<const char*>(in), n);
    return;
  }
  to_net_ = &to_net;
  if (we_binary_) {
    telnet_send(telnet_, reinterpret_cast<const char*>(in), n);
  } else {
    // NVT: a carriage return not followed by a line feed goes as CR NUL.
    std::string text;
    for (size_t i = 0; i < n; i++) {
      text += char(in[i]);
      if (in[i] == '\r' && (i + 1 == n || in[i + 1] != '\n')) text += '\0';
    }
    telnet_send(telnet_, text.data(), text.size());
  }
  to_net_ = nullptr;
}

void TelnetLink::SendBreak(std::string& to_net) {
  if (telnet_ == nullptr) return;
  to_net_ = &to_net;
  telnet_iac(telnet_, TELNET_BREAK);
  to_net_ = nullptr;
}

void TelnetLink::SendNop(std::string& to_net) {
  if (telnet_ == nullptr) return;
  to_net_ = &to_net;
  telnet_iac(telnet_, TELNET_NOP);
  to_net_ = nullptr;
}

void TelnetLink::Event(telnet_t* t, telnet_event_t* ev, void* user) {
  auto* self = static_cast<TelnetLink*>(user);
  switch (ev->type) {
    case TELNET_EV_DATA:
      if (self->data_ == nullptr) break;
      for (size_t i = 0; i < ev->data.size; i++) {
        char c = ev->data.buffer[i];
        // NVT: CR NUL stands for a bare carriage return.
        if (c == '\0' && self->last_cr_ && !self->they_binary_) {
          self->last_cr_ = false;
          continue;
        }
        self->last_cr_ = c == '\r';
        *self->data_ += c;
      }
      break;
    case TELNET_EV_SEND:
      if (self->to_net_ != nullptr) self->to_net_->append(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_WILL:
      self->them_[ev->neg.telopt] = true;
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) self->they_binary_ = true;
      break;
    case TELNET_EV_WONT:
      self->them_[ev->neg.telopt] = false;
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) self->they_binary_ = false;
      break;
    case TELNET_EV_DO:
      self->us_[ev->neg.telopt] = true;
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) self->we_binary_ = true;
      if (ev->neg.telopt == TELNET_TELOPT_NAWS) {
        telnet_subnegotiation(t, TELNET_TELOPT_NAWS, reinterpret_cast<const char*>(kWindowSize),
                              sizeof kWindowSize);
      }
      break;
    case TELNET_EV_DONT:
      self->us_[ev->neg.telopt] = false;
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) self->we_binary_ = false;
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(t, kTerminalType);
      break;
    default:
      // Other commands (GA, NOP, AYT ...) and libtelnet's warnings change nothing here.
      break;
  }
}

}  // namespace lines::modem
