// The commands that reach outside the terminal: the shell, the three external
// options (editor, filer, lister), the utilities menu with its one-line
// command, the capture set-up window and sending a prepared message file.
#pragma once

#include <string>

// Option numbers of RunExternalOption.
constexpr int kEditorOption = 1, kFilerOption = 2, kListerOption = 3;

// The command interpreter, interactively.
void DosShell();
// The configured command of option 1-3. An empty editor command falls back
// to $VISUAL, then $EDITOR, then sensible-editor (where it is) or vi; an
// empty lister command to $PAGER, then less;
// each of those is given the file asked for (%FILE).
void RunExternalOption(int option);
// The command text option n runs: the configured one or the fallback (empty
// when there is none).
std::string ExternalCommand(int option);
// One command line typed by the user.
void DosCommand();
void UtilitiesMenu();
// Opens a capture file, or suspends, resumes or closes the open one.
void CaptureOptions();
// Sends a text file to the remote, its echo shown meanwhile.
void SendMessageFile();

