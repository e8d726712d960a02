// Fixed-size record files: a write stopped at any byte leaves every record
// whole (old or new) once the file is next used, walks read blocks, and the
// files of older versions (short tails) load.
#include "platform/record_file.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/dos.h"
#include "support/fake_pc.h"

namespace {

using platform::RecordFile;
using platform::RecordWalk;

constexpr size_t kSize = 73;

std::string Rec(char c) { return std::string(kSize, c); }

class RecordFileTest : public FakePcTest {
 protected:
  std::string P() { return TempDir() + "/USER.HST"; }
  void Put(const std::string& data) {
    std::ofstream(P(), std::ios::binary | std::ios::trunc) << data;
  }
  std::string Get() {
    std::ifstream in(P(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool JournalLeft() { return platform::dos::Exists(TempDir() + "/.USER.HST.jnl"); }
  void TearDown() override {
    platform::SetRecordWriteBudget(-1);
    platform::dos::InjectWriteError(0);
    FakePcTest::TearDown();
  }
};

// The program dies after every possible number of bytes of a write: the next
// access sees the old record or the new one, never a mixture, and the other
// records untouched. Once the journal is whole the new record always wins.
TEST_F(RecordFileTest, AWriteStoppedAtAnyByteLeavesTheRecordOldOrNew) {
  struct Case {
    const char* what;
    std::string before;  // the file before the write
    bool append;
    std::string after;  // the file once the write is through
  } cases[] = {
      {"in place", Rec('a') + Rec('b') + Rec('c'), false, Rec('a') + Rec('N') + Rec('c')},
      {"appended", Rec('a') + Rec('b'), true, Rec('a') + Rec('b') + Rec('N')},
      {"appended over a short tail", Rec('a') + "torn", true, Rec('a') + Rec('N')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    long total = -1;
    for (long budget = 0; total < 0 || budget <= total; ++budget) {
      Put(c.before);
      RecordFile f(P(), kSize);
      const std::string n = Rec('N');
      platform::SetRecordWriteBudget(budget);
      const bool finished = c.append ? f.Append(n.data()) : f.Write(2, n.data());
      platform::SetRecordWriteBudget(-1);
      if (finished) {
        total = budget;
        EXPECT_FALSE(JournalLeft());
      }
      // The next access: a fresh object, as after a restart.
      RecordFile again(P(), kSize);
      const long count = again.Count();
      const std::string got = Get();
      if (got == c.before) {
        // Old: only while the journal (40 bytes besides the record) was torn.
        EXPECT_LT(budget, static_cast<long>(kSize + 40));
        EXPECT_EQ(count, static_cast<long>(c.before.size() / kSize));
      } else {
        EXPECT_EQ(got, c.after) << "budget " << budget;
      }
      EXPECT_FALSE(JournalLeft());
      ASSERT_LT(budget, 10000) << "the write never finished";
    }
    // Every crash point was tried: the journal and the record, then one to spare.
    EXPECT_EQ(total, static_cast<long>(2 * kSize + 40 + 1));
  }
}

TEST_F(RecordFileTest, WalksReadBlocksAndSeeWrites) {
  std::string data;
  for (int i = 0; i < 5000; ++i) data += Rec(static_cast<char>('A' + i % 26));
  Put(data + "short");
  RecordFile f(P(), kSize);
  ASSERT_EQ(f.Count(), 5000);
  RecordWalk walk(f);
  const uint64_t reads = platform::RecordFileReads();
  for (long p = 1; p <= 5000; ++p) {
    const uint8_t* r = walk.At(p);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r[0], 'A' + (p - 1) % 26);
  }
  for (long p = 5000; p >= 1; p -= 7) ASSERT_EQ(walk.At(p, -1)[kSize - 1], 'A' + (p - 1) % 26);
  // 365 KB in 64 KB blocks, forward and back.
  EXPECT_LE(platform::RecordFileReads() - reads, 16u);
  EXPECT_EQ(walk.At(5001), nullptr);
  EXPECT_FALSE(walk.Failed());

  ASSERT_TRUE(f.Write(3, Rec('z').data()));
  EXPECT_EQ(walk.At(3)[0], 'z');

  // A removal moves the later records down and drops the short tail.
  ASSERT_TRUE(f.Remove(1));
  EXPECT_EQ(f.Count(), 4999);
  EXPECT_EQ(Get().size(), 4999 * kSize);
  EXPECT_EQ(walk.At(2)[0], 'z');
  uint8_t out[kSize];
  EXPECT_FALSE(f.Read(5000, out));
  EXPECT_FALSE(f.Write(5000, out));
}

TEST_F(RecordFileTest, FilesForPasswordsStayOwnerOnlyAndFailuresChangeNothing) {
  RecordFile missing(P(), kSize, true);
  EXPECT_EQ(missing.Count(), 0);
  uint8_t out[kSize];
  EXPECT_FALSE(missing.Read(1, out));
  EXPECT_FALSE(missing.Write(1, Rec('x').data()));
  ASSERT_TRUE(missing.Append(Rec('a').data()));
  struct stat st;
  ASSERT_EQ(::stat(P().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(P().c_str(), 0644);  // an older file: narrowed at the next write
  ASSERT_TRUE(missing.Write(1, Rec('b').data()));
  ASSERT_EQ(::stat(P().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  platform::dos::InjectWriteError(platform::dos::kDiskFull);
  EXPECT_FALSE(missing.Append(Rec('c').data()));
  EXPECT_FALSE(missing.Write(1, Rec('c').data()));
  EXPECT_FALSE(missing.Remove(1));
  platform::dos::InjectWriteError(0);
  EXPECT_EQ(Get(), Rec('b'));
  EXPECT_FALSE(JournalLeft());

  RecordFile nowhere(TempDir() + "/no such dir/USER.HST", kSize);
  EXPECT_EQ(nowhere.Count(), 0);
  EXPECT_FALSE(nowhere.Append(Rec('a').data()));
}

}  // namespace
