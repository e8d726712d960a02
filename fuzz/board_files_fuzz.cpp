// The files a board loads and shows, as its sysop (or a damaged disk) leaves
// them: the first byte picks the file, the bytes up to the first NUL are its
// content, and the rest is what a caller types after a log-on that takes him
// to where the file is used (a list file must load as the start checks load
// it, and its records keep their limits). No door or viewer of a fuzzed list
// is ever started: the menus that start them are left alone.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/archives.h"
#include "host/doors.h"
#include "host/file_areas.h"
#include "host/host_call.h"
#include "host/messages.h"
#include "host/news.h"
#include "host/users.h"
#include "platform/dos.h"

namespace {

constexpr const char* kAlice = "alice walker\rSECRET1\rn\r";  // and no to the mail

struct Kind {
  const char* file;
  std::string before;  // typed before the fuzzed rest
};

bool Within(const std::string& s, size_t most) { return !s.empty() && s.size() <= most; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 16384) return 0;
  static const std::vector<Kind> kinds = {
      {"NEWS.HST", std::string(kAlice) + "n\r"},
      {"NEWS1.TXT", std::string(kAlice) + "n\r1\r"},
      {"DOORS.HST", std::string(kAlice) + "d\r"},  // listed, never opened
      {"FILES.HST", std::string(kAlice) + "f\r"},
      {"VIEWS.HST", ""},  // loaded only
      {"XXXXXXXX.XXX", std::string(kAlice) + "f\rl\r"},
      {"MAIN.MNU", kAlice},
      {"XMAIN.MNU", kAlice},
      {"MAIN.HLP", std::string(kAlice) + "?\r"},
      {"VERTICAL.MNU", std::string(kAlice) + "n\r"},
      {"LOGO.HST", ""},
      {"USER.HST", ""},  // the log-on itself
      {"MESSAGE.IDX", "alice walker\rSECRET1\r"},
      {"2.MSG", "alice walker\rSECRET1\ry\r"},
  };
  const Kind& kind = kinds[data[0] % kinds.size()];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  const std::string content = rest.substr(0, nul);
  const std::string typed = kind.before + (nul == std::string::npos ? "" : rest.substr(nul + 1));

  const std::string file = kind.file;
  // The descriptions live in the first area, the messages in their own path.
  std::vector<std::pair<std::string, std::string>> replace = {{file, content.empty() ? std::string(" ") : content}};
  fuzz::FuzzCaller& caller =
      fuzz::StartHostCall(reinterpret_cast<const uint8_t*>(typed.data()), typed.size(), replace);

  // The start checks: a list that does not load keeps host mode from starting.
  bool loads = true;
  if (file == "NEWS.HST") {
    loads = LoadBulletins();
    for (const Bulletin& b : News.Bulletins)
      fuzz::Require(Within(b.fileName, kBulletinNameMax) && Within(b.title, kBulletinTitleMax),
                    "a bulletin past its limits");
    fuzz::Require(News.Bulletins.size() <= kMaxBulletins, "too many bulletins");
  } else if (file == "DOORS.HST") {
    loads = LoadDoors();
    for (const Door& d : Doors.Doors)
      fuzz::Require(Within(d.title, kDoorTitleMax) && Within(d.command, kDoorCommandMax) && d.level >= 0 &&
                        d.level <= 9 && (d.kind == 1 || d.kind == 2),
                    "a door past its limits");
    fuzz::Require(Doors.Doors.size() <= kMaxDoors, "too many doors");
    // Its command lines are filled in, never run: a caller who opens one
    // finds a program that is not there.
    for (Door& d : Doors.Doors) {
      std::string line;
      DoorCommandLine(d, line);
      d.command = "/nonexistent/orvantex-fuzz-door %FIRST";
    }
  } else if (file == "FILES.HST") {
    loads = LoadFileAreas();
    const std::string in_main = fuzz::TheBoard().main + "/";
    for (const FileAreaRec& a : FileAreas.Areas)
      // A relative area is taken inside the main path: the limit is on what the file says.
      fuzz::Require(Within(a.path.rfind(in_main, 0) == 0 ? a.path.substr(in_main.size()) : a.path, kAreaPathMax) &&
                        Within(a.title, kAreaTitleMax) &&
                        a.displayName.size() <= kAreaDisplayMax && a.level >= 0 && a.level <= 9,
                    "a file area past its limits");
    fuzz::Require(FileAreas.Areas.size() <= kMaxFileAreas, "too many file areas");
    // As the start checks do: every area must be there, then the first is entered.
    for (const FileAreaRec& a : FileAreas.Areas) loads = loads && platform::dos::ChangeDir(a.path);
    if (loads && !FileAreas.Areas.empty()) SelectArea(1);
  } else if (file == "VIEWS.HST") {
    loads = LoadViewers();
    for (const ArchiveViewer& v : Archives.Viewers) {
      fuzz::Require(Within(v.ext, kViewerExtMax) && Within(v.listCommand, kViewerCommandMax) &&
                        Within(v.extractCommand, kViewerCommandMax),
                    "a viewer past its limits");
      std::vector<std::string> words;
      if (ViewerWords(v.listCommand, "A B.ZIP", "x;y", words))
        fuzz::Require(!words.empty(), "a viewer command of no words");
    }
    fuzz::Require(Archives.Viewers.size() <= kMaxViewers, "too many viewers");
    loads = false;  // a fuzzed viewer is never run
  }
  if (loads) fuzz::RunHostCall(fuzz::ServeCall);
  fuzz::CheckBoardAfterCall(caller, /*secrets=*/false);
  fuzz::StopHostCall();
  return 0;
}
