#include "screen/picker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "support/fake_pc.h"

namespace {

namespace fs = std::filesystem;

void Touch(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f) std::fclose(f);
}

// A list row as the picker draws it: fields of 15 columns, each a blank and
// the name; trailing blanks dropped.
std::string Row(std::initializer_list<std::string> names) {
  std::string r;
  for (const auto& n : names) {
    std::string field = " " + n;
    field.resize(15, ' ');
    r += field;
  }
  while (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

class PickerTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    InitWindows();
    InitKeyInput();
    InitErrors();
    InitPicker();
    PickerMessage = [this](const std::string& m) { messages_.push_back(m); };
    cwd_ = fs::current_path().string();
    fe().on_wait = [this] {
      if (++waits_ > kMaxWaits) throw std::runtime_error("waiting for a key that was never queued");
      screen_ = platform::ScreenText();
      if (during_wait_) during_wait_();
    };
    // A tree: root/{A.DIR, B.DIR, notes.txt, README, .hidden.DIR, Sub/{C.DIR, Deeper/}}.
    root_ = fs::canonical(TempDir()).string();
    for (const char* f : {"A.DIR", "B.DIR", "notes.txt", "README", ".hidden.DIR"}) Touch(root_ + "/" + f);
    fs::create_directories(root_ + "/Sub/Deeper");
    fs::create_directories(root_ + "/.git");
    Touch(root_ + "/Sub/C.DIR");
  }
  void TearDown() override {
    fs::current_path(cwd_);
    FakePcTest::TearDown();
  }

  // Queues keys spaced out on the fake clock, so the picker draws between them.
  void Keys(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) fe().QueueKey(k, at_ms_ += 100);
  }
  std::string Pick(const std::string& dir, const std::string& mask, size_t capacity = kPathCapacity) {
    std::string name = "junk";
    SelectFile(dir, mask, "Select File", name, capacity);
    EXPECT_EQ(fs::current_path().string(), cwd_) << "the current directory is put back";
    EXPECT_EQ(CurrentWindow(), nullptr);
    return name;
  }
  // One row of the list area (rows 8..17 of the screen) as last drawn.
  std::string ListRow(int n) const {
    std::string r = screen_.substr((6 + n) * 81 + 8, 63);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
  }
  std::string PathLine() const { return screen_.substr(6 * 81 + 8, 63); }

  static constexpr int kMaxWaits = 20000;
  int waits_ = 0;
  uint64_t at_ms_ = 0;
  std::string cwd_, root_, screen_;
  std::vector<std::string> messages_;
  std::function<void()> during_wait_;
};

TEST(PickerMask, MatchesLikeADirectorySearch) {
  struct Case {
    const char* mask;
    const char* name;
    bool listed;
  } cases[] = {
      {"*.*", "README", true},  // no extension is an empty one
      {"*.*", "notes.txt", true},
      {"*.DIR", "orvantex.dir", true},
      {"*.DIR", "README", false},
      {"*.", "README", true},
      {"*.", "A.DIR", false},
      {"*.I80;*.VFR", "FRAME.VFR", true},
      {"*.I80;*.VFR", "FRAME.I80", true},
      {"*.I80;*.VFR", "FRAME.TXT", false},
      {"", "anything", true},
  };
  for (const auto& c : cases) EXPECT_EQ(PickerMatches(c.mask, c.name), c.listed) << c.mask << " " << c.name;
}

TEST_F(PickerTest, ListsSortedWithDirectoriesAndTheMask) {
  Keys({key::Esc});
  EXPECT_EQ(Pick(root_, "*.DIR"), "");
  EXPECT_EQ(PathLine().substr(0, root_.size()), root_);
  EXPECT_NE(screen_.substr(5 * 81, 80).find("\xDDSelect File\xDE"), std::string::npos);
  // Sub-directories carry a separator; hidden entries and non-matching files
  // are left out; the current name (the first) is highlighted.
  EXPECT_EQ(ListRow(1), Row({"../", "A.DIR", "B.DIR", "Sub/"}));
  EXPECT_EQ(ListRow(2), "");
  EXPECT_TRUE(messages_.empty());

  Keys({key::Esc});
  Pick(root_, "*.*");
  EXPECT_EQ(ListRow(1), Row({"../", "A.DIR", "B.DIR", "README"}));
  EXPECT_EQ(ListRow(2), Row({"Sub/", "notes.txt"}));
}

