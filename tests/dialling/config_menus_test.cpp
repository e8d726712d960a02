// The configuration menu and its screens, driven by keys.
#include "dialling/config_menus.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "dialling/directory.h"
#include "dialling/directory_screen.h"
#include "dialling/logs.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "settings/config_fixture.h"
#include "term/flashback.h"

namespace {

// Where two records differ: the first offset, or "same".
std::string FirstDifference(const std::string& a, const std::string& b) {
  // Sizes are settled first, so the loop can index both strings with one counter. "abc" against
  // "abd" gives "offset 2", which can be looked up in the record's byte layout.
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return "offset " + std::to_string(i);
  return "same";
}

class ConfigMenuTest : public ConfigFixture {
 protected:
  ConfigMenuTest() : ConfigFixture({21}) {}
  void SetUp() override {
    ConfigFixture::SetUp();
    InitKeyInput();
    InitLogs();
    InitFlashBack();
  }
  // Keys wait in the queue until a screen runs, so the whole dialogue is queued before the call. A
  // key left unread would go to the next screen, hence the checks for an empty keyboard.
  void Keys(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) fe().QueueKey(k);
  }
  void Text(const std::string& s) { fe().QueueText(s); }
};

TEST_F(ConfigMenuTest, OneChangeOnEachScreenSavedAndReadBackWithEveryOtherByteKept) {
  // A file with bytes after the texts' terminators that a save must keep.
  ConfigRecord start = Config;
  // The default text is "ATZ|", so its NUL is at index 4 and byte 40 lies well behind it, even
  // after "X" is added.
  start.ModemReset[40] = 'q';
  start.Reserved[2] = 0x5A;
  ASSERT_TRUE(platform::dos::WriteFileAtomic(FileNames.ConfigFile, EncodeConfig(start)));
  ASSERT_TRUE(LoadConfig());
  // From here each change is made twice, by keys and by hand in expected, so the final comparison
  // covers untouched bytes as well as changed ones.
  ConfigRecord expected = Config;

  Keys({'P', '3'});  // Port Number: COM3
  expected.ComPort = 3;
  Keys({'M'});  // Modem Control: Reset gets "X"
  Text("X");
  Keys({key::Esc, 'Y'});
  SetFieldText(expected.ModemReset, FieldText(expected.ModemReset) + "X");
  Keys({'D', '+', key::Esc, 'Y'});  // Dialling Delay: +5
  expected.RedialDelay = static_cast<uint16_t>(expected.RedialDelay + 5);
  Keys({'B', '+', key::Esc, 'Y'});  // Flash-back Size: one page more
  expected.FlashBackPages = static_cast<uint16_t>(expected.FlashBackPages + 1);
  // Down leaves the Upload Path for the next field, and Ctrl-Y clears the home directory that
  // stands there; without it the typed path would be added to the old text.
  Keys({'F', key::Down, key::CtrlY});  // File Paths: the Download Path
  Text("/srv/My Files");
  Keys({key::Esc, 'Y'});
  SetFieldText(expected.DownloadPath, "/srv/My Files");
  Keys({'O', key::Up});  // Optional Utilities: Up wraps to the Lister
  Text("less");
  Keys({key::Esc, 'Y'});
  SetFieldText(expected.ListerCommand, "less");
  Keys({'E', key::Enter, '9', key::Esc, 'Y'});  // Entry Format: 19200
  expected.DefaultEntry.BaudRate = 19200;
  Keys({'H'});  // Host Mode: Auto Answer gets "0"
  Text("0");
  Keys({key::Esc, 'Y'});
  SetFieldText(expected.AutoAnswer, FieldText(expected.AutoAnswer) + "0");
  Keys({'C', 'P', 'Q', key::Esc, 'Y'});  // Colour: main white on black
  expected.MainFore = 15;
  expected.MainBack = 0;
  // The answer is picked from the present value, before expected is flipped: Alarm starts at 1, so
  // 'N' is queued and 0 expected.
  Keys({'A', expected.Alarm ? uint16_t('N') : uint16_t('Y')});
  expected.Alarm = !expected.Alarm;
  Keys({'U', expected.LogCalls ? uint16_t('N') : uint16_t('Y')});
  expected.LogCalls = !expected.LogCalls;
  Keys({'S', 'Q'});
  ConfigurationMenu();
  EXPECT_TRUE(platform::Keyboard().Empty());
  EXPECT_EQ(FirstDifference(EncodeConfig(Config), EncodeConfig(expected)), "same");
  EXPECT_EQ(FirstDifference(ReadAll(FileNames.ConfigFile), EncodeConfig(expected)), "same");
  // A page is 24 lines, so the two pages now set must give 48: the buffer itself has followed the
  // setting.
  EXPECT_EQ(FlashBack.Lines, expected.FlashBackPages * 24u);
  EXPECT_EQ(CurrentColours.MainFore, 15);

  // What a new run reads.
  InitConfig();
  // Back to the defaults, so that the changes found below can have come from the file alone.
  SetHomeDirectory(TempDir());
  SetConfigDefaults();
  ASSERT_TRUE(LoadConfig());
  EXPECT_EQ(FirstDifference(EncodeConfig(Config), EncodeConfig(expected)), "same");
}

