// Sending message files, the external options and the capture set-up.
#include "automation/utilities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "automation/run_program.h"
#include "automation_fixture.h"
#include "core/session.h"
#include "dialling/logs.h"
#include "screen/keys.h"
#include "settings/directory_entry.h"
#include "term/capture.h"
#include "term/term.h"

namespace {

class UtilitiesTest : public AutomationTest {
 protected:
  void SetUp() override {
    AutomationTest::SetUp();
    OpenLine();
    line->SetDcd(true);
    InitTTY(TermState.TermReceive);
    OpenUsageLog();
  }

  // Writes a message file and queues its name for the prompt.
  std::string Message(const std::string& name, const std::string& body) {
    const std::string path = TempDir() + "/" + name;
    EXPECT_TRUE(platform::dos::WriteFileAtomic(path, body));
    fe().QueueText(path + "\r");
    return path;
  }

  // Answers the "Mark Sent?" question with `yes` and counts the questions.
  void AnswerMarkSent(bool yes) {
    on_wait = [this, yes] {
      // The question is the title of a window on row 12.
      const bool shown = platform::ScreenRow(11).find("Mark Sent?") != std::string::npos;
      if (shown && !asked_now_) {
        ++questions;
        platform::Keyboard().Push({static_cast<uint8_t>(yes ? 'Y' : 'N'), 0});
      }
      asked_now_ = shown;
    };
  }

  std::string Sent(size_t n) {
    line->WaitReceived(n, 3000);
    return line->TakeReceived();
  }

  std::string LogText() { return ReadAll(FileNames.LogFile); }

  int questions = 0;

