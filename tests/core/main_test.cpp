#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "automation/protocols.h"
#include "core/orvantex.h"
#include "dialling/directory.h"
#include "platform/dos.h"
#include "screen/keys.h"
#include "settings/config.h"
#include "support/fake_pc.h"
#include "term/capture.h"
#include "term/viewdata_graphics.h"

namespace {

// The key codes of the program.
constexpr uint16_t kEnter = 13, kEsc = 27, kUp = 328, kDown = 336;

class MainTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    // Start-up takes the current directory as the home (and holds it): one of
    // this test's own, not the one every test process shares.
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(TempDir());
    saved_hooks_ = MainHooks;
    saved_actions_ = MainMenuActions;
    MainHooks = MainHooksRec();
    // The menu waits for keys for ever: a test whose keys run out fails.
    fe().on_wait = [this] {
      if (++waits_ > kMaxWaits) throw std::runtime_error("the program is still waiting for keys");
      if (watch_) watch_();
    };
  }
  void TearDown() override {
    MainHooks = saved_hooks_;
    MainMenuActions = saved_actions_;
    platform::dos::InjectWriteError(0);
    std::filesystem::current_path(saved_cwd_);
    FakePcTest::TearDown();
  }

  // Start-up as the program does it, with ORVANTEX.PRO present unless told.
  void Start(std::vector<std::string> args = {}, bool with_protocols = true) {
    std::vector<char*> argv{const_cast<char*>("orvantex")};
    // The pointers lead into the strings of args, which is this function's own copy and outlives
    // the StartUp call.
    for (auto& a : args) argv.push_back(a.data());
    StartUp(static_cast<int>(argv.size()), argv.data());
    LoadSettings();
    // The home directory has to be set before LoadProtocols() looks for the file written there.
    SetHomeDirectory(TempDir());
    if (with_protocols) {
      // The unnamed stream is closed at the end of this statement, so the text is on disk before
      // it is loaded.
      std::ofstream(TempDir() + "/ORVANTEX.PRO") << "name Xmodem\nhotkey X\nupload ktr S1 %FILE\ndownload ktr R1 %FILE\n";
      LoadProtocols();
    }
  }

  // Keys typed one after another (a second apart on the fake clock, longer
  // than a beep or a pause), so the menu's flush of the keyboard before each
  // choice does not eat them.
  void Key(uint16_t code) {
    // The time is moved on before queueing, so the first key comes at 1000 ms, the second at 2000
    // ms and so on across all calls in a test.
    next_at_ += 1000;
    fe().QueueKey(code, next_at_);
  }
  void Type(const std::string& text) {
    // The unsigned type keeps characters above 127 from turning into large codes when they are
    // widened.
    for (unsigned char c : text) Key(c);
  }

  static std::string Screen() { return platform::ScreenText(); }
  static bool OnScreen(const std::string& text) { return Screen().find(text) != std::string::npos; }

  std::function<void()> watch_;
  int waits_ = 0;
  uint64_t next_at_ = 0;
  static constexpr int kMaxWaits = 20000;

 private:
  MainHooksRec saved_hooks_;
  std::filesystem::path saved_cwd_;
  // Menu items count from 1, hence one element more than there are items.
  std::array<std::function<void()>, kMainMenuItems + 1> saved_actions_;
};

}  // namespace

TEST(CommandLine, OptionsGiveTheirTypeAheadTexts) {
  // Numbers in braces are key codes, such as 13 for Enter and 333 for the right arrow (256 + scan
  // code 77). A file name after /Q adds the part from G to the three right arrows; without one
  // only the Q list remains, and a bare /Q gives just its first two codes. File names are
  // upper-cased.
  const struct {
    std::string tail;
    std::string type_ahead;
    std::string macro_file;
  } cases[] = {
      {"", "", ""},
      {"/H", "{~}H", ""},
      {"/h", "{~}H", ""},
      {"/Hxyz", "{~}H", ""},
      {"/Q", "{13}{~}", ""},
      {"/Qlist.dir 3 5", "{13}{~}G{25}LIST.DIR{~}{13}{333}{333}{333}Q,3,5{~}{13}", ""},
      {"/Q 7", "{13}{~}Q,7{~}{13}", ""},
      {"/q,12,Ab", "{13}{~}Q,12,Ab{~}{13}", ""},  // commas separate, later arguments keep their case
      {"/Mwork.key", "", "WORK.KEY"},
      {"/M", "", ""},
      {"x /H", "", ""},  // an option given only as the second argument is ignored
      {"/X", "", ""},
  };
  for (const auto& c : cases) {
    CommandLineResult r = ParseCommandLine(SplitCommandTail(c.tail));
    EXPECT_EQ(r.TypeAhead, c.type_ahead) << c.tail;
    EXPECT_EQ(r.MacroFileOption, c.macro_file) << c.tail;
    EXPECT_FALSE(r.HasMacroText) << c.tail;
  }
}

