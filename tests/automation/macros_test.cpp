// Keyboard macros: the notation, the limits, the .KEY file, the macro keys
// and the /M start-up option.
#include <unistd.h>

#include "macro_fixture.h"
#include "term/term.h"

namespace {

std::string Translate(const std::string& text) {
  std::string keys, error;
  EXPECT_TRUE(TranslateMacroText(text, keys, error)) << text << ": " << error;
  return keys;
}

// The keys GetKey delivers (through the main key filter) until none is left.
std::vector<uint16_t> Played() {
  std::vector<uint16_t> keys;
  // Queued keys reach the keyboard buffer at the next wait.
  for (int idle = 0; idle < 20;) {
    const uint16_t k = GetKey();
    if (k != 0) keys.push_back(k);
    idle = (k == 0 && KeyInput.TypeAhead.empty()) ? idle + 1 : 0;
  }
  return keys;
}

std::vector<uint16_t> Codes(const std::string& s) {
  std::vector<uint16_t> out;
  for (unsigned char c : s) out.push_back(c);
  return out;
}

TEST(MacroNotation, Table) {
  const struct {
    const char* text;
    std::string keys;
  } cases[] = {
      {"ATDT 555 1234|~", "ATDT 555 1234\r{~}"},
      {"{F1}{f1}{f10}", "{315}{315}{324}"},
      {"{D}{DEL}{d}{Del}", "{336}{339}{336}{339}"},
      {"{u}{l}{r}{pu}{pd}{h}{e}{ins}", "{328}{331}{333}{329}{337}{327}{335}{338}"},
      {"{sf1}{SF10}{cf1}{cf10}{af1}{AF10}", "{340}{349}{350}{359}{360}{369}"},
      {"^m^M^[^\\^@^a", std::string("\r\r\x1b\\{0}\x01")},
      {"^1^^", "1^"},
      {"@a@A@1@0@#@@", "{286}{286}{376}{385}#@"},
      {"@z@Z@9", "{300}{300}{384}"},
      {"~~~x~", "{~~~}x{~}"},
      {"a{b}c{x", "abcx"},  // braces outside tokens are dropped
      {"{f11}", "f11"},     // no such key
      {"end^", "end"},
      {"end@", "end"},
      {"^{", "{123}"},  // a brace typed as its code
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Translate(c.text), c.keys) << c.text;
}

TEST(MacroNotation, TokenLimit) {
  std::string tokens;
  for (int i = 0; i < 102; ++i) tokens += "{f1}";  // 510 characters once converted
  std::string keys, error;
  EXPECT_TRUE(TranslateMacroText(tokens + "x", keys, error));
  EXPECT_EQ(keys.size(), 511u);
  keys = "unchanged";
  EXPECT_FALSE(TranslateMacroText(tokens + "xy", keys, error));
  EXPECT_EQ(error, "Macro token substitution failed - string length exceeded!");
  EXPECT_EQ(keys, "unchanged");
}

class MacroTest : public MacroScriptTest {};

TEST_F(MacroTest, PlayMacroGoesInFrontAndRefusesWhatDoesNotFit) {
  KeyInput.TypeAhead = "zz";
  ASSERT_TRUE(PlayMacro("ab|"));
  EXPECT_EQ(KeyInput.TypeAhead, "ab\rzz");
  EXPECT_TRUE(KeyInput.EscCancelsPlayback);

  // 510 waiting + 2 fits exactly; one more does not, and nothing is queued.
  KeyInput.TypeAhead = std::string(510, 'q');
  EXPECT_TRUE(PlayMacro("ab"));
  EXPECT_EQ(KeyInput.TypeAhead.size(), 512u);
  KeyInput.TypeAhead = std::string(510, 'q');
  EXPECT_FALSE(PlayMacro("abc"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Macro length overflow!");
}

TEST_F(MacroTest, MacroKeys) {
  Macros.Slot[1] = "x{cf2}z";  // plays slot 2 in the middle
  Macros.Slot[2] = "AB";
  Macros.Slot[20] = "@q{f1}";
  KeyFilter = MainKeyFilter;

  fe().QueueKey(key::CtrlF1);
  EXPECT_EQ(Played(), Codes("xABz"));
  fe().QueueKey(key::AltF1 + 9);
  EXPECT_EQ(Played(), (std::vector<uint16_t>{key::AltLetter('Q'), key::F1}));

  // An empty slot swallows its key.
  fe().QueueKey(key::CtrlF1 + 4);
  fe().QueueKey('k');
  EXPECT_EQ(Played(), Codes("k"));

  // A macro that plays itself stops with the overflow message instead of
  // typing for ever; the keys after it are keys again.
  Macros.Slot[4] = "a{cf4}";
  fe().QueueKey(key::CtrlF1 + 3);
  const std::vector<uint16_t> looped = Played();
  EXPECT_EQ(looped.size(), static_cast<size_t>(kMaxNestedMacros + 1));
  EXPECT_EQ(looped, std::vector<uint16_t>(looped.size(), 'a'));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Macro length overflow!");
  EXPECT_TRUE(KeyInput.TypeAhead.empty());

  // In the editor the keys are keys.
  Macros.Editing = true;
  fe().QueueKey(key::CtrlF1);
  EXPECT_EQ(Played(), (std::vector<uint16_t>{key::CtrlF1}));
}

// A macro that plays itself across pauses, in front of its own rest: the
// guard stops the whole playback with one box, whatever the pace, and the
// box is answered by a key of the user's, not by the macro's next keys.
TEST_F(MacroTest, AMacroThatReplaysItselfAcrossPausesEndsInOneBox) {
  KeyFilter = MainKeyFilter;
  for (const char* text : {"{cf1}~~~{cf1}", "~{cf1}", "x~{cf1}{cf1}", "{cf1}{cf1}"}) {
    errors.clear();
    Macros.Slot[1] = text;
    fe().QueueKey(key::CtrlF1);
    Played();
    EXPECT_EQ(errors, std::vector<std::string>{"Macro length overflow!"}) << text;
    EXPECT_TRUE(KeyInput.TypeAhead.empty()) << text;
    fe().QueueKey('k');
    EXPECT_EQ(Played(), Codes("k")) << text;
  }
}

TEST_F(MacroTest, PasswordIsTypedAsWritten) {
  // The password's own notation characters are not read as notation.
  SetFieldText(CurrentEntry.Password, "p|~^m@a{u}");
  Macros.Slot[3] = "[%password]";
  KeyFilter = MainKeyFilter;
  fe().QueueKey(key::CtrlF1 + 2);
  EXPECT_EQ(Played(), Codes("[p|~^m@a{u}]"));

  // A password inside a value is not searched again for variables.
  int calls = 0;
  OtherVariables = [&](std::string& text, size_t) {
    ++calls;
    EXPECT_EQ(text.find("%PORT"), std::string::npos) << text;
    return true;
  };
  SetFieldText(CurrentEntry.Password, "%PORT");
  std::string t = "a%PASSWORDb";
  ASSERT_TRUE(ExpandVariables(t, 100));
  EXPECT_EQ(t, "a%PORTb");
  EXPECT_EQ(calls, 2);
  OtherVariables = nullptr;

  // Too long once replaced: the message, and the text is left alone.
  SetFieldText(CurrentEntry.Password, "0123456789abcdef");
  t = std::string(120, 'x') + "%PASSWORD";
  EXPECT_FALSE(ExpandVariables(t, 128));
  EXPECT_EQ(t.size(), 129u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Variable substitution failed - String length exceeded!");
}

TEST_F(MacroTest, KeyFileLayout) {
  Macros.Slot[1] = "ATDT 555|";
  Macros.Slot[20] = "bye";
  std::string expected = "ATDT 555|\r\n";
  for (int i = 2; i < 20; ++i) expected += "\r\n";
  expected += "bye\r\n";
  EXPECT_EQ(EncodeMacroFile(Macros), expected);

  // 25 lines: the first 20; LF alone ends a line too; lines are not stripped;
  // a line longer than a slot is cut.
  std::string file = "  one  \n\r\nthree\r\n";
  for (int i = 4; i <= 19; ++i) file += "l" + std::to_string(i) + "\r\n";
  file += std::string(300, 'w') + "\r\n";
  for (int i = 21; i <= 25; ++i) file += "extra\r\n";
  MacroRec m;
  DecodeMacroFile(file, m);
  EXPECT_EQ(m.Slot[1], "  one  ");
  EXPECT_EQ(m.Slot[2], "");
  EXPECT_EQ(m.Slot[3], "three");
  EXPECT_EQ(m.Slot[19], "l19");
  EXPECT_EQ(m.Slot[20], std::string(255, 'w'));

  // A short file leaves the rest empty; a last line without its line end counts.
  DecodeMacroFile("a\r\nb", m);
  EXPECT_EQ(m.Slot[2], "b");
  EXPECT_EQ(m.Slot[3], "");
}

TEST_F(MacroTest, LoadRulesAndMessages) {
  Write("MINE.KEY", "hello\r\n");
  const struct {
    const char* name;
    const char* error;  // nullptr: loaded
  } cases[] = {
      {"mine", nullptr},
      {"Mine.key", nullptr},
      {"mine.txt", "Macro files must have the extension \".KEY\" !"},
      {"mine.key.txt", "Macro files must have the extension \".KEY\" !"},
      {"other", "Macro file could not be accessed!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    Macros.Slot[1].clear();
    const bool loaded = LoadMacros(c.name, false);
    EXPECT_EQ(loaded, c.error == nullptr);
    if (c.error) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], c.error);
    } else {
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(Macros.Slot[1], "hello");
      EXPECT_EQ(FileNames.MacroFile, File("MINE.KEY"));
    }
  }
  // A directory given with the name is kept; automatic loading is silent.
  ASSERT_EQ(mkdir(File("sub").c_str(), 0755), 0);
  Write("sub/X.KEY", "sub\r\n");
  EXPECT_TRUE(LoadMacros(File("sub") + "/x", false));
  EXPECT_EQ(Macros.Slot[1], "sub");
  FileNames.MacroFile = File("ABSENT.KEY");
  errors.clear();
  EXPECT_FALSE(LoadMacros("", true));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(Macros.Slot[1], "sub");
}

TEST_F(MacroTest, SaveAsksForTheNameAndKeepsTheOldFileOnAFullDisk) {
  FileNames.MacroFile = File("ORVANTEX.KEY");
  Macros.Slot[1] = "one";
  Macros.Slot[2] = "two";
  fe().QueueKey(key::Enter, 100);  // the default name
  ASSERT_TRUE(SaveMacros());
  EXPECT_TRUE(Seen("Macros Saved"));
  const std::string saved = ReadAll(File("ORVANTEX.KEY"));
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 20);
  EXPECT_EQ(saved.substr(0, 10), "one\r\ntwo\r\n");

  Macros.Slot[1] = "changed";
  platform::dos::InjectWriteError(platform::dos::kDiskFull);
  fe().QueueKey(key::Enter, fe().NowMs() + 100);
  EXPECT_FALSE(SaveMacros());
  platform::dos::InjectWriteError(0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(ReadAll(File("ORVANTEX.KEY")), saved);

  // A typed name gets the extension and the macro path; another is refused.
  fe().QueueKey(key::CtrlY, fe().NowMs() + 100);
  fe().QueueText("new", fe().NowMs() + 200);
  fe().QueueKey(key::Enter, fe().NowMs() + 300);
  ASSERT_TRUE(SaveMacros());
  EXPECT_EQ(ReadAll(File("NEW.KEY")).substr(0, 9), "changed\r\n");
  EXPECT_EQ(FileNames.MacroFile, File("NEW.KEY"));
  errors.clear();
  fe().QueueKey(key::CtrlY, fe().NowMs() + 100);
  fe().QueueText("new.txt", fe().NowMs() + 200);
  fe().QueueKey(key::Enter, fe().NowMs() + 300);
  EXPECT_FALSE(SaveMacros());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Macro files must have the extension \".KEY\" !");
}

TEST_F(MacroTest, EditorRowsPagesAndEsc) {
  Macros.Slot[1] = "old";
  Macros.Slot[11] = "alt one";
  uint64_t at = 100;
  auto key = [&](uint16_t k) { fe().QueueKey(k, at += 100); };
  // Row 1: add "!" and go down; row 2: type and go up; back on row 1, PgDn to
  // page 2 (Alt F1), clear it, type, Esc keeps it.
  key(key::End);
  key('!');
  key(key::Down);
  key('t');
  key('w');
  key('o');
  key(key::Up);
  key(key::PgDn);
  key(key::CtrlY);
  key('n');
  key(key::Esc);
  EditMacros();
  EXPECT_EQ(Macros.Slot[1], "old!");
  EXPECT_EQ(Macros.Slot[2], "two");
  EXPECT_EQ(Macros.Slot[11], "n");
  EXPECT_FALSE(Macros.Editing);
  EXPECT_TRUE(Seen("Ctrl F10: "));
  EXPECT_TRUE(Seen("Alt F1  : alt one"));
  EXPECT_TRUE(Seen("Edit Keyboard Macros - (\x18, \x19, PGUP, PGDN, ENTER, ESC)"));
}

// A session whose entry names a macro file uses it, and the one before comes
// back at the end (as RunSession calls them).
TEST_F(MacroTest, EntryMacroFileForOneSession) {
  Write("ORVANTEX.KEY", "default\r\n");
  Write("BOARD.KEY", "board\r\n");
  FileNames.MacroFile = File("ORVANTEX.KEY");
  ASSERT_TRUE(LoadMacros("", true));
  const std::string saved = FileNames.MacroFile;
  LoadMacroFile("board", false);
  EXPECT_EQ(Macros.Slot[1], "board");
  EXPECT_EQ(FileNames.MacroFile, File("BOARD.KEY"));
  LoadMacroFile(saved, true);
  EXPECT_EQ(Macros.Slot[1], "default");
  EXPECT_EQ(FileNames.MacroFile, File("ORVANTEX.KEY"));
  EXPECT_TRUE(errors.empty());
  // A name the entry holds that is not there is reported.
  LoadMacroFile("gone", false);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Macro file could not be accessed!");
}

// /M: the named file is loaded with messages, and the macro text is played
// once the program is up.
TEST_F(MacroTest, CommandLineOption) {
  std::vector<std::string> args = {"orvantex", "/Mnothere.key", "{f1}hello"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  StartUp(static_cast<int>(argv.size()), argv.data());
  LoadSettings();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Macro file could not be accessed!");
  EXPECT_EQ(KeyInput.TypeAhead, "{~}{315}hello");
  EXPECT_TRUE(Main.MacroFileOption.empty());

  // Without /M the default file is loaded silently when it is there.
  Write("ORVANTEX.KEY", "default\r\n");
  errors.clear();
  std::vector<char*> plain = {argv[0]};
  StartUp(1, plain.data());
  LoadSettings();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(Macros.Slot[1], "default");
  EXPECT_TRUE(KeyInput.TypeAhead.empty());
}

}  // namespace
