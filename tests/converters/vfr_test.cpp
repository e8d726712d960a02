// vfr on frame files built from the published layouts: version 1.0 frames of
// 40 x 25 cells (2000 bytes), version 2.0 frames of 40 x 24 (1920 bytes).
#include <filesystem>
#include <sstream>

#include "converters/convert.h"
#include "converters/converter_fixture.h"

namespace {

// A version-1.0 frame: every cell its character then its attribute; row 25
// is marked so that a test sees whether it was dropped.
std::string OldFrame(int n) {
  std::string f;
  // Rows and columns count from 1, giving 25 x 40 cells of two bytes, 2000 in all. Rows 1 to 24
  // get only letters and attributes below 0x80, so 0xFF and 0xFE can come from nowhere but row 25.
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 40; ++col) {
      // For n = 1, row 1, column 1 the letter is 'A' + 3 = 'D'. Because n shifts the letters,
      // frames that were swapped or repeated would not compare equal.
      f += static_cast<char>(row == 25 ? 0xFF : 'A' + (n + row + col) % 26);
      f += static_cast<char>(row == 25 ? 0xFE : (n * 16 + row) & 0x7F);
    }
  return f;
}

// This is a plain char pointer, so one side of each + that joins it to more text has to be a
// std::string.
constexpr const char* kBanner = "Orvantex Version 1.0 to 2.0 \".VFR\" file converter.\n\n";

class VfrTest : public ConverterTest {
 protected:
  // Calls the converter inside the test process and keeps its text in out_, which holds the output
  // of the latest run only.
  int Run(std::vector<std::string> args) {
    std::ostringstream out;
    const int rc = converters::VfrMain(args, out);
    out_ = out.str();
    return rc;
  }
  std::string out_;
};

TEST_F(VfrTest, KeepsRows1To24OfEveryFrame) {
  const std::string old = OldFrame(1) + OldFrame(2) + OldFrame(3);
  ASSERT_EQ(old.size(), 6000u);
  Write(P("NEWS.VFR"), old);
  EXPECT_EQ(Run({P("NEWS.VFR")}), 0);
  // One asterisk stands for one converted frame, so three are expected here.
  EXPECT_EQ(out_, std::string(kBanner) + "Frames converted: ***\n\nOK - Conversion completed.\n");
  const std::string now = ReadAll(P("NEWS.VFR"));
  ASSERT_EQ(now.size(), 5760u);
  // Frame n starts at n * 1920 in the new file and at n * 2000 in the old one. For n = 1, new
  // bytes 1920 to 3839 must equal old bytes 2000 to 3919, which are 24 rows of 80 bytes.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(now.substr(n * 1920, 1920), old.substr(n * 2000, 1920)) << n;
  EXPECT_EQ(now.find('\xFF'), std::string::npos) << "row 25 dropped";
  EXPECT_EQ(Names(), (std::vector<std::string>{"NEWS.VFR"}));
  // Run again: 5760 is no multiple of 2000.
  EXPECT_EQ(Run({P("NEWS.VFR")}), 1);
  EXPECT_EQ(out_, std::string(kBanner) + "Error - The selected file has already been converted!\n");
  EXPECT_EQ(ReadAll(P("NEWS.VFR")), now);
}

TEST_F(VfrTest, FilesThatAreNotVersionOneAreLeftAlone) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  const std::string both = "Error - The selected file fits both versions and was left as it was! (vfr --v1 " +
                           P("X.VFR") + " converts it as version 1.0)\n";
  // 3840 is 2 x 1920 and no multiple of 2000. 6500 divides by neither frame size, yet gets the
  // same message. 48000 is both 24 x 2000 and 25 x 1920, the smallest size that fits both
  // versions, so the length cannot decide. That case must stay last, because the --v1 run after
  // the loop converts the file it leaves behind.
  const std::vector<Case> cases = {
      {"version 2.0, 2 frames", std::string(3840, 'a'),
       "Error - The selected file has already been converted!\n"},
      {"3 frames and 500 stray bytes", OldFrame(1) + OldFrame(2) + OldFrame(3) + std::string(500, 'x'),
       "Error - The selected file has already been converted!\n"},
      {"48000 bytes", std::string(48000, 'b'), both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(P("X.VFR"), c.bytes);
    EXPECT_EQ(Run({P("X.VFR")}), 1);
    EXPECT_EQ(out_, kBanner + c.message);
    EXPECT_EQ(ReadAll(P("X.VFR")), c.bytes);
  }
  // The user can say that such a file is version 1.0.
  EXPECT_EQ(Run({"--v1", P("X.VFR")}), 0) << out_;
  EXPECT_EQ(std::filesystem::file_size(P("X.VFR")), 24u * 1920);
}

