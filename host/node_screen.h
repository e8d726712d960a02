// The sysop's view of the nodes on the waiting screen: the node list (node,
// caller, what they are doing, time on), and watching one node, whose screen
// is shown here and to which the sysop's keys go, so the console keys act on
// that node's call. The node's number chooses it (with ten nodes or more,
// the number and Enter), Alt+W goes back to the list; with exactly one
// caller on and nothing chosen, that node is shown.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "screen/window.h"

class NodeScreen {
 public:
  // One pass of the waiting loop while a node is watched: its screen is
  // copied, the keys typed go to it, and the pass waits for the next event.
  // False when no node is watched (the waiting screen's own pass runs).
  bool WatchStep();
  // Once after a watch ended: the waiting screen must be drawn again.
  bool TakeRedraw() { return std::exchange(redraw_, false); }
  // The list under the waiting box, drawn when its text changed (or force).
  void DrawList(Window backdrop, bool force);
  // A key of the waiting screen: true when it chose a node.
  bool ChooseKey(uint16_t key);
  // Moves when the busy nodes change or a caller pages (the blanked screen
  // comes back).
  uint64_t Changes() const { return changes_; }

 private:
  int Target();
  int chosen_ = 0, watching_ = 0, last_busy_ = -1, typed_ = 0;
  bool auto_watch_ = true, redraw_ = false;
  uint64_t seen_ = 0, changes_ = 0;
  std::vector<int> paging_;  // the nodes whose callers page the sysop
  std::string drawn_;
};

// Rows of the waiting screen the list takes.
constexpr int kNodeListTop = 17, kNodeListBottom = 24;
