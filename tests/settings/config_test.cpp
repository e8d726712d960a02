// The configuration record and ORVANTEX.CNF: the layout checked against the
// byte offsets of the file, round trips byte for byte, and the failures the
// user sees.
#include "settings/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/dos.h"
#include "screen/errors.h"
#include "screen/window.h"
#include "settings/config_fixture.h"
#include "support/fake_pc.h"

namespace {

// Low byte first: 1200 is 0x04B0 and becomes B0 04. The braces build the string from exactly two
// characters, so a zero byte is kept and U16(1) is 01 00.
std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Byte(uint8_t v) { return std::string(1, static_cast<char>(v)); }
// A text field: the text and its NUL when shorter than the field; the bytes
// after the NUL are not significant and are not compared.
std::string Text(const std::string& s) { return s + std::string(1, '\0'); }

// Only as many bytes as `expected` holds are compared; `size` is the full width of the field and
// serves to check that the rows join up.
struct Row {
  size_t offset;
  size_t size;
  std::string expected;
  const char* field;
};

// Offsets count from the start of the entry, not of the file. The last row ends at 135 + 2 = 137,
// the width the configuration table gives DefaultEntry.
std::vector<Row> DefaultEntryRows() {
  return {
      {0, 31, Text(""), "Name"},      {31, 16, Text(""), "Number"},    {47, 17, Text(""), "Password"},
      {64, 13, Text(""), "Script"},   {77, 13, Text(""), "Macro"},     {90, 2, U16(1), "Prefix"},
      {92, 2, U16(1200), "BaudRate"}, {94, 2, U16(8), "DataBits"},     {96, 1, Byte(0), "Parity"},
      {97, 2, U16(1), "StopBits"},    {99, 1, Byte(1), "Handshake"},   {100, 1, Byte(1), "Terminal"},
      {101, 1, Byte(0), "Protocol"},  {102, 1, Byte(0), "StripBit7"},  {103, 1, Byte(0), "LocalEcho"},
      {104, 1, Byte(0), "AddLF"},     {105, 1, Byte(1), "DestBS"},     {106, 1, Byte(1), "Backspace"},
      {107, 2, U16(50), "DialTime"},  {109, 2, U16(0), "CharDelay"},   {111, 2, U16(0), "LineDelay"},
      {113, 9, Text(""), "LastDate"}, {122, 11, Text(""), "LastTime"}, {133, 2, U16(0), "Minutes"},
      {135, 2, U16(0), "Calls"},
  };
}

// `home` must be the directory the fixture made its home before setting the defaults, since the
// path fields are expected to hold it. With its NUL it has to fit 65 bytes, so 64 characters at
// most.
std::vector<Row> DefaultConfigRows(const std::string& home) {
  const std::string frame(8, '\xB1');
  return {
      {0, 2, U16(11), "MainFore"},
      {2, 2, U16(0), "MainBack"},
      {4, 2, U16(11), "WindowFore"},
      {6, 2, U16(1), "WindowBack"},
      {8, 2, U16(0), "FrameFore"},
      {10, 2, U16(3), "FrameBack"},
      {12, 9, Text(frame), "FrameChars"},
      {21, 2, U16(1), "ComPort"},
      {23, 1, Byte(0), "LogCalls"},
      {24, 1, Byte(1), "Alarm"},
      {25, 2, U16(10), "RedialDelay"},
      {27, 2, U16(1), "FlashBackPages"},
      {29, 137, "", "DefaultEntry"},  // checked field by field below
      {166, 61, Text("ATZ|"), "ModemReset"},
      {227, 61, Text("AT S7=40 S0=0 V1 X1 |"), "ModemInit"},
      {288, 61, Text("AT S26=10 S7=40 S0=0 V1 X1 |"), "ModemInit1275"},
      {349, 61, Text("~~~+++~~~AT H0|"), "ModemHangUp"},
      {410, 61, Text("ATDP"), "DialPrefix1"},
      {471, 61, Text("ATDP"), "DialPrefix2"},
      {532, 61, Text("ATDP"), "DialPrefix3"},
      {593, 61, Text("|"), "DialPostfix"},
      {654, 61, Text("|"), "DialCancel"},
      {715, 61, Text("OK"), "CommandOK"},
      {776, 41, Text("CONNECT^M"), "Connect300"},
      {817, 41, Text("CONNECT 1200"), "Connect1200"},
      {858, 41, Text("CONNECT 1275"), "Connect1275"},
      {899, 41, Text("CONNECT 7512"), "Connect7512"},
      {940, 41, Text("CONNECT 2400"), "Connect2400"},
      {981, 41, Text("CONNECT 4800"), "Connect4800"},
      {1022, 41, Text("CONNECT 9600"), "Connect9600"},
      {1063, 41, Text("CONNECT 19200"), "Connect19200"},
      {1104, 41, Text("CONNECT 38400"), "Connect38400"},
      {1145, 129, Text("NO CARRIER,BUSY,NO ANSWER,NO DIALTONE"), "NoConnect"},
      {1274, 1, Byte(0), "FixDteRate"},
      {1275, 65, Text(home), "UploadPath"},
      {1340, 65, Text(home), "DownloadPath"},
      {1405, 65, Text(home), "MessagePath"},
      {1470, 65, Text(home), "CapturePath"},
      {1535, 65, Text(home), "ImagePath"},
      {1600, 65, Text(home), "MacroPath"},
      {1665, 65, Text(home), "ScriptPath"},
      {1730, 65, Text(home), "ProtocolPath"},
      {1795, 65, Text(""), "EditorCommand"},
      {1860, 65, Text(""), "FilerCommand"},
      {1925, 65, Text(""), "ListerCommand"},
      {1990, 61, Text("~~~+++~~~AT X1 V1 S0=1 S24=5 |"), "AutoAnswer"},
      {2051, 65, Text(home), "HostMainPath"},
      {2116, 65, Text(home), "HostMessagePath"},
      {2181, 65, Text(home), "HostDownloadPath"},
      {2246, 65, Text(home), "HostUploadPath"},
      {2311, 41, Text("SYSOP NAME"), "SysopName"},
      {2352, 17, Text("HOST ENTRY"), "SysopPassword"},
      {2369, 1, Byte(0), "LogHostCalls"},
      {2370, 1, Byte(0), "DefaultChatOn"},
      {2371, 1, Byte(1), "OpenSystem"},
      {2372, 1, Byte(1), "SpeedScanning"},
      {2373, 2, U16(1200), "HostBaudRate"},
      {2375, 1, Byte(0), "HostFixDteRate"},
      {2376, 4, std::string(4, '\0'), "reserved"},
  };
}

// The rows must tile the record without gaps, or the table proves nothing.
void ExpectRowsTile(const std::vector<Row>& rows, size_t total) {
  // `next` is where the coming row has to start: {0, 31} makes it 31, then {31, 16} makes it 47. A
  // gap and an overlap both show up as a mismatch.
  size_t next = 0;
  for (const Row& r : rows) {
    EXPECT_EQ(r.offset, next) << r.field;
    // A longer expectation would compare bytes of the next field. The NUL added by Text counts, so
    // a 41-byte field can expect 40 characters here.
    EXPECT_LE(r.expected.size(), r.size) << r.field;
    next = r.offset + r.size;
  }
  // Catches rows missing at the end, which no following row would show. The last configuration row
  // ends at 2376 + 4 = 2380.
  EXPECT_EQ(next, total);
}

// `base` lets a table for a nested record be used inside a larger one: BaudRate at 92 in an entry
// that starts at 29 is looked up at 121. substr throws when the start lies past the end, so
// callers check the size first.
void ExpectRows(const std::string& bytes, size_t base, const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    EXPECT_EQ(bytes.substr(base + r.offset, r.expected.size()), r.expected)
        << r.field << " at offset " << base + r.offset;
  }
}