TEST_F(PickerTest, EnterChoosesAFileWithItsFullPath) {
  Keys({key::Right, key::Enter});
  EXPECT_EQ(Pick(root_, "*.DIR"), root_ + "/A.DIR");

  // Into Sub, then back up with "..", then B.DIR.
  Keys({key::End, key::Enter, key::Enter, key::Right, key::Right, key::Enter});
  EXPECT_EQ(Pick(root_, "*.DIR"), root_ + "/B.DIR");

  Keys({key::End, key::Enter, key::Right, key::Enter});
  EXPECT_EQ(Pick(root_, "*.DIR"), root_ + "/Sub/C.DIR");
  EXPECT_TRUE(messages_.empty());
}

TEST_F(PickerTest, EmptyDirectoryStillOffersTheWayUp) {
  Keys({key::End, key::Enter, key::End, key::Enter, key::Esc});
  Pick(root_, "*.DIR");
  EXPECT_EQ(ListRow(1), Row({"../"}));
  EXPECT_EQ(PathLine().substr(0, root_.size() + 11), root_ + "/Sub/Deeper");
}

TEST_F(PickerTest, MovementKeys) {
  const std::string dir = root_ + "/Many";
  fs::create_directory(dir);
  char name[16];
  for (int i = 0; i < 50; ++i) {
    std::snprintf(name, sizeof name, "F%02d.DIR", i);
    Touch(dir + "/" + name);
  }
  // Index 0 is "../", index i + 1 is Fii; ten rows of four names in view.
  struct Case {
    std::vector<uint16_t> keys;
    const char* chosen;
  } cases[] = {
      {{key::Right}, "F00.DIR"},
      {{key::Right, key::Right, key::Down}, "F05.DIR"},
      {{key::Down, key::Down, key::Up, key::Right}, "F04.DIR"},
      {{key::End}, "F49.DIR"},
      {{key::End, key::Left}, "F48.DIR"},
      {{key::End, key::Up}, "F45.DIR"},
      {{key::End, key::Right, key::Down}, "F49.DIR"},  // nothing past the end
      {{key::PgDn}, "F39.DIR"},
      {{key::PgDn, key::PgDn}, "F49.DIR"},
      {{key::PgDn, key::PgUp, key::Right}, "F00.DIR"},
      {{key::End, key::Home, key::Right}, "F00.DIR"},
      {{key::Up, key::Left, key::Right}, "F00.DIR"},
      {{'x', key::Right}, "F00.DIR"},  // a drive letter changes nothing
  };
  for (const auto& c : cases) {
    for (uint16_t k : c.keys) Keys({k});
    Keys({key::Enter});
    EXPECT_EQ(Pick(dir, "*.DIR"), dir + "/" + c.chosen) << c.chosen;
  }
  EXPECT_EQ(messages_, std::vector<std::string>{"Drive not ready or invalid drive specified!"});
}

TEST_F(PickerTest, ViewScrollsByWholeRows) {
  const std::string dir = root_ + "/Many";
  fs::create_directory(dir);
  char name[16];
  for (int i = 0; i < 50; ++i) {
    std::snprintf(name, sizeof name, "F%02d.DIR", i);
    Touch(dir + "/" + name);
  }
  Keys({key::End, key::Esc});
  Pick(dir, "*.DIR");
  // 51 names make 13 rows; the last ten are in view.
  EXPECT_EQ(ListRow(1), Row({"F11.DIR", "F12.DIR", "F13.DIR", "F14.DIR"}));
  EXPECT_EQ(ListRow(10), Row({"F47.DIR", "F48.DIR", "F49.DIR"}));
}

TEST_F(PickerTest, HighlightFollowsTheCurrentName) {
  std::vector<platform::Cell> row8;
  during_wait_ = [&] { row8.assign(platform::GetVideo().cells[7], platform::GetVideo().cells[7] + 80); };
  Keys({key::Right, key::Esc});
  Pick(root_, "*.DIR");
  // Columns start at 9, 24, 39, 54 (1-based); A.DIR (the second) is current.
  EXPECT_NE(row8[23 + 1].attr, row8[8 + 1].attr);
  EXPECT_EQ(row8[8 + 1].attr, row8[38 + 1].attr);
}

TEST_F(PickerTest, DriveKeys) {
  ScreenState.FloppyDrives = 1;
  Keys({'b', 'C', key::Esc});
  EXPECT_EQ(Pick(root_, "*.DIR"), "");
  EXPECT_EQ(messages_, (std::vector<std::string>{"No real drive B: is installed on this computer!",
                                                 "Drive not ready or invalid drive specified!"}));
  ScreenState.FloppyDrives = 0;
  messages_.clear();
  Keys({'b', key::Esc});
  Pick(root_, "*.DIR");
  EXPECT_EQ(messages_, std::vector<std::string>{"Drive not ready or invalid drive specified!"});
}

