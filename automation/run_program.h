// Running external programs, and the variables that go into their command
// lines and into texts sent to the remote.
//
// RunProgram hands the terminal to the child and puts back everything around
// it: the screen, the cursor, the capture file, the current directory and the
// serial port, which the child gets as a pty named by ORVANTEX_COM<n> in its
// environment (the I/O thread pumps between the pty and the real line).
//
// Command lines run through the command interpreter ($COMSPEC -c), so every
// value put into one must be quoted with ShellQuote (SubstituteVariables does
// it when asked): a file name the remote suggested or the user typed is one
// literal argument, whatever it holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The shared file-name variable (%FILE): set by transfers and external
// options, and at start-up by /M. At most kFileVariableSize characters.
constexpr size_t kFileVariableSize = 128;
extern std::string FileVariable;
// Several files in one answer (a transfer of "A.ZIP B.ZIP" or of "*.ZIP"):
// FileVariable becomes the names joined by spaces, the text that scripts and
// the remote see, and on a command line each name is an argument of its own,
// quoted alone (a name may hold a space). Any other assignment to
// FileVariable makes it one name again.
void SetFileNames(const std::vector<std::string>& names);

// The value as one word for the command interpreter: unchanged when it holds
// only characters no shell treats specially (letters, digits, and
// . _ - + / : @ % = ,), else in single quotes (a quote inside as '\'').
std::string ShellQuote(std::string_view value);

// Where the substituted values go: a command line that a shell will run
// (values quoted), or a text sent as it is.
enum class SubstituteFor { kText, kCommandLine };

// Replaces %PASSWORD, %SPEED, %PORT, %FILE, %PATH and %PARITY (in any letter
// case) in one left-to-right pass; an inserted value is never looked at
// again. The text may grow to capacity - 2 characters; beyond that the error
// box says "Variable substitution failed - String length exceeded!", the text
// is left unchanged and the result is false.
bool SubstituteVariables(std::string& text, size_t capacity, SubstituteFor use = SubstituteFor::kText);

// Options holding this word ask for a key press after the program ends.
constexpr const char* kPauseOption = "PAUSE";

// While one lives, RunProgram lends the serial port to no child: the sysop's
// own editor or shell during a call works on the local terminal, and the
// caller's bytes wait in the driver for the call instead of going to a pty
// that nobody reads.
class KeepPortFromChild {
 public:
  KeepPortFromChild();
  ~KeepPortFromChild();
  KeepPortFromChild(const KeepPortFromChild&) = delete;
  KeepPortFromChild& operator=(const KeepPortFromChild&) = delete;

 private:
  bool was_;
};

// While one lives, the children of RunProgram get `entry` ("NAME=value") in
// their environment.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(std::string entry);
  ~ChildEnvironment();
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
};

// Runs `program` (a path) with `arguments` as its command tail, a command
// line read by the command interpreter. When program is the command
// interpreter itself, arguments is its command (empty: an interactive shell).
// Errors are shown in the error box: "Executable file not found!",
// "Executable file failed to execute correctly!". Returns the child's exit
// status (its error level), -1 when it did not run.
int RunProgram(const std::string& program, const std::string& arguments, const std::string& options);
