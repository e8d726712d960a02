// Start-up with and without a usable ORVANTEX.CNF in the home directory: the
// file's colours and frame reach the windows, its default entry becomes the
// current one, its paths move the derived files; a bad file is reported and
// the defaults stay.
#include <filesystem>
#include <fstream>

#include "core/orvantex.h"
#include "screen/window.h"
#include "settings/config.h"
#include "support/fake_pc.h"

namespace {

// Runs the real start-up in a scratch directory against the fake front end, and keeps what the
// screen showed while the program waited.
class ConfigStartUpTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(TempDir());
    // At each wait row 21 is added to shown_, so a message can be checked after it has left the
    // screen. New tones are answered with one key 27, so that a message waiting for a key gets
    // one; answered_ keeps the same tone from being answered twice.
    fe().on_wait = [this] {
      shown_ += platform::ScreenRow(21) + "\n";
      if (fe().tones.size() > answered_) {
        answered_ = fe().tones.size();
        fe().QueueKey(27);
      }
    };
  }
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  void TearDown() override {
    std::filesystem::current_path(saved_cwd_);
    FakePcTest::TearDown();
  }
  void Start() {
    char name[] = "orvantex";
    char* argv[] = {name, nullptr};
    StartUp(1, argv);
    LoadSettings();
  }
  // A size other than the default cuts the encoded record or pads it with zeros, giving a file
  // that is wrong in its length alone.
  void WriteConfig(const ConfigRecord& r, size_t size = kConfigRecordSize) {
    std::string bytes = EncodeConfig(r);
    bytes.resize(size, '\0');
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // Start reads it.
    std::ofstream(TempDir() + "/ORVANTEX.CNF", std::ios::binary) << bytes;
  }
  // The six colours all differ, so two fields swapped on the way to CurrentColours would be
  // noticed.
  static ConfigRecord Custom() {
    ConfigRecord r = DefaultConfig("/somewhere");
    r.MainFore = 14;
    r.MainBack = 1;
    r.WindowFore = 15;
    r.WindowBack = 4;
    r.FrameFore = 10;
    r.FrameBack = 5;
    SetFieldText(r.FrameChars, LineFrame);
    SetFieldText(r.ImagePath, "/data/images");
    SetFieldText(r.CapturePath, "/data/capture");
    SetFieldText(r.MacroPath, "/data/macros");
    r.DefaultEntry.BaudRate = 2400;
    r.DefaultEntry.Terminal = kTerminalViewdata;
    return r;
  }

  std::string shown_;
  size_t answered_ = 0;

 private:
  std::filesystem::path saved_cwd_;
};

TEST_F(ConfigStartUpTest, TheFileSetsColoursCurrentEntryAndDerivedNames) {
  WriteConfig(Custom());
  Start();
  EXPECT_EQ(shown_.find("configuration"), std::string::npos) << shown_;
  EXPECT_EQ(CurrentColours.MainFore, 14);
  EXPECT_EQ(CurrentColours.MainBack, 1);
  EXPECT_EQ(CurrentColours.WindowFore, 15);
  EXPECT_EQ(CurrentColours.WindowBack, 4);
  EXPECT_EQ(CurrentColours.FrameFore, 10);
  EXPECT_EQ(CurrentColours.FrameBack, 5);
  EXPECT_EQ(CurrentColours.FrameChars, LineFrame);
  EXPECT_EQ(CurrentEntry.BaudRate, 2400);
  EXPECT_EQ(CurrentEntry.Terminal, kTerminalViewdata);
  EXPECT_EQ(FileNames.Image80File, "/data/images/ORVANTEX.I80");
  EXPECT_EQ(FileNames.Image40File, "/data/images/ORVANTEX.VFR");
  EXPECT_EQ(FileNames.CaptureFile, "/data/capture/ORVANTEX.CAP");
  EXPECT_EQ(FileNames.MacroFile, "/data/macros/ORVANTEX.KEY");
  // A window defined now takes the file's colours and frame.
  Window w = DefineColouredWindow(10, 10, 20, 12, "", false, true);
  OpenWindow(w);
  // The frame lies one cell outside the window's own area, so the corner of a window at 10, 10 is
  // at 9, 9.
  const platform::Cell corner = platform::ScreenCell(9, 9);
  EXPECT_EQ(corner.ch, 0xD5);
  // The background sits above the low four bits: 5 << 4 | 10 is 0x5A, and the inside is 4 << 4 |
  // 15, or 0x4F.
  EXPECT_EQ(corner.attr, 5 << 4 | 10);
  EXPECT_EQ(platform::ScreenCell(10, 10).attr, 4 << 4 | 15);
  DisposeWindow(w);
}

TEST_F(ConfigStartUpTest, AFileOfTheWrongSizeIsReportedAndTheDefaultsStay) {
  WriteConfig(Custom(), kConfigRecordSize + 1);
  Start();
  EXPECT_NE(shown_.find("Wrong configuration file format!"), std::string::npos) << shown_;
  const ConfigRecord defaults = DefaultConfig(TempDir());
  // Comparing the encoded bytes covers the whole record, so no value from the rejected file can
  // have slipped in.
  EXPECT_EQ(EncodeConfig(Config), EncodeConfig(defaults));
  EXPECT_EQ(CurrentColours.WindowBack, 1);
  EXPECT_EQ(CurrentColours.FrameChars, BlockFrame);
  EXPECT_EQ(CurrentEntry, defaults.DefaultEntry);
  EXPECT_EQ(FileNames.Image80File, TempDir() + "/ORVANTEX.I80");
}

TEST_F(ConfigStartUpTest, WithoutAFileTheDefaultsAreUsedSilently) {
  Start();
  // A missing file is no error, so no tone may sound.
  EXPECT_TRUE(fe().tones.empty());
  EXPECT_EQ(FieldText(Config.DownloadPath), TempDir());
  EXPECT_EQ(FileNames.ConfigFile, TempDir() + "/ORVANTEX.CNF");
  EXPECT_EQ(CurrentColours.FrameChars, BlockFrame);
}

}  // namespace
