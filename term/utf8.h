// UTF-8 boards on a screen of CP437 cells.
//
// With TermState.Utf8 set, received text is decoded before the emulation sees
// it: TELETYPE and ANSI-BBS get CP437 bytes as from any other board, so escape
// sequences, capture and flash-back work as ever. A character CP437 has becomes
// its cell; any other shows kUtf8Placeholder (twice for a wide character). A
// malformed sequence shows one placeholder for its longest valid start and the
// byte that broke it is read afresh, so nothing after it is lost. A sequence
// split across reads decodes as if it came in one.
//
// The CP437 glyphs in 01h-1Fh and 7Fh (arrows, card suits, the house) are
// control codes to the emulations; they are drawn as cells directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The cell a character CP437 lacks shows: the small black square.
constexpr uint8_t kUtf8Placeholder = 0xFE;

// The decoder's state between reads.
struct Utf8Decoder {
  uint32_t code = 0;
  uint8_t need = 0;          // continuation bytes still to come
  uint8_t lower = 0x80;      // the range the next one must be in
  uint8_t upper = 0xBF;
};

// The CP437 cell of a code point, 0 when CP437 has none (U+0000 is ASCII and
// never asked for).
uint8_t Cp437FromUnicode(uint32_t code);
// The code point that CP437 byte c shows (01h-1Fh, 7Fh: their glyphs).
uint32_t UnicodeFromCp437(uint8_t c);
// Whether a character takes two cells on terminals that draw it.
bool IsWideCharacter(uint32_t code);

// Decodes in[0..n) onto out, which has room for n + 1 bytes. Stops after a
// glyph of 01h-1Fh or 7Fh and sets *glyph (the last byte written is it);
// *used says how much of the input was taken. Returns the bytes written.
size_t DecodeUtf8(Utf8Decoder& d, const uint8_t* in, size_t n, uint8_t* out, size_t* used, bool* glyph);
// Every byte of `in` decoded in one go, glyphs included (tests, tools).
std::string DecodeUtf8(Utf8Decoder& d, const std::string& in);

// Whether received text is decoded now: the setting, for the text emulations,
// and not with bit 7 stripped (no sequence survives that).
bool DecodesUtf8();
// Forgets a sequence begun in an earlier read (a session's start).
void ResetUtf8Decoder();
// TermChar and TermChars for a UTF-8 board (term.h routes here).
void Utf8TermChar(uint8_t c);
void Utf8TermChars(const uint8_t* bytes, size_t n);

// What a typed character (a CP437 byte) sends: itself, or with the setting
// on and c of 80h or above, its UTF-8 form.
std::string TypedCharBytes(uint8_t c);
// The UTF-8 form of CP437 text (export, tests).
std::string Cp437ToUtf8(const std::string& text);
