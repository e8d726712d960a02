// A configuration in a scratch home directory, with the error box answered:
// every wait records the given screen rows (where the boxes appear), and after
// each beep of the error box one Esc is given to close it.
#pragma once

#include <string>
#include <vector>

#include "platform/dos.h"
#include "screen/window.h"
#include "settings/config.h"
#include "support/fake_pc.h"

class ConfigFixture : public FakePcTest {
 protected:
  explicit ConfigFixture(std::vector<int> watched_rows) : watched_rows_(std::move(watched_rows)) {}
  void SetUp() override {
    FakePcTest::SetUp();
    InitWindows();
    InitConfig();
    SetHomeDirectory(TempDir());
    SetConfigDefaults();
    fe().on_wait = [this] {
      for (int row : watched_rows_) shown_ += platform::ScreenRow(row) + "\n";
      if (fe().tones.size() > answered_) {
        answered_ = fe().tones.size();
        fe().QueueKey(27);
      }
    };
  }
  void TearDown() override {
    platform::dos::InjectWriteError(0);
    FakePcTest::TearDown();
  }
  std::string shown_;
  size_t answered_ = 0;

 private:
  std::vector<int> watched_rows_;
};
