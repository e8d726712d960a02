// The INI form in which lists of telnet boards are published:
//
//   [Board name]
//   Address=bbs.example.org
//   Port=2323
//   ConnectionType=Telnet
//
// Keys are matched without regard to case; ';' and '#' start comments.
#include <cctype>

#include "converters/convert.h"
#include "lines/phone_book.h"
#include "util/text.h"

namespace converters {

namespace {

// The directory's Name field holds 30 characters.
constexpr size_t kMaxBoardName = 30;

bool SameKey(const std::string& a, const char* b) {
  const std::string bb = b;
  if (a.size() != bb.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(bb[i])))
      return false;
  return true;
}

struct Pending {
  Board board;
  int line = 0;
  bool open = false;
  bool has_address = false;
  bool telnet = true;
  bool port_given = false;
  std::string bad;  // why the board cannot be taken
};

void Finish(Pending& p, std::vector<Board>& boards, std::vector<std::string>& problems) {
  if (!p.open) return;
  const std::string where = "line " + std::to_string(p.line) + ": board \"" + p.board.name + "\" ";
  if (!p.bad.empty())
    problems.push_back(where + p.bad + ", left out");
  else if (!p.has_address)
    problems.push_back(where + "has no Address=, left out");
  else if (!p.telnet)
    problems.push_back(where + "is not a telnet board, left out");
  else
    boards.push_back(p.board);
  p = Pending{};
}

}  // namespace

std::vector<Board> ParseBoardList(const std::string& text, std::vector<std::string>& problems) {
  std::vector<Board> boards;
  Pending p;
  int number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = Trimmed(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      Finish(p, boards, problems);
      const std::string name = line.back() == ']' ? Trimmed(line.substr(1, line.size() - 2)) : "";
      if (name.empty()) {
        problems.push_back("line " + std::to_string(number) + ": not a board name, skipped");
        continue;
      }
      p.open = true;
      p.line = number;
      // Control characters have no place in a name shown on the screen.
      for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && p.board.name.size() < kMaxBoardName)
          p.board.name += c;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || !p.open) {
      problems.push_back("line " + std::to_string(number) + ": not understood, skipped");
      continue;
    }
    const std::string key = Trimmed(line.substr(0, eq)), value = Trimmed(line.substr(eq + 1));
    if (SameKey(key, "Address")) {
      lines::modem::HostPort hp;
      // The address ends up in the phone book, whose lines the virtual modem
      // dials: only a plain host name or address (with a port) is taken.
      if (!lines::modem::ParseHostPort(value, hp)) {
        p.bad = "has an address that cannot be dialled";
      } else {
        p.board.host = hp.host;
        if (!p.port_given) p.board.port = hp.port;
        p.has_address = true;
      }
    } else if (SameKey(key, "Port")) {
      uint32_t port = 0;
      if (!TextToNumber(value, 10, port) || port == 0 || port > 65535)
        p.bad = "has a port that is no number from 1 to 65535";
      else {
        p.board.port = static_cast<uint16_t>(port);
        p.port_given = true;
      }
    } else if (SameKey(key, "ConnectionType")) {
      p.telnet = SameKey(value, "Telnet");
    }
    // Other keys (Sysop=, Location=, ...) carry nothing we keep.
  }
  Finish(p, boards, problems);
  return boards;
}

}  // namespace converters
