// The virtual modem in a board of nodes: callers handed off instead of rung
// for, and a node's modem adopting the caller its parent accepted.
#include <unistd.h>

#include "lines/call_handoff.h"
#include "lines/modem_options.h"
#include "virtual_modem_fixture.h"

namespace lines::vm_test {
namespace {

// With a hand-off installed (host mode's nodes) a caller is given away, not
// rung for; one the hand-off declines hears the busy answer.
TEST_F(VirtualModemTest, HandOffTakesCallersInsteadOfRinging) {
  Make("listen=0");
  const uint16_t port = uint16_t(VirtualModemListenPort(*modem));
  Type("ATE0 S0=1\r");
  ASSERT_TRUE(Expect("OK\r\n"));
  std::vector<Caller> taken;
  SetCallHandoff([&](const Caller& c) {
    if (!taken.empty()) return false;  // one place only
    taken.push_back(Caller{dup(c.fd), c.peer, c.kind});
    return true;
  });
  int first = Keep(ConnectTo(port));
  ASSERT_TRUE(PumpUntil([&] { return !taken.empty(); }));
  Keep(taken[0].fd);
  EXPECT_EQ(taken[0].peer, "127.0.0.1");
  EXPECT_EQ(taken[0].kind, CallerKind::kTelnet);
  SendAll(taken[0].fd, "from the node");
  std::string at_first;
  EXPECT_TRUE(ReadUntil(first, at_first, "from the node"));
  int second = Keep(ConnectTo(port));
  std::string busy;
  EXPECT_TRUE(ReadUntil(second, busy, "busy"));
  EXPECT_TRUE(PeerClosed(second));
  for (int i = 0; i < 5; i++) Pass();
  EXPECT_EQ(got, "");  // nothing rang
  EXPECT_FALSE(modem->Dcd());
  SetCallHandoff(nullptr);
  Keep(ConnectTo(port));
  EXPECT_TRUE(Expect("\r\nRING\r\n\r\nCONNECT 1200\r\n"));
}

// A node's modem adopts the caller its parent accepted: it rings once the
// terminal has armed auto-answer, its address comes from the socket, and the
// hang-up reaches the caller although the parent still holds the socket.
TEST_F(VirtualModemTest, AnAdoptedCallerRingsOnceAutoAnswerIsArmed) {
  Listener board;
  int caller = Keep(ConnectTo(board.port));
  int accepted = Keep(board.Accept());
  ASSERT_GE(accepted, 0);
  int parents_copy = Keep(dup(accepted));
  Make("adopt=" + std::to_string(accepted));
  Type("ATE0\r");
  ASSERT_TRUE(Expect("OK\r\n"));
  now += 1000;
  for (int i = 0; i < 5; i++) Pass();
  EXPECT_EQ(got, "");  // no ring before auto-answer
  Type("ATS0=1\r");
  ASSERT_TRUE(Expect("OK\r\n"));
  for (int i = 0; i < 5; i++) Pass();
  EXPECT_EQ(got, "");  // the terminal gets a moment to put away what came before
  now += 250;
  EXPECT_TRUE(Expect("\r\nRING\r\n\r\nCONNECT 1200\r\n"));
  EXPECT_EQ(modem->PeerAddress(), "127.0.0.1");
  std::string at_caller;
  Type("Welcome");
  EXPECT_TRUE(ReadUntil(caller, at_caller, "Welcome"));
  modem->SetDtr(false);
  EXPECT_TRUE(PeerClosed(caller));
  EXPECT_FALSE(modem->Dcd());
  (void)parents_copy;
}

TEST(CallHandoffTest, ANodesSettingAdoptsInPlaceOfListening) {
  struct Case {
    std::string setting;
    CallerKind kind;
    std::string node;
  } cases[] = {
      {"modem:listen=127.0.0.1:2323", CallerKind::kTelnet, "modem:adopt=3"},
      {"modem:listen=2323,pace,book=/b/PHONE.BOOK", CallerKind::kTelnet,
       "modem:adopt=3,pace,book=/b/PHONE.BOOK"},
      {"modem:pace,sshlisten=2222,listen=2323", CallerKind::kSsh, "modem:adoptssh=3,pace"},
      {"modem", CallerKind::kTelnet, "modem:adopt=3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AdoptedModemSetting(c.setting, 3, c.kind), c.node) << c.setting;
    ModemOptions opts;
    std::string reason;
    EXPECT_TRUE(ParseOptions(c.node.substr(6), opts, reason)) << reason;
    EXPECT_EQ(opts.adopt_fd, 3);
    EXPECT_EQ(opts.adopt_ssh, c.kind == CallerKind::kSsh);
    EXPECT_FALSE(opts.listen || opts.ssh_listen);
  }
}

}  // namespace
}  // namespace lines::vm_test
