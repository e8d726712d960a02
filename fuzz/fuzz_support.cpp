/*
 * Runs the program on a headless platform so that fuzz targets can drive its terminal emulations
 * and its host mode, and checks what must hold afterwards. A terminal run goes from StartEmulation
 * through TermChar and CheckCursor to StopEmulation. A host run starts with StartHostCall, which
 * rebuilds the board on disk and hands HostIo a FuzzCaller, goes on with RunHostCall and
 * CheckBoardAfterCall, and ends with StopHostCall, which destroys the caller. The scratch
 * directory, the board's paths and its standard contents are made once per process and used again
 * by later runs.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "automation/protocols.h"
#include "core/orvantex.h"
#include "host/archives.h"
#include "host/console.h"
#include "host/display.h"
#include "host/doors.h"
#include "host/file_areas.h"
#include "host/host_call.h"
#include "host/messages.h"
#include "host/news.h"
#include "host/users.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "screen/window.h"
#include "settings/config.h"
#include "term/ansi.h"
#include "term/capture.h"
#include "term/flashback.h"
#include "term/status.h"
#include "term/term.h"
#include "term/viewdata.h"
#include "util/text.h"

namespace fuzz {

void StartMachine() {
  static bool started = false;
  if (started) return;
  started = true;
  platform::InstallHeadless();
  // A fatal error is a finding: it would end the program.
  platform::SetFatalThrows(false);
}

void StartEmulation(uint8_t terminal_type) {
  StartMachine();
  platform::GetVideo() = platform::Video();
  InitWindows();
  InitTerm();
  InitCapture();
  InitFlashBack();
  InitStatusLine();
  TermState.TermErrProc = [](const std::string&) {};
  CreateSessionWindows();
  OpenWindow(TermWindow);
  // This receive function never has a byte, so an emulation that asks for more input itself finds
  // nothing.
  auto receive = [](uint8_t&, int) { return false; };
  if (terminal_type == kAnsiBbs) {
    SetEmulationInstaller(kAnsiBbs, ansi::InstallAnsiProcs);
    InitANSI(receive);
  } else if (terminal_type == kViewData) {
    OpenWindow(ViewdataWindow);
    InitViewData(receive);
  } else {
    InitTTY(receive);
  }
}

void StopEmulation() {
  CloseCapture();
  DisposeSessionWindows();
}

void CheckCursor() {
  const int x = platform::WhereX(), y = platform::WhereY();
  Require(x >= 1 && x <= platform::kScreenCols && y >= 1 && y <= platform::kScreenRows,
          "cursor off the screen");
}

const std::string& ScratchDir() {
  // The name is kept apart from the string, which is gone by the time the
  // exit handler removes the directory.
  static char made[64];
  static std::string dir = [] {
    // Memory-backed where there is one: the program syncs what it saves.
    std::snprintf(made, sizeof made, "/dev/shm/orvantex-fuzz-XXXXXX");
    // mkdtemp writes the chosen name over the X's in made, so a new template is printed before the
    // second attempt. If both fail the result is /tmp itself, and no exit handler is registered,
    // so that shared directory is not deleted.
    if (mkdtemp(made) == nullptr) {
      std::snprintf(made, sizeof made, "/tmp/orvantex-fuzz-XXXXXX");
      if (mkdtemp(made) == nullptr) return std::string("/tmp");
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return std::string(made);
  }();
  return dir;
}

void FeedTextEmulation(uint8_t terminal_type, const uint8_t* data, size_t size) {
  if (size == 0) return;
  StartEmulation(terminal_type);
  // The low four bits are the options: 5, binary 0101, turns on AddLF and Backspace and leaves
  // DestBS and StripBit7 off. The terminal's input starts at the second byte.
  const uint8_t options = data[0];
  TermState.AddLF = options & 1;
  TermState.DestBS = (options >> 1) & 1;
  TermState.Backspace = (options >> 2) & 1;
  TermState.StripBit7 = (options >> 3) & 1;
  for (size_t i = 1; i < size; ++i) {
    TermChar(data[i]);
    CheckCursor();
  }
  StopEmulation();
}

// ---- host mode ----

namespace {

namespace fs = std::filesystem;

// 4,194,304 bytes. Send tests the length before it appends, so the kept output may pass this by
// one piece.
constexpr size_t kOutputKept = 1 << 22;

// Whether the record files started with whole records (a fuzzed one may not).
bool users_whole = true, index_whole = true;

// Where the fuzzer was started: its corpus and artifact paths may be relative.
const std::string& StartDir() {
  // Fixed at the first call, which therefore has to come before the directory is changed;
  // StartHostCall sees to that, and StopHostCall goes back here.
  static const std::string dir = fs::current_path().string();
  return dir;
}

std::string Record(const std::string& name, const std::string& password, int level, bool ansi, bool hot_keys) {
  UserRecord r;
  SetFieldText(r.name, name);
  SetPassword(r, password);
  r.level = static_cast<uint8_t>(level);
  r.ansi = ansi;
  r.hotKeys = hot_keys;
  r.lastCallDate = 1261224;
  r.lastCallTime = 13 * 3600;
  return EncodeUser(r);
}

std::string Message(uint16_t number, uint16_t thread, const char* from, const char* to, const char* subject,
                    bool priv) {
  MessageRecord r;
  r.number = number;
  r.thread = thread;
  r.date = 1261224;
  r.time = 13 * 3600 + 7 * 60;
  std::strncpy(r.from, from, sizeof r.from - 1);
  std::strncpy(r.to, to, sizeof r.to - 1);
  std::strncpy(r.subject, subject, sizeof r.subject - 1);
  r.isPrivate = priv;
  r.newMessage = 1;
  return EncodeMessage(r);
}

// name -> content, written into the board at each call; made once (the
// passwords' hashes are the slow part).
const std::vector<std::pair<std::string, std::string>>& BoardFiles() {
  static const std::vector<std::pair<std::string, std::string>> files = [] {
    // Users at levels 5, 0 and 9 meet areas at levels 0 and 7 and a private message, number 2,
    // from Bob to Alice. kSecretMark is planted in ORVANTEX.CNF and in SECRET outside the board,
    // and CheckBoardAfterCall searches the output for it. The three index records and the three
    // .MSG files belong together by number.
    const Board& b = TheBoard();
    const std::string m = b.main + "/";
    return std::vector<std::pair<std::string, std::string>>{
        {m + "ORVANTEX.CNF", std::string("sysop password ") + kSysopPassword + " " + kSecretMark},
        {m + "USER.HST", Record("ALICE WALKER", kAlicePassword, 5, false, false) +
                             Record("BOB BAKER", "BOBPASS", 0, true, true) +
                             Record("SAM SYSOP", "UNUSED", 9, true, false)},
        {m + "LOGO.HST", "^X1Welcome to the ^X2fuzz^C0 board, %FIRST^M^J"},
        {m + "WELCOME.TXT", "Hello %FIRST %LAST, %MESSAGECOUNT messages^M^J"},
        {m + "WELCOME.ANS", "\x1b[1;33mHello\x1b[0m %FIRST\r\n"},
        {m + "NOTICE.HST", "A notice\r\nof two lines\r\n"},
        {m + "NEWUSER.HST", "New here? Read the news.\r\n"},
        {m + "MAIN.MNU", "^X3N^X6)ews ^X3F^X6)iles ^X3M^X6)essages ^X3D^X6)oors^M^J"},
        {m + "XMAIN.MNU", "N F M D O C U G^M^J"},
        {m + "MAIN.HLP", "Help for %FIRST: ^Tplain only^T^Aansi only^A^M^J"},
        {m + "VERTICAL.MNU", "^X3 * ^X6) \r\n"},
        {m + "NEWS.HST", "NEWS1.TXT;Board news;Y\r\nNEWS2.TXT;Plain news;N\r\n"},
        {m + "NEWS1.TXT", "News for %FIRST^M^J^X2green^C0\r\n"},
        {m + "NEWS2.TXT", "Plain ^X1 text\r\n"},
        {m + "DOORS.HST", "0;N;1;A game;no-such-door-program %FIRST\r\n"
                          "S;Y;2;Sysop tool;/nonexistent/sysop-tool\r\n"},
        {m + "FILES.HST", b.files + ";0;Utilities;UTIL;Y\r\n" + b.main + ";0;Board files;;N\r\n" + b.more +
                              ";7;Private;PRIV;N\r\n"},
        {m + "VIEWS.HST", "ZIP;/nonexistent/unzip -l %ARC;/nonexistent/unzip -p %ARC %FILE\r\n"},
        {m + "MESSAGE.IDX", Message(1, 1, "ALICE WALKER", "ALL", "Hello", false) +
                                Message(2, 1, "BOB BAKER", "ALICE WALKER", "Re: Hello", true) +
                                Message(3, 3, "SAM SYSOP", "BOB BAKER", "Rules", false)},
        {b.messages + "/1.MSG", "Hello all,\r\nthis is the first message.\r\n"},
        {b.messages + "/2.MSG", "Hi Alice\r\n> Hello all\r\n"},
        {b.messages + "/3.MSG", "Be nice.\r\n"},
        {b.files + "/GAME.ZIP", std::string("PK\x03\x04", 4) + std::string(1500, 'g')},
        {b.files + "/README.TXT", "read me\r\n^X1not markup\r\n"},
        {b.files + "/XXXXXXXX.XXX", " GAME    .ZIP        a game\r\n README  .TXT        read this\r\n"},
        {b.more + "/PRIVATE.TXT", "private\r\n"},
        {ScratchDir() + "/SECRET", kSecretMark},
    };
  }();
  return files;
}

}  // namespace

void FuzzCaller::Send(std::string_view bytes) {
  if (output.size() < kOutputKept) output += bytes;
}

// Input that has run out is not a hang-up: the caller falls silent and false comes back at once,
// so a call still waiting for him is left to its time limit.
bool FuzzCaller::Receive(uint8_t& c) {
  if (pos_ < input_.size()) {
    c = static_cast<uint8_t>(input_[pos_++]);
    return true;
  }
  ++empty_looks_;
  return false;
}

const Board& TheBoard() {
  static const Board board = [] {
    Board b;
    b.main = ScratchDir() + "/board";
    b.messages = b.main + "/msgs";
    b.files = ScratchDir() + "/files";
    b.more = ScratchDir() + "/more";
    b.uploads = ScratchDir() + "/uploads";
    return b;
  }();
  return board;
}

FuzzCaller& StartHostCall(const uint8_t* data, size_t size,
                          const std::vector<std::pair<std::string, std::string>>& replace) {
  StartMachine();
  StartDir();
  platform::InstallHeadless();
  InitModules();
  const Board& b = TheBoard();
  SetHomeDirectory(b.main);
  // The defaults go first, as they would overwrite the fields set below. The board's ORVANTEX.CNF
  // is not loaded here: it is plain text, put there to be kept from callers.
  SetConfigDefaults();
  SetFieldText(Config.HostMainPath, b.main);
  SetFieldText(Config.HostMessagePath, b.messages);
  SetFieldText(Config.HostDownloadPath, b.files);
  SetFieldText(Config.HostUploadPath, b.uploads);
  SetFieldText(Config.SysopName, "Sam Sysop");
  SetFieldText(Config.SysopPassword, kSysopPassword);
  Config.OpenSystem = 1;
  Config.LogHostCalls = 1;
  Config.Alarm = 0;
  // Whatever a door, a viewer or a batch names, no command interpreter runs.
  Main.ShellCommand = "/nonexistent/orvantex-fuzz-shell";
  setenv("COMSPEC", Main.ShellCommand.c_str(), 1);

  // The board afresh: what the last call changed goes.
  std::error_code ec;
  // The messages directory is missing from this list because it lies inside main and goes with it;
  // the next line has to name it to create it again.
  for (const std::string* d : {&b.main, &b.files, &b.more, &b.uploads}) fs::remove_all(*d, ec);
  for (const std::string* d : {&b.main, &b.messages, &b.files, &b.more, &b.uploads}) fs::create_directories(*d, ec);
  for (const auto& [path, data] : BoardFiles()) {
    std::string content = data;
    // Matching is by file name without the path, so a name that is not in BoardFiles changes
    // nothing, and of two replacements for one name the later wins. With empty content the file is
    // not created at all.
    const std::string name = fs::path(path).filename().string();
    for (const auto& [n, c] : replace)
      if (n == name) content = c;
    if (!content.empty()) std::ofstream(path, std::ios::binary) << content;
    // A replaced file may start with a partial record, say one record and ten bytes; the flag then
    // keeps CheckBoardAfterCall from blaming the call for it. Empty content counts as whole.
    if (name == "USER.HST") users_whole = content.size() % kUserRecordSize == 0;
    if (name == "MESSAGE.IDX") index_whole = content.size() % kMessageRecordSize == 0;
  }
  // A link in the download area to a file outside it: if its content is sent to a caller, the
  // secret mark turns up in the output.
  fs::create_symlink(ScratchDir() + "/SECRET", b.files + "/LINK.TXT", ec);
  platform::dos::ChangeDir(b.main);

  InitHostCall();
  InitHostIo();
  InitHostDisplay();
  InitFileAreas();
  InitNews();
  InitDoors();
  InitArchives();
  InitProtocols();
  // A protocol whose programs are not there: a transfer goes as far as its
  // start and receives nothing.
  ProtocolTable.Protocols.push_back(
      {"Xmodem", 'X', "/nonexistent/orvantex-fuzz-send %FILE", "/nonexistent/orvantex-fuzz-receive %FILE"});
  MessageBase = MessageBaseRec{};
  HostIoHooks.SysopConsole = SysopConsole;
  HostMenuHooks.CallerShell = [] { HostSend("^M^JDOS Shell - Type 'EXIT' to return from shell...^M^J^J"); };
  HostHooks.RunBatch = [](const std::string&) {};
  // As in host mode: an error box during a call is logged, not waited on.
  ErrorBoxHook = HostErrorBox;

  HostFiles.MainPath = b.main;
  HostFiles.StartDir = b.main;
  NameHostFiles();
  // A list the board cannot load is no call: the start checks refuse it.
  HostCall.HostWindow = DefineWindow(1, 1, 80, 24, 7, 0, 7, 0, "", "", true, false);
  HostCall.StatusWindow = DefineWindow(1, 25, 80, 25, 0, 7, 0, 7, "", "", false, false);
  OpenWindow(HostCall.HostWindow);
  OpenWindow(HostCall.StatusWindow);
  UseWindow(HostCall.HostWindow);
  // The results are dropped here; a target that replaces a list can load it again and decide from
  // that whether a call may run.
  LoadFileAreas();
  LoadBulletins();
  LoadDoors();
  LoadViewers();
  LoadColours();
  LoadListTemplate();
  if (!FileAreas.Areas.empty()) SelectArea(1);
  RefreshMessageCount();

  auto caller = std::make_unique<FuzzCaller>(data, size);
  FuzzCaller& c = *caller;
  // HostIo owns the caller from here on. Moving the pointer does not move the object, so c stays
  // valid until StopHostCall resets Line.
  HostIo.Line = std::move(caller);
  HostIo.local = false;
  HostIo.CallDeadlineMs = platform::NowMs() + kCallLimitMs;
  // The sysop is there for a chat: a page is answered with the space bar.
  HostCall.chat = true;
  auto& fe = static_cast<platform::HeadlessFrontEnd&>(platform::Fe());
  // The limit, the call's own plus 3,600,000 ms, is held against NowMs itself and not against a
  // difference, so it needs a clock that starts near zero for the call. The flag answered lives in
  // the closure, so one space bar at most is queued per StartHostCall.
  fe.on_wait = [&fe, answered = false]() mutable {
    // However the program waits, the call's time limit ends it.
    Require(platform::NowMs() < kCallLimitMs + 60 * 60 * 1000, "a call outlived its time limit");
    if (HostCall.StatusMode == 3 && !answered) {
      answered = true;
      fe.QueueKey(' ');
    }
  };
  return c;
}

// True means f returned, false that CallEnded cut it short; another exception passes through to
// the target.
bool RunHostCall(const std::function<void()>& f) {
  try {
    f();
    return true;
  } catch (const CallEnded&) {
    return false;
  }
}

void CheckHostCursor() {
  // The column may be one past the last, as after a full row has been written, and the bottom row
  // is left to the status window.
  const int x = platform::WhereX(), y = platform::WhereY();
  Require(x >= 1 && x <= platform::kScreenCols + 1 && y >= 1 && y <= platform::kScreenRows - 1,
          "the host window's cursor off the window");
}

void ServeCall() {
  // As the call cycle serves a remote caller, from the logo on.
  HostShowFile(HostFiles.Logo, 20, true, "");
  if (!LogOn()) {
    HostSend("^M^JAccess denied!^M^J");
    // Nothing below tests for a failed log-on, so this relies on EndCall not returning here.
    EndCall(true);
  }
  HostIo.hotKeys = HostCall.User.hotKeys != 0;
  HostIo.ansi = HostCall.User.ansi != 0;
  HostSend("^X1Welcome ");
  HostSendRaw(HostCall.FirstName);
  HostSend(".^M^J^C0");
  // Copied ahead of SaveLastCall, so that these still tell of the call before this one; a new user
  // has none and gets 0.
  HostCall.PreviousCallDate = HostCall.newUser ? 0 : HostCall.User.lastCallDate;
  HostCall.PreviousCallTime = HostCall.newUser ? 0 : HostCall.User.lastCallTime;
  SaveLastCall();
  if (HostCall.newUser) HostShowNotice("NEWUSER.HST", 20);
  HostShowNotice("NOTICE.HST", 20);
  HostShowDisplayFile(HostFiles.Welcome);
  CheckPersonalMail();
  HostMainMenu();
  EndCall(true);
}

void CheckBoardAfterCall(const FuzzCaller& caller, bool secrets) {
  const Board& b = TheBoard();
  std::error_code ec;
  // A missing file passes, as ec is then set and the size is not looked at. For a file that began
  // whole, a remainder means a record was written in part.
  const auto users = fs::file_size(b.main + "/USER.HST", ec);
  Require(ec || !users_whole || users % kUserRecordSize == 0, "the user file holds part of a record");
  const auto index = fs::file_size(b.main + "/MESSAGE.IDX", ec);
  Require(ec || !index_whole || index % kMessageRecordSize == 0, "the message index holds part of a record");
  if (!secrets) return;
  // What the caller typed comes back (echoed, in a header): a secret typed,
  // whatever control bytes and case it was typed with, is no secret shown.
  std::string typed;
  // Bytes outside 32 to 126 are dropped and the rest upper-cased: s, a backspace byte and e leave
  // SE. The secrets must therefore be printable and upper-case themselves to be found in typed.
  for (char ch : caller.input())
    if (static_cast<uint8_t>(ch) >= ' ' && static_cast<uint8_t>(ch) < 127) typed += UpperChar(ch);
  if (typed.find(kSecretMark) == std::string::npos)
    Require(caller.output.find(kSecretMark) == std::string::npos, "a caller was shown a file the board keeps");
  if (typed.find(kSysopPassword) == std::string::npos)
    Require(caller.output.find(kSysopPassword) == std::string::npos, "a caller was shown the sysop password");
}

void StopHostCall() {
  // For writing seeds: what the caller saw.
  if (std::getenv("ORVANTEX_FUZZ_SHOW")) {
    // Has to be read before Line is reset below, which destroys the caller and its output.
    const std::string& out = static_cast<const FuzzCaller&>(*HostIo.Line).output;
    std::fwrite(out.data(), 1, out.size(), stderr);
  }
  static_cast<platform::HeadlessFrontEnd&>(platform::Fe()).on_wait = nullptr;
  CloseAllSlots();
  ErrorBoxHook = nullptr;
  HostIo.Line.reset();
  if (HostCall.HostWindow) DisposeWindow(HostCall.HostWindow);
  if (HostCall.StatusWindow) DisposeWindow(HostCall.StatusWindow);
  HostCall.HostWindow = HostCall.StatusWindow = nullptr;
  std::error_code ec;
  fs::current_path(StartDir(), ec);
}

}  // namespace fuzz

// Passwords are kept as slow hashes, which would cost a log-on a large part
// of a second: the fuzz targets hash fast, in the same form.
extern "C" char* crypt_rn(const char* phrase, const char* setting, void* data, int size) {
  static const char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  if (data == nullptr || size < 256) return nullptr;
  uint64_t h = 1469598103934665603ull;
  // Setting and phrase both enter the hash, and nothing else does, so the same pair gives the same
  // text again. The arithmetic wraps modulo 2 to the 64.
  for (const char* p : {setting, phrase})
    for (; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 1099511628211ull;
  std::string out = setting;
  if (out.empty() || out.back() != '$') out += '$';
  for (int i = 0; i < 43; ++i) {
    out += kAlphabet[h % 64];
    h = h * 6364136223846793005ull + 1442695040888963407ull;
  }
  // The 1 is for the NUL. A setting of 20 characters ending in $ gives 20 + 43 = 63 characters and
  // needs 64 bytes; a result that does not fit returns null and leaves data unwritten.
  if (out.size() + 1 > static_cast<size_t>(size)) return nullptr;
  std::memcpy(data, out.c_str(), out.size() + 1);
  return static_cast<char*>(data);
}