TEST(CommandLine, MacroArgumentIsCutAndKeepsItsCase) {
  // The arguments are handed over ready-made, without the splitter. The text is 7 + 200 = 207
  // characters long and is cut to 128; "^M" is still two characters at this stage.
  CommandLineResult r = ParseCommandLine({"/mMy.Key", "hello^M" + std::string(200, 'x')});
  EXPECT_EQ(r.MacroFileOption, "MY.KEY");
  ASSERT_TRUE(r.HasMacroText);
  EXPECT_EQ(r.MacroText.size(), 128u);
  EXPECT_EQ(r.MacroText.substr(0, 7), "hello^M");
}

TEST(CommandLine, SplitsLikeDos) {
  // Blanks, tabs and commas separate alike, and a run of them counts as one: " ," between 2 and 3
  // yields no empty argument.
  EXPECT_EQ(SplitCommandTail(" /Qa,1\t2 ,3"), (std::vector<std::string>{"/Qa", "1", "2", "3"}));
}

TEST_F(MainTest, MacroOptionPlaysTheTranslatedTextAfterAPause) {
  // No file name: the default file, silently; the text in macro notation.
  Start({"/M", "a{pd}|"});
  // "{pd}" became the code of Page Down, 256 + 81 = 337, and the bar became a carriage return.
  EXPECT_EQ(KeyInput.TypeAhead, "{~}a{337}\r");
  EXPECT_TRUE(Main.MacroFileOption.empty());  // only for start-up
}

TEST(Display, DetectionSetsTheAdapterFlags) {
  const struct {
    // The probe begins with the video mode and the EGA flag and ends with the equipment word. Mode
    // 7 selects the buffer at B000:0000, the other modes listed the one at B800:0000. Mode 2
    // counts as monochrome only without an EGA.
    DisplayProbe probe;
    bool cga, ega, mono_adapter, hercules, monochrome;
    uint32_t buffer;
  } cases[] = {
      {{3, false, false, 0}, true, false, false, false, false, 0xB8000000},
      {{2, false, false, 0}, true, false, false, false, true, 0xB8000000},
      {{3, true, false, 0}, false, true, false, false, false, 0xB8000000},
      {{2, true, false, 0}, false, true, false, false, false, 0xB8000000},
      {{7, true, false, 0}, false, false, true, false, true, 0xB0000000},
      {{7, false, true, 0}, false, false, false, true, true, 0xB0000000},
  };
  for (const auto& c : cases) {
    platform::InstallHeadless();
    DetectDisplay(c.probe, "");
    // The cast makes the mode print as a number.
    SCOPED_TRACE(testing::Message() << "mode " << int(c.probe.mode) << " ega " << c.probe.ega_present);
    EXPECT_EQ(ScreenState.ColourGraphicsAdapter, c.cga);
    EXPECT_EQ(ScreenState.EnhancedGraphicsAdapter, c.ega);
    EXPECT_EQ(ScreenState.MonochromeAdapter, c.mono_adapter);
    EXPECT_EQ(ScreenState.HerculesAdapter, c.hercules);
    EXPECT_EQ(ScreenState.Monochrome, c.monochrome);
    EXPECT_EQ(ScreenState.VideoBuffer, c.buffer);
    EXPECT_TRUE(ScreenState.DirectVideo);
  }
  DetectDisplay({3, false, false, 0x00C0}, "");
  // Bits 6 and 7 of the equipment word hold the number of drives less one: 0x00C0 gives 3 + 1 = 4.
  EXPECT_EQ(ScreenState.FloppyDrives, 4);
  // A colour adapter in a graphics mode is put back into text mode 3.
  platform::InstallHeadless();
  platform::GetVideo().mode = 4;
  DetectDisplay({4, false, false, 0}, "");
  EXPECT_EQ(platform::GetVideo().mode, 3);
  // The terminal shows a colour adapter in mode 3.
  DetectDisplay(PlatformDisplayProbe(), "");
  EXPECT_TRUE(ScreenState.ColourGraphicsAdapter);
  EXPECT_FALSE(ScreenState.Monochrome);
}

