// The caller's mailbag: MAILBAG.MSG in the HostMainPath, a text file that
// collects messages, bulletins and files taken out of archives during one
// call, and the BATCH menu that fills, shows, clears and downloads it.
#pragma once

#include <string>

// Each addition to the mailbag ends with a line of this many '-'.
constexpr size_t kMailbagRuleWidth = 79;
// Lines of added files are read up to this length; a longer line goes on in
// the next one.
constexpr size_t kMailbagLineMax = 256;

// Caret markup to the plain text a reader without our renderer should see
// (the ANSI/plain choice of the current caller decides ^A and ^T).
std::string StripMarkup(const std::string& text);
// The mailbag's size as "<kilobytes>K" ((size div 1024) + 1); empty, with the
// caller told, when there is none.
std::string MailbagSize();
// Appends a text file (a full path) to the mailbag with the separator line;
// with markup the lines are host markup with %variables, made plain. False
// (the caller told) on failure; the mailbag keeps what it held.
bool AppendToMailbag(const std::string& path, bool markup);

// The mailbag's file is one for the board, so one caller has it at a time:
// true when this call has it (taken now if nobody has), else false with the
// caller told. Kept until ReleaseMailbag (or the program's end).
bool MailbagMine();
void ReleaseMailbag();
// Whether another call has the mailbag now.
bool MailbagTaken();

// The messages menu's B.
void BatchMenu();
