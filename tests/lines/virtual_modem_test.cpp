// The virtual modem through the line-device interface, against servers and
// callers on 127.0.0.1. The modem's timers run on a fake clock; the sockets
// are real, so every wait for the network is bounded in real time.
#include "lines/virtual_modem.h"

#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "virtual_modem_fixture.h"

namespace lines {
namespace {

using namespace vm_test;

TEST_F(VirtualModemTest, DefaultModemStringsAnswerOk) {
  Make();
  SendModemString("ATZ|");
  EXPECT_TRUE(Expect("ATZ\r\r\nOK\r\n"));
  SendModemString("AT S7=40 S0=0 V1 X1 |");
  EXPECT_TRUE(Expect("\r\nOK\r\n"));
  SendModemString("~~~+++~~~AT X1 V1 S0=1 S24=5 |");
  EXPECT_TRUE(Expect("\r\nOK\r\n"));
  SendModemString("ATS0?S24?|");
  EXPECT_TRUE(Expect("\r\n001\r\n\r\n005\r\n\r\nOK\r\n"));
  EXPECT_FALSE(modem->Dcd());
}

TEST_F(VirtualModemTest, DialAndConverseOverRawTcp) {
  Make();
  Listener server;
  LineSettings settings;
  settings.speed = 2400;
  modem->Configure(settings);
  Type("ATDT 127.0.0.1:" + std::to_string(server.port) + "\r");
  int peer = AcceptCall(server);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(Expect("\r\nCONNECT 2400\r\n"));
  EXPECT_EQ(modem->PeerAddress(), "");  // a call we made has no caller to name
  EXPECT_TRUE(modem->Dcd());

  // A raw peer: 0xFF bytes pass untouched both ways, nothing is negotiated.
  SendAll(peer, std::string("hello \xff\x01 world\xff"));
  EXPECT_TRUE(Expect(std::string("hello \xff\x01 world")));
  SendAll(peer, "!");
  EXPECT_TRUE(Expect(std::string("\xff!")));
  Type(std::string("typed \xff\xfb\x01 back"));
  std::string at_peer;
  EXPECT_TRUE(ReadUntil(peer, at_peer, "back"));
  EXPECT_EQ(at_peer, std::string("typed \xff\xfb\x01 back"));

  // The remote hangs up: its last words, then NO CARRIER, and carrier drops.
  SendAll(peer, "bye");
  shutdown(peer, SHUT_WR);
  EXPECT_TRUE(Expect("bye\r\nNO CARRIER\r\n"));
  EXPECT_FALSE(modem->Dcd());
  Type("AT\r");
  EXPECT_TRUE(Expect("OK"));
}

TEST_F(VirtualModemTest, TelnetNegotiationAndIacEscaping) {
  Make();
  Listener server;
  int peer = DialServer(server);
  const std::string IAC = "\xff";
  const std::string WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe", SB = "\xfa", SE = "\xf0";
  const std::string kBinary(1, '\0'), kEcho = "\x01", kSga = "\x03", kTtype = "\x18", kNaws = "\x1f";
  const std::string kEnviron = "\x27";
  SendAll(peer, IAC + DO + kTtype + IAC + DO + kNaws + IAC + WILL + kEcho + IAC + WILL + kSga + IAC + DO +
                    kEnviron + "Welcome" + IAC + IAC + "!");
  EXPECT_TRUE(Expect("Welcome\xff!"));
  std::string at_peer;
  ASSERT_TRUE(ReadUntil(peer, at_peer, IAC + SB + kNaws));
  ASSERT_TRUE(ReadUntil(peer, at_peer, IAC + DO + kBinary));
  EXPECT_NE(at_peer.find(IAC + WILL + kTtype), std::string::npos);
  EXPECT_NE(at_peer.find(IAC + WILL + kNaws), std::string::npos);
  EXPECT_NE(at_peer.find(IAC + SB + kNaws + std::string("\0\x50\0\x18", 4) + IAC + SE), std::string::npos);
  EXPECT_NE(at_peer.find(IAC + DO + kEcho), std::string::npos);
  EXPECT_NE(at_peer.find(IAC + DO + kSga), std::string::npos);
  EXPECT_NE(at_peer.find(IAC + WONT + kEnviron), std::string::npos) << "unknown options are refused";
  EXPECT_NE(at_peer.find(IAC + WILL + kBinary), std::string::npos);

  // The terminal type on request, and binary both ways agreed.
  at_peer.clear();
  SendAll(peer, IAC + SB + kTtype + "\x01" + IAC + SE + IAC + DO + kBinary + IAC + WILL + kBinary);
  ASSERT_TRUE(ReadUntil(peer, at_peer, IAC + SE));
  EXPECT_NE(at_peer.find(IAC + SB + kTtype + std::string("\0ANSI", 5) + IAC + SE), std::string::npos);

  // 0xFF survives both ways: doubled on the wire, single at the terminal.
  SendAll(peer, "data" + IAC + IAC + std::string("\r\0more", 6) + IAC + DONT + kEcho);
  EXPECT_TRUE(Expect(std::string("data\xff\r\0more", 11)));
  at_peer.clear();
  Type(std::string("up\xff\r"));
  ASSERT_TRUE(ReadUntil(peer, at_peer, "up"));
  ASSERT_TRUE(ReadUntil(peer, at_peer, "\r"));
  EXPECT_EQ(at_peer.substr(at_peer.find("up")), "up" + IAC + IAC + "\r");
}

TEST_F(VirtualModemTest, BusyAndNoAnswer) {
  Make();
  uint16_t closed_port;
  {
    Listener gone;
    closed_port = gone.port;
  }
  Type("ATE0DT127.0.0.1:" + std::to_string(closed_port) + "\r");
  EXPECT_TRUE(Expect("\r\nBUSY\r\n"));
  Type("ATX1D127.0.0.1:" + std::to_string(closed_port) + "\r");
  EXPECT_TRUE(Expect("\r\nNO CARRIER\r\n"));

  // A server whose accept queue is full never completes the handshake.
  Listener full(0);
  FillAcceptQueue(full);
  Type("ATX4S7=3D127.0.0.1:" + std::to_string(full.port) + "\r");
  for (int i = 0; i < 20; i++) Pass();
  EXPECT_EQ(got, "");
  now += 2999;
  Pass();
  EXPECT_EQ(got, "");
  now += 1;
  EXPECT_TRUE(Expect("\r\nNO ANSWER\r\n"));
  EXPECT_FALSE(modem->Dcd());
}

TEST_F(VirtualModemTest, AnyKeyAbortsDialling) {
  Make();
  Listener full(0);
  FillAcceptQueue(full);
  Type("ATE0D127.0.0.1:" + std::to_string(full.port) + "\r");
  for (int i = 0; i < 10; i++) Pass();
  Type("\r");
  EXPECT_TRUE(Expect("\r\nNO CARRIER\r\n"));
  Type("AT\r");
  EXPECT_TRUE(Expect("\r\nOK\r\n"));
}

TEST_F(VirtualModemTest, HangUpByDtrDropAndTheHangUpString) {
  Make();
  Listener server;
  int peer = DialServer(server);
  // The program's hang-up: port closed (DTR low) for 500 ms, reopened, then
  // its hang-up string.
  modem->Close();
  EXPECT_TRUE(PeerClosed(peer));
  EXPECT_FALSE(modem->Dcd());
  now += 500;
  std::string reason;
  ASSERT_TRUE(modem->Open(reason));
  SendModemString("~~~+++~~~AT H0|");
  EXPECT_TRUE(Expect("\r\nOK\r\n"));

  // With &D0 DTR is ignored and the call survives; the same string, sent on
  // line, escapes after the guard time and hangs up.
  int peer2 = DialServer(server, "&D0");
  modem->SetDtr(false);
  modem->SetDtr(true);
  EXPECT_TRUE(modem->Dcd());
  SendAll(peer2, "still here");
  EXPECT_TRUE(Expect("still here"));
  SendModemString("~~~+++~~~");
  EXPECT_TRUE(Expect("\r\nOK\r\n"));
  EXPECT_TRUE(modem->Dcd());
  std::string at_peer;
  EXPECT_TRUE(ReadUntil(peer2, at_peer, "+++"));
  SendModemString("AT H0|");
  EXPECT_TRUE(Expect("\r\nOK\r\n"));
  EXPECT_TRUE(PeerClosed(peer2));
  EXPECT_FALSE(modem->Dcd());
}

TEST_F(VirtualModemTest, EscapeAndBackOnLine) {
  Make();
  Listener server;
  int peer = DialServer(server);
  now += 1000;
  Type("+++");
  now += 1000;
  EXPECT_TRUE(Expect("\r\nOK\r\n"));
  // While in command mode nothing of the remote's reaches the terminal...
  SendAll(peer, "queued");
  for (int i = 0; i < 10; i++) Pass();
  EXPECT_EQ(got.find("queued"), std::string::npos);
  // ...until ATO.
  Type("ATO\r");
  EXPECT_TRUE(Expect("\r\nCONNECT 1200\r\n"));
  EXPECT_TRUE(Expect("queued"));
  Type("after");
  std::string at_peer;
  EXPECT_TRUE(ReadUntil(peer, at_peer, "+++after"));
  // The remote hanging up while in command mode is noticed too.
  now += 1000;
  Type("+++");
  now += 1000;
  EXPECT_TRUE(Expect("\r\nOK\r\n"));
  shutdown(peer, SHUT_RDWR);
  EXPECT_TRUE(Expect("\r\nNO CARRIER\r\n"));
  EXPECT_FALSE(modem->Dcd());
}

TEST_F(VirtualModemTest, PhoneBook) {
  Listener server;
  std::string book = TempDir() + "/PHONE.BOOK";
  std::ofstream(book) << "# number   address\n"
                         "; another comment\n"
                         "\n"
                         "555-1234   localhost:"
                      << server.port << "\n01234 127.0.0.1:" << server.port << "\n9999 bad:address\n";
  Make("book=" + book);
  // The directory sends only digits after the prefix; localhost may resolve
  // to ::1 first, where nobody listens, and the next address is tried.
  SendModemString("ATE0DP5551234|");
  int peer = AcceptCall(server);
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(Expect("\r\nCONNECT 1200\r\n"));
  SendAll(peer, "from the book");
  EXPECT_TRUE(Expect("from the book"));
  Drop(peer);
  EXPECT_TRUE(Expect("\r\nNO CARRIER\r\n"));

  SendModemString("ATDT0,1234|");  // commas are pauses, not part of the number
  EXPECT_GE(AcceptCall(server), 0);
  EXPECT_TRUE(Expect("\r\nCONNECT 1200\r\n"));
  Type("ATH\r");  // on line: these are data
  now += 1000;
  Type("+++");
  now += 1000;
  EXPECT_TRUE(Expect("OK\r\n"));
  Type("ATH\r");
  EXPECT_TRUE(Expect("\r\nOK\r\n"));

  SendModemString("ATDT7777|");
  EXPECT_TRUE(Expect("\r\nNO CARRIER\r\n"));
  SendModemString("ATDT9999|");
  EXPECT_TRUE(Expect("\r\nNO CARRIER\r\n"));
  // Shell syntax in a dial string is no address.
  SendModemString("ATDT$(touch x)|");
  EXPECT_TRUE(Expect("\r\nNO CARRIER\r\n"));

  std::string reason;
  modem = MakeVirtualModem("book=" + TempDir() + "/MISSING", reason, [this] { return now; });
  ASSERT_TRUE(modem->Open(reason));
  SendModemString("ATE0DT5551234|");
  EXPECT_TRUE(Expect("\r\nNO PHONE BOOK\r\n\r\nNO DIALTONE\r\n"));
}

TEST_F(VirtualModemTest, AnsweringRingsAndAta) {
  Make("listen=0");
  int port = VirtualModemListenPort(*modem);
  ASSERT_GT(port, 0);
  Type("ATE0\r");
  ASSERT_TRUE(Expect("OK\r\n"));
  int caller = Keep(ConnectTo(uint16_t(port)));
  ASSERT_GE(caller, 0);
  EXPECT_TRUE(Expect("\r\nRING\r\n"));
  EXPECT_FALSE(modem->Dcd());
  EXPECT_EQ(modem->PeerAddress(), "");  // not answered yet
  now += 6000;
  EXPECT_TRUE(Expect("\r\nRING\r\n"));
  Type("ATS1?\r");
  EXPECT_TRUE(Expect("\r\n002\r\n"));

  // A second caller while the first rings gets the busy message.
  int second = Keep(ConnectTo(uint16_t(port)));
  std::string busy;
  EXPECT_TRUE(ReadUntil(second, busy, "busy"));
  EXPECT_TRUE(PeerClosed(second));

  Type("ATA\r");
  EXPECT_TRUE(Expect("\r\nCONNECT 1200\r\n"));
  EXPECT_TRUE(modem->Dcd());
  // The answered caller's address, from the socket (the busy ones are not it).
  EXPECT_EQ(modem->PeerAddress(), "127.0.0.1");
  // We answered as a telnet server: our echo and character mode offered.
  std::string at_caller;
  EXPECT_TRUE(ReadUntil(caller, at_caller, "\xff\xfb\x01"));
  Type("Welcome");
  EXPECT_TRUE(ReadUntil(caller, at_caller, "Welcome"));
  SendAll(caller, "name\r\n");
  EXPECT_TRUE(Expect("name\r\n"));

  int third = Keep(ConnectTo(uint16_t(port)));
  busy.clear();
  EXPECT_TRUE(ReadUntil(third, busy, "busy"));
  Drop(caller);
  EXPECT_TRUE(Expect("\r\nNO CARRIER\r\n"));
  EXPECT_FALSE(modem->Dcd());
  EXPECT_EQ(modem->PeerAddress(), "");
}

TEST_F(VirtualModemTest, AutoAnswerAfterS0Rings) {
  Make("listen=127.0.0.1:0");
  int port = VirtualModemListenPort(*modem);
  SendModemString("~~~+++~~~AT X1 V1 S0=2 E0|");
  ASSERT_TRUE(Expect("OK\r\n"));
  // A caller who hangs up while ringing stops the rings.
  int quitter = ConnectTo(uint16_t(port));
  EXPECT_TRUE(Expect("\r\nRING\r\n"));
  close(quitter);
  ASSERT_TRUE(PumpUntil([&] {
    std::vector<pollfd> fds;
    int timeout;
    modem->PollSet(fds, timeout, false);
    return timeout == -1;
  }));

  int caller = Keep(ConnectTo(uint16_t(port)));
  EXPECT_TRUE(Expect("\r\nRING\r\n"));
  for (int i = 0; i < 5; i++) Pass();
  EXPECT_FALSE(modem->Dcd());
  now += 6000;
  EXPECT_TRUE(Expect("\r\nRING\r\n\r\nCONNECT 1200\r\n"));
  EXPECT_TRUE(modem->Dcd());
  std::string at_caller;
  Type("hi");
  EXPECT_TRUE(ReadUntil(caller, at_caller, "hi"));
}

TEST_F(VirtualModemTest, PacingDeliversAtThePortSpeed) {
  Make("pace");
  LineSettings settings;
  settings.speed = 300;  // 8N1: 30 characters a second
  modem->Configure(settings);
  Listener server;
  Type("ATE0DT127.0.0.1:" + std::to_string(server.port) + "\r");
  int peer = AcceptCall(server);
  // The modem's own replies are paced too, so the clock has to move.
  ASSERT_TRUE(PumpUntil([&] {
    now += 10;
    return got.find("\r\nCONNECT\r\n") != std::string::npos;
  }));
  SendAll(peer, std::string(200, 'x'));
  for (int i = 0; i < 20; i++) Pass();  // the data is in, the clock stands still
  got.clear();
  for (int ms = 0; ms < 1000; ms += 10) {
    now += 10;
    Pass();
  }
  EXPECT_GE(got.size(), 28u);
  EXPECT_LE(got.size(), 31u);
}

TEST_F(VirtualModemTest, UnreadDataIsBoundedAndNeverSpins) {
  Make();
  // A write wakes the driver's poll once (its echo is waiting); unread, the
  // echo does not keep the poll from sleeping.
  Type("A");
  std::vector<pollfd> fds;
  int timeout = -1;
  modem->PollSet(fds, timeout, false);
  EXPECT_EQ(poll(fds.data(), fds.size(), 50), 1);
  modem->Service(fds);
  fds.clear();
  modem->PollSet(fds, timeout, false);
  EXPECT_EQ(timeout, -1);
  EXPECT_EQ(poll(fds.data(), fds.size(), 50), 0);
  uint8_t echo;
  EXPECT_EQ(modem->Read(&echo, 1), 1u);
  Type("TE0\r");

  Listener server;
  int peer = DialServer(server);
  std::string sent;
  for (int i = 0; sent.size() < 64 * 1024; i++) sent += "line " + std::to_string(i) + "\r\n";
  std::thread writer([&] { SendAll(peer, sent); });
  // Nobody reads for a while: the modem stops taking from the socket.
  uint64_t end = RealMs() + 300;
  while (RealMs() < end) {
    fds.clear();
    modem->PollSet(fds, timeout, false);
    poll(fds.data(), fds.size(), 5);
    modem->Service(fds);
  }
  std::string first;
  uint8_t buf[65536];
  size_t n;
  while ((n = modem->Read(buf, sizeof buf)) > 0) first.append(reinterpret_cast<char*>(buf), n);
  EXPECT_LE(first.size(), 20u * 1024);
  got = first;
  EXPECT_TRUE(PumpUntil([&] { return got.size() >= sent.size(); }));
  writer.join();
  EXPECT_EQ(got, sent);
}

// A remote that makes the modem answer (DO/DONT NAWS over and over) but never
// reads: the replies pile up toward the network, so the modem must stop
// reading it; otherwise the remote can push as much as it likes.
TEST_F(VirtualModemTest, RepliesNobodyReadsHoldTheRemoteBack) {
  Make();
  Listener server;
  int peer = DialServer(server);
  int small = 64 * 1024;
  setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  SendAll(peer, "\xff\xfd\x01");
  std::string pairs;
  while (pairs.size() < 64 * 1024) pairs += "\xff\xfd\x1f\xff\xfe\x1f";
  constexpr size_t kEnough = 48u * 1024 * 1024;  // far beyond every socket buffer on the way
  size_t pushed = 0;
  uint64_t last_progress = RealMs();
  // Pushes until the remote is held back for a while or has sent kEnough.
  while (pushed < kEnough && RealMs() - last_progress < 300) {
    ssize_t n = send(peer, pairs.data() + pushed % pairs.size(), pairs.size() - pushed % pairs.size(),
                     MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      pushed += size_t(n);
      last_progress = RealMs();
    }
    Pass();
  }
  EXPECT_LT(pushed, kEnough) << "the modem kept reading while its replies were not taken";
  // Once the remote reads again, the call goes on.
  std::atomic<bool> seen{false};
  std::thread drain([&] {
    std::string at_peer;
    char buf[65536];
    uint64_t end = RealMs() + 5 * kNetWaitMs;
    while (!seen && RealMs() < end) {
      pollfd p{peer, POLLIN, 0};
      if (poll(&p, 1, 10) != 1) continue;
      ssize_t n = recv(peer, buf, sizeof buf, 0);
      if (n <= 0) break;
      at_peer.append(buf, size_t(n));
      seen = at_peer.find("hello") != std::string::npos;
      if (at_peer.size() > 4096) at_peer.erase(0, at_peer.size() - 4096);
    }
  });
  const std::string typed = "hello";
  size_t done = 0;
  uint64_t end = RealMs() + 5 * kNetWaitMs;
  while (!seen && RealMs() < end) {
    if (done < typed.size())
      done += modem->Write(reinterpret_cast<const uint8_t*>(typed.data()) + done, typed.size() - done);
    Pass();
  }
  drain.join();
  EXPECT_TRUE(seen) << "typed text never reached the remote once it read again";
}

TEST_F(VirtualModemTest, BadOptionsAreRefused) {
  const char* bad[] = {"listen=",    "listen=70000",    "listen=example.org:23",        "listen=2323x",
                       "sshlisten=", "sshlisten=[::1]", "sshlisten=ssh.example.org:22", "pace=maybe",
                       "colour=red"};
  for (const char* options : bad) {
    std::string reason;
    EXPECT_EQ(MakeVirtualModem(options, reason, [] { return uint64_t{0}; }), nullptr) << options;
    EXPECT_FALSE(reason.empty()) << options;
  }
  // A port someone else holds is reported when the port is opened.
  Listener taken;
  std::string reason;
  auto m = MakeVirtualModem("listen=" + std::to_string(taken.port), reason, [] { return uint64_t{0}; });
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->Open(reason));
  EXPECT_NE(reason.find("cannot listen"), std::string::npos) << reason;
}

// Debian's telnet client, run on a pty, calls the modem's listening port.
TEST_F(VirtualModemTest, RealTelnetClientCalls) {
  if (access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/telnet";
  Make("listen=0");
  int port = VirtualModemListenPort(*modem);
  Type("ATE0S0=1\r");
  ASSERT_TRUE(Expect("OK\r\n"));

  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl("/usr/bin/telnet", "telnet", "127.0.0.1", std::to_string(port).c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  Keep(master);
  // The client is ended however the test ends.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  std::string screen;
  auto pump_pty = [&](const std::string& want) {
    return PumpUntil([&] {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 0) == 1) {
        char buf[1024];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) screen.append(buf, size_t(n));
      }
      return screen.find(want) != std::string::npos;
    });
  };
  EXPECT_TRUE(Expect("\r\nRING\r\n\r\nCONNECT 1200\r\n"));
  Type("Welcome to the board\r\n");
  EXPECT_TRUE(pump_pty("Welcome to the board")) << screen;
  ASSERT_EQ(write(master, "hello\r", 6), 6);
  EXPECT_TRUE(Expect("hello\r")) << got;
  kill(pid, SIGTERM);
  EXPECT_TRUE(Expect("\r\nNO CARRIER\r\n"));
  waitpid(pid, nullptr, 0);
  reaper.pid = 0;
}

}  // namespace
}  // namespace lines
