// The way a fatal error ends the real program (tests otherwise make it throw).
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/headless.h"
#include "platform/pc.h"

namespace {

void Say(const char* text) {
  ssize_t ignored = ::write(STDERR_FILENO, text, std::char_traits<char>::length(text));
  (void)ignored;
}

class RecordingFrontEnd : public platform::HeadlessFrontEnd {
 public:
  void Shutdown() override {
    if (!shut_) Say("shutdown\n");
    shut_ = true;
  }

 private:
  bool shut_ = false;
};

// The exit actions (the serial driver's thread stops there) run while the
// front end is still up; the terminal is given back once, then the message.
TEST(FatalDeathTest, ExitActionsRunBeforeTheFrontEndShutsDown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::InstallFrontEnd(std::make_unique<RecordingFrontEnd>());
        platform::SetFatalThrows(false);
        platform::AtExit([] { Say("action\n"); });
        platform::Fatal("boom");
      },
      ::testing::ExitedWithCode(1), "^action\nshutdown\n$");
}

}  // namespace
