#include "platform/terminal_fe.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncurses.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <deque>

#include "platform/pixels.h"
#include "platform/sixel.h"
#include "platform/wake_pipe.h"

namespace platform {
namespace {

// Decoded keys waiting for room in the BIOS buffer (a paste). Past this the
// terminal is not read until the program has taken keys, so a longer paste
// waits in the terminal rather than being lost, and memory stays bounded.
// A 64 KB paste fits, so a command key typed after it can still be found.
constexpr size_t kMaxQueuedKeys = 65536;
// Bells closer together than this sound as one, so only the first rings.
constexpr uint64_t kBellGapMs = 100;
// The terminal's bell for tones nobody waits for rings at most this often.
constexpr uint64_t kRingGapMs = 250;
// The tone of a typed character that has no CP437 form.
constexpr int kRefusedHz = 400, kRefusedMs = 400;
// No single tone holds the program longer than this.
constexpr int kMaxToneMs = 5000;

// CGA colour numbers to the terminal's (ANSI) numbers.
constexpr short kCgaToAnsi[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                 COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_wake_fd = -1;

// What a crash needs to give the terminal back, prepared while all is well:
// the settings we found and the bytes that leave our screen (normal
// attributes, a visible cursor, the main screen).
struct CrashRestoreData {
  int in_fd = -1, out_fd = -1;
  termios settings{};
  char leave[256] = {};
  size_t leave_len = 0;
} g_crash;

void RestoreAfterCrash() {
  if (g_crash.leave_len > 0) {
    ssize_t ignored = ::write(g_crash.out_fd, g_crash.leave, g_crash.leave_len);
    (void)ignored;
  }
  ::tcsetattr(g_crash.in_fd, TCSANOW, &g_crash.settings);
}

void PrepareCrashRestore(int in_fd, int out_fd, const termios& found) {
  g_crash.in_fd = in_fd;
  g_crash.out_fd = out_fd;
  g_crash.settings = found;
  std::string leave;
  for (const char* cap : {"sgr0", "cnorm", "rmcup"}) {
    const char* s = tigetstr(const_cast<char*>(cap));
    if (s != nullptr && s != reinterpret_cast<char*>(-1)) leave += s;
  }
  leave += "\r\n";
  g_crash.leave_len = std::min(leave.size(), sizeof g_crash.leave);
  std::memcpy(g_crash.leave, leave.data(), g_crash.leave_len);
}

void OnWinch(int) {
  g_resized = 1;
  if (g_wake_fd >= 0) {
    const char c = 'w';
    ssize_t ignored = ::write(g_wake_fd, &c, 1);
    (void)ignored;
  }
}

class TerminalFrontEnd : public FrontEnd {
 public:
  TerminalFrontEnd(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}
  bool Start(std::string* error);
  ~TerminalFrontEnd() override { Shutdown(); }

  uint64_t NowMs() override { return MonotonicMs(); }

  DateTime Now() override { return LocalNow(); }

  void Present(const Video& video) override;
  // Terminals that draw sixel images can show the graphics modes.
  bool ShowsPixels() override { return sixel_; }
  void Wait(int timeout_ms, KeyboardBuffer& keys) override;
  void Tone(int frequency_hz, int duration_ms) override;
  void Ring(int frequency_hz, int duration_ms) override;
  void Suspend() override;
  void Resume() override;
  bool PauseSuspended(const std::string& prompt) override;
  void Shutdown() override;
  bool TakeQueuedKey(BiosKey k) override {
    for (auto it = queued_.begin(); it != queued_.end(); ++it) {
      if (*it == k) {
        queued_.erase(it);
        return true;
      }
    }
    return false;
  }
  void Wake() override {
    if (wake_[1] >= 0) {
      const char c = 'k';
      ssize_t ignored = ::write(wake_[1], &c, 1);
      (void)ignored;
    }
  }

 private:
  bool TooSmall() const { return LINES < kScreenRows || COLS < kScreenCols; }
  void SetUpColours();
  void DrawCell(int row, int col, const Cell& cell);
  void DrawTooSmall();
  void HandleResize();
  // Polls input and the wake-up pipe; true when woken.
  bool ReadInput(int wait_ms);
  void Deliver(KeyboardBuffer& keys);
  void AskForSixel();
  // Takes the answer to AskForSixel out of the input once it is there.
  void TakeAttributesAnswer();
  void ReadCellSize();
  void PresentPixels();

  const int in_fd_, out_fd_;
  FILE* in_file_ = nullptr;
  FILE* out_file_ = nullptr;
  SCREEN* screen_ = nullptr;
  bool active_ = false;
  bool suspended_ = false;
  bool sixteen_ = false;  // the terminal has 16 colours (else bright = bold)
  bool colour_ = false;
  int wake_[2] = {-1, -1};
  struct sigaction old_winch_ {};
  // What the terminal shows now, so Present sends only changed cells.
  Cell shadow_[kScreenRows][kScreenCols];
  bool shadow_valid_ = false;
  int shown_cursor_row_ = -1, shown_cursor_col_ = -1, shown_cursor_vis_ = -1;
  std::string pending_;  // bytes read but not yet decoded
  uint64_t pending_since_ = 0;
  std::deque<BiosKey> queued_;
  uint64_t last_bell_ms_ = 0;
  uint64_t last_ring_ms_ = 0;
  bool sixel_ = false;
  bool awaiting_attributes_ = false;
  uint64_t attributes_asked_ms_ = 0;
  uint64_t shown_pixels_ = ~0ull;  // the pixel screen generation last sent as an image
  bool shown_blink_ = true;        // and the blink phase it showed
  bool pixels_blink_ = false;      // that image changes with the phase
  // The terminal's cell in pixels: from the window size, else from its answer
  // to the cell-size query; 0 when not known.
  int cell_w_ = 0, cell_h_ = 0;
  int answered_cell_w_ = 0, answered_cell_h_ = 0;
};

bool TerminalFrontEnd::Start(std::string* error) {
  if (!::isatty(in_fd_) || !::isatty(out_fd_)) {
    if (error) *error = "orvantex must be run in a terminal";
    return false;
  }
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    // The glyphs need UTF-8 output; most terminals speak it.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
  }
  if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    if (error) *error = "orvantex: cannot create a pipe";
    return false;
  }
  // Our own handler, installed before ncurses so it does not install its own.
  g_wake_fd = wake_[1];
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnWinch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &sa, &old_winch_);

