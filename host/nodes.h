// Host mode's nodes: each caller the virtual modem accepts is served by a
// node, a process of its own (this program, started with --node=K), so one
// node's crash or hang ends only that call. Up to the `nodes` setting at
// once; a caller beyond hears the busy answer. This side keeps the listening
// socket and the sysop's screen: it notices a node's end and frees its place,
// and ends a node whose caller has gone but which does not end itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc.h"

struct NodeView {
  int node = 0;
  bool busy = false;
  int pid = 0;
  uint64_t since = 0;  // wall-clock seconds
  std::string name, doing;
};

// Callers become nodes from now on (count places); chat: the sysop takes
// chat requests (each new node starts with it).
bool StartNodes(int count, bool chat);
void SetNodesChat(bool chat);
// No more nodes; the callers still on are hung up (their nodes ended).
void StopNodes();
bool NodesRunning();
int NodeCount();
int NodesBusy();
// Moves when a node starts or ends, or tells of a change of its screen or
// record; the sysop's screen is woken then.
uint64_t NodesGeneration();
// Every node, 1..count.
std::vector<NodeView> NodeViews();
bool NodeBusy(int node);
// Node's screen, when it changed since `seen`.
bool TakeNodeScreen(int node, platform::Video& out, uint64_t& seen);
bool SendNodeKey(int node, platform::BiosKey key);

// The descriptors a node finds its caller, keys, screen and notices on.
constexpr int kNodeCallerFd = 3, kNodeKeysFd = 4, kNodeScreenFd = 5, kNodeNoticeFd = 6;
