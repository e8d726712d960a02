// SSH callers on the virtual modem's SSH port, with libssh's client on
// 127.0.0.1: the host key in the home, the call answered like a telnet one
// and carrying every byte value both ways, either side's hang-up as the
// carrier drop, the busy answer, what the board refuses, and callers that
// never get through the handshake.
#include <dirent.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "lines/ssh_server.h"
#include "lines/virtual_modem.h"
#include "support/fake_pc.h"
#include "virtual_modem_fixture.h"

namespace lines {
namespace {

using vm_test::ConnectTo;
using vm_test::RealMs;

// The key exchange and log-on take longer than plain TCP, the more so in the
// sanitizer build.
constexpr int kSshWaitMs = 5000;

std::string AllBytes() {
  std::string all;
  for (int i = 0; i < 256; i++) all += char(i);
  return all;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when `fd` reads end of file (or a reset) within `ms`; what came
// before it goes to `seen`.
bool ClosedWithin(int fd, int ms, std::string* seen = nullptr) {
  uint64_t end = RealMs() + uint64_t(ms);
  while (RealMs() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(end - RealMs())) != 1) continue;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
    if (seen != nullptr) seen->append(buf, size_t(n));
  }
  return false;
}

// libssh's client as a caller: blocking, so it runs beside the test's
// servicing of the modem.
struct SshCaller {
  ~SshCaller() { Hangup(); }
  // Key exchange, a log-on by `method` ("none", "password",
  // "keyboard-interactive"), a session with a pty and the shell.
  bool Call(int port, std::string& why, bool shell = true, const std::string& method = "none") {
    session = ssh_new();
    int p = port, quiet = SSH_LOG_NOLOG;
    long seconds = kSshWaitMs / 1000;
    bool no = false;
    ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session, SSH_OPTIONS_PORT, &p);
    ssh_options_set(session, SSH_OPTIONS_USER, "caller");
    ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    if (ssh_connect(session) != SSH_OK) return why = ssh_get_error(session), false;
    int auth = method == "password" ? ssh_userauth_password(session, nullptr, "whatever")
               : method == "none"   ? ssh_userauth_none(session, nullptr)
                                    : ssh_userauth_kbdint(session, nullptr, nullptr);
    if (auth != SSH_AUTH_SUCCESS) return why = method + " refused", false;
    channel = ssh_channel_new(session);
    if (ssh_channel_open_session(channel) != SSH_OK) return why = "no session", false;
    if (!shell) return true;
    if (ssh_channel_request_pty_size(channel, "ansi-bbs", 80, 24) != SSH_OK) return why = "no pty", false;
    if (ssh_channel_request_shell(channel) != SSH_OK) return why = "no shell", false;
    return true;
  }
  // Reads until `want` has arrived; false on EOF or the time limit.
  bool ReadUntil(const std::string& want) {
    uint64_t end = RealMs() + kSshWaitMs;
    char buf[4096];
    while (received.find(want) == std::string::npos && RealMs() < end) {
      int n = ssh_channel_read_timeout(channel, buf, sizeof buf, 0, 100);
      if (n > 0) received.append(buf, size_t(n));
      if (n < 0 || (n == 0 && ssh_channel_is_eof(channel))) return false;
    }
    return received.find(want) != std::string::npos;
  }
  // True when the board ends the channel within the wait; what it sent
  // before stays in `received`.
  bool EndedByBoard() {
    uint64_t end = RealMs() + kSshWaitMs;
    char buf[4096];
    while (RealMs() < end) {
      int n = ssh_channel_read_timeout(channel, buf, sizeof buf, 0, 100);
      if (n > 0) received.append(buf, size_t(n));
      if (n < 0 || ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel)) return true;
    }
    return false;
  }
  std::string ServerKey() {
    ssh_key key = nullptr;
    char* text = nullptr;
    std::string out;
    if (ssh_get_server_publickey(session, &key) == SSH_OK &&
        ssh_pki_export_pubkey_base64(key, &text) == SSH_OK)
      out = text;
    ssh_string_free_char(text);
    ssh_key_free(key);
    return out;
  }
  void Hangup() {
    if (channel != nullptr) ssh_channel_free(channel);
    channel = nullptr;
    if (session != nullptr) {
      ssh_disconnect(session);
      ssh_free(session);
    }
    session = nullptr;
  }
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  std::string received;
};