  termios found{};
  const bool have_settings = ::tcgetattr(in_fd_, &found) == 0;
  // Standard streams as they are; other descriptors (tests) get streams of their own.
  in_file_ = in_fd_ == STDIN_FILENO ? stdin : ::fdopen(::dup(in_fd_), "r");
  out_file_ = out_fd_ == STDOUT_FILENO ? stdout : ::fdopen(::dup(out_fd_), "w");
  screen_ = in_file_ && out_file_ ? newterm(nullptr, out_file_, in_file_) : nullptr;
  if (!screen_) {
    if (error)
      *error =
          "orvantex: cannot use this terminal (TERM=" + std::string(getenv("TERM") ? getenv("TERM") : "") +
          ")";
    ::sigaction(SIGWINCH, &old_winch_, nullptr);
    if (in_file_ && in_file_ != stdin) ::fclose(in_file_);
    if (out_file_ && out_file_ != stdout) ::fclose(out_file_);
    in_file_ = out_file_ = nullptr;
    return false;
  }
  active_ = true;
  if (have_settings) {
    PrepareCrashRestore(in_fd_, out_fd_, found);
    SetCrashRestore(RestoreAfterCrash);
  }
  raw();  // Ctrl+C, Ctrl+S, Ctrl+Q are keys, not signals or flow control
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  // No look for typed keys in the middle of a redraw: it costs polls and
  // splits the update into several writes; our keys are read between draws.
  typeahead(-1);
  keypad(stdscr, FALSE);  // we decode the sequences ourselves
  meta(stdscr, TRUE);
  leaveok(stdscr, FALSE);
  curs_set(0);
  SetUpColours();
  erase();
  refresh();
  AskForSixel();
  return true;
}