// A terminal that says it draws pixels only after the first screen: from the
// next idle point the display is an EGA and the graphics displays are offered.
TEST(Display, LateAnswerOfPixelsBringsTheGraphicsDisplays) {
  platform::HeadlessFrontEnd& fe = platform::InstallHeadless();
  DetectDisplay(PlatformDisplayProbe(), "");
  viewdata::InitGraphics(false, ScreenState.ColourGraphicsAdapter, false);
  ASSERT_FALSE(viewdata::GraphicsAdapter.ColourGraphicsPossible);
  platform::SetShowsPixelsHandler(TakeLateGraphicsAnswer);
  platform::CheckSignals();
  EXPECT_TRUE(ScreenState.ColourGraphicsAdapter) << "no answer yet";
  fe.shows_pixels = true;
  platform::CheckSignals();
  EXPECT_TRUE(ScreenState.EnhancedGraphicsAdapter);
  EXPECT_FALSE(ScreenState.ColourGraphicsAdapter);
  EXPECT_TRUE(viewdata::GraphicsAdapter.ColourGraphicsPossible);
  EXPECT_TRUE(viewdata::GraphicsAdapter.EgaPresent);
  platform::SetShowsPixelsHandler(nullptr);
}

TEST(Display, VideoOptionLetters) {
  // Options are found anywhere in the text and in either case. Where both signs of S, B or C are
  // given, the minus wins whatever their order, so "S+S-" and "S-S+" both leave the snow check
  // off. B+ turns direct video off, and C- turns monochrome on.
  const struct {
    const char* value;
    bool snow, direct, monochrome, border;
  } cases[] = {
      {"", false, true, false, false},      {"s+b+", true, false, false, false},
      {"S+S-", false, true, false, false},  {"B+B-", false, true, false, false},
      {"C-", false, true, true, false},     {"C-C+", false, true, true, false},
      {"xxH+yy", false, true, false, true}, {"S-S+", false, true, false, false},  // S- is tested last
  };
  for (const auto& c : cases) {
    DetectDisplay({3, false, false, 0}, c.value);
    EXPECT_EQ(ScreenState.SnowCheck, c.snow) << c.value;
    EXPECT_EQ(ScreenState.DirectVideo, c.direct) << c.value;
    EXPECT_EQ(ScreenState.Monochrome, c.monochrome) << c.value;
    EXPECT_EQ(ScreenState.BorderOnClear, c.border) << c.value;
  }
  // A monochrome adapter keeps its mapping unless C+ turns it off.
  DetectDisplay({7, false, false, 0}, "c+");
  EXPECT_FALSE(ScreenState.Monochrome);
}

TEST_F(MainTest, ComspecRules) {
  {
    // A null value stands for an absent variable, which is a different case from the empty one
    // further down: absent falls back to the shell, empty stops the program.
    ScopedEnv comspec("COMSPEC", nullptr);
    EXPECT_TRUE(ComspecUsable());  // the platform supplies a shell
    ScopedEnv shell("SHELL", "/bin/sh");
    ReadEnvironment();
    EXPECT_EQ(Main.ShellCommand, "/bin/sh");
  }
  {
    ScopedEnv comspec("COMSPEC", "/usr/bin/Bash");
    ReadEnvironment();
    EXPECT_EQ(Main.ShellCommand, "/usr/bin/Bash");  // a path keeps its case
  }
  ScopedEnv comspec("COMSPEC", "");
  EXPECT_FALSE(ComspecUsable());
  try {
    ReadEnvironment();
    // FAIL() returns from the test and does not throw, so the handler below cannot catch it by
    // mistake.
    FAIL() << "an empty COMSPEC must stop the program";
  } catch (const platform::FatalError& e) {
    EXPECT_EQ(e.message, "Error - \"COMSPEC=\" not found in the environment!");
  }
}

TEST_F(MainTest, HalModeOnlyForTrue) {
  const struct {
    // Case does not matter but the whole value does: the blank after "TRUE " is enough to leave
    // the mode off.
    const char* value;
    bool hal;
  } cases[] = {{"TRUE", true}, {"true", true}, {"TRUE ", false}, {"yes", false}, {nullptr, false}};
  for (const auto& c : cases) {
    ScopedEnv hal("HAL", c.value);
    ReadEnvironment();
    // A null pointer must not be streamed as text, hence the substitute.
    EXPECT_EQ(Main.HalMode, c.hal) << (c.value ? c.value : "(absent)");
  }
}

