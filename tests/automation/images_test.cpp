// Frame image files: the saved layout byte for byte, appends that fail,
// the choice of a new target, and the viewer's keys on real files.
#include "automation/images.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/orvantex.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/picker.h"
#include "screen/window.h"
#include "settings/config.h"
#include "support/fake_pc.h"

namespace {

namespace fs = std::filesystem;
using platform::Cell;

// A frame as the file layout has it: rows 1-24, columns 1-width, each cell
// its character byte then its attribute byte. `seed` makes frames differ.
std::string MakeFrame(int width, int seed) {
  std::string bytes;
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < width; ++c) {
      bytes += static_cast<char>(0x21 + (seed * 37 + r * 5 + c) % 220);
      bytes += static_cast<char>((seed * 16 + r + c * 3) % 0x100);
    }
  return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Screen cells of columns left..left+width-1, rows 1-24 of a screen copy, in
// the file layout.
std::string FrameOn(const platform::Video& v, int left, int width) {
  std::string bytes;
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < width; ++c) {
      const Cell& cell = v.cells[r][left - 1 + c];
      bytes += static_cast<char>(cell.ch);
      bytes += static_cast<char>(cell.attr);
    }
  return bytes;
}

std::string RowText(const platform::Video& v, int row) {
  std::string s;
  for (const Cell& c : v.cells[row - 1]) s += static_cast<char>(c.ch);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class ImagesTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    InitModules();
    home_ = fs::canonical(TempDir()).string();
    SetHomeDirectory(home_);
    SetConfigDefaults();
    PickerMessage = [this](const std::string& m) { picker_messages_.push_back(m); };
    // Every key the program reads is seen with the screen as it was then.
    KeyFilter = [this](uint16_t k) {
      seen_.push_back(platform::GetVideo());
      return k;
    };
  }
  void TearDown() override {
    platform::dos::InjectWriteError(0);
    FakePcTest::TearDown();
  }

  // A screen whose every cell differs, row 25 included.
  static void FillScreen(int seed) {
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c) {
        Cell cell{static_cast<uint8_t>(0x30 + (seed + r * 7 + c) % 150),
                  static_cast<uint8_t>((r * 11 + c) & 0xFF)};
        platform::PutCells(c, r, &cell, 1);
      }
  }
  void Keys(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) fe().QueueKey(k);
  }
  void Text(const std::string& s) {
    for (char ch : s) fe().QueueKey(static_cast<uint8_t>(ch));
  }
  std::string Path(const std::string& name) const { return home_ + "/" + name; }

  std::string home_;
  std::vector<platform::Video> seen_;
  std::vector<std::string> picker_messages_;
};

TEST_F(ImagesTest, SavedFramesFollowTheFileLayoutAndGrowByOneFrameEach) {
  struct Case {
    int width;
    size_t frame_size;
    std::string* target;
  };
  for (const Case& c : {Case{80, 3840, &FileNames.Image80File}, Case{40, 1920, &FileNames.Image40File}}) {
    SCOPED_TRACE(c.width);
    ASSERT_FALSE(fs::exists(*c.target));
    FillScreen(1);
    const platform::Video first = platform::GetVideo();
    fe().tones.clear();
    SaveScreenImage(c.width);
    EXPECT_EQ(fs::file_size(*c.target), c.frame_size);
    FillScreen(2);
    const platform::Video second = platform::GetVideo();
    SaveScreenImage(c.width);
    const std::string file = ReadAll(*c.target);
    ASSERT_EQ(file.size(), 2 * c.frame_size);
    EXPECT_EQ(file.substr(0, c.frame_size), FrameOn(first, 1, c.width));
    EXPECT_EQ(file.substr(c.frame_size), FrameOn(second, 1, c.width));
    // Spot checks against the layout itself: cell (col 3, row 2) and the
    // last cell of row 24; row 25 is never part of a frame.
    const size_t at = ((2 - 1) * c.width + (3 - 1)) * 2;
    EXPECT_EQ(static_cast<uint8_t>(file[at]), first.cells[1][2].ch);
    EXPECT_EQ(static_cast<uint8_t>(file[at + 1]), first.cells[1][2].attr);
    EXPECT_EQ(static_cast<uint8_t>(file[c.frame_size - 1]), first.cells[23][c.width - 1].attr);
    EXPECT_EQ(fe().tones, (std::vector<std::pair<int, int>>{{200, 100}, {200, 100}}));
  }
}

TEST_F(ImagesTest, AWidthOtherThan80Or40IsAProgrammingError) {
  for (auto call : {+[] { SaveScreenImage(25); }, +[] { RedirectImages(0); }}) {
    try {
      call();
      ADD_FAILURE() << "no fatal error";
    } catch (const platform::FatalError& e) {
      EXPECT_EQ(e.message, "Invalid Mode used with SaveScreenImage!");
    }
  }
}