// Primary device attributes: a terminal answers "ESC [ ? n ; n ... c",
// 4 among the numbers when it draws sixel images. Start-up does not wait for
// it (a terminal that never answers would hold up the first screen): the
// answer is taken out of the input whenever it comes, for a while.
void TerminalFrontEnd::AskForSixel() {
  // The cell size in pixels first ("ESC [ 6 ; height ; width t" from a
  // terminal that knows it); terminals answer in order.
  static const char kQuery[] = "\x1b[16t\x1b[c";
  if (::write(out_fd_, kQuery, sizeof kQuery - 1) < 0) return;
  attributes_asked_ms_ = NowMs();
  awaiting_attributes_ = true;
}

void TerminalFrontEnd::TakeAttributesAnswer() {
  // Past this a terminal is taken not to answer.
  constexpr uint64_t kAnswerWaitMs = 5000;
  if (!awaiting_attributes_) return;
  const size_t cell = pending_.find("\x1b[6;");
  if (cell != std::string::npos) {
    const size_t end = pending_.find_first_not_of("0123456789;", cell + 4);
    int h = 0, w = 0;
    if (end != std::string::npos && pending_[end] == 't' &&
        std::sscanf(pending_.c_str() + cell + 4, "%d;%d", &h, &w) == 2 && h > 0 && w > 0 && h < 1000 && w < 1000) {
      answered_cell_w_ = w;
      answered_cell_h_ = h;
      pending_.erase(cell, end + 1 - cell);
      ReadCellSize();
    }
  }
  const size_t at = pending_.find("\x1b[?");
  if (at != std::string::npos) {
    const size_t stop = pending_.find_first_not_of("0123456789;", at + 3);
    if (stop != std::string::npos) {
      awaiting_attributes_ = false;
      if (pending_[stop] == 'c') {
        sixel_ = AttributesHaveSixel(pending_.substr(at + 3, stop - at - 3));
        pending_.erase(at, stop + 1 - at);
        ReadCellSize();
      }
      return;
    }
  }
  if (NowMs() - attributes_asked_ms_ >= kAnswerWaitMs) awaiting_attributes_ = false;
}

void TerminalFrontEnd::ReadCellSize() {
  struct winsize ws;
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_xpixel > 0 && ws.ws_ypixel > 0 && ws.ws_col > 0 &&
      ws.ws_row > 0) {
    cell_w_ = ws.ws_xpixel / ws.ws_col;
    cell_h_ = ws.ws_ypixel / ws.ws_row;
  } else {
    cell_w_ = answered_cell_w_;
    cell_h_ = answered_cell_h_;
  }
}

// The graphics modes as one sixel image at the top left, fitted to the 80 x 25
// cells, sent again when the pixels changed or, while some blink, at each
// phase. Entering a mode clears the screen (the text cells a graphics mode
// does not show); leaving it redraws them all, over the image.
void TerminalFrontEnd::PresentPixels() {
  const PixelScreen& px = GetPixels();
  const bool phase = BlinkPhaseOn(NowMs());
  if (px.generation == shown_pixels_ && (!pixels_blink_ || phase == shown_blink_)) return;
  if (shown_pixels_ == ~0ull) {
    clear();
    shadow_valid_ = false;
  }
  if (px.generation != shown_pixels_) pixels_blink_ = PixelsBlink(px);
  shown_pixels_ = px.generation;
  shown_blink_ = phase;
  refresh();
  std::fflush(out_file_);
  int w = 0, h = 0;
  FitPicture(px.width, px.height, cell_w_, cell_h_, w, h);
  // Sixel display mode on: the image stands at the top left and never
  // scrolls the screen, however tall it is.
  const std::string img = "\x1b[?80h" + EncodeSixel(px, !pixels_blink_ || phase, w, h) + "\x1b[?80l";
  size_t done = 0;
  while (done < img.size()) {
    const ssize_t n = ::write(out_fd_, img.data() + done, img.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd pfd{out_fd_, POLLOUT, 0};
        ::poll(&pfd, 1, 100);
        continue;
      }
      break;
    }
    done += static_cast<size_t>(n);
  }
  // ncurses no longer knows where the terminal's cursor is.
  shown_cursor_row_ = shown_cursor_col_ = -1;
}

