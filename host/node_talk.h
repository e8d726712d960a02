// Between nodes: who is on the board's nodes, and a one-line page to the
// caller on another node. Pages wait in ORVANTEX.PAG in the home (changed
// under its lock, replaced whole) until the caller they are for comes to a
// menu prompt; a page for a caller who has left is dropped.
#pragma once

#include <string>

void WhoIsOn();
void PageNode();
// The pages waiting for this node's caller, shown now.
void DeliverNodePages();

std::string NodePagesPath();
// A caller may have this many pages waiting.
constexpr int kPagesWaitingMax = 10;
constexpr size_t kPageTextMax = 60;