// Terminal Mode's character set is chosen in the entry format and kept
// beside the directory, not in ORVANTEX.CNF; reading the file keeps it.
TEST_F(ConfigMenuTest, TerminalModeCharacterSetGoesBesideTheDirectory) {
  InitDirectory();
  const std::string dir = TempDir() + "/ORVANTEX.DIR";
  EXPECT_FALSE(LoadDirectory(dir));  // not there yet: made there
  ASSERT_TRUE(platform::dos::WriteFileAtomic(FileNames.ConfigFile, EncodeConfig(Config)));
  const std::string cnf = ReadAll(FileNames.ConfigFile);
  // Entry Format: Enter through Prefix .. Terminal, 'U' for UTF-8.
  Keys({'E', key::Enter, key::Enter, key::Enter, key::Enter, key::Enter, key::Enter, key::Enter, 'U',
        key::Esc, 'Y', 'S', 'Q'});
  ConfigurationMenu();
  EXPECT_EQ(Config.DefaultEntry.Charset, kCharsetUtf8);
  EXPECT_EQ(ReadAll(FileNames.ConfigFile), cnf) << "the record is as it was";
  EXPECT_TRUE(Directory.DirectoryChanged);
  ASSERT_TRUE(SaveDirectory(false));
  EXPECT_NE(ReadAll(TempDir() + "/ORVANTEX.CHS").find("0 UTF-8\r\n"), std::string::npos);
  ASSERT_TRUE(LoadConfig());
  EXPECT_EQ(Config.DefaultEntry.Charset, kCharsetUtf8);
  // A new run: the directory's file gives it, whatever order they load in.
  InitConfig();
  SetHomeDirectory(TempDir());
  SetConfigDefaults();
  InitDirectory();
  LoadDirectory(dir);
  ASSERT_TRUE(LoadConfig());
  EXPECT_EQ(Config.DefaultEntry.Charset, kCharsetUtf8);
  InitDirectory();
}

TEST_F(ConfigMenuTest, FormsAskOnlyAboutChangesAndNoKeepsTheOldBlock) {
  const std::string before = EncodeConfig(Config);
  // Nothing typed: no question.
  Keys({key::Esc});
  ConfigRecord copy = Config;
  EXPECT_FALSE(UtilitiesScreen(3, 6, copy, "Optional Utilities"));
  EXPECT_EQ(platform::ScreenText().find("Changes Ok?"), std::string::npos);
  EXPECT_TRUE(platform::Keyboard().Empty());
  // Typed, then Esc in the field: the text counts, No drops it.
  Text("vi");
  Keys({key::Esc, 'N'});
  // False tells the caller not to store the copy, which still holds "vi" after No.
  EXPECT_FALSE(UtilitiesScreen(3, 6, copy, "Optional Utilities"));
  EXPECT_EQ(FieldText(copy.EditorCommand), "vi");  // in the copy only
  EXPECT_EQ(EncodeConfig(Config), before);
  EXPECT_EQ(KeyFilter(key::Up), key::Up);  // the filters are back
}

TEST_F(ConfigMenuTest, FieldEditsOnTypedInput) {
  // Each case starts in the first field, the Upload Path; before moves or clears, field reads the
  // result back, and an empty stored stands for the home directory.
  struct Case {
    const char* what;
    std::initializer_list<uint16_t> before;  // keys before the text
    std::string text;
    std::function<std::string(const ConfigRecord&)> field;
    std::string stored;
  } cases[] = {
      {"path trimmed, case and spaces kept",
       {key::CtrlY},
       "  /home/Me/My Msgs  ",
       [](const ConfigRecord& r) { return FieldText(r.UploadPath); },
       "/home/Me/My Msgs"},
      {"cleared path is the home directory",
       {key::CtrlY},
       "",
       [](const ConfigRecord& r) { return FieldText(r.UploadPath); },
       ""},
      {"last field, reached with Up",
       {key::Up, key::CtrlY},
       "/p",
       [](const ConfigRecord& r) { return FieldText(r.ProtocolPath); },
       "/p"},
  };
  for (const Case& c : cases) {
    SetConfigDefaults();
    ConfigRecord copy = Config;
    SetFieldText(copy.UploadPath, "/old");
    Keys(c.before);
    Text(c.text);
    Keys({key::Esc, 'Y'});
    FilePathsScreen(2, 6, copy, "File Paths");
    EXPECT_EQ(c.field(copy), c.stored.empty() ? FileNames.HomeDir : c.stored) << c.what;
  }

  // The sysop password: upper case, shown as stars only.
  ConfigRecord copy = Config;
  // Typed text is added to what a field holds, so the default password is removed first.
  SetFieldText(copy.SysopPassword, "");
  for (int i = 0; i < 6; ++i) Keys({key::Down});
  Text("open sesame");
  Keys({key::Esc, 'Y'});
  std::string screen;
  // The text of each wait is added up, so letters shown even for a moment between two keys are
  // found.
  fe().on_wait = [&] { screen += platform::ScreenText(); };
  EXPECT_TRUE(HostModeScreen(2, 6, copy, "Host Mode"));
  EXPECT_EQ(FieldText(copy.SysopPassword), "OPEN SESAME");
  EXPECT_EQ(screen.find("open"), std::string::npos);
  EXPECT_EQ(screen.find("OPEN"), std::string::npos);
  EXPECT_NE(screen.find("***********"), std::string::npos);
}