// The public half of the private key in `path`, as the caller sees it.
std::string PublicKeyOf(const std::string& path) {
  ssh_key key = nullptr, pub = nullptr;
  char* text = nullptr;
  std::string out;
  if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) == SSH_OK &&
      ssh_pki_export_privkey_to_pubkey(key, &pub) == SSH_OK &&
      ssh_pki_export_pubkey_base64(pub, &text) == SSH_OK)
    out = text;
  ssh_string_free_char(text);
  ssh_key_free(pub);
  ssh_key_free(key);
  return out;
}

class SshAnswerTest : public vm_test::VirtualModemTest {
 protected:
  void SetUp() override {
    VirtualModemTest::SetUp();
    net_wait_ms = kSshWaitMs;
    char cwd[4096];
    old_cwd_ = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
    home_ = TempDir();
    ASSERT_EQ(chdir(home_.c_str()), 0);  // the modem's home is the directory current at its making
    key_path_ = home_ + "/" + modem::kHostKeyFile;
  }
  void TearDown() override {
    modem.reset();
    // Every call's thread is gone once its caller and the modem's end are.
    uint64_t end = RealMs() + kSshWaitMs;
    while (modem::SshCallsRunning() > 0 && RealMs() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(modem::SshCallsRunning(), 0);
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    VirtualModemTest::TearDown();
  }
  void Make(const std::string& options = "sshlisten=0") {
    VirtualModemTest::Make(options);
    if (modem == nullptr) return;
    port = VirtualModemSshListenPort(*modem);
    ASSERT_GT(port, 0);
  }
  // The caller's blocking log-on runs in a thread while the modem rings and
  // the test answers with ATA.
  bool Answer(SshCaller& caller, const std::string& method = "none") {
    std::string why;
    bool called = false, done = false;
    std::thread t([&] {
      called = caller.Call(port, why, true, method);
      done = true;
    });
    bool ok = Expect("\r\nRING\r\n");
    if (ok) Type("ATA\r");
    ok = ok && Expect("\r\nCONNECT 1200\r\n");
    PumpUntil([&] { return done; });
    t.join();
    EXPECT_TRUE(called) << why;
    return ok && called;
  }

  std::string home_, key_path_;
  int port = -1;

 private:
  std::string old_cwd_;
};

TEST_F(SshAnswerTest, HostKeyIsMadeOwnerOnlyAtFirstStartAndKeptAfter) {
  Make();
  struct stat st {};
  ASSERT_EQ(stat(key_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string first = ReadFile(key_path_);
  EXPECT_NE(first.find("PRIVATE KEY"), std::string::npos);
  SshCaller caller;
  Type("ATE0\r");
  ASSERT_TRUE(Expect("OK\r\n"));
  ASSERT_TRUE(Answer(caller));
  EXPECT_EQ(caller.ServerKey(), PublicKeyOf(key_path_));
  caller.Hangup();
  ASSERT_TRUE(Expect("NO CARRIER"));

  // A second start serves the same key; nothing is left beside it.
  modem.reset();
  Make();
  EXPECT_EQ(ReadFile(key_path_), first);
  SshCaller again;
  ASSERT_TRUE(Answer(again));
  EXPECT_EQ(again.ServerKey(), PublicKeyOf(key_path_));
  int entries = 0;
  if (DIR* d = opendir(home_.c_str())) {
    while (dirent* e = readdir(d)) entries += std::string(e->d_name).rfind(modem::kHostKeyFile, 0) == 0;
    closedir(d);
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(SshAnswerTest, AKeyThatCannotBeUsedIsOneLineOfReason) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"not a key", [](const std::string& p) { std::ofstream(p) << "hello\n"; }},
      {"empty", [](const std::string& p) { std::ofstream{p}; }},
      {"a directory", [](const std::string& p) { mkdir(p.c_str(), 0700); }},
  };
  for (const Case& c : cases) {
    rmdir(key_path_.c_str());
    unlink(key_path_.c_str());
    c.make(key_path_);
    std::string reason;
    auto m = MakeVirtualModem("sshlisten=0", reason, [] { return uint64_t{0}; });
    ASSERT_NE(m, nullptr) << c.what;
    EXPECT_FALSE(m->Open(reason)) << c.what;
    // One line that fits the error box, naming the file.
    EXPECT_NE(reason.find(modem::kHostKeyFile), std::string::npos) << c.what << ": " << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << c.what << ": " << reason;
    EXPECT_LE(reason.size(), 64u) << c.what << ": " << reason;
    // The file is the sysop's: left as it was.
    struct stat st {};
    EXPECT_EQ(stat(key_path_.c_str(), &st), 0) << c.what;
  }
}

TEST_F(SshAnswerTest, EveryByteValuePassesBothWays) {
  Make("listen=0,sshlisten=0");
  Type("ATE0\r");
  ASSERT_TRUE(Expect("OK\r\n"));
  SshCaller caller;
  ASSERT_TRUE(Answer(caller));
  EXPECT_TRUE(modem->Dcd());
  EXPECT_EQ(modem->PeerAddress(), "127.0.0.1");  // as accept() gave it

  const std::string all = AllBytes() + AllBytes();
  ASSERT_EQ(ssh_channel_write(caller.channel, all.data(), uint32_t(all.size())), int(all.size()));
  ASSERT_TRUE(PumpUntil([&] { return got.size() >= all.size(); }));
  EXPECT_EQ(got, all);  // no telnet: 0xFF and CR NUL arrive as sent

  Type(all);
  EXPECT_TRUE(caller.ReadUntil(all));
  EXPECT_EQ(caller.received, all);
}

// The board's own log-on follows, so every way SSH offers lets the caller in.
TEST_F(SshAnswerTest, AnyLogOnMethodGetsIn) {
  Make();
  Type("ATE0\r");
  ASSERT_TRUE(Expect("OK\r\n"));
  for (const char* method : {"password", "keyboard-interactive", "none"}) {
    SshCaller caller;
    ASSERT_TRUE(Answer(caller, method)) << method;
    Type(method);
    EXPECT_TRUE(caller.ReadUntil(method)) << method;
    caller.Hangup();
    EXPECT_TRUE(Expect("\r\nNO CARRIER\r\n")) << method;
  }
}

TEST_F(SshAnswerTest, EitherSideEndingTheCallIsTheCarrierDrop) {
  Make();
  Type("ATE0\r");
  ASSERT_TRUE(Expect("OK\r\n"));

  // The caller goes: NO CARRIER, and the line rings again for the next one.
  SshCaller first;
  ASSERT_TRUE(Answer(first));
  first.Hangup();
  EXPECT_TRUE(Expect("\r\nNO CARRIER\r\n"));
  EXPECT_FALSE(modem->Dcd());

  // The board hangs up (DTR falls): what it said last arrives, then the
  // channel ends.
  SshCaller second;
  ASSERT_TRUE(Answer(second));
  Type("Goodbye!\r\n");
  modem->SetDtr(false);
  Pass();
  EXPECT_TRUE(second.EndedByBoard());
  EXPECT_EQ(second.received, "Goodbye!\r\n");
  EXPECT_FALSE(modem->Dcd());
}

TEST_F(SshAnswerTest, ASecondCallerHearsTheBusyAnswerOverSsh) {
  Make();
  Type("ATE0\r");
  ASSERT_TRUE(Expect("OK\r\n"));
  SshCaller first;
  ASSERT_TRUE(Answer(first));

  SshCaller second;
  std::string why;
  bool called = false, ended = false;
  std::thread t([&] {
    called = second.Call(port, why);
    ended = called && second.EndedByBoard();
  });
  PumpUntil([&] { return ended; });
  t.join();
  EXPECT_TRUE(called) << why;
  EXPECT_TRUE(ended);
  EXPECT_NE(second.received.find("The line is busy."), std::string::npos) << second.received;
  // The first call is untouched.
  Type("still here");
  EXPECT_TRUE(first.ReadUntil("still here"));
}

TEST_F(SshAnswerTest, WhatIsNotTheBoardsSessionIsRefused) {
  Make();
  Type("ATE0\r");
  ASSERT_TRUE(Expect("OK\r\n"));
  SshCaller caller;
  std::string why;
  bool called = false, done = false;
  std::thread t([&] {
    called = caller.Call(port, why, false);  // a session channel, nothing asked on it yet
    done = true;
  });
  ASSERT_TRUE(Expect("\r\nRING\r\n"));
  Type("ATA\r");
  PumpUntil([&] { return done; });
  t.join();
  ASSERT_TRUE(called) << why;

  struct Refusal {
    const char* what;
    std::function<int(ssh_session, ssh_channel)> ask;
  } refusals[] = {
      {"exec", [](ssh_session, ssh_channel c) { return ssh_channel_request_exec(c, "id"); }},
      {"subsystem", [](ssh_session, ssh_channel c) { return ssh_channel_request_subsystem(c, "sftp"); }},
      {"a second session",
       [](ssh_session s, ssh_channel) {
         ssh_channel more = ssh_channel_new(s);
         int rc = ssh_channel_open_session(more);
         ssh_channel_free(more);
         return rc;
       }},
      {"port forwarding",
       [](ssh_session s, ssh_channel) {
         ssh_channel more = ssh_channel_new(s);
         int rc = ssh_channel_open_forward(more, "127.0.0.1", 22, "127.0.0.1", 5555);
         ssh_channel_free(more);
         return rc;
       }},
      {"remote forwarding",
       [](ssh_session s, ssh_channel) { return ssh_channel_listen_forward(s, "", 0, nullptr); }},
  };
  for (const Refusal& r : refusals) EXPECT_NE(r.ask(caller.session, caller.channel), SSH_OK) << r.what;
  // The shell is still to be had after all that.
  EXPECT_EQ(ssh_channel_request_shell(caller.channel), SSH_OK);
  Type("menu");
  EXPECT_TRUE(caller.ReadUntil("menu"));
}

// Callers that never reach a shell, straight at the answering side with a
// short limit: each is dropped, the board's end closes, the thread ends.
TEST_F(SshAnswerTest, CallersThatNeverGetThroughAreDropped) {
  std::string key, reason;
  ASSERT_TRUE(modem::LoadOrMakeHostKey(key_path_, key, reason)) << reason;
  struct Case {
    const char* what;
    std::string sends;
    bool needs_limit;  // only the time limit ends it
  } cases[] = {
      {"silent", "", true},
      {"banner, then nothing", "SSH-2.0-Stall\r\n", true},
      {"telnet", std::string("\xff\xfb\x18\xff\xfd\x01\xff\xfb\x1f", 9) + "hello\r\n", false},
      {"noise", std::string(4096, '\xff'), false},
  };
  constexpr int kLimitMs = 1500;
  for (const Case& c : cases) {
    int tcp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, tcp), 0);
    uint64_t start = RealMs();
    int board = modem::AnswerSsh(tcp[1], key, reason, kLimitMs);
    ASSERT_GE(board, 0) << reason;
    if (!c.sends.empty()) send(tcp[0], c.sends.data(), c.sends.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(ClosedWithin(board, kLimitMs + kSshWaitMs)) << c.what;
    uint64_t took = RealMs() - start;
    if (c.needs_limit) EXPECT_GE(took, uint64_t(kLimitMs) - 100) << c.what;
    EXPECT_LE(took, uint64_t(kLimitMs) + 1000) << c.what;
    EXPECT_TRUE(ClosedWithin(tcp[0], kSshWaitMs)) << c.what;
    close(board);
    close(tcp[0]);
  }
}

// A caller who gives up during the handshake ends the call, with the modem.
TEST_F(SshAnswerTest, ACallerGoneDuringTheHandshakeIsNoCarrier) {
  Make();
  Type("ATE0\r");
  ASSERT_TRUE(Expect("OK\r\n"));
  int fd = ConnectTo(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(Expect("\r\nRING\r\n"));
  Type("ATA\r");
  ASSERT_TRUE(Expect("\r\nCONNECT 1200\r\n"));
  const char banner[] = "SSH-2.0-Quitter\r\n";
  send(fd, banner, sizeof banner - 1, MSG_NOSIGNAL);
  close(fd);
  EXPECT_TRUE(Expect("\r\nNO CARRIER\r\n"));
  EXPECT_FALSE(modem->Dcd());
}

// An SSH call dialled out (here one that fails) leaves nothing of SSH for
// the next answered caller, who is on telnet.
TEST_F(SshAnswerTest, ACallAnsweredAfterAnSshDialIsTelnet) {
  Make("listen=0,sshlisten=0");
  Type("ATE0\r");
  ASSERT_TRUE(Expect("OK\r\n"));
  // A port nobody listens on: the kernel picks one, we close it.
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &len);
  close(probe);
  Type("ATDTssh://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "\r");
  ASSERT_TRUE(PumpUntil(
      [&] { return got.find("BUSY") != std::string::npos || got.find("NO CARRIER") != std::string::npos; }));
  got.clear();

  int caller = ConnectTo(VirtualModemListenPort(*modem));
  ASSERT_GE(caller, 0);
  ASSERT_TRUE(Expect("\r\nRING\r\n"));
  Type("ATA\r");
  ASSERT_TRUE(Expect("\r\nCONNECT 1200\r\n"));
  send(caller, "hello\r\n", 7, MSG_NOSIGNAL);
  EXPECT_TRUE(Expect("hello\r\n"));
  close(caller);
}

}  // namespace
}  // namespace lines
