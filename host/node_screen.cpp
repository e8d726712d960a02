#include "host/node_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "host/node_table.h"
#include "host/nodes.h"
#include "platform/pc.h"
#include "util/text.h"

namespace {

constexpr uint8_t kScanAltW = 0x11;
constexpr int kPageHz = 400, kPageMs = 400;
constexpr int kColumns = 2, kColumnWidth = 40;

std::string TimeOn(uint64_t since) {
  const uint64_t now = WallSeconds();
  const uint64_t minutes = now > since ? (now - since) / 60 : 0;
  return std::to_string(minutes) + " min";
}

std::string Entry(const NodeView& v) {
  char buf[64];
  const std::string doing = v.busy ? v.doing : "free";
  std::snprintf(buf, sizeof buf, " %2d %-17.17s %-10.10s %-7.7s", v.node, v.name.c_str(), doing.c_str(),
                v.busy ? TimeOn(v.since).c_str() : "");
  std::string s = buf;
  PadRight(s, kColumnWidth);
  return s.substr(0, kColumnWidth);
}

}  // namespace

int NodeScreen::Target() {
  const std::vector<NodeView> views = NodeViews();
  int busy = 0, only = 0;
  std::vector<int> paging;
  for (const NodeView& v : views) {
    if (!v.busy) continue;
    ++busy;
    only = v.node;
    if (v.doing == kPagingSysop) paging.push_back(v.node);
  }
  // A caller newly paging rings, and brings back a blanked screen.
  for (int node : paging)
    if (std::find(paging_.begin(), paging_.end(), node) == paging_.end()) {
      platform::Ring(kPageHz, kPageMs);
      ++changes_;
      break;
    }
  paging_ = std::move(paging);
  if (busy != last_busy_) {
    last_busy_ = busy;
    ++changes_;
  }
  if (busy == 0) auto_watch_ = true;
  if (chosen_ != 0 && !NodeBusy(chosen_)) chosen_ = 0;
  if (chosen_ != 0) return chosen_;
  return auto_watch_ && busy == 1 ? only : 0;
}

bool NodeScreen::WatchStep() {
  const int target = NodesRunning() ? Target() : 0;
  if (target == 0) {
    if (watching_ != 0) redraw_ = true;
    watching_ = 0;
    return false;
  }
  if (target != watching_) {
    watching_ = target;
    seen_ = 0;
  }
  platform::Video shown;
  if (TakeNodeScreen(target, shown, seen_)) {
    platform::Video& v = platform::GetVideo();
    std::memcpy(v.cells, shown.cells, sizeof v.cells);
    v.cursor_col = shown.cursor_col;
    v.cursor_row = shown.cursor_row;
    v.cursor_start = shown.cursor_start;
    v.cursor_end = shown.cursor_end;
    platform::Touch();
  }
  platform::PollKeyboard();
  platform::BiosKey k;
  while (platform::Keyboard().Pop(k)) {
    if (k.ch == 0 && k.scan == kScanAltW) {
      chosen_ = watching_ = 0;
      auto_watch_ = false;
      redraw_ = true;
      drawn_.clear();
      return false;
    }
    SendNodeKey(target, k);
  }
  platform::WaitForInput(platform::kIdleWaitMs);
  return true;
}

bool NodeScreen::ChooseKey(uint16_t key) {
  if (!NodesRunning()) return false;
  // Up to 9 nodes a digit chooses; with more, the number and Enter.
  const bool two_digits = NodeCount() >= 10;
  int node = 0;
  if (key >= '0' && key <= '9') {
    typed_ = (typed_ * 10 + (key - '0')) % 100;
    if (two_digits) return true;
    node = std::exchange(typed_, 0);
  } else if (key == '\r' && two_digits && typed_ != 0) {
    node = std::exchange(typed_, 0);
  } else {
    typed_ = 0;
    return false;
  }
  if (!NodeBusy(node)) return true;
  chosen_ = node;
  return true;
}

void NodeScreen::DrawList(Window backdrop, bool force) {
  if (!NodesRunning()) return;
  const std::vector<NodeView> views = NodeViews();
  std::vector<const NodeView*> shown;
  const int room = (kNodeListBottom - kNodeListTop) * kColumns;
  int busy = 0;
  for (const NodeView& v : views) busy += v.busy ? 1 : 0;
  for (const NodeView& v : views)
    if (static_cast<int>(views.size()) <= room || v.busy) shown.push_back(&v);
  std::vector<std::string> rows(static_cast<size_t>(kNodeListBottom - kNodeListTop + 1));
  rows[0] = " Nodes: " + std::to_string(busy) + " of " + std::to_string(views.size()) + " in use - " +
            (views.size() >= 10 ? "node number and Enter" : "its number") +
            " watches a node, Alt+W back here";
  for (size_t i = 0; i < shown.size() && i < static_cast<size_t>(room); ++i) {
    const bool last = i + 1 == static_cast<size_t>(room) && shown.size() > static_cast<size_t>(room);
    std::string text = last ? "  ... " + std::to_string(shown.size() - i) + " more" : Entry(*shown[i]);
    PadRight(text, kColumnWidth);
    rows[1 + i % (rows.size() - 1)] += text;
  }
  std::string all;
  for (std::string& r : rows) {
    PadRight(r, platform::kScreenCols);
    all += r;
  }
  if (!force && all == drawn_) return;
  drawn_ = all;
  PushWindow();
  UseWindow(backdrop);
  for (size_t i = 0; i < rows.size(); ++i)
    WriteAt(1, kNodeListTop + static_cast<int>(i), rows[i].substr(0, platform::kScreenCols));
  PopWindow();
}