 private:
  bool asked_now_ = false;
};

TEST_F(UtilitiesTest, MessageBytesOnTheLine) {
  struct Case {
    const char* what;
    uint8_t emulation;
    std::string file;
    std::string sent;  // the closing key included
  } cases[] = {
      {"empty line becomes a space", kTeletype, "line 1\r\n\r\nline 2\r\n", "line 1\r \rline 2\r\r"},
      {"bare LF ends a line", kTeletype, "a\nb\n", "a\rb\r\r"},
      {"controls dropped", kTeletype, "ta\x0c\x07x\r", "tax\r\r"},
      {"TAB as spaces to the next stop", kTeletype, "tab\there\r\tx\r12345678\ty\r",
       "tab     here\r        x\r12345678        y\r\r"},
      {"Ctrl-Z ends the file", kTeletype, std::string("one\r\x1Atwo\r"), "one\r\r"},
      {"no line end at the end", kTeletype, "abc", "abc\r"},
      {"VIEWDATA: CR is a space, # ends", kViewData, "*0\r\n\r\nhi\r\n", "*0  hi #"},
  };
  for (const Case& c : cases) {
    if (c.emulation == kViewData)
      TermState.TerminalType = kViewData;  // only the sending rules matter here
    else
      InitTTY(TermState.TermReceive);
    Message("NOTE.MSG", c.file);
    AnswerMarkSent(false);
    SendMessageFile();
    EXPECT_EQ(Sent(c.sent.size()), c.sent) << c.what;
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(UtilitiesTest, MarkSentRenamesOnlyTheNameAndTheLogLineIsWritten) {
  ASSERT_TRUE(platform::dos::MakeDir(TempDir() + "/my.msgs"));
  const std::string path = Message("my.msgs/LETTER.MSG", "hello\r");
  AnswerMarkSent(true);
  SendMessageFile();
  EXPECT_EQ(Sent(7), "hello\r\r");
  EXPECT_EQ(questions, 1);
  EXPECT_FALSE(platform::dos::Exists(path));
  EXPECT_TRUE(platform::dos::Exists(TempDir() + "/my.msgs/LETTER.SNT"));
  std::string expected = "             | Message";
  expected.resize(50, ' ');
  EXPECT_NE(LogText().find(expected + " | LETTER.MSG"), std::string::npos) << LogText();

  // An existing .SNT is not replaced: the message says so and the log line
  // is still written.
  const std::string again = Message("my.msgs/LETTER.MSG", "again\r");
  AnswerMarkSent(true);
  SendMessageFile();
  Sent(7);
  EXPECT_TRUE(platform::dos::Exists(again));
  EXPECT_EQ(ReadAll(TempDir() + "/my.msgs/LETTER.SNT"), "hello\r");
  EXPECT_EQ(boxes, std::vector<std::string>{"Failed to mark the message as Sent (.SNT)!"});

  // A name on disk in lower case is found and renamed, though the typed name
  // was made upper case.
  boxes.clear();
  Message("my.msgs/note.msg", "x\r");
  AnswerMarkSent(true);
  SendMessageFile();
  Sent(3);
  EXPECT_TRUE(platform::dos::Exists(TempDir() + "/my.msgs/note.SNT"));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(UtilitiesTest, EscStopsTheSendingWithoutQuestionOrLogLine) {
  Message("LONG.MSG", std::string(500, 'x') + "\r");
  fe().QueueKey(key::Esc, 100);  // about 14 characters in at 7 ms each
  AnswerMarkSent(true);
  SendMessageFile();
  const std::string sent = Sent(1);
  line->WaitReceived(1000, 200);
  const std::string all = sent + line->TakeReceived();
  ASSERT_GE(all.size(), 2u);
  EXPECT_LT(all.size(), 100u);
  EXPECT_EQ(all.back(), '\r');  // the closing key still goes
  EXPECT_EQ(questions, 0);
  EXPECT_EQ(LogText().find("Message"), std::string::npos);
}

TEST_F(UtilitiesTest, CarrierLossEndsTheSendingAtOnce) {
  Message("LONG.MSG", std::string(3000, 'y') + "\r");
  AnswerMarkSent(true);
  auto answer = on_wait;
  on_wait = [&] {
    if (line->Received().size() >= 20) line->SetDcd(false);
    answer();
  };
  SendMessageFile();
  line->WaitReceived(3000, 300);
  const std::string all = line->TakeReceived();
  EXPECT_LT(all.size(), 3000u);
  EXPECT_EQ(all.find('\r'), std::string::npos);  // no closing line end
  EXPECT_EQ(questions, 0);
  EXPECT_EQ(LogText().find("Message"), std::string::npos);
}

TEST_F(UtilitiesTest, XoffHoldsTheSendingUntilXon) {
  SetHandshake(1);
  line->Send("\x13");  // XOFF before the first byte
  const std::string text(200, 'z');
  Message("HELD.MSG", text + "\r");
  AnswerMarkSent(false);
  auto answer = on_wait;
  const uint64_t start = platform::NowMs();
  size_t got_while_held = SIZE_MAX;
  on_wait = [&] {
    if (got_while_held == SIZE_MAX && platform::NowMs() - start > 3000) {
      got_while_held = line->Received().size();
      line->Send("\x11");  // XON
    }
    answer();
  };
  SendMessageFile();
  EXPECT_LE(got_while_held, 32u);  // the small transmit buffer is all that waits
  EXPECT_EQ(Sent(text.size() + 2), text + "\r\r");
}

TEST_F(UtilitiesTest, TheRemoteEchoIsShownWhileSending) {
  Message("ECHO.MSG", "ping\r");
  AnswerMarkSent(false);
  line->Send("pong from the remote");
  SendMessageFile();
  EXPECT_EQ(Sent(6), "ping\r\r");
  EXPECT_NE(platform::ScreenText().find("pong from the remote"), std::string::npos);
}

TEST_F(UtilitiesTest, MessageNamesThatEndTheOperation) {
  struct Case {
    std::string typed;
    std::string box;
  } cases[] = {
      {"/tmp/*.MSG", "Wild cards cannot be used in full paths!"},
      {TempDir() + "/MISSING.MSG", "File not found!"},
  };
  for (const Case& c : cases) {
    boxes.clear();
    fe().QueueText(c.typed + "\r");
    SendMessageFile();
    EXPECT_EQ(boxes, std::vector<std::string>{c.box}) << c.typed;
  }
  EXPECT_EQ(line->TakeReceived(), "");
}

class ExternalOptionTest : public UtilitiesTest {
 protected:
  std::string out = TempDir() + "/out";
};

TEST_F(ExternalOptionTest, CommandConventions) {
  // The program prints its arguments, one a line.
  const std::string args = Script("ARGS", "printf '%s\\n' \"$@\" >> \"$OUT\"\n");
  ScopedEnv out_env("OUT", out.c_str());
  ScopedEnv visual("VISUAL", nullptr);
  const std::string file = TempDir() + "/IT'S&$X.TXT";
  ASSERT_TRUE(platform::dos::WriteFileAtomic(file, "x"));

  // %FILE in any case asks for the name, which reaches the program as one word.
  SetFieldText(Config.EditorCommand, args + " -e %File");
  fe().QueueText(file + "\r");
  RunExternalOption(kEditorOption);
  EXPECT_EQ(ReadAll(out), "-e\n" + file + "\n");

  // A trailing ";" pauses after the program.
  platform::dos::Erase(out);
  SetFieldText(Config.FilerCommand, args + " two words;");
  std::string row25;
  on_wait = [&] {
    if (row25.empty()) row25 = platform::ScreenRow(25);
  };
  fe().QueueKey('x', 10);
  RunExternalOption(kFilerOption);
  EXPECT_EQ(ReadAll(out), "two\nwords\n");
  EXPECT_EQ(row25, " Press Any Key...");

  // Esc at the name, then Esc in the picker: nothing runs.
  platform::dos::Erase(out);
  fe().QueueKey(key::Esc);
  fe().QueueKey(key::Esc);
  RunExternalOption(kEditorOption);
  EXPECT_FALSE(platform::dos::Exists(out));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ExternalOptionTest, EmptyCommandsFallBackToTheEnvironment) {
  const std::string ed = Script("ED", "echo \"ed $1\" >> \"$OUT\"\n");
  const std::string pager = Script("PG", "echo \"pg $1\" >> \"$OUT\"\n");
  ScopedEnv out_env("OUT", out.c_str());
  const std::string file = TempDir() + "/NOTES.TXT";
  ASSERT_TRUE(platform::dos::WriteFileAtomic(file, "x"));
  struct Case {
    const char* visual;
    const char* editor;
    const char* pager;
    int option;
    std::string ran;  // empty: "not defined"
  } cases[] = {
      {nullptr, ed.c_str(), nullptr, kEditorOption, "ed " + file + "\n"},
      {ed.c_str(), "/no/such", nullptr, kEditorOption, "ed " + file + "\n"},  // VISUAL first
      {nullptr, nullptr, pager.c_str(), kListerOption, "pg " + file + "\n"},
      {nullptr, ed.c_str(), nullptr, kFilerOption, ""},  // the filer has no fallback
  };
  for (const Case& c : cases) {
    ScopedEnv v("VISUAL", c.visual), e("EDITOR", c.editor), p("PAGER", c.pager);
    platform::dos::Erase(out);
    boxes.clear();
    if (!c.ran.empty()) fe().QueueText(file + "\r");
    RunExternalOption(c.option);
    if (c.ran.empty()) {
      EXPECT_EQ(boxes, std::vector<std::string>{"This external option has not been defined!"});
    } else {
      EXPECT_EQ(ReadAll(out), c.ran);
      EXPECT_TRUE(boxes.empty());
    }
  }
  // Without VISUAL and EDITOR: sensible-editor where it is on the PATH, else vi.
  const std::string bin = TempDir() + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  for (const char* name : {"sensible-editor", "vi"}) {
    const std::string path = bin + "/" + name;
    ASSERT_TRUE(platform::dos::WriteFileAtomic(
        path, std::string("#!/bin/sh\necho \"") + name + " $1\" >> \"$OUT\"\n"));
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  {
    ScopedEnv v("VISUAL", nullptr), e("EDITOR", nullptr), path("PATH", bin.c_str());
    for (const char* runs : {"sensible-editor", "vi"}) {
      platform::dos::Erase(out);
      fe().QueueText(file + "\r");
      RunExternalOption(kEditorOption);
      EXPECT_EQ(ReadAll(out), std::string(runs) + " " + file + "\n");
      platform::dos::Erase(bin + "/sensible-editor");
    }
  }
  // Without PAGER the lister is less, where it is installed.
  ScopedEnv p("PAGER", nullptr);
  EXPECT_EQ(ExternalCommand(kListerOption), access("/usr/bin/less", X_OK) == 0 ? "less %FILE" : "");
}

TEST_F(UtilitiesTest, CaptureOpenSuspendResumeClose) {
  SetFieldText(Config.CapturePath, TempDir());
  // A name without extension gets .CAP and lands in the capture path.
  fe().QueueKey(key::CtrlY);  // clears the default name
  fe().QueueText("SESSION\r");
  CaptureOptions();
  ASSERT_TRUE(Capture.CaptureOpen);
  EXPECT_EQ(FileNames.CaptureFile, TempDir() + "/SESSION.CAP");
  LogChar('a');
  fe().QueueKey('S');  // Suspend
  CaptureOptions();
  EXPECT_TRUE(Capture.CaptureSuspended);
  LogChar('b');
  fe().QueueKey('R');  // Resume
  CaptureOptions();
  EXPECT_FALSE(Capture.CaptureSuspended);
  LogChar('c');
  fe().QueueKey('C');  // Close
  CaptureOptions();
  EXPECT_FALSE(Capture.CaptureOpen);
  EXPECT_EQ(ReadAll(TempDir() + "/SESSION.CAP"), "ac");

  // A file that cannot be opened.
  fe().QueueKey(key::CtrlY);
  fe().QueueText("/proc/X.CAP\r");
  CaptureOptions();
  EXPECT_FALSE(Capture.CaptureOpen);
  EXPECT_EQ(boxes, std::vector<std::string>{"Failed to open specified capture file!"});
}

TEST_F(UtilitiesTest, TheVideotexFrameOnScreenCanBeAddedToTheCapture) {
  const std::string cap = TempDir() + "/FRAMES.CAP";
  for (const bool yes : {false, true}) {
    ASSERT_TRUE(OpenCapture(cap));
    InitViewData(TermState.TermReceive);
    TermState.InSession = true;
    WriteAt(1, 1, "FRAME TEXT");
    fe().QueueKey('C');  // Close
    fe().QueueKey(yes ? 'Y' : 'N');
    CaptureOptions();
    TermState.InSession = false;
    EXPECT_FALSE(Capture.CaptureOpen);
  }
  // Only the second close added it: the frame's first line, then the rule.
  const std::string text = ReadAll(cap);
  EXPECT_EQ(text.find("FRAME TEXT"), 0u) << text;
  const size_t rule = text.find(std::string(40, '-'));
  ASSERT_NE(rule, std::string::npos) << text;
  EXPECT_EQ(text.find("FRAME TEXT", 1), std::string::npos) << text;  // added once
  EXPECT_EQ(text.find(std::string(40, '-'), rule + 40), std::string::npos) << text;
}

}  // namespace
