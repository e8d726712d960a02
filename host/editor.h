// The message line editor: up to 99 numbered lines of at most 75 characters
// with word wrap, and its menu (continue, edit, insert, delete, list, abort,
// save).
#pragma once

#include <functional>
#include <string>
#include <vector>

constexpr int kEditorLinesMax = 99;
constexpr size_t kEditorLineMax = 75;

// The editor's text; kept between its commands for one message.
struct EditorRec {
  std::vector<std::string> Lines;
  std::string Carry;  // the word that wrapped off the last line
};
extern EditorRec Editor;

// Runs the editor for a new text. On S the text goes to path (temporary file
// and rename), then commit runs (the index record); only when both worked is
// the caller told "Message Saved!". A failed commit erases the text file
// again. True when saved.
bool EditMessage(const std::string& path, const std::function<bool()>& commit = nullptr);
// The same with the saving left to save, which gets the text as stored and
// tells the caller of a failure itself; "Message Saved!" when it answers true.
bool EditMessage(const std::function<bool(const std::string& text)>& save);

// The lines as they are stored: each followed by CR LF.
std::string EditorFileText(const std::vector<std::string>& lines);
