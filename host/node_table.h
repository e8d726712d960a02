// The node table: who is on which node of the board and what they are
// doing, for the sysop's screen and for callers on the other nodes.
// ORVANTEX.NDS in the home holds one fixed record per node, each written
// in place under the file's lock and journal (platform/record_file.h), so a
// node killed at any instant leaves every record whole. A record whose
// process is gone counts as free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NodeEntry {
  int node = 0;
  int pid = 0;
  uint64_t since = 0;  // wall-clock seconds of the connect
  std::string name;    // the caller's, once known
  std::string doing;
};

std::string NodeTablePath();
// At the start of host mode: every node free.
void ResetNodeTable(int nodes);
bool PutNodeEntry(const NodeEntry& entry);
void FreeNodeEntry(int node);
// The nodes in use by live processes, by node number.
std::vector<NodeEntry> NodesInUse();

// In a node process: its number (0 in the program that is no node).
int ThisNode();
void SetThisNode(int node, uint64_t since);
// This node's record says what its caller does now (and their name, once
// known); the sysop's screen is told.
void NodeDoing(const std::string& doing);
// What this node's caller does while the object lives; then what they did
// before.
class NodeActivity {
 public:
  explicit NodeActivity(const char* doing);
  ~NodeActivity();
  NodeActivity(const NodeActivity&) = delete;
  NodeActivity& operator=(const NodeActivity&) = delete;

 private:
  std::string before_;
};
uint64_t WallSeconds();
// What a node pages the sysop with: the sysop's screen rings at it.
constexpr const char* kPagingSysop = "paging sysop";
