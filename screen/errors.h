// The error box, the readable texts of DOS and device errors, and the
// one-line file-name prompt.
//
// Every file operation of platform::dos records its result (0, a DOS error
// code, or 100 + a critical error code); IoFailed turns it into LastErrorText.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The description of the most recent failure seen by IoFailed (at most 80
// characters).
extern std::string LastErrorText;

// Resets the module (LastErrorText empty).
void InitErrors();

// True when the last file operation failed; sets LastErrorText.
bool IoFailed();

// The text for a critical (device) error code 0..12 (13 and above: general).
const char* DeviceErrorText(int code);
// The text for the DOS error code of a failed file operation.
const char* FileErrorText(int code);

// Shows text in the error box on row 21, beeps and waits for a key.
void ErrorBox(const std::string& text);
// When set and it answers true, it has taken the error instead of the box:
// host mode during a remote call, where nobody may be at the keyboard.
extern std::function<bool(const std::string&)> ErrorBoxHook;

// Prompt for a file name on `row`: edits name (at most max_len characters),
// upper-cases the file part, removes spaces, reads '\' as '/'. With a default
// extension (".DIR"), a name without one gets it, and ok is false when the
// name then has another. Returns the key that ended the edit (Enter or Esc).
// A name or path too long to be a file name is not returned: the box says so
// and the user edits again. With `several`, spaces separate names instead
// (each normalised alone, one space between them in the result).
uint16_t AskFileName(int row, const std::string& title, std::string& name,
                     const std::string& default_extension, bool& ok, int max_len = 64, bool several = false);
