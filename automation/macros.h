// Keyboard macros: twenty texts on Ctrl+F1..F10 and Alt+F1..F10 in a compact
// notation, played by converting them into key text at the front of the
// type-ahead buffer; the .KEY file; the macro editor and its options window.
//
// The notation: {u} {d} {l} {r} {pu} {pd} {h} {e} {ins} {del} {f1}..{f10}
// {sf1}.. {cf1}.. {af1}..{af10} (any case) name keys; "|" is Enter; ^X a
// control character; @X an Alt letter or digit; "~" half a second's pause;
// other braces are dropped; everything else types itself.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

constexpr int kMacroSlots = 20;             // 1-10 Ctrl+F1..F10, 11-20 Alt+F1..F10
constexpr size_t kMaxMacroText = 255;       // a slot's text
constexpr size_t kMaxMacroKeyText = 512;    // key text, with what still waits to be played
constexpr size_t kMaxMacroTokenText = 511;  // the text once its named tokens are codes
constexpr size_t kMacroCopyCapacity = 256;  // a slot's copy when its variables are replaced
// Macro keys played by one playback before it is taken for a loop: far more
// than twenty slots calling each other in any sensible way.
constexpr int kMaxNestedMacros = 100;

struct MacroRec {
  std::array<std::string, kMacroSlots + 1> Slot;  // [1..20]; empty: no macro
  bool Editing = false;                           // the editor is open: macro keys stay keys
};
extern MacroRec Macros;

// Resets the table (all slots empty, not editing). The current macro file is
// FileNames.MacroFile (set at start-up).
void InitMacros();

// Converts a macro text into key text; false with the message in `error` when
// the named tokens do not fit (the key text is then unchanged).
bool TranslateMacroText(const std::string& text, std::string& keys, std::string& error);

// Converts text and puts it in front of TypeAhead (Esc may abort the playback).
// False when it did not fit; the message was shown.
bool PlayMacro(const std::string& text);

// The macro key for slot 1..20: its text with the variables replaced, played.
void PlayMacroSlot(int slot);

// The variables a typed or sent text may hold. %PASSWORD is replaced here so
// that the places of the password are known (`secret`, one flag per character
// of the result, when given); the others go to the variables hook. One pass:
// an inserted value is never searched again. False when the result would be
// longer than max_len characters (the message was shown).
// With macro_notation the password's characters are written so that the
// notation types them as themselves.
bool ExpandVariables(std::string& text, size_t max_len, std::vector<bool>* secret = nullptr,
                     bool macro_notation = false);
// Replaces the variables other than %PASSWORD (%SPEED, %PORT, %FILE, %PATH,
// %PARITY); false when the text would grow beyond capacity - 2 characters,
// after showing its message. It is SubstituteVariables (tests put in their
// own); empty, the text stays as it is.
extern std::function<bool(std::string& text, size_t capacity)> OtherVariables;

// Loads a macro file. automatic: the current macro file, if it exists, without
// messages. Otherwise `name` (with the extension and path rules) or, when
// empty, a name asked for. True when a file was read.
bool LoadMacros(const std::string& name, bool automatic);
// The Save choice: asks for the file and writes the twenty lines.
bool SaveMacros();
// The .KEY file's bytes for the table, and the table from them.
std::string EncodeMacroFile(const MacroRec& m);
void DecodeMacroFile(const std::string& bytes, MacroRec& m);

// The macro editor (ten rows a page, two pages).
void EditMacros();
// The Key Macro Options window: Edit, Load, Save.
void MacroOptions();

// The "/M" macro text of the command line as key text; false (after its
// message) when it cannot be translated or does not fit.
bool TranslateCommandLineMacro(const std::string& macro, std::string& keys);
// A session's entry macro file: loaded with its messages, or (silent, at the
// session's end) the one in force before put back without them.
void LoadMacroFile(const std::string& file, bool silent);