TEST_F(ImagesTest, AFailedAppendKeepsTheFramesAlreadyThereAndSaysSo) {
  const std::string old = MakeFrame(80, 1) + MakeFrame(80, 2);
  struct Case {
    int fault;
    const char* text;
  };
  for (const Case& c :
       {Case{platform::dos::kDiskFull, "Disk or directory full! Frame not saved."},
        Case{platform::dos::kCritWriteProtected, "Disk is write protected! Frame not saved."}}) {
    SCOPED_TRACE(c.text);
    WriteBytes(FileNames.Image80File, old);
    platform::dos::InjectWriteError(c.fault);
    Keys({key::Esc});
    seen_.clear();
    SaveScreenImage(80);
    platform::dos::InjectWriteError(0);
    EXPECT_EQ(ReadAll(FileNames.Image80File), old);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_NE(RowText(seen_[0], 21).find(c.text), std::string::npos) << RowText(seen_[0], 21);
  }
}

TEST_F(ImagesTest, NoFrameIsAppendedBehindStrayBytes) {
  // A frame after them would start off the frame grid: every later frame
  // would show shifted.
  const std::string old = MakeFrame(40, 1) + "xyz";
  WriteBytes(FileNames.Image40File, old);
  Keys({key::Esc});
  SaveScreenImage(40);
  EXPECT_EQ(ReadAll(FileNames.Image40File), old);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_NE(RowText(seen_[0], 21).find("Damaged file: the last 3 bytes are not a whole frame! Not saved."),
            std::string::npos)
      << RowText(seen_[0], 21);
}

TEST_F(ImagesTest, AWriteCutShortByTheFileSizeLimitIsTakenBack) {
  // A real short write: the kernel takes part of the frame, then refuses.
  const std::string old = MakeFrame(80, 3);
  WriteBytes(FileNames.Image80File, old);
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &before);
  struct rlimit limit = saved;
  limit.rlim_cur = old.size() + 1000;
  setrlimit(RLIMIT_FSIZE, &limit);
  Keys({key::Esc});
  SaveScreenImage(80);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &before, nullptr);
  EXPECT_EQ(ReadAll(FileNames.Image80File), old);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_NE(RowText(seen_[0], 21).find("Frame not saved."), std::string::npos);
}

TEST_F(ImagesTest, RedirectSetsTheTargetFromTheAnswer) {
  fs::create_directories(home_ + "/pics");
  struct Case {
    int width;
    std::string typed;
    std::string target;  // "" : unchanged
    std::string message;
  };
  const std::vector<Case> cases = {
      {80, "news", Path("NEWS.I80"), ""},
      {80, home_ + "/pics/news", home_ + "/pics/NEWS.I80", ""},
      {80, "news.txt", "", "The file extension must be \".I80\" !"},
      {40, "frames", Path("FRAMES.VFR"), ""},
      {40, "frames.i80", "", "The file extension must be \".VFR\" !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string& target = c.width == 80 ? FileNames.Image80File : FileNames.Image40File;
    target = Path("START");
    fe().QueueKey(key::CtrlY);
    Text(c.typed);
    Keys({key::Enter});
    if (!c.message.empty()) Keys({key::Esc});
    seen_.clear();
    RedirectImages(c.width);
    EXPECT_EQ(target, c.target.empty() ? Path("START") : c.target);
    if (!c.message.empty()) {
      ASSERT_FALSE(seen_.empty());
      EXPECT_NE(RowText(seen_.back(), 21).find(c.message), std::string::npos) << RowText(seen_.back(), 21);
    }
  }
}

TEST_F(ImagesTest, RedirectJoinsAnImagePathOfAnyLengthTheFieldHolds) {
  // A 64-character image path: the joined name is longer than a DOS path.
  const std::string dir = home_ + "/" + std::string(63 - home_.size(), 'p');
  ASSERT_EQ(dir.size(), 64u);
  fs::create_directories(dir);
  SetFieldText(Config.ImagePath, dir);
  FileNames.Image80File = Path("START.I80");
  fe().QueueKey(key::CtrlY);
  Text("news");
  Keys({key::Enter});
  RedirectImages(80);
  EXPECT_EQ(FileNames.Image80File, dir + "/NEWS.I80");
  FillScreen(3);
  SaveScreenImage(80);
  EXPECT_EQ(fs::file_size(dir + "/NEWS.I80"), 3840u);
}

TEST_F(ImagesTest, RedirectThroughThePicker) {
  WriteBytes(Path("OLD.I80"), MakeFrame(80, 1));
  WriteBytes(Path("OTHER.VFR"), MakeFrame(40, 1));
  FileNames.Image80File = Path("START.I80");
  // Esc in the prompt opens the picker: "../", then OLD.I80 only.
  Keys({key::Esc, key::Right, key::Enter});
  RedirectImages(80);
  EXPECT_EQ(FileNames.Image80File, Path("OLD.I80"));
  // Esc in the picker too: the target stays.
  Keys({key::Esc, key::Esc});
  RedirectImages(80);
  EXPECT_EQ(FileNames.Image80File, Path("OLD.I80"));
}

class ViewerTest : public ImagesTest {
 protected:
  // Runs the viewer from a screen filled with a pattern; true when the
  // screen was put back as it was.
  bool View() {
    FillScreen(9);
    const platform::Video before = platform::GetVideo();
    const bool cursor = CursorVisible();
    ViewImages();
    EXPECT_EQ(CursorVisible(), cursor);
    EXPECT_EQ(CurrentWindow(), nullptr);
    const platform::Video& after = platform::GetVideo();
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c)
        if (!(after.cells[r][c] == before.cells[r][c])) return false;
    return true;
  }
  static bool RightHalfBlank(const platform::Video& v) {
    for (int r = 0; r < 24; ++r)
      for (int c = 40; c < 80; ++c)
        if (!(v.cells[r][c] == Cell{' ', 0x07})) return false;
    return true;
  }
};