void TerminalFrontEnd::SetUpColours() {
  colour_ = has_colors();
  if (!colour_) return;
  start_color();
  sixteen_ = COLORS >= 16 && COLOR_PAIRS >= 128;
  // Pair 0 is the terminal's default; make it light grey on black and number
  // the pairs so that fg 7 on bg 0 is pair 0.
  assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  const int fgs = sixteen_ ? 16 : 8;
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < fgs; ++fg) {
      const int pair = bg * fgs + (fg ^ 7);
      if (pair == 0 || pair >= COLOR_PAIRS) continue;
      const short f = static_cast<short>(kCgaToAnsi[fg & 7] + (fg >= 8 ? 8 : 0));
      init_pair(static_cast<short>(pair), f, kCgaToAnsi[bg]);
    }
  }
}

void TerminalFrontEnd::DrawCell(int row, int col, const Cell& cell) {
  wchar_t wc[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), 0};
  attr_t attrs = A_NORMAL;
  short pair = 0;
  const int fg = cell.attr & 0x0F;
  const int bg = (cell.attr >> 4) & 0x07;
  if (cell.attr & 0x80) attrs |= A_BLINK;
  if (colour_) {
    const int fgs = sixteen_ ? 16 : 8;
    const int f = sixteen_ ? fg : (fg & 7);
    pair = static_cast<short>(bg * fgs + (f ^ 7));
    if (!sixteen_ && fg >= 8) attrs |= A_BOLD;
  } else {
    if (bg != 0) attrs |= A_REVERSE;
    if (fg >= 8) attrs |= A_BOLD;
  }
  cchar_t cc;
  setcchar(&cc, wc, attrs, pair, nullptr);
  mvadd_wch(row, col, &cc);
}

void TerminalFrontEnd::DrawTooSmall() {
  erase();
  // Short lines, so that a narrow window still shows its own size.
  char need[64], have[64];
  std::snprintf(need, sizeof need, "orvantex needs a terminal of at least %d x %d;", kScreenCols,
                kScreenRows);
  std::snprintf(have, sizeof have, "this one is %d x %d.", COLS, LINES);
  mvaddnstr(0, 0, need, COLS);
  mvaddnstr(1, 0, have, COLS);
  mvaddnstr(2, 0, "Please make the window larger.", COLS);
  curs_set(0);
  refresh();
}