TEST_F(ConfigMenuTest, SpinnersStopAtTheirLimits) {
  // The delay moves in steps of 5 between 0 and 600, and a step that would fall below 0 is not
  // taken: 3 goes up to 8 but stays 3 on '-'. The page count moves by 1 between 1 and 17.
  struct Case {
    bool redial;
    uint16_t start;
    std::initializer_list<uint16_t> keys;
    uint16_t result;
  } cases[] = {
      {true, 600, {'+'}, 600},
      {true, 0, {'-'}, 0},
      {true, 3, {'+'}, 8},
      {true, 3, {'-'}, 3},
      {false, 17, {'+'}, 17},
      {false, 1, {'-', '-'}, 1},
      {false, 2, {'+', '+', '+'}, 5},
  };
  for (const Case& c : cases) {
    uint16_t& setting = c.redial ? Config.RedialDelay : Config.FlashBackPages;
    setting = c.start;
    Keys(c.keys);
    Keys({key::Esc});
    // The confirmation is queued for changed values alone, so a needless question would find no
    // answer and a missing one would leave 'Y' in the queue.
    if (c.result != c.start) Keys({'Y'});
    if (c.redial)
      RedialDelayScreen(5, 6, "Re-Dial Delay");
    else
      FlashBackSizeScreen(5, 6, "Flash-back Size");
    EXPECT_EQ(setting, c.result) << c.start;
    EXPECT_TRUE(platform::Keyboard().Empty()) << c.start;  // a question only when changed
  }
}

TEST_F(ConfigMenuTest, PortMenuShowsWhatEachPortIs) {
  ScopedEnv com1("ORVANTEX_COM1", nullptr);
  ScopedEnv com2("ORVANTEX_COM2", "tcp:127.0.0.1:2323");
  ScopedEnv com3("ORVANTEX_COM3", "/dev/ttyUSB0");
  ScopedEnv com4("ORVANTEX_COM4", nullptr);
  std::string screen;
  fe().on_wait = [&] {
    if (screen.empty()) screen = platform::ScreenText();
  };
  Keys({key::Esc});
  // 0 stands for Esc and is no port, so the caller has to leave ComPort alone when it gets it.
  EXPECT_EQ(PortMenu(35, 8, 2), 0);
  for (const char* shown :
       {"COM 1  virtual modem", "COM 2  tcp 127.0.0.1:2323", "COM 3  /dev/ttyUSB0", "COM 4  not set"})
    EXPECT_NE(screen.find(shown), std::string::npos) << shown << "\n" << screen;
  // Esc keeps the port.
  Config.ComPort = 2;
  Keys({'P', key::Esc, 'Q'});
  ConfigurationMenu();
  EXPECT_EQ(Config.ComPort, 2);
}

TEST_F(ConfigMenuTest, LogCallsOffClosesTheLogWhenTheMenuIsLeft) {
  Config.LogCalls = 1;
  OpenUsageLog();
  bool open_after_answer = false;
  Keys({'U', 'N'});
  // The handler runs while the menu still waits for keys: with the setting already off, the log
  // must still be open. It is closed on leaving.
  fe().on_wait = [&] {
    if (!Config.LogCalls) open_after_answer = UsageLogOpen();
  };
  Keys({'Q'});
  ConfigurationMenu();
  EXPECT_TRUE(open_after_answer);
  EXPECT_FALSE(UsageLogOpen());
}

TEST_F(ConfigMenuTest, ColoursRefusedStayAsTheyWere) {
  const ColoursRec before = CurrentColours;
  Keys({'P', 'Q', key::Enter, 'Y', key::Esc, 'N'});
  // The colours and the frame are passed by reference, so the checks after No are made on the
  // caller's own variables.
  uint16_t mf = before.MainFore, mb = before.MainBack, wf = before.WindowFore, wb = before.WindowBack,
           ff = before.FrameFore, fb = before.FrameBack;
  std::string frame = before.FrameChars;
  EXPECT_FALSE(ColourScreen(mf, mb, wf, wb, ff, fb, frame));
  EXPECT_EQ(mf, before.MainFore);
  EXPECT_EQ(frame, before.FrameChars);
  // The screen is cleared in the old main colours.
  EXPECT_EQ(platform::ScreenCell(40, 12).attr, ColourAttribute(before.MainFore, before.MainBack));
}

}  // namespace
