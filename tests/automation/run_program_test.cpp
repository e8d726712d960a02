// Substituted variables, shell quoting and running a child around the
// program's screen, capture file, directory and serial port.
#include "automation/run_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "automation_fixture.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "term/capture.h"

namespace {

// Expands %NAME variables in a text and runs small shell scripts as child programs, then compares
// what the child saw and what is left afterwards. Where both halves meet, SubstituteVariables
// edits a text in place and RunProgram gets it as the command tail; other tests use one of the two
// alone. Error messages gather in boxes, which a test compares or expects to be empty. Tests that
// need port values or a remote call OpenLine first. Children report back through files, often
// named by the OUT environment variable.
class RunProgramTest : public AutomationTest {};

TEST_F(RunProgramTest, VariablesInAnyCaseAndTheirValues) {
  OpenLine();
  // The table below depends on these settings: the speed 1275 has to read as 1200, and the last
  // argument, 3, as the parity letter E.
  SetLine(1275, 7, 1, 3);
  SetFieldText(CurrentEntry.Password, "sesame");
  FileVariable = "GAME.ZIP";
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%file %File %FILE", "GAME.ZIP GAME.ZIP GAME.ZIP"},
      {"at %speed baud", "at 1200 baud"},  // a split speed
      {"COM%PORT %PARITY", "COM1 E"},
      {"pw=%PASSWORD.", "pw=sesame."},
      {"100% sure, %FILEX", "100% sure, GAME.ZIPX"},
      {"%PAT %", "%PAT %"},
  };
  // Names match as prefixes, with no word end needed, so %FILEX gives the value followed by X. A
  // text in which nothing matches, such as "%PAT %", still returns true and stays as it was.
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_TRUE(SubstituteVariables(text, 129)) << c.in;
    EXPECT_EQ(text, c.out) << c.in;
  }
  std::string path = "in %path";
  ASSERT_TRUE(SubstituteVariables(path, 129));
  EXPECT_EQ(path, "in " + platform::dos::CurrentDir());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RunProgramTest, InsertedValuesAreNeverScannedAgain) {
  OpenLine();
  // A second scan of inserted text would turn this password into ab1 and expand the %FILE inside
  // the file name again. The %PORT typed in the text itself must still become 1, so scanning goes
  // on behind each inserted value.
  SetFieldText(CurrentEntry.Password, "ab%PORT");
  FileVariable = "%FILE%file";
  std::string text = "%PASSWORD %FILE %PORT";
  ASSERT_TRUE(SubstituteVariables(text, 129));
  EXPECT_EQ(text, "ab%PORT %FILE%file 1");
}

TEST_F(RunProgramTest, CapacityLimitsTheGrownText) {
  OpenLine();
  // 126 characters with %PORT on port 1 become 122.
  std::string text = std::string(121, 'x') + "%PORT";
  ASSERT_TRUE(SubstituteVariables(text, 129));
  EXPECT_EQ(text.size(), 122u);
  // A text that would reach 127 characters still fits; 128 does not.
  FileVariable = std::string(122, 'F');
  // The value of 122 characters plus 5 is 127, two below the capacity of 129 that is passed in.
  std::string fits = "%FILE" + std::string(5, 'y');
  ASSERT_TRUE(SubstituteVariables(fits, 129));
  EXPECT_EQ(fits.size(), 127u);
  FileVariable = std::string(123, 'F');
  const std::string too_long = "%FILE" + std::string(5, 'y');
  std::string copy = too_long;
  EXPECT_FALSE(SubstituteVariables(copy, 129));
  // A failed substitution must leave the caller's text untouched, not half expanded.
  EXPECT_EQ(copy, too_long);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Variable substitution failed - String length exceeded!");
  // Quotes count against the capacity too.
  FileVariable = std::string(121, 'F') + " ";
  std::string quoted = "%FILE" + std::string(5, 'y');
  // Unquoted, the value of 122 characters and the 5 after it would be 127 and fit. The space makes
  // quoting necessary, and a pair of quotes brings it to 129.
  EXPECT_FALSE(SubstituteVariables(quoted, 129, SubstituteFor::kCommandLine));
}