void TerminalFrontEnd::Present(const Video& video) {
  if (!active_ || suspended_) return;
  if (TooSmall()) {
    DrawTooSmall();
    shadow_valid_ = false;
    return;
  }
  if (sixel_ && video.mode != kModeText80 && GetPixels().Graphics()) {
    PresentPixels();
    return;
  }
  if (shown_pixels_ != ~0ull) {
    // Back from a graphics mode: every cell is drawn again, over the image.
    shown_pixels_ = ~0ull;
    pixels_blink_ = false;
    clearok(curscr, TRUE);
    shadow_valid_ = false;
  }
  bool changed = false;
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenCols; ++c) {
      const Cell& cell = video.cells[r][c];
      if (shadow_valid_ && shadow_[r][c] == cell) continue;
      DrawCell(r, c, cell);
      shadow_[r][c] = cell;
      changed = true;
    }
  }
  shadow_valid_ = true;
  // Cursor: start line bit 5 hides it; a start line near the top is a block.
  int vis = (video.cursor_start & 0x20) ? 0 : ((video.cursor_start & 0x1F) <= 3 ? 2 : 1);
  const int row = std::min(std::max(video.cursor_row, 1), kScreenRows) - 1;
  const int col = std::min(std::max(video.cursor_col, 1), kScreenCols) - 1;
  if (vis != shown_cursor_vis_) {
    if (curs_set(vis) == ERR && vis == 2) curs_set(1);
    shown_cursor_vis_ = vis;
    changed = true;
  }
  if (changed || row != shown_cursor_row_ || col != shown_cursor_col_) {
    move(row, col);
    shown_cursor_row_ = row;
    shown_cursor_col_ = col;
    refresh();
  }
}

void TerminalFrontEnd::HandleResize() {
  g_resized = 0;
  struct winsize ws;
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    resizeterm(ws.ws_row, ws.ws_col);
  clearok(curscr, TRUE);
  erase();
  shadow_valid_ = false;
  shown_cursor_vis_ = -1;
  ReadCellSize();
  if (shown_pixels_ != ~0ull) shown_pixels_ = ~0ull - 1;  // the picture again, in the new size
  Touch();  // the next idle point redraws everything
}

bool TerminalFrontEnd::ReadInput(int wait_ms) {
  const short want_input = queued_.size() < kMaxQueuedKeys ? POLLIN : 0;
  pollfd fds[2] = {{in_fd_, want_input, 0}, {wake_[0], POLLIN, 0}};
  int n = ::poll(fds, 2, wait_ms);
  if (n <= 0) return false;
  const bool woken = fds[1].revents & POLLIN;
  if (woken) {
    char buf[64];
    while (::read(wake_[0], buf, sizeof buf) > 0) {
    }
  }
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    char buf[512];
    ssize_t got = ::read(in_fd_, buf, sizeof buf);
    if (got > 0) {
      if (pending_.empty()) pending_since_ = NowMs();
      pending_.append(buf, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      // The terminal went away: end as on a hang-up.
      ::raise(SIGHUP);
    }
  }
  return woken;
}

void TerminalFrontEnd::Deliver(KeyboardBuffer& keys) {
  TakeAttributesAnswer();
  if (!pending_.empty()) {
    const bool flush = NowMs() - pending_since_ >= static_cast<uint64_t>(kEscapeWaitMs);
    int unmapped = 0;
    for (const BiosKey& k : DecodeTerminalKeys(pending_, flush, &unmapped)) queued_.push_back(k);
    // A character the remote could not be sent: one ring, not one per character.
    if (unmapped > 0) Ring(kRefusedHz, kRefusedMs);
    if (!pending_.empty() && flush) pending_.clear();
  }
  if (TooSmall()) {
    queued_.clear();  // typing into a screen the user cannot see
    return;
  }
  while (!queued_.empty() && !keys.Full()) {
    keys.Push(queued_.front());
    queued_.pop_front();
  }
}

void TerminalFrontEnd::Wait(int timeout_ms, KeyboardBuffer& keys) {
  if (!active_ || suspended_) {
    if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
    return;
  }
  // A blinking picture is sent again at each phase.
  if (pixels_blink_ && timeout_ms > 0) timeout_ms = std::min(timeout_ms, MsToNextBlinkPhase(NowMs()));
  WaitForTerminalKeys(
      timeout_ms, keys, pending_, pending_since_, [this] { return NowMs(); },
      [this](int ms) { return ReadInput(ms); },
      [&] {
        if (g_resized) HandleResize();
        Deliver(keys);
      });
  if (pixels_blink_ && shown_pixels_ != ~0ull && GetPixels().Graphics()) PresentPixels();
}

