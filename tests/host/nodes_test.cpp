// The node table and the nodes setting.
#include <sys/wait.h>
#include <unistd.h>

#include "host/call_guard.h"
#include "host/node_table.h"
#include "host/node_talk.h"
#include "host_fixture.h"
#include "platform/dos.h"

namespace {

class NodeTableTest : public HostTest {
 protected:
  void TearDown() override {
    SetThisNode(0, 0);  // the process is no node again for the other tests
    HostTest::TearDown();
  }
};

// A pid that is surely gone: a child that ended and was reaped.
int DeadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// Records are written in place, node by node; one of a process that is gone
// counts as free, as does a freed one; a node past the file's end makes room.
TEST_F(NodeTableTest, LiveRecordsOnlyAndEachInItsPlace) {
  ResetNodeTable(3);
  const int me = static_cast<int>(getpid());
  ASSERT_TRUE(PutNodeEntry(NodeEntry{2, me, 1234, "Ann Able", "messages"}));
  ASSERT_TRUE(PutNodeEntry(NodeEntry{3, DeadPid(), 99, "Gone Away", "files"}));
  ASSERT_TRUE(PutNodeEntry(NodeEntry{5, me, 77, "", "logging on"}));
  std::vector<NodeEntry> on = NodesInUse();
  ASSERT_EQ(on.size(), 2u);
  EXPECT_EQ(on[0].node, 2);
  EXPECT_EQ(on[0].pid, me);
  EXPECT_EQ(on[0].since, 1234u);
  EXPECT_EQ(on[0].name, "Ann Able");
  EXPECT_EQ(on[0].doing, "messages");
  EXPECT_EQ(on[1].node, 5);
  EXPECT_EQ(on[1].doing, "logging on");
  // Texts too long for their fields are cut, never spill into the next.
  ASSERT_TRUE(PutNodeEntry(NodeEntry{2, me, 1, std::string(60, 'N'), std::string(40, 'D')}));
  on = NodesInUse();
  EXPECT_EQ(on[0].name, std::string(40, 'N'));
  EXPECT_EQ(on[0].doing, std::string(20, 'D'));
  FreeNodeEntry(2);
  on = NodesInUse();
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].node, 5);
  ResetNodeTable(3);
  EXPECT_TRUE(NodesInUse().empty());
}

TEST_F(NodeTableTest, TheNodesSetting) {
  struct Case {
    const char* text;
    int nodes;
    bool bad;
  } cases[] = {
      {"", 4, false},
      {"nodes = 20\n", 20, false},
      {"NODES=1\n", 1, false},
      {"nodes = 99\n", 99, false},
      {"nodes = 0\n", 4, true},
      {"nodes = 100\n", 4, true},
      {"nodes = many\n", 4, true},
  };
  for (const Case& c : cases) {
    WriteFile("ORVANTEX.NOD", c.text);
    std::string bad;
    LoadHostLimits(&bad);
    EXPECT_EQ(HostLimits.Nodes, c.nodes) << c.text;
    EXPECT_EQ(!bad.empty(), c.bad) << c.text;
  }
}

// Pages wait for their caller, at most so many each; the caller gets each
// once; a page for a caller who has gone is dropped.
TEST_F(NodeTableTest, PagesWaitForTheirCallerAndComeOnce) {
  ResetNodeTable(3);
  const int me = static_cast<int>(getpid());
  ASSERT_TRUE(PutNodeEntry(NodeEntry{2, me, 1, "Bob Baker", "messages"}));
  SetThisNode(1, 0);
  HostCall.TypedName = "Ann Able";
  for (int i = 0; i <= kPagesWaitingMax; ++i) Types("2\rpage " + std::to_string(i) + "\r");
  ASSERT_TRUE(RunCall([] {
    for (int i = 0; i <= kPagesWaitingMax; ++i) PageNode();
  }));
  EXPECT_NE(caller->output.find("Page sent to node 2."), std::string::npos);
  EXPECT_NE(caller->output.find("Node 2 has too many pages waiting."), std::string::npos);
  // One for a caller on node 3 who has left meanwhile.
  std::string file;
  ASSERT_TRUE(platform::dos::ReadFile(NodePagesPath(), file));
  file += "3 " + std::to_string(DeadPid()) + " 1\tAnn Able\tnobody reads this\n";
  ASSERT_TRUE(platform::dos::WriteFileAtomic(NodePagesPath(), file));

  caller->output.clear();
  SetThisNode(2, 0);
  ASSERT_TRUE(RunCall(DeliverNodePages));
  for (int i = 0; i < kPagesWaitingMax; ++i)
    EXPECT_NE(caller->output.find("Page from node 1 (Ann Able): page " + std::to_string(i) + "\r\n"),
              std::string::npos)
        << i;
  EXPECT_EQ(caller->output.find("page 10"), std::string::npos);
  caller->output.clear();
  ASSERT_TRUE(RunCall(DeliverNodePages));
  EXPECT_EQ(caller->output, "");
  ASSERT_TRUE(platform::dos::ReadFile(NodePagesPath(), file));
  EXPECT_EQ(file, "");  // nothing left for anybody
}

}  // namespace