// The stream is closed when the function returns, so the data has been handed to the file before
// the caller loads it. Binary and trunc leave exactly `data` in it, even when it is empty.
void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

class ConfigTest : public ConfigFixture {
 protected:
  // The two screen rows the fixture copies into shown_ at every wait; the tests look for the
  // message texts there.
  ConfigTest() : ConfigFixture({21, 22}) {}
};

TEST_F(ConfigTest, DefaultsMatchTheLayoutByteForByte) {
  const std::string home = TempDir();
  const std::vector<Row> rows = DefaultConfigRows(home);
  ExpectRowsTile(rows, kConfigRecordSize);
  ExpectRowsTile(DefaultEntryRows(), kDirectoryEntrySize);

  const std::string bytes = EncodeConfig(Config);
  // Must stop the test on failure, because ExpectRows would read past the end of a short record.
  ASSERT_EQ(bytes.size(), kConfigRecordSize);
  ExpectRows(bytes, 0, rows);
  // 29 is the offset of DefaultEntry, whose own row expects an empty string and so compares
  // nothing.
  ExpectRows(bytes, 29, DefaultEntryRows());
}

TEST_F(ConfigTest, ALoadedFileIsSavedBackByteForByte) {
  // Random bytes stand for a file written by an earlier run: garbage after
  // every NUL, booleans other than 0 and 1, the reserved bytes.
  const std::string original = RandomBytes(kConfigRecordSize, 1234);
  WriteAll(FileNames.ConfigFile, original);
  ASSERT_TRUE(LoadConfig());
  EXPECT_EQ(shown_, "");
  // Works here on path fields full of random bytes and must leave the record as it was, since all
  // of it is compared after the save.
  SetDerivedFileNames();

  // With the loaded file gone, the bytes read back can only come from SaveConfig; otherwise a save
  // that wrote nothing would pass.
  std::filesystem::remove(FileNames.ConfigFile);
  ASSERT_TRUE(SaveConfig());
  EXPECT_EQ(ReadAll(FileNames.ConfigFile), original);
}

