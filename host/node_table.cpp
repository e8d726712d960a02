#include "host/node_table.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/host_call.h"
#include "platform/dos.h"
#include "platform/file_lock.h"
#include "platform/node_fe.h"
#include "platform/record_file.h"
#include "settings/config.h"
#include "util/text.h"

namespace {

// in use, node, pid (4), since (8), name (41), doing (21)
constexpr size_t kRecordSize = 80;
constexpr size_t kNameAt = 14, kNameSize = 41, kDoingAt = 55, kDoingSize = 21;
constexpr int kNodesMax = 99;

int this_node = 0;
uint64_t this_since = 0;
std::string this_doing;

void PutText(uint8_t* rec, size_t at, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(rec + at, text.data(), n);
}

std::string GetText(const uint8_t* rec, size_t at, size_t size) {
  const char* p = reinterpret_cast<const char*>(rec + at);
  return std::string(p, strnlen(p, size));
}

bool Alive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

platform::RecordFile Table() { return platform::RecordFile(NodeTablePath(), kRecordSize); }

bool WriteRecord(int node, const uint8_t* rec) {
  if (node < 1 || node > kNodesMax || NodeTablePath().empty()) return false;
  platform::RecordFile file = Table();
  platform::FileLock lock(file.Path());
  const uint8_t empty[kRecordSize] = {};
  for (long n = file.Count(); n >= 0 && n < node - 1; ++n)
    if (!file.Append(empty)) return false;
  return file.Count() >= node ? file.Write(node, rec) : file.Append(rec);
}

}  // namespace

std::string NodeTablePath() {
  return FileNames.HomeDir.empty() ? std::string() : JoinDirName(FileNames.HomeDir, "ORVANTEX.NDS");
}

uint64_t WallSeconds() { return static_cast<uint64_t>(::time(nullptr)); }

void ResetNodeTable(int nodes) {
  if (NodeTablePath().empty()) return;
  platform::FileLock lock(NodeTablePath());
  platform::dos::WriteFileAtomic(NodeTablePath(),
                                 std::string(kRecordSize * static_cast<size_t>(nodes), '\0'));
}

bool PutNodeEntry(const NodeEntry& e) {
  uint8_t rec[kRecordSize] = {};
  rec[0] = 1;
  rec[1] = static_cast<uint8_t>(e.node);
  const uint32_t pid = static_cast<uint32_t>(e.pid);
  for (int i = 0; i < 4; ++i) rec[2 + i] = static_cast<uint8_t>(pid >> (8 * i));
  for (int i = 0; i < 8; ++i) rec[6 + i] = static_cast<uint8_t>(e.since >> (8 * i));
  PutText(rec, kNameAt, kNameSize, e.name);
  PutText(rec, kDoingAt, kDoingSize, e.doing);
  return WriteRecord(e.node, rec);
}

void FreeNodeEntry(int node) {
  const uint8_t empty[kRecordSize] = {};
  WriteRecord(node, empty);
}

std::vector<NodeEntry> NodesInUse() {
  std::vector<NodeEntry> out;
  if (NodeTablePath().empty()) return out;
  platform::RecordFile file = Table();
  std::vector<uint8_t> buf(kRecordSize * kNodesMax);
  const long n = file.ReadBlock(1, kNodesMax, buf.data());
  for (long i = 0; i < n; ++i) {
    const uint8_t* rec = buf.data() + i * kRecordSize;
    if (rec[0] != 1) continue;
    NodeEntry e;
    e.node = rec[1];
    for (int b = 0; b < 4; ++b) e.pid |= static_cast<int>(rec[2 + b]) << (8 * b);
    for (int b = 0; b < 8; ++b) e.since |= static_cast<uint64_t>(rec[6 + b]) << (8 * b);
    e.name = GetText(rec, kNameAt, kNameSize);
    e.doing = GetText(rec, kDoingAt, kDoingSize);
    if (e.node == i + 1 && Alive(e.pid)) out.push_back(std::move(e));
  }
  return out;
}

int ThisNode() { return this_node; }

void SetThisNode(int node, uint64_t since) {
  this_node = node;
  this_since = since;
}

void NodeDoing(const std::string& doing) {
  if (this_node == 0) return;
  this_doing = doing;
  NodeEntry e{this_node, static_cast<int>(getpid()), this_since,
              HostCall.HaveUser ? FieldText(HostCall.User.name) : std::string(), doing};
  if (!e.name.empty() && !HostCall.TypedName.empty()) e.name = HostCall.TypedName;
  if (!HostCall.visible) e.name.clear();  // an invisible log-on stays so
  PutNodeEntry(e);
  if (platform::NodeFrontEnd* fe = platform::CurrentNodeFrontEnd()) fe->Notify();
}

NodeActivity::NodeActivity(const char* doing) : before_(this_doing) { NodeDoing(doing); }

NodeActivity::~NodeActivity() {
  if (this_node != 0 && !before_.empty()) NodeDoing(before_);
}