void TerminalFrontEnd::Tone(int frequency_hz, int duration_ms) {
  if (active_ && !suspended_ && frequency_hz > 0) {
    // The bell has its own sound; a run of tones rings it once.
    const uint64_t now = NowMs();
    if (now - last_bell_ms_ >= kBellGapMs) {
      last_bell_ms_ = now;
      beep();
    }
  }
  // A tone takes its time, as on the PC: loops of tones (alarms, chimes) keep
  // their pace instead of spinning. A signal ends the wait early.
  if (duration_ms > 0) ::poll(nullptr, 0, std::min(duration_ms, kMaxToneMs));
}

void TerminalFrontEnd::Ring(int frequency_hz, int duration_ms) {
  (void)duration_ms;  // the bell has its own length
  if (!active_ || suspended_ || frequency_hz <= 0) return;
  const uint64_t now = NowMs();
  if (last_ring_ms_ != 0 && now - last_ring_ms_ < kRingGapMs) return;
  last_ring_ms_ = now;
  beep();
}

void TerminalFrontEnd::Suspend() {
  if (!active_ || suspended_) return;
  SetCrashRestore(nullptr);  // the terminal is the child's now
  def_prog_mode();
  endwin();
  suspended_ = true;
}

void TerminalFrontEnd::Resume() {
  if (!active_ || !suspended_) return;
  reset_prog_mode();
  suspended_ = false;
  if (g_crash.in_fd >= 0) SetCrashRestore(RestoreAfterCrash);
  g_resized = 1;  // the child may have left the size or the screen changed
  HandleResize();
  refresh();
}

bool TerminalFrontEnd::PauseSuspended(const std::string& prompt) {
  if (!active_ || !suspended_) return false;
  // Black on light grey, on a line of its own below what the child wrote.
  const std::string shown = "\r\n\x1b[0;30;47m" + prompt + "\x1b[0m";
  ssize_t ignored = ::write(out_fd_, shown.data(), shown.size());
  termios saved;
  const bool have_termios = ::tcgetattr(in_fd_, &saved) == 0;
  if (have_termios) {
    termios raw = saved;
    ::cfmakeraw(&raw);
    ::tcsetattr(in_fd_, TCSANOW, &raw);
  }
  // Keys typed while the child ran were the child's: drop them, then one key
  // (with the rest of its escape sequence).
  ::tcflush(in_fd_, TCIFLUSH);
  char buf[64];
  pollfd p{in_fd_, POLLIN, 0};
  if (::poll(&p, 1, -1) > 0) {
    ignored = ::read(in_fd_, buf, sizeof buf);
    while (::poll(&p, 1, kEscapeWaitMs) > 0 && ::read(in_fd_, buf, sizeof buf) > 0) {
    }
  }
  if (have_termios) ::tcsetattr(in_fd_, TCSANOW, &saved);
  ignored = ::write(out_fd_, "\r\n", 2);
  (void)ignored;
  return true;
}

void TerminalFrontEnd::Shutdown() {
  if (!active_) return;
  active_ = false;
  SetCrashRestore(nullptr);
  g_crash.in_fd = -1;
  if (!suspended_) endwin();
  delscreen(screen_);
  screen_ = nullptr;
  if (in_file_ && in_file_ != stdin) ::fclose(in_file_);
  if (out_file_ && out_file_ != stdout) ::fclose(out_file_);
  in_file_ = out_file_ = nullptr;
  suspended_ = false;
  ::sigaction(SIGWINCH, &old_winch_, nullptr);
  g_wake_fd = -1;
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace

std::unique_ptr<FrontEnd> MakeTerminalFrontEnd(std::string* error, int in_fd, int out_fd) {
  auto fe = std::make_unique<TerminalFrontEnd>(in_fd, out_fd);
  if (!fe->Start(error)) return nullptr;
  return fe;
}

}  // namespace platform