TEST_F(ConfigTest, EditingATextKeepsTheBytesAfterItsTerminator) {
  std::string original = RandomBytes(kConfigRecordSize, 99);
  WriteAll(FileNames.ConfigFile, original);
  ASSERT_TRUE(LoadConfig());
  SetFieldText(Config.CommandOK, "OK");
  ASSERT_TRUE(SaveConfig());
  // CommandOK starts at 715. Its first three bytes become O, K and NUL, and the other 58 of its 61
  // must still be the random ones. The explicit length 3 keeps the NUL in the string.
  original.replace(715, 3, std::string("OK\0", 3));
  EXPECT_EQ(ReadAll(FileNames.ConfigFile), original);
}

TEST_F(ConfigTest, TextsThatFillTheirFieldReadBackWhole) {
  // 40 characters, the most the menu takes, still leave a terminator in the
  // 41-byte field; 41 characters fill it and have none.
  for (size_t length : {size_t{40}, size_t{41}}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'N');
    SetConfigDefaults();
    SetFieldText(Config.SysopName, name);
    // SysopPassword starts at 2311 + 41 = 2352, directly after SysopName. With a 41-character name
    // there is no NUL between them, so a reader not bounded by the field would run on into SECRET.
    SetFieldText(Config.SysopPassword, "SECRET");
    ASSERT_TRUE(SaveConfig());
    const std::string bytes = ReadAll(FileNames.ConfigFile);
    ASSERT_EQ(bytes.size(), kConfigRecordSize);
    EXPECT_EQ(bytes.substr(2311, length), name);
    EXPECT_EQ(bytes.substr(2352, 7), std::string("SECRET\0", 7));

    // Puts the default texts back in memory, so the values checked next must have come from the
    // file.
    SetConfigDefaults();
    ASSERT_TRUE(LoadConfig());
    EXPECT_EQ(FieldText(Config.SysopName), name);
    EXPECT_EQ(FieldText(Config.SysopPassword), "SECRET");
  }
}

TEST_F(ConfigTest, AFileOfAnyOtherSizeIsRejectedAndTheDefaultsStay) {
  const std::string defaults = EncodeConfig(Config);
  // Empty, one byte short, one byte long, and two whole records, which a check for a multiple of
  // the size would let through.
  for (size_t size : {size_t{0}, kConfigRecordSize - 1, kConfigRecordSize + 1, 2 * kConfigRecordSize}) {
    SCOPED_TRACE(size);
    // shown_ only grows, so without this the message of the previous size would satisfy the search
    // below.
    shown_.clear();
    const size_t beeps = fe().tones.size();
    WriteAll(FileNames.ConfigFile, std::string(size, '\x07'));
    EXPECT_FALSE(LoadConfig());
    EXPECT_NE(shown_.find("Wrong configuration file format!"), std::string::npos) << shown_;
    EXPECT_GT(fe().tones.size(), beeps);
    // The 0x07 filling of the rejected file must not have reached any field of the record.
    EXPECT_EQ(EncodeConfig(Config), defaults);
  }
}