TEST_F(PickerTest, TooManyNames) {
  const std::string dir = root_ + "/Lots";
  fs::create_directory(dir);
  char name[16];
  for (int i = 0; i < 520; ++i) {
    std::snprintf(name, sizeof name, "N%03d.DIR", i);
    Touch(dir + "/" + name);
  }
  Keys({key::End, key::Enter});
  // "../" and the first 506 files in sorted order.
  EXPECT_EQ(Pick(dir, "*.DIR"), dir + "/N505.DIR");
  EXPECT_EQ(messages_, std::vector<std::string>{"Too many files - some will not be displayed!"});
}

TEST_F(PickerTest, LongHostNamesAreShownAndRefusedWhenTheyDoNotFit) {
  const std::string dir = root_ + "/Long";
  fs::create_directory(dir);
  Touch(dir + "/a-long-host-file-name.txt");
  const std::string full = dir + "/a-long-host-file-name.txt";
  Keys({key::Right, key::Enter, key::Esc});
  EXPECT_EQ(Pick(dir, "*.*", full.size()), "");
  EXPECT_EQ(ListRow(1), Row({"../", "a-long-host-\xAF"}));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0],
            "Path and file name too long! (" + std::to_string(full.size() - 1) + " characters at most)");

  Keys({key::Right, key::Enter});
  EXPECT_EQ(Pick(dir, "*.*", full.size() + 1), full);  // listed as the host has it
}

TEST_F(PickerTest, FailedChangeOfDirectoryKeepsTheList) {
  // Sub disappears while the picker shows it.
  during_wait_ = [&] {
    std::error_code ec;
    fs::remove_all(root_ + "/Sub", ec);
  };
  Keys({key::End, key::Enter, key::Home, key::Right, key::Enter});
  EXPECT_EQ(Pick(root_, "*.DIR"), root_ + "/A.DIR");
  EXPECT_EQ(messages_, std::vector<std::string>{"Path not found!"});
}

TEST_F(PickerTest, MissingStartDirectoryIsReported) {
  EXPECT_EQ(Pick(root_ + "/NoSuchDir", "*.DIR"), "");
  EXPECT_EQ(messages_, std::vector<std::string>{"Path not found!"});
}

TEST_F(PickerTest, UnreadableDirectoryListsNothing) {
  // A directory nested deeper than the host can name: entering it works, but
  // its path cannot be read, so there is nothing to list.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  const std::string part(200, 'd');
  size_t depth = 0;
  size_t length = root_.size();
  while (length + part.size() + 1 < 4096 - 250) {
    ASSERT_EQ(mkdir(part.c_str(), 0755), 0);
    ASSERT_EQ(chdir(part.c_str()), 0);
    length += part.size() + 1;
    ++depth;
  }
  // The child still has a name; its own child, with a longer name, does not.
  const std::string last(250, 'e');
  ASSERT_EQ(mkdir(part.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((part + "/" + last).c_str(), 0755), 0);
  const std::string here = fs::current_path().string();

  // Enter the child, then its child (beyond the host's limit): the list is
  // empty, and the movement keys and Enter do nothing.
  Keys({key::End, key::Enter, key::End, key::Enter, key::Down, key::End, key::Enter, key::Esc});
  std::string name = "junk";
  SelectFile("", "*.*", "Select", name);
  EXPECT_EQ(name, "");
  EXPECT_EQ(fs::current_path().string(), here);
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(ListRow(1), "No matching files found!");
  EXPECT_EQ(ListRow(2), "");

  // Remove the tree from the inside out with relative names.
  ASSERT_EQ(rmdir((part + "/" + last).c_str()), 0);
  ASSERT_EQ(rmdir(part.c_str()), 0);
  for (size_t i = 0; i < depth; ++i) {
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(rmdir(part.c_str()), 0);
  }
}

TEST_F(PickerTest, LostHomeDirectoryIsReportedInTheErrorBox) {
  const std::string home = root_ + "/Home";
  fs::create_directory(home);
  fs::current_path(home);
  std::string box;
  during_wait_ = [&] {
    std::error_code ec;
    fs::remove(home, ec);
    const std::string r = platform::ScreenRow(21);
    if (r.find("Unable") != std::string::npos) box = r;
  };
  Keys({key::Esc, ' '});
  std::string name;
  SelectFile(root_, "*.DIR", "Select", name);
  EXPECT_NE(box.find("Unable to return to original path!"), std::string::npos) << box;
  EXPECT_EQ(CurrentWindow(), nullptr);
}

}  // namespace