TEST_F(VfrTest, NamesAndParameters) {
  std::filesystem::create_directories(P("my.frames"));
  Write(P("my.frames/FRAMES.VFR"), OldFrame(1));
  Write(P("EMPTY.VFR"), "");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string after_banner;
  };
  const std::string usage = "Error - Usage:  \"C>VFR filename.VFR\"\n";
  // The two files made above serve the rows that succeed. A file of no bytes counts as converted:
  // exit code 0 and a line without asterisks.
  const std::vector<Case> cases = {
      {{}, 1, usage},
      {{"a", "b"}, 1, usage},
      {{P("frames.txt")}, 1, "Error - Invalid file name extension! (Must be .VFR or none)\n"},
      // The dot of the directory is no extension; the name is upper-cased.
      {{P("my.frames/frames")}, 0, "Frames converted: *\n\nOK - Conversion completed.\n"},
      {{P("empty")}, 0, "Frames converted: \n\nOK - Conversion completed.\n"},
      {{P("missing")}, 1, "Open : file not found (" + P("MISSING.VFR") + ")\n"},
  };
  for (const Case& c : cases) {
    // The first row has no arguments, so args[0] may not be read there.
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(Run(c.args), c.code);
    EXPECT_EQ(out_, kBanner + c.after_banner);
  }
  EXPECT_EQ(std::filesystem::file_size(P("my.frames/FRAMES.VFR")), 1920u);
  EXPECT_EQ(std::filesystem::file_size(P("EMPTY.VFR")), 0u);
}

TEST_F(VfrTest, AFailedWriteLeavesTheOldFileWhole) {
  const std::string old = OldFrame(1) + OldFrame(2);
  Write(P("A.VFR"), old);
  platform::dos::InjectWriteError(platform::dos::kDiskFull);
  EXPECT_EQ(Run({P("A.VFR")}), 1);
  platform::dos::InjectWriteError(0);
  // Both asterisks are out before the write fails, so they tell that frames were converted, not
  // that they reached the disk.
  EXPECT_EQ(out_, std::string(kBanner) + "Frames converted: **\nWrite : disk full (" + P("A.VFR") + ")\n");
  EXPECT_EQ(ReadAll(P("A.VFR")), old);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A.VFR"}));

  // The real program in a directory it may not change.
  MakeReadOnlyForOthers();
  ProgramRun run = RunProgram("vfr", {"a.vfr"}, dir_, true);
  MakeWritable();
  EXPECT_EQ(run.exit_code, 1);
  // A search with rfind from position 0 can match only at the very start, which makes it a prefix
  // test.
  EXPECT_EQ(run.out.rfind(kBanner, 0), 0u);
  EXPECT_NE(run.out.find(" : access denied (A.VFR)"), std::string::npos) << run.out;
  EXPECT_EQ(ReadAll(P("A.VFR")), old);
  run = RunProgram("vfr", {"--help"}, dir_);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.rfind("Usage: vfr", 0), 0u) << run.out;
}

TEST(VfrErrors, TextsForDosErrorCodes) {
  // A code without a text of its own falls back to its number, padded to two digits, as 8 becomes
  // "08".
  const std::pair<int, const char*> cases[] = {
      {2, "file not found"},
      {3, "path not found"},
      {4, "too many open files"},
      {5, "access denied"},
      {6, "invalid handle"},
      {15, "invalid drive"},
      {16, "current directory"},
      {17, "different device"},
      {240, "disk full"},
      {8, "MSDOS error # 08"},
      {18, "MSDOS error # 18"},
      {platform::dos::kCritWriteProtected, "MSDOS error # 19"},  // a device error, as DOS numbers it
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(converters::VfrErrorText(code), text) << code;
}

}  // namespace