TEST_F(ConfigTest, AMissingFileIsSilent) {
  // The scratch directory starts empty, so there is no file to find. The load still returns false,
  // but with neither a box nor a beep.
  EXPECT_FALSE(LoadConfig());
  EXPECT_EQ(shown_, "");
  EXPECT_TRUE(fe().tones.empty());
}

TEST_F(ConfigTest, AConfigurationThatIsThereButUnreadableIsReported) {
  const std::string defaults = EncodeConfig(Config);
  // A directory under the file's name exists but cannot be read as a file. Unlike permission bits,
  // this also fails for root.
  ASSERT_TRUE(platform::dos::MakeDir(FileNames.ConfigFile));
  EXPECT_FALSE(LoadConfig());
  EXPECT_NE(shown_.find("Failed whilst reading configuration file!"), std::string::npos) << shown_;
  EXPECT_FALSE(fe().tones.empty());
  EXPECT_EQ(EncodeConfig(Config), defaults);
  platform::dos::RemoveDir(FileNames.ConfigFile);
}

TEST_F(ConfigTest, AFailingSaveLeavesTheOldFileWholeAndSaysWhy) {
  ASSERT_TRUE(SaveConfig());
  const std::string before = ReadAll(FileNames.ConfigFile);
  // Drops the "Configuration Saved" left by the first save, which would break the check that the
  // failing save does not show it.
  shown_.clear();

  // The record now differs from the file, so any part of it that reached the disk would show in
  // the comparison.
  Config.MainFore = 14;
  SetFieldText(Config.SysopName, "SOMEONE ELSE");
  platform::dos::InjectWriteError(platform::dos::kDiskFull);
  EXPECT_FALSE(SaveConfig());
  platform::dos::InjectWriteError(0);

  EXPECT_EQ(ReadAll(FileNames.ConfigFile), before);
  EXPECT_EQ(shown_.find("Configuration Saved"), std::string::npos);
  EXPECT_NE(shown_.find(FileErrorText(platform::dos::kDiskFull)), std::string::npos) << shown_;
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(TempDir())) {
    (void)e;
    // Only the configuration file itself may be counted; a leftover temporary file would make it
    // 2.
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(ConfigTest, ASuccessfulSaveFlashesItsMessage) {
  ASSERT_TRUE(SaveConfig());
  // The text is recorded only during a wait, so the save has to pause while its message is on the
  // screen.
  EXPECT_NE(shown_.find("Configuration Saved"), std::string::npos) << shown_;
  EXPECT_EQ(ReadAll(FileNames.ConfigFile).size(), kConfigRecordSize);
}

TEST_F(ConfigTest, TheFileHoldingTheSysopPasswordIsTheOwnersAlone) {
  // Even where the file was readable by others before.
  std::ofstream(FileNames.ConfigFile) << "x";
  // Set explicitly, so the starting mode does not depend on the umask of the run.
  std::filesystem::permissions(FileNames.ConfigFile, std::filesystem::perms(0644));
  ASSERT_TRUE(SaveConfig());
  EXPECT_EQ(std::filesystem::status(FileNames.ConfigFile).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ConfigTest, FileNamesStartInTheHomeAndFollowTheConfiguredPaths) {
  const std::string home = TempDir();
  EXPECT_EQ(FileNames.ConfigFile, home + "/ORVANTEX.CNF");
  EXPECT_EQ(FileNames.Image80File, home + "/ORVANTEX.I80");
  EXPECT_EQ(FileNames.HostLogFile, home + "/HOST.LOG");

  // Three forms of path: without a final slash, where one is added; with one, which is not
  // doubled; and empty, which gives the bare file name rather than one in the root directory.
  SetFieldText(Config.ImagePath, "/data/images");
  SetFieldText(Config.CapturePath, "/data/cap/");
  SetFieldText(Config.MacroPath, "");
  SetDerivedFileNames();
  EXPECT_EQ(FileNames.Image80File, "/data/images/ORVANTEX.I80");
  EXPECT_EQ(FileNames.Image40File, "/data/images/ORVANTEX.VFR");
  EXPECT_EQ(FileNames.CaptureFile, "/data/cap/ORVANTEX.CAP");
  EXPECT_EQ(FileNames.MacroFile, "ORVANTEX.KEY");
  // The files that are not configurable stay in the home directory.
  EXPECT_EQ(FileNames.DirectoryFile, home + "/ORVANTEX.DIR");
  EXPECT_EQ(FileNames.LogFile, home + "/ORVANTEX.LOG");
}

TEST_F(ConfigTest, AHomeTooLongForAPathFieldIsNotStoredCutShort) {
  // 71 characters against a 65-byte field. The field stays empty, since a shortened path would
  // name a different directory, while FileNames still takes the home at full length.
  const std::string home = "/" + std::string(70, 'h');
  SetHomeDirectory(home);
  SetConfigDefaults();
  EXPECT_EQ(FieldText(Config.DownloadPath), "");
  EXPECT_EQ(FieldText(Config.HostUploadPath), "");
  EXPECT_EQ(FileNames.ConfigFile, home + "/ORVANTEX.CNF");

  // 64 characters, the longest that leaves room for the NUL in 65 bytes.
  const std::string fits = "/" + std::string(63, 'h');
  SetHomeDirectory(fits);
  SetConfigDefaults();
  EXPECT_EQ(FieldText(Config.DownloadPath), fits);
}

TEST_F(ConfigTest, CurrentColoursAndEntryAreCopiedFromTheRecord) {
  // The six values all differ, so two colours swapped in the copy would be noticed.
  Config.MainFore = 15;
  Config.MainBack = 4;
  Config.WindowFore = 14;
  Config.WindowBack = 2;
  Config.FrameFore = 9;
  Config.FrameBack = 5;
  SetFieldText(Config.FrameChars, LineFrame);
  CopyCurrentColours();
  EXPECT_EQ(CurrentColours.MainFore, 15);
  EXPECT_EQ(CurrentColours.MainBack, 4);
  EXPECT_EQ(CurrentColours.WindowFore, 14);
  EXPECT_EQ(CurrentColours.WindowBack, 2);
  EXPECT_EQ(CurrentColours.FrameFore, 9);
  EXPECT_EQ(CurrentColours.FrameBack, 5);
  EXPECT_EQ(CurrentColours.FrameChars, LineFrame);

  Config.DefaultEntry.BaudRate = 2400;
  SetFieldText(Config.DefaultEntry.Name, "DEFAULT");
  SetCurrentEntry();
  EXPECT_EQ(CurrentEntry.BaudRate, 2400);
  EXPECT_EQ(FieldText(CurrentEntry.Name), "DEFAULT");
}

TEST(DirectoryEntryTest, RoundTripsEveryByte) {
  const std::string bytes = RandomBytes(kDirectoryEntrySize, 7);
  // Only a pointer is passed, so the buffer behind it must hold a whole entry of
  // kDirectoryEntrySize bytes.
  const DirectoryEntry e = DecodeEntry(reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_EQ(EncodeEntry(e), bytes);
}

TEST(DirectoryEntryTest, NumbersAreLittleEndianAtTheirOffsets) {
  DirectoryEntry e = BlankEntry();
  // The two bytes differ, so a wrong order shows. 0xBEEF below has the top bit set in both bytes,
  // which would expose a mistake with signed characters.
  e.BaudRate = 0x1234;
  e.Calls = 0xBEEF;
  e.Parity = 3;
  SetFieldText(e.LastTime, "8:15 a.m.");
  const std::string bytes = EncodeEntry(e);
  EXPECT_EQ(bytes.substr(92, 2), "\x34\x12");
  EXPECT_EQ(bytes.substr(135, 2), "\xEF\xBE");
  EXPECT_EQ(bytes[96], 3);
  // Nine characters and the NUL, ten of the eleven bytes in the field.
  EXPECT_EQ(bytes.substr(122, 10), std::string("8:15 a.m.\0", 10));
}

TEST(FieldTextTest, CutsToTheFieldAndKeepsWhatFollowsTheTerminator) {
  char field[5];
  // Copies five characters without a NUL, so the field starts out full and D and E can be
  // recognised after the shorter text is set.
  memcpy(field, "ABCDE", 5);
  SetFieldText(field, "XY");
  EXPECT_EQ(std::string(field, 5), std::string("XY\0DE", 5));
  EXPECT_EQ(FieldText(field), "XY");
  // Nine characters into five bytes: the first five are kept and no NUL is written, so FieldText
  // has to stop at the end of the field.
  SetFieldText(field, "123456789");
  EXPECT_EQ(std::string(field, 5), "12345");
  EXPECT_EQ(FieldText(field), "12345");
}

}  // namespace