TEST_F(RunProgramTest, HostileNamesReachTheProgramAsOneLiteralArgument) {
  // The program prints how many arguments it got and each on its own line.
  const std::string program = Script("ARGS", "printf '%s\\n' \"$#\" \"$@\" > \"$OUT\"\n");
  const std::string out = TempDir() + "/out";
  // The output path travels in the environment, so the count the script prints covers nothing but
  // the tail.
  ScopedEnv out_env("OUT", out.c_str());
  const char* names[] = {
      "A$(touch X).ZIP", "A`touch X`.ZIP", "A;touch X", "IT'S.ZIP", "TWO WORDS", "$HOME", "*",
      "A|touch X",       "A&&touch X",     "-n"};
  for (const char* name : names) {
    FileVariable = name;
    std::string tail = "%FILE";
    ASSERT_TRUE(SubstituteVariables(tail, 129, SubstituteFor::kCommandLine));
    EXPECT_EQ(RunProgram(program, tail, ""), 0) << name;
    EXPECT_EQ(ReadAll(out), std::string("1\n") + name + "\n") << name;
    // X is the file that "touch X" would create if a shell ran part of the name.
    EXPECT_FALSE(platform::dos::Exists(TempDir() + "/X")) << name;
  }
  // A text for the remote keeps the value as it is.
  std::string text = "%FILE";
  FileVariable = "A B";
  ASSERT_TRUE(SubstituteVariables(text, 129));
  EXPECT_EQ(text, "A B");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RunProgramTest, ProgramsThatCannotStart) {
  const std::string text = TempDir() + "/NOTEXEC";
  ASSERT_TRUE(platform::dos::WriteFileAtomic(text, "#!/bin/sh\n"));
  EXPECT_EQ(RunProgram(TempDir() + "/MISSING", "", ""), -1);
  EXPECT_EQ(RunProgram(TempDir(), "", ""), -1);  // a directory is no program
  EXPECT_EQ(RunProgram(text, "", ""), -1);
  {
    // With the shell missing, even a good script with an empty tail must fail, because the program
    // is started through COMSPEC. The inner block limits the override to this one run.
    ScopedEnv comspec("COMSPEC", "/no/such/shell");
    EXPECT_EQ(RunProgram(Script("OK", "exit 0\n"), "", ""), -1);
  }
  EXPECT_EQ(boxes, (std::vector<std::string>{"Executable file not found!", "Executable file not found!",
                                             "Executable file failed to execute correctly!",
                                             "Executable file failed to execute correctly!"}));
}

TEST_F(RunProgramTest, EverythingIsAsBeforeAndTheErrorLevelComesBack) {
  WriteAt(1, 1, "the session screen");
  SetCursorShape(3, 5);
  const std::string capture = TempDir() + "/CAP.TXT";
  ASSERT_TRUE(OpenCapture(capture));
  ASSERT_TRUE(platform::dos::MakeDir(TempDir() + "/sub"));
  const std::string before = platform::ScreenText();
  // The child changes its own directory and writes to the capture file,
  // which must be closed (flushed) while it runs.
  const std::string program = Script("CHILD", "cd sub && echo child >> ../CAP.TXT; exit 3\n");
  EXPECT_EQ(RunProgram(program, "", ""), 3);
  EXPECT_EQ(platform::ScreenText(), before);
  uint8_t start, end;
  GetCursorShape(start, end);
  EXPECT_EQ(start, 3);
  EXPECT_EQ(end, 5);
  EXPECT_EQ(platform::dos::CurrentDir(), TempDir());
  EXPECT_TRUE(Capture.CaptureOpen);
  EXPECT_TRUE(CloseCapture());
  // The capture file is opened again after the child ends. Finding the child's line here shows
  // that this appends and does not truncate.
  EXPECT_EQ(ReadAll(capture), "child\n");
  // A child ended by a signal gives 128 plus the signal number, so TERM, 15, comes back as 143.
  EXPECT_EQ(RunProgram(Script("KILLED", "kill -TERM $$\n"), "", ""), 128 + 15);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RunProgramTest, PauseWaitsForAKeyOnRow25) {
  std::string row25;
  uint8_t attr = 0;
  // Runs whenever the program waits; only the first row that is not empty is kept, so the later
  // redraw cannot overwrite it.
  on_wait = [&] {
    if (!row25.empty()) return;
    row25 = platform::ScreenRow(25);
    attr = platform::ScreenCell(2, 25).attr;
  };
  fe().QueueKey('x', 100);
  EXPECT_EQ(RunProgram(Script("QUICK", "exit 0\n"), "", "PAUSE"), 0);
  EXPECT_EQ(row25, " Press Any Key...");
  EXPECT_EQ(attr, 0x70);  // black on light grey
  // The pause must use up the key, or the session would take it as typed input.
  EXPECT_FALSE(KeyAvailable());
}

TEST_F(RunProgramTest, TheChildTalksToTheRemoteThroughTheLentPort) {
  OpenLine();
  line->Send("hello from the remote");  // arrived before the child started
  // The child exits with 9 unless the variable names a character device, then writes its text and
  // reads exactly 10 bytes.
  const std::string program = Script("TALK",
                                     "test -c \"$ORVANTEX_COM1\" || exit 9\n"
                                     "printf 'from the child' > \"$ORVANTEX_COM1\"\n"
                                     "head -c 10 < \"$ORVANTEX_COM1\" > \"$OUT\"\n");
  const std::string out = TempDir() + "/got";
  ScopedEnv out_env("OUT", out.c_str());
  EXPECT_EQ(RunProgram(program, "", ""), 0);
  EXPECT_EQ(ReadAll(out), "hello from");
  EXPECT_FALSE(PortLent());
  ASSERT_TRUE(line->WaitReceived(14, 3000));
  EXPECT_EQ(line->TakeReceived(), "from the child");
  // What the child did not read is the session's, and the session goes on.
  std::string rest;
  // Of the 21 bytes sent, the child took 10, so 11 must remain. The loop also ends when no byte
  // comes, so a loss shows as a shorter text and not as a hang.
  uint8_t b;
  while (rest.size() < 11 && ReceiveByte(b, 10)) rest.push_back(static_cast<char>(b));
  EXPECT_EQ(rest, " the remote");
  SendBytes("typed");
  ASSERT_TRUE(line->WaitReceived(5, 3000));
  EXPECT_EQ(line->TakeReceived(), "typed");
}

}  // namespace
