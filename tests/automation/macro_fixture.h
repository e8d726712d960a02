// The macro and script modules on the fake PC: the program's modules started
// as at start-up, the home and every configured path in a scratch directory,
// and error boxes answered and recorded.
#pragma once

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "automation/macros.h"
#include "automation/scripts.h"
#include "core/orvantex.h"
#include "core/session.h"
#include "platform/dos.h"
#include "screen/keys.h"
#include "settings/config.h"
#include "support/fake_pc.h"

class MacroScriptTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    old_cwd_ = platform::dos::CurrentDir();
    ASSERT_EQ(chdir(TempDir().c_str()), 0);
    InitMain();
    InitModules();
    SetHomeDirectory(TempDir());
    SetConfigDefaults();
    CopyCurrentColours();
    // The main key filter plays the macro keys, as the program's wiring has it.
    MainHooks.PlayMacroSlot = PlayMacroSlot;
    MainHooks.MacroEditorActive = [] { return Macros.Editing; };
    // Tests put in their own substitution; each test starts with the real one.
    other_variables_ = OtherVariables;
    // An error box is read, then answered with a key of its own.
    fe().on_wait = [this] {
      const std::string screen = platform::ScreenText();
      // Each box beeps once as it opens: a new beep with the box on screen is
      // a new box, even when the one before closed between two waits.
      if (screen.find("Error Message") != std::string::npos && fe().tones.size() != tones_seen_) {
        tones_seen_ = fe().tones.size();
        errors.push_back(BoxText(platform::ScreenRow(21)));
        platform::Keyboard().Push(platform::BiosKey{' ', 0x39});
      }
      if (seen.empty() || seen.back() != screen) seen.push_back(screen);
      if (remote) remote();
    };
  }
  void TearDown() override {
    fe().on_wait = nullptr;
    OtherVariables = other_variables_;
    platform::dos::InjectWriteError(0);
    if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_cwd_;
    FakePcTest::TearDown();
  }

  // The text inside a framed one-row box: without the frame and the blanks.
  static std::string BoxText(const std::string& row) {
    const size_t first = row.find_first_not_of("\xB1 ");
    const size_t last = row.find_last_not_of("\xB1 ");
    if (first == std::string::npos) return std::string();
    return row.substr(first, last - first + 1);
  }
  bool Seen(const std::string& text) const {
    for (const std::string& s : seen)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  std::string File(const std::string& name) const { return TempDir() + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(File(name), std::ios::binary) << bytes;
  }
  const std::string& TempDir() const { return const_cast<MacroScriptTest*>(this)->FakePcTest::TempDir(); }

  std::vector<std::string> errors;
  std::vector<std::string> seen;
  std::function<void()> remote;

 private:
  std::string old_cwd_;
  std::function<bool(std::string&, size_t)> other_variables_;
  size_t tones_seen_ = 0;
};
