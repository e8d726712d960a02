/*
 * Lists who is on the nodes and passes one-line pages between them through a text file. PageNode
 * picks a target from the node table and appends a page; DeliverNodePages takes out the pages for
 * its own process and shows them. Both hold the file lock from ReadPages to WritePages, which take
 * no lock themselves. With no home directory the path is empty, and no page is stored or shown.
 */
#include "host/node_talk.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <vector>

#include "host/host_call.h"
#include "host/host_io.h"
#include "host/node_table.h"
#include "platform/dos.h"
#include "platform/file_lock.h"
#include "settings/config.h"
#include "util/text.h"

namespace dos = platform::dos;

namespace {

// Addressed by node and process id together: a node number passes on to a later caller, and the
// pid tells the two apart.
struct Page {
  int to_node = 0, to_pid = 0, from_node = 0;
  std::string from_name, text;
};

// Signal 0 only tests for the process, and EPERM means it exists under another user. Zero and
// negative ids are refused first because kill takes them as process groups.
bool Alive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// One page a line: "to-node to-pid from-node", TAB, the sender's name, TAB,
// the text (neither holds a TAB or a line end).
std::vector<Page> ReadPages() {
  std::vector<Page> out;
  std::string text;
  if (!dos::ReadFile(NodePagesPath(), text)) return out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    // A line that does not parse is skipped, and the next rewrite of the file drops it.
    if (tab2 == std::string::npos) continue;
    Page p;
    std::istringstream head(line.substr(0, tab1));
    if (!(head >> p.to_node >> p.to_pid >> p.from_node)) continue;
    p.from_name = line.substr(tab1 + 1, tab2 - tab1 - 1);
    p.text = line.substr(tab2 + 1);
    out.push_back(std::move(p));
  }
  return out;
}

bool WritePages(const std::vector<Page>& pages) {
  std::string text;
  for (const Page& p : pages)
    text += std::to_string(p.to_node) + " " + std::to_string(p.to_pid) + " " + std::to_string(p.from_node) +
            "\t" + p.from_name + "\t" + p.text + "\n";
  return dos::WriteFileAtomic(NodePagesPath(), text, dos::kOwnerOnly);
}

// What a caller typed, as one line of data: no control characters.
std::string PlainLine(const std::string& typed) {
  std::string out;
  // Dropping TAB and line ends keeps a page to one line with two TABs; bytes from 128 up pass.
  for (unsigned char c : typed)
    if (c >= 32 && c != 127) out.push_back(static_cast<char>(c));
  return Trimmed(out);
}

std::string CallerName() {
  return HostCall.TypedName.empty() ? FieldText(HostCall.User.name) : HostCall.TypedName;
}

}  // namespace

std::string NodePagesPath() {
  return FileNames.HomeDir.empty() ? std::string() : JoinDirName(FileNames.HomeDir, "ORVANTEX.PAG");
}

void WhoIsOn() {
  const std::vector<NodeEntry> on = NodesInUse();
  HostSend("^M^J^X1Node  Caller                                    Doing^C0^M^J");
  if (on.empty()) HostSend("  (nobody on a node)^M^J");
  for (const NodeEntry& e : on) {
    char node[8];
    std::snprintf(node, sizeof node, "%4d  ", e.node);
    std::string name = e.name;
    PadRight(name, 42);
    HostSendRaw(node + name + e.doing);
    if (e.node == ThisNode()) HostSend(" ^X1(you)^C0");
    HostSend("^M^J");
  }
  HostSend("^M^J");
}

void PageNode() {
  long node = 0;
  if (!HostAskNumber("Page which node? ", 1, 99, 2, node)) return;
  if (node == ThisNode()) {
    HostSend("^X1That is your own node.^C0^M^J");
    return;
  }
  const NodeEntry* target = nullptr;
  const std::vector<NodeEntry> on = NodesInUse();
  for (const NodeEntry& e : on)
    if (e.node == node && !e.name.empty()) target = &e;
  if (!target) {
    HostSend("^X1Nobody is on node " + std::to_string(node) + ".^C0^M^J");
    return;
  }
  HostSend("^X1Message: ^C0");
  const std::string text = PlainLine(HostReadLine(kPageTextMax));
  HostSend("^M^J");
  if (text.empty() || NodePagesPath().empty()) return;
  // Locked only after the typing, so a slow caller holds up nobody; the count, the append and the
  // write then see one state of the file.
  platform::FileLock lock(NodePagesPath());
  std::vector<Page> pages = ReadPages();
  int waiting = 0;
  for (const Page& p : pages) waiting += p.to_node == target->node && p.to_pid == target->pid ? 1 : 0;
  if (waiting >= kPagesWaitingMax) {
    HostSend("^X1Node " + std::to_string(node) + " has too many pages waiting.^C0^M^J");
    return;
  }
  pages.push_back(Page{target->node, target->pid, ThisNode(), PlainLine(CallerName()), text});
  if (WritePages(pages))
    HostSend("^X1Page sent to node " + std::to_string(node) + ".^C0^M^J");
  else
    HostSend("^X1The page could not be sent.^C0^M^J");
}

void DeliverNodePages() {
  if (ThisNode() == 0 || NodePagesPath().empty() || !dos::Exists(NodePagesPath())) return;
  std::vector<Page> mine;
  {
    platform::FileLock lock(NodePagesPath());
    std::vector<Page> pages = ReadPages();
    std::vector<Page> rest;
    const int me = static_cast<int>(getpid());
    for (Page& p : pages) {
      if (p.to_node == ThisNode() && p.to_pid == me)
        mine.push_back(std::move(p));
      else if (Alive(p.to_pid))
        rest.push_back(std::move(p));
    }
    // The file is rewritten only when a page was taken or its process has gone: of three pages,
    // one mine and one for a dead process, one stays. If that write fails nothing is shown, since
    // the pages are still in the file and would come up again.
    if (rest.size() != pages.size() && !WritePages(rest)) return;  // shown once, or not yet
  }
  // Sent after the lock is released, so a slow line does not keep other nodes from the file.
  for (const Page& p : mine) {
    HostSend("^M^J^X1" +
             (p.from_node > 0 ? "Page from node " + std::to_string(p.from_node) : std::string("Page")) +
             " (");
    HostSendRaw(p.from_name);
    HostSend("): ^C0");
    HostSendRaw(p.text);
    HostSend("^M^J");
  }
}