TEST_F(ViewerTest, PagesThroughAFortyColumnFileWithStrayBytes) {
  const std::string f1 = MakeFrame(40, 1), f2 = MakeFrame(40, 2), f3 = MakeFrame(40, 3);
  WriteBytes(Path("THREE.VFR"), f1 + f2 + f3 + std::string(100, 'x'));
  // Picker: "../" then THREE.VFR. Then a key for the box about the stray bytes.
  Keys({key::Right, key::Enter, 'x'});
  Keys({key::PgDn, key::Down, key::Down, key::PgDn, key::Up, key::Home, key::Up, key::PgUp, key::End, 's',
        key::PgUp, key::Esc});
  ASSERT_TRUE(View());
  ASSERT_EQ(seen_.size(), 15u);
  EXPECT_NE(RowText(seen_[2], 21).find("Damaged file: the last 100 bytes are not a whole frame!"),
            std::string::npos)
      << RowText(seen_[2], 21);
  // What was shown when each viewer key was read: the frame after the keys before it.
  const std::vector<const std::string*> shown = {&f1, &f2, &f3, &f3, &f3, &f2, &f1, &f1, &f1, &f3, &f3, &f2};
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    const platform::Video& v = seen_[3 + i];
    EXPECT_EQ(FrameOn(v, 1, 40), *shown[i]);
    if (i < 10) EXPECT_TRUE(RightHalfBlank(v));
    EXPECT_EQ(RowText(v, 25),
              " View \xB3 \x18-PGUP, \x19-PGDN, HOME, END, (R)edir, (I)mage, (P)NG, (L)oad, (S)nap, ESC");
    EXPECT_EQ(v.cells[24][1].attr, 0x70);
  }
  // S copied frame 3 into the right half; it stays while paging on.
  EXPECT_EQ(FrameOn(seen_[13], 41, 40), f3);
  EXPECT_EQ(FrameOn(seen_[14], 41, 40), f3);
}

TEST_F(ViewerTest, EightyColumnFilesIgnoreSnap) {
  const std::string f1 = MakeFrame(80, 4), f2 = MakeFrame(80, 5);
  WriteBytes(Path("TWO.I80"), f1 + f2);
  Keys({key::Right, key::Enter, 's', key::End, key::Esc});
  ASSERT_TRUE(View());
  ASSERT_EQ(seen_.size(), 5u);
  EXPECT_EQ(FrameOn(seen_[2], 1, 80), f1);
  EXPECT_EQ(FrameOn(seen_[3], 1, 80), f1);
  EXPECT_EQ(FrameOn(seen_[4], 1, 80), f2);
  EXPECT_EQ(RowText(seen_[2], 25),
            " View \xB3 \x18-PGUP, \x19-PGDN, HOME, END, (R)edirect, (I)mage, (P)NG, (L)oad or ESC");
}