TEST_F(MainTest, MacroKeysAreSwallowedAndPlayed) {
  Start();
  std::vector<int> played;
  MainHooks.PlayMacroSlot = [&](int slot) { played.push_back(slot); };
  // Ctrl+F1 to Alt+F10 have the adjoining codes 350 to 369, so the slot is the code less 349: 352
  // plays slot 3 and 369 slot 20. A result of 0 means that the key was consumed.
  EXPECT_EQ(MainKeyFilter(352), 0);    // Ctrl+F3
  EXPECT_EQ(MainKeyFilter(369), 0);    // Alt+F10
  EXPECT_EQ(MainKeyFilter(349), 349);  // Shift+F10 is not a macro key
  EXPECT_EQ(MainKeyFilter('a'), 'a');
  EXPECT_EQ(played, (std::vector<int>{3, 20}));
  MainHooks.PlayMacroSlot = nullptr;
  EXPECT_EQ(MainKeyFilter(352), 0);  // an empty slot still swallows its key
  MainHooks.IbmKeyMode = [] { return true; };
  EXPECT_EQ(MainKeyFilter(352), 352);  // IBM key mode sends it on
  // Cleared so that the next check depends on the macro editor alone.
  MainHooks.IbmKeyMode = nullptr;
  MainHooks.MacroEditorActive = [] { return true; };
  EXPECT_EQ(MainKeyFilter(352), 352);
}

TEST_F(MainTest, AltOShowsTheOnlineOptions) {
  Start();
  int shown = 0;
  MainHooks.OnlineOptions = [&] { ++shown; };
  // 280 is 256 plus 24, the scan code of the O key.
  EXPECT_EQ(MainKeyFilter(280), 0);
  EXPECT_EQ(shown, 1);
  MainHooks.IbmKeyMode = [] { return true; };
  EXPECT_EQ(MainKeyFilter(280), 280);
}

TEST_F(MainTest, TypeAheadDelayDependsOnWhereTheKeysGo) {
  Start();
  KeyInput.TypeAhead = "abc";
  // Code 0 stands for no key; the filter works out the playback delay even then.
  MainKeyFilter(0);
  EXPECT_EQ(KeyInput.PlaybackDelay, 0);
  MainHooks.InTerminalModeWindow = [] { return true; };
  MainKeyFilter(0);
  EXPECT_EQ(KeyInput.PlaybackDelay, 20);
  MainHooks.InTerminalModeWindow = nullptr;
  MainHooks.InSession = [] { return true; };
  // The 7 differs from the 0 and 20 of the other cases, so a session delay applied outside a
  // terminal window would be noticed.
  MainHooks.MacroCharDelay = [] { return uint16_t{7}; };
  MainKeyFilter(0);
  EXPECT_EQ(KeyInput.PlaybackDelay, 0);  // not in a terminal window
}

TEST_F(MainTest, MenuShowsFramedTitleAndHelpAndMoves) {
  Start();
  std::vector<std::string> help;
  // The action runs while the menu is on the screen, so it can read the help line as it stands
  // when Shell is chosen.
  MainMenuActions[kItemShell] = [&] {
    help.push_back(platform::ScreenRow(20));
    help.push_back(platform::ScreenRow(5));
  };
  std::string first_screen;
  watch_ = [&] {
    if (first_screen.empty() && OnScreen("MAIN MENU") && OnScreen("Dial")) first_screen = Screen();
  };
  Key(kDown);
  Key(kDown);
  Key(kEnter);  // Shell
  // Esc moves to Quit and asks for confirmation, which the Y answers.
  Key(kEsc);    // Quit
  Type("Y");
  MainMenu();
  EXPECT_NE(first_screen.find("\xDD"
                              "MAIN MENU"
                              "\xDE"),
            std::string::npos);
  EXPECT_NE(first_screen.find("Access the dialling directory."), std::string::npos);
  EXPECT_NE(first_screen.find("  Dial          "), std::string::npos);
  ASSERT_EQ(help.size(), 2u);
  EXPECT_NE(help[0].find("Run the DOS shell."), std::string::npos);
  EXPECT_EQ(help[0].find("dialling"), std::string::npos);  // the old help line is cleared
  EXPECT_EQ(Main.MenuItem, kItemQuit);
}

TEST_F(MainTest, HotLettersChooseItemsAndEmptyItemsDoNothing) {
  Start();
  std::string ran;
  // The index is captured by value because the actions run long after the loop has ended.
  for (int i = 1; i <= 10; ++i) MainMenuActions[i] = [&ran, i] { ran += std::to_string(i) + " "; };
  Type("dEsCtVkFhU");  // hot letters, either case
  Key(kUp);            // from Utilities up to Host ...
  Key(kEnter);         // ... runs it
  Type("q");
  Type("Y");
  MainMenu();
  // The ten letters run items 1 to 10 in order, and the last 9 comes from moving up one item from
  // 10.
  EXPECT_EQ(ran, "1 2 3 4 5 6 7 8 9 10 9 ");
}

