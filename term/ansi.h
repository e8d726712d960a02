// ANSI-BBS emulation: the subset of ECMA-48 control sequences that bulletin
// boards send (cursor control, erasing, line and character insertion and
// deletion, scrolling regions, auto-wrap, colours), with every other CP437
// byte, control characters included, shown as its glyph.
//
// Two layers: the parser (bytes in, "print", "control", "show ESC and this" or
// "command with parameters" out) is a table-driven step function with no side
// effects, so it can be tested on its own; the engine's actions carry the
// results onto a surface (the terminal session's window, or host mode's
// sysop screen) and send the replies through a sink.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "screen/window.h"

namespace ansi {

// Parameters are numbered 1..kMaxParams; a separator beyond the last one
// keeps collecting into the last, so a hostile sequence cannot index past it.
constexpr int kMaxParams = 10;
// A parameter takes another digit only while below this, so it never exceeds
// 999: enough for any screen coordinate, and a 16-bit value cannot overflow.
constexpr uint16_t kParamGrowLimit = 100;

enum class ParserState : uint8_t {
  kGround,    // not in a sequence
  kEscape,    // after ESC
  kCsiFirst,  // after ESC "[": the first character decides the parameter index
  kCsiParam,  // collecting digits and separators until a final character
};

struct Parser {
  ParserState state = ParserState::kGround;
  uint16_t index = 0;                            // parameter being collected, 0..kMaxParams
  std::array<uint16_t, kMaxParams + 1> param{};  // param[1..10]; param[0] unused
};

// What the caller must do with the byte just fed.
enum class Step : uint8_t {
  kNone,        // consumed by the parser
  kPass,        // not in a sequence: an ordinary character or control
  kShowEscAnd,  // ESC followed by something other than "[": show both
  kDispatch,    // the byte is the final character of a complete sequence
};

// One byte through the parser. ESC at any time starts a new sequence.
Step Feed(Parser& p, uint8_t c);

// Where an engine's answers to the remote go (the status and cursor position
// reports).
using ReplySink = std::function<void(std::string_view bytes)>;

// How received bytes are taken (the session's line options).
struct Options {
  bool strip_bit7 = false;  // bit 7 of each byte cleared first
  bool dest_bs = true;      // BS blanks the cell it moves onto
  bool add_lf = false;      // LF ignored, CR starts a new line
  bool del_is_bs = false;   // 7Fh acts as BS; else it is ignored
};

// What an engine draws on: a window's text layer and whoever else sees the
// text. Positions are absolute, columns 1-80 and rows 1 to Rows(); the output
// area is the current window, which "r" narrows to the scrolling region.
class Surface {
 public:
  virtual ~Surface() = default;
  // The window that a scrolling region and the auto-wrap mode are set on.
  virtual Window Target() = 0;
  // The rows a remote can address, from row 1.
  virtual int Rows() = 0;
  // Writes printable bytes (each masked) at the cursor, as many as go on the
  // cursor's row; returns how many (at least one).
  virtual size_t Print(const uint8_t* bytes, size_t n, uint8_t mask) = 0;
  // One byte shown as its glyph (a control character, an ESC that starts nothing).
  virtual void Glyph(uint8_t c) = 0;
  // Column 1 of the next row, scrolling the area at its bottom.
  virtual void NewLine() = 0;
  virtual void Tab() = 0;
  virtual void Bell() = 0;
  // Form feed: the area cleared.
  virtual void Clear() = 0;
  // The whole screen is about to be erased.
  virtual void Erasing() {}
  // A received BS or CR, as the received text records it.
  virtual void Received(uint8_t) {}
  // A line end for the logs.
  virtual void LineEnd() {}
};

// The ANSI state that lives beside the parser.
struct AnsiStateRec {
  Parser parser;
  uint16_t Bold = 0;   // 8 when bold is on
  uint16_t Blink = 0;  // 80h when blink is on
  int SavedCol = 1, SavedRow = 1;
};

// The ANSI-BBS emulation proper: the parser and the actions, drawing on a
// surface and answering through a reply sink. The terminal session has one;
// host mode shows its callers' output on the sysop's screen with another.
class Engine {
 public:
  Engine(Surface& surface, ReplySink reply) : surface_(surface), reply_(std::move(reply)) {}
  // The parser, bold, blink and the saved cursor back to their start.
  void Reset() { state_ = AnsiStateRec(); }
  void Feed(uint8_t c, const Options& o);
  // Feed for each byte, with runs of printable text outside a sequence
  // written a row at a time.
  void Feed(const uint8_t* bytes, size_t n, const Options& o);
  // The state; the parameters of the last sequence stay in the parser until
  // the next ESC.
  const AnsiStateRec& State() const { return state_; }
  bool InSequence() const { return state_.parser.state != ParserState::kGround; }
  // Within the parameters of ESC "[": the next byte that is no digit,
  // separator or "?" ends the sequence.
  bool InParameters() const {
    return state_.parser.state == ParserState::kCsiFirst || state_.parser.state == ParserState::kCsiParam;
  }

 private:
  void Act(Step step, uint8_t c, const Options& o);
  void Dispatch(uint8_t final, const Parser& p);
  int Rows();
  void GoTo(int x, int y);
  void Show(uint8_t c);
  void Control(uint8_t c, const Options& o);
  void CursorUp(const Parser& p);
  void CursorDown(const Parser& p);
  void CursorRight(const Parser& p);
  void CursorLeft(const Parser& p);
  void CursorPosition(const Parser& p);
  void EraseInDisplay(const Parser& p);
  void EraseInLine(const Parser& p);
  void ShiftLines(const Parser& p, bool insert);
  void ShiftChars(const Parser& p, bool insert);
  void SetArea(int top, int bottom);
  void ScrollingRegion(const Parser& p);
  void SetWrap(bool on);
  void SetMode(const Parser& p);
  void ResetMode(const Parser& p);
  void SaveCursor(const Parser& p);
  void RestoreCursor(const Parser& p);
  void DeviceStatusReport(const Parser& p);
  void SelectGraphicRendition(const Parser& p);

  Surface& surface_;
  ReplySink reply_;
  AnsiStateRec state_;
};

// The terminal session's engine draws on the current window, feeds the
// flash-back buffer, RecentText and the logs, answers through
// TermState.TermSend and takes the line options of TermState.

// Resets the session engine's state (parser, bold, blink, saved cursor).
void ResetAnsi();
// Resets the state and sets TermState.TermChar/TermKey to the procedures
// below: the installer InitANSI calls.
void InstallAnsiProcs();
// The emulation's procedures.
void AnsiTermChar(uint8_t c);
// AnsiTermChar for each byte, with runs of printable text outside a sequence
// written a row at a time.
void AnsiTermChars(const uint8_t* bytes, size_t n);
void AnsiTermKey(uint16_t key);

// The bytes a key sends; empty when the key sends nothing. Keys up to FFh not
// in the table are sent as themselves.
std::string AnsiKeyBytes(uint16_t key, bool backspace_is_bs);

}  // namespace ansi