// P writes the screen shown as a picture, SNAPnnnn.PNG beside the images,
// never over one that is there.
TEST_F(ViewerTest, PictureOfTheShownFrame) {
  WriteBytes(Path("TWO.I80"), MakeFrame(80, 4) + MakeFrame(80, 5));
  WriteBytes(Path("SNAP0001.PNG"), "mine");
  Keys({key::Right, key::Enter, 'p', key::Esc});
  ASSERT_TRUE(View());
  std::string png;
  ASSERT_TRUE(platform::dos::ReadFile(Path("SNAP0002.PNG"), png));
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // 640 x 400: the text screen in 8 x 16 glyphs.
  EXPECT_EQ(static_cast<uint8_t>(png[18]) << 8 | static_cast<uint8_t>(png[19]), 640);
  EXPECT_EQ(static_cast<uint8_t>(png[22]) << 8 | static_cast<uint8_t>(png[23]), 400);
  std::string mine;
  ASSERT_TRUE(platform::dos::ReadFile(Path("SNAP0001.PNG"), mine));
  EXPECT_EQ(mine, "mine");
}

TEST_F(ViewerTest, AppendsTheShownFrameOnlyToAnotherFile) {
  const std::string f1 = MakeFrame(40, 1), f2 = MakeFrame(40, 2);
  WriteBytes(Path("VIEWED.VFR"), f1 + f2);
  FileNames.Image40File = Path("VIEWED.VFR");
  Keys({key::Right, key::Enter, key::PgDn, 'i', 'x'});
  // R: a new target typed over the old one, then I appends frame 2 to it.
  Keys({'r', key::CtrlY});
  Text("copy");
  Keys({key::Enter, 'I', key::Esc});
  ASSERT_TRUE(View());
  EXPECT_EQ(ReadAll(Path("VIEWED.VFR")), f1 + f2);
  EXPECT_EQ(FileNames.Image40File, Path("COPY.VFR"));
  EXPECT_EQ(ReadAll(Path("COPY.VFR")), f2);
  ASSERT_GE(seen_.size(), 5u);
  EXPECT_NE(RowText(seen_[4], 21).find("Cannot append Images to the file currently on View! (Use Redirect)"),
            std::string::npos);
  EXPECT_EQ(fe().tones.back(), (std::pair<int, int>{200, 100}));
}

TEST_F(ViewerTest, LoadListsOnlyFilesOfTheWidthShown) {
  const std::string a = MakeFrame(40, 1), b = MakeFrame(40, 7);
  WriteBytes(Path("A.VFR"), a);
  WriteBytes(Path("B.VFR"), b);
  WriteBytes(Path("C.I80"), MakeFrame(80, 1));
  // Picker lists ../ A.VFR B.VFR C.I80; the load picker ../ A.VFR B.VFR.
  Keys({key::Right, key::Enter, 'l', key::End, key::Enter, key::Esc});
  ASSERT_TRUE(View());
  ASSERT_EQ(seen_.size(), 6u);
  EXPECT_NE(RowText(seen_[0], 8).find("C.I80"), std::string::npos) << RowText(seen_[0], 8);
  EXPECT_EQ(RowText(seen_[3], 8).find("C.I80"), std::string::npos) << RowText(seen_[3], 8);
  EXPECT_NE(RowText(seen_[3], 8).find("B.VFR"), std::string::npos);
  EXPECT_EQ(FrameOn(seen_[2], 1, 40), a);
  EXPECT_EQ(FrameOn(seen_[5], 1, 40), b);
}

TEST_F(ViewerTest, FilesWithoutAWholeFrameOrThatCannotBeOpened) {
  WriteBytes(Path("SHORT.VFR"), std::string(1000, 'y'));
  Keys({key::Right, key::Enter, 'x', key::End, key::Esc});
  ASSERT_TRUE(View());
  ASSERT_EQ(seen_.size(), 5u);
  EXPECT_NE(RowText(seen_[2], 21).find("No whole frame in this file (1000 bytes)!"), std::string::npos);
  EXPECT_EQ(FrameOn(seen_[3], 1, 40), FrameOn(seen_[4], 1, 40));
  EXPECT_EQ(seen_[3].cells[0][0], (Cell{' ', 0x07}));

  // A name the listing shows but that cannot be opened (a dangling link).
  fs::remove(Path("SHORT.VFR"));
  fs::create_symlink(Path("NOWHERE"), Path("GONE.VFR"));
  seen_.clear();
  Keys({key::Right, key::Enter, 'x'});
  ASSERT_TRUE(View());
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_NE(RowText(seen_[2], 21).find("File not found!"), std::string::npos) << RowText(seen_[2], 21);
}

TEST(FrameNames, WidthComesFromTheFileNameOnly) {
  EXPECT_EQ(WidthFromName("/x/NEWS.I80"), 80);
  EXPECT_EQ(WidthFromName("/x/news.i80"), 80);
  EXPECT_EQ(WidthFromName("/x/A.I80.OLD"), 80);
  EXPECT_EQ(WidthFromName("/x/NEWS.VFR"), 40);
  EXPECT_EQ(WidthFromName("/pics.I80/NEWS.VFR"), 40);
  EXPECT_EQ(WidthFromName("/x/NEWS"), 40);
}

}  // namespace