TEST_F(MainTest, HostModeRunsWithAPassThroughFilter) {
  Start();
  bool passthrough = false;
  MainMenuActions[kItemHost] = [&] {
    // Code 352 is a macro key that the main filter would swallow, so getting it back shows that
    // another filter is installed while the action runs.
    passthrough = KeyFilter && KeyFilter(352) == 352;
    EXPECT_TRUE(KeyInput.TypeAhead.empty());
  };
  Type("H");
  Type("QY");
  MainMenu();
  EXPECT_TRUE(passthrough);
  EXPECT_EQ(MainKeyFilter(352), 0);  // the main filter is back
}

TEST_F(MainTest, ExitAskedNoStaysInTheMenu) {
  Start();
  int exit_prompts = 0;
  bool was = false;
  watch_ = [&] {
    const bool now = OnScreen("EXIT?");
    // The prompt stays up over many waits, so only its change from hidden to shown is counted.
    if (now && !was) ++exit_prompts;
    was = now;
  };
  Key(kEsc);
  Type("N");
  Key(kEsc);
  Type("Y");
  MainMenu();
  EXPECT_EQ(exit_prompts, 2);
  EXPECT_FALSE(OnScreen("MAIN MENU"));  // the menu window was closed
}

TEST_F(MainTest, AFailedSaveOrCaptureCloseKeepsTheProgramRunning) {
  Start();
  int saves = 0;
  MainHooks.SaveDirectoryIfChanged = [&] { return ++saves > 1; };
  ASSERT_TRUE(OpenCapture(TempDir() + "/CAP.TXT"));
  LogChar('x');
  platform::dos::InjectWriteError(platform::dos::kDiskFull);
  bool error_seen = false;
  watch_ = [&] {
    if (!error_seen && OnScreen("Failed to close capture file!")) {
      error_seen = true;
      platform::dos::InjectWriteError(0);
    }
  };
  Type("QY");  // directory save fails
  Type("N");   // not without saving: back to the menu
  Type("QY");  // capture close fails: error box
  Type(" ");
  Type("N");
  Type("QY");  // now it ends
  MainMenu();
  EXPECT_EQ(saves, 3);
  EXPECT_TRUE(error_seen);
}

// A full or read-only home: the save fails every time, and the user can
// still leave, told which file was not written.
TEST_F(MainTest, AFailedSaveCanBeLeftWithoutSaving) {
  Start();
  int saves = 0;
  Directory.DirectoryPath = TempDir() + "/ORVANTEX.DIR";
  MainHooks.SaveDirectoryIfChanged = [&] {
    ++saves;
    return false;
  };
  std::string asked;
  watch_ = [&] {
    if (asked.empty() && OnScreen("Quit anyway?")) asked = Screen();
  };
  Type("QY");
  Type("Y");
  MainMenu();
  EXPECT_EQ(saves, 1);
  EXPECT_NE(asked.find("Could not write:"), std::string::npos) << asked;
  EXPECT_NE(asked.find("ORVANTEX.DIR"), std::string::npos) << asked;
  EXPECT_FALSE(OnScreen("MAIN MENU"));
}

TEST_F(MainTest, MissingProtocolsWarnOnceWithABeep) {
  Start({}, false);
  std::string warning;
  watch_ = [&] {
    if (warning.empty() && OnScreen("WARNING")) warning = Screen();
  };
  // This key is used up by the warning and does not reach the menu.
  Type("x");  // any key
  Type("QY");
  MainMenu();
  EXPECT_NE(warning.find("The file \"ORVANTEX.PRO\" was not found and no file transfer"), std::string::npos);
  EXPECT_NE(warning.find("Press any key to continue..."), std::string::npos);
  ASSERT_FALSE(fe().tones.empty());
  EXPECT_EQ(fe().tones[0], std::make_pair(400, 400));
}

TEST_F(MainTest, NoWarningWhenProtocolsAreThere) {
  Start();
  bool warned = false;
  watch_ = [&] { warned = warned || OnScreen("WARNING"); };
  Type("QY");
  MainMenu();
  EXPECT_FALSE(warned);
}

TEST_F(MainTest, QueueOptionChoosesDialFirst) {
  Start({"/Q"});
  int directory_shown = 0;
  // Set after Start() because the typed-ahead Enter from /Q is played only when the menu runs. It
  // selects the first item, Dial, which calls this hook; the Q and Y then leave the menu.
  MainHooks.ShowDirectory = [&] {
    ++directory_shown;
    return false;
  };
  Type("QY");
  MainMenu();
  EXPECT_EQ(directory_shown, 1);
}
