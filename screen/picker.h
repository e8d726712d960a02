// The file picker: a directory listed in a grid of four columns, walked with
// the cursor keys, sub-directories entered with Enter.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "util/text.h"

// How the picker reports a problem. By default it stops the program with the
// text; the main program installs ErrorBox at start-up.
extern std::function<void(const std::string&)> PickerMessage;

// Resets the module (PickerMessage back to the fatal default).
void InitPicker();

// At most this many names are listed (the grid's memory on the original PC).
constexpr size_t kMaxPickerNames = 507;

// Lets the user pick a file in `directory` (the current one when empty) whose
// name matches `mask` (several masks may be given separated by ';'). name is
// the chosen file's full path, or empty when the user pressed Esc. A full path
// longer than capacity - 1 characters is refused with a message and the user
// goes on picking. The current directory is the same afterwards.
void SelectFile(const std::string& directory, const std::string& mask, const std::string& title,
                std::string& name, size_t capacity = kPathCapacity);

// Whether a host file name is listed under mask: a name without a dot has an
// empty extension, as on DOS, so "*.*" lists every file.
bool PickerMatches(const std::string& mask, const std::string& name);
