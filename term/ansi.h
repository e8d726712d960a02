// ANSI-BBS emulation: the subset of ECMA-48 control sequences that bulletin
// boards send (cursor control, erasing, line and character insertion and
// deletion, scrolling regions, auto-wrap, colours), with every other CP437
// byte, control characters included, shown as its glyph.
//
// Two layers: the parser (bytes in, "print", "control", "show ESC and this" or
// "command with parameters" out) is a table-driven step function with no side
// effects, so it can be tested on its own; the actions carry the results onto
// the terminal screen.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

// The ANSI state that lives beside the parser.
struct AnsiStateRec {
  Parser parser;
  uint16_t Bold = 0;   // 8 when bold is on
  uint16_t Blink = 0;  // 80h when blink is on
  int SavedCol = 1, SavedRow = 1;
};
extern AnsiStateRec AnsiState;

// Resets the ANSI state (parser, bold, blink, saved cursor).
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
