// The dialling directory: both files against their byte layout, damaged files,
// crash-safe saves, the slot operations, the queue and the entry editor's keys.
#include "dialling/directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dialling/directory_screen.h"
#include "platform/dos.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "settings/config_fixture.h"
#include "support/fake_pc.h"

namespace {

// Puts bytes at an offset of a record.
void Put(std::string& rec, size_t offset, const std::string& bytes) {
  rec.replace(offset, bytes.size(), bytes);
}
std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// A record written from the published offsets, not from the program's codec.
std::string Record(const std::string& name, const std::string& number) {
  std::string r(137, '\0');
  Put(r, 0, name);
  Put(r, 31, number);
  Put(r, 47, "secret");
  Put(r, 64, "LOGIN.SCR");
  Put(r, 77, "BBS.KEY");
  Put(r, 90, U16(2));        // Prefix
  Put(r, 92, U16(2400));     // BaudRate
  Put(r, 94, U16(7));        // DataBits
  r[96] = 3;                 // Parity even
  Put(r, 97, U16(2));        // StopBits
  r[99] = 2;                 // Handshake Rts/Cts
  r[100] = 2;                // Terminal VIEWDATA
  r[101] = 'Z';              // Protocol
  r[102] = 1;                // StripBit7
  r[106] = 1;                // Backspace DEL
  Put(r, 107, U16(45));      // DialTime
  Put(r, 109, U16(3));       // CharDelay
  Put(r, 111, U16(4));       // LineDelay
  Put(r, 113, "28/06/89");   // LastDate
  Put(r, 122, "8:15 a.m.");  // LastTime
  Put(r, 133, U16(125));     // Minutes
  Put(r, 135, U16(7));       // Calls
  return r;
}

class DirectoryTest : public ConfigFixture {
 protected:
  DirectoryTest() : ConfigFixture({21}) {}
  void SetUp() override {
    ConfigFixture::SetUp();
    InitKeyInput();
    InitDirectory();
    dir = TempDir() + "/ORVANTEX.DIR";
  }
  void TearDown() override {
    InitDirectory();
    ConfigFixture::TearDown();
  }
  void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The directory as a layout string: one letter per slot (the Name's first
  // character), '.' for an empty slot, up to the last used one.
  std::string Layout() {
    std::string s;
    for (int n = 1; n <= LastUsedSlot(); ++n) s += DirectorySlot(n) ? DirectorySlot(n)->Name[0] : '.';
    return s;
  }
  void Fill(const std::string& layout) {
    InitDirectory();
    for (size_t i = 0; i < layout.size(); ++i) {
      if (layout[i] == '.') continue;
      DirectoryEntry e = DefaultDirectoryEntry();
      e.Name[0] = layout[i];
      e.Name[1] = '\0';
      Directory.Slots[i + 1] = std::make_unique<DirectoryEntry>(e);
    }
    Directory.DirectoryChanged = false;
  }
  std::string dir;
};

TEST_F(DirectoryTest, LoadsEveryFieldAtItsOffsetAndSavesTheSameBytes) {
  const std::string file = Record("Alpha BBS", "#3") + Record("Beta", "555-1234");
  Write(dir, file + std::string(50, 'x'));  // and a final piece shorter than a record
  ASSERT_TRUE(LoadDirectory(dir));
  EXPECT_EQ(LastUsedSlot(), 2);
  EXPECT_EQ(Directory.LdcPath, TempDir() + "/ORVANTEX.LDC");
  const DirectoryEntry& e = *DirectorySlot(1);
  EXPECT_EQ(FieldText(e.Name), "Alpha BBS");
  EXPECT_EQ(FieldText(e.Number), "#3");
  EXPECT_EQ(FieldText(e.Password), "secret");
  EXPECT_EQ(FieldText(e.Script), "LOGIN.SCR");
  EXPECT_EQ(FieldText(e.Macro), "BBS.KEY");
  EXPECT_EQ(e.Prefix, 2);
  EXPECT_EQ(e.BaudRate, 2400);
  EXPECT_EQ(e.DataBits, 7);
  EXPECT_EQ(e.Parity, 3);
  EXPECT_EQ(e.StopBits, 2);
  EXPECT_EQ(e.Handshake, 2);
  EXPECT_EQ(e.Terminal, kTerminalViewdata);
  EXPECT_EQ(e.Protocol, 'Z');
  EXPECT_EQ(e.StripBit7, 1);
  EXPECT_EQ(e.Backspace, 1);
  EXPECT_EQ(e.DialTime, 45);
  EXPECT_EQ(e.CharDelay, 3);
  EXPECT_EQ(e.LineDelay, 4);
  EXPECT_EQ(FieldText(e.LastDate), "28/06/89");
  EXPECT_EQ(FieldText(e.LastTime), "8:15 a.m.");
  EXPECT_EQ(e.Minutes, 125);
  EXPECT_EQ(e.Calls, 7);
  EXPECT_EQ(LineSettingsText(e), "2400-7-E-2");
  EXPECT_TRUE(shown_.empty()) << shown_;

  Directory.DirectoryChanged = true;
  ASSERT_TRUE(SaveDirectory(false));
  EXPECT_EQ(ReadAll(dir), file);  // whole records only: a well-formed file
}

TEST_F(DirectoryTest, DamagedFilesLoadWhatIsSound) {
  std::string bad = Record("Bad Values", "1");
  Put(bad, 92, U16(1234));  // no such speed
  bad[96] = 2;              // no such parity
  bad[100] = 9;             // no such terminal
  Put(bad, 94, U16(5));
  bad[101] = '\x01';
  std::string unterminated = Record("", "1");
  Put(unterminated, 0, std::string(31, 'N'));  // Name fills its field, no NUL
  std::string many;
  for (int i = 0; i < 100; ++i) many += Record("Entry " + std::to_string(i + 1), "1");
  struct Case {
    const char* what;
    std::string bytes;
    int entries;
    const char* message;  // part of what the error box shows, "" for none
  } cases[] = {
      {"empty file", "", 0, ""},
      {"shorter than one record", std::string(136, 'A'), 0, ""},
      {"three records and a piece", Record("A", "1") + Record("B", "2") + Record("C", "3") + "xyz", 3, ""},
      {"values out of range", bad, 1, "settings out of range"},
      {"a text without its NUL", unterminated, 1, ""},
      {"more records than slots", many, 99, "Only 99 entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InitDirectory();
    shown_.clear();
    Write(dir, c.bytes);
    EXPECT_TRUE(LoadDirectory(dir));
    EXPECT_EQ(LastUsedSlot(), c.entries);
    EXPECT_EQ(Directory.LdcPath, TempDir() + "/ORVANTEX.LDC");
    if (*c.message)
      EXPECT_NE(shown_.find(c.message), std::string::npos) << shown_;
    else
      EXPECT_TRUE(shown_.empty()) << shown_;
  }
  // Repaired values are ones the program can use; the texts read whole.
  InitDirectory();
  Write(dir, bad + unterminated);
  ASSERT_TRUE(LoadDirectory(dir));
  const DirectoryEntry& r = *DirectorySlot(1);
  EXPECT_EQ(r.BaudRate, 1200);
  EXPECT_EQ(r.Parity, 0);
  EXPECT_EQ(r.Terminal, kTerminalAnsi);
  EXPECT_EQ(r.DataBits, 8);
  EXPECT_EQ(r.Protocol, 0);
  EXPECT_EQ(FieldText(DirectorySlot(2)->Name), std::string(31, 'N'));

  // The records past slot 99 stay in the file when it is written again.
  InitDirectory();
  Write(dir, many);
  ASSERT_TRUE(LoadDirectory(dir));
  Directory.DirectoryChanged = true;
  ASSERT_TRUE(SaveDirectory(false));
  EXPECT_EQ(ReadAll(dir), many);
}

// A second copy on a home in use writes neither the directory nor its LD
// calls, at a save or at its end: the first copy's would be lost.
TEST_F(DirectoryTest, NothingIsWrittenWhileAnotherCopyHoldsTheHome) {
  const std::string dir_file = TempDir() + "/SHARED.DIR";
  Write(dir_file, "");
  LoadDirectory(dir_file);  // empty: no entries yet, the path is kept
  ASSERT_TRUE(InsertEntry(1, DefaultDirectoryEntry()));
  FileNames.SharedFilesReadOnly = true;
  EXPECT_TRUE(SaveDirectory(false));
  EXPECT_TRUE(SaveLdCalls());
  SaveDirectoryOnExit();
  FileNames.SharedFilesReadOnly = false;
  EXPECT_EQ(ReadAll(dir_file), "");
  EXPECT_FALSE(platform::dos::Exists(TempDir() + "/SHARED.LDC"));
  EXPECT_TRUE(SaveDirectory(false));
  EXPECT_EQ(ReadAll(dir_file).size(), kDirectoryEntrySize);
}

TEST_F(DirectoryTest, HugeOrMissingFileIsNotTaken) {
  // A new user's first entries go to the file named at start-up.
  EXPECT_FALSE(LoadDirectory(TempDir() + "/NONE.DIR"));
  EXPECT_TRUE(shown_.empty());
  ASSERT_TRUE(InsertEntry(1, DefaultDirectoryEntry()));
  EXPECT_TRUE(SaveDirectory(false));
  EXPECT_TRUE(SaveLdCalls());
  EXPECT_EQ(ReadAll(TempDir() + "/NONE.DIR").size(), kDirectoryEntrySize);
  EXPECT_EQ(ReadAll(TempDir() + "/NONE.LDC").size(), kLdcFileSize);
  InitDirectory();
  const std::string huge(kMaxDirectoryFileSize + kDirectoryEntrySize, 'H');
  Write(dir, huge);
  EXPECT_FALSE(LoadDirectory(dir));
  EXPECT_NE(shown_.find("Corrupt or wrong type of directory file!"), std::string::npos) << shown_;
  EXPECT_EQ(LastUsedSlot(), 0);
  // Nothing of it is in memory, so nothing is written over it.
  Fill("A");
  Directory.DirectoryChanged = true;
  EXPECT_TRUE(SaveDirectory(false));
  EXPECT_EQ(ReadAll(dir), huge);
}

TEST_F(DirectoryTest, FailedSaveKeepsTheOldFile) {
  const std::string old = Record("Old", "1");
  Write(dir, old);
  ASSERT_TRUE(LoadDirectory(dir));
  SetFieldText(DirectorySlot(1)->Name, "New");
  Directory.DirectoryChanged = true;
  platform::dos::InjectWriteError(platform::dos::kDiskFull);
  EXPECT_FALSE(SaveDirectory());
  EXPECT_FALSE(SaveLdCalls());
  platform::dos::InjectWriteError(0);
  EXPECT_EQ(ReadAll(dir), old);
  EXPECT_FALSE(shown_.empty());
  for (const auto& f : std::filesystem::directory_iterator(TempDir()))
    EXPECT_TRUE(f.path().filename() == "ORVANTEX.DIR") << f.path();

  // Unchanged: nothing written.
  Directory.DirectoryChanged = false;
  EXPECT_TRUE(SaveDirectory());
  EXPECT_EQ(ReadAll(dir), old);
  // Every entry killed: the file is emptied, or the entries would come back.
  KillEntry(1);
  EXPECT_TRUE(Directory.DirectoryChanged);
  EXPECT_TRUE(SaveDirectory());
  EXPECT_EQ(ReadAll(dir), "");
  ASSERT_TRUE(LoadDirectory(dir));
  EXPECT_EQ(LastUsedSlot(), 0);
  // Entries hold passwords: a saved directory is the owner's only.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The character sets live in a file of their own beside the directory: the
// 137-byte records stay as they were, and an older directory loads unchanged.
TEST_F(DirectoryTest, CharacterSetsAreKeptBesideTheDirectory) {
  const std::string chs = TempDir() + "/ORVANTEX.CHS";
  EXPECT_EQ(CharsetNameFor(dir), chs);
  const std::string file = Record("Alpha", "1") + Record("Beta", "2") + Record("Gamma", "3");
  Write(dir, file);
  // An older directory: all CP437, and saving it makes no file beside it.
  ASSERT_TRUE(LoadDirectory(dir));
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(DirectorySlot(n)->Charset, kCharsetCp437);
  Directory.DirectoryChanged = true;
  ASSERT_TRUE(SaveDirectory(false));
  EXPECT_EQ(ReadAll(dir), file);
  EXPECT_FALSE(std::filesystem::exists(chs));

  // Beta and Terminal Mode on UTF-8; Alpha killed, so Beta is record 1 now.
  DirectorySlot(2)->Charset = kCharsetUtf8;
  Config.DefaultEntry.Charset = kCharsetUtf8;
  KillEntry(1);
  ASSERT_TRUE(SaveDirectory(false));
  EXPECT_EQ(ReadAll(dir), Record("Beta", "2") + Record("Gamma", "3"));
  EXPECT_EQ(ReadAll(chs),
            "; record number (0: Terminal Mode), character set, entry name\r\n0 UTF-8\r\n1 UTF-8 Beta\r\n");
  InitDirectory();
  Config.DefaultEntry.Charset = kCharsetCp437;
  ASSERT_TRUE(LoadDirectory(dir));
  EXPECT_EQ(DirectorySlot(1)->Charset, kCharsetUtf8);
  EXPECT_EQ(DirectorySlot(2)->Charset, kCharsetCp437);
  EXPECT_EQ(Config.DefaultEntry.Charset, kCharsetUtf8);

  // A line whose record has another name (the directory changed by another
  // program) or makes no sense is not applied; the last UTF-8 entry gone,
  // the file is brought up to date.
  Write(chs, "2 UTF-8 Beta\r\n1 UTF-8 Gamma\r\n9 UTF-8 Beta\r\nx\r\n1 UTF-16 Beta\r\n");
  InitDirectory();
  Config.DefaultEntry.Charset = kCharsetCp437;
  ASSERT_TRUE(LoadDirectory(dir));
  EXPECT_EQ(DirectorySlot(1)->Charset, kCharsetCp437);
  EXPECT_EQ(DirectorySlot(2)->Charset, kCharsetCp437);
  EXPECT_EQ(Config.DefaultEntry.Charset, kCharsetCp437);
  Directory.DirectoryChanged = true;
  ASSERT_TRUE(SaveDirectory(false));
  EXPECT_EQ(ReadAll(chs), "");
  EXPECT_TRUE(shown_.empty()) << shown_;
}

TEST_F(DirectoryTest, LdCallsFile) {
  Write(dir, "");
  ASSERT_TRUE(LoadDirectory(dir));
  const std::string ldc = Directory.LdcPath;
  std::string bytes(41 * 3 + 10, '\0');
  Put(bytes, 0, "0044");
  Put(bytes, 41, std::string(41, '7'));  // no NUL
  Put(bytes, 82, "9,,123");
  Write(ldc, bytes);
  ASSERT_TRUE(LoadLdCalls());
  EXPECT_EQ(LdCallText(0), "0044");
  EXPECT_EQ(LdCallText(1), std::string(40, '7'));
  EXPECT_EQ(LdCallText(2), "9,,123");
  EXPECT_EQ(LdCallText(3), "");  // the short file's last piece is not a line
  Directory.DirectoryChanged = true;
  ASSERT_TRUE(SaveLdCalls());
  const std::string saved = ReadAll(ldc);
  ASSERT_EQ(saved.size(), kLdcFileSize);
  EXPECT_EQ(saved.substr(0, 41 * 3), bytes.substr(0, 41 * 3));
  EXPECT_EQ(saved.substr(41 * 3), std::string(410 - 123, '\0'));
  EXPECT_EQ(LdcNameFor("/home/a.b/LIST.OLD.DIR"), "/home/a.b/LIST.LDC");
}

TEST_F(DirectoryTest, SlotOperations) {
  struct Case {
    const char* before;
    std::function<bool()> op;
    const char* after;
    bool result;
  } cases[] = {
      {"ABC",
       [] {
         return InsertEntry(2, [] {
           DirectoryEntry e = BlankEntry();
           e.Name[0] = 'X';
           return e;
         }());
       },
       "AXBC", true},
      {"AB",
       [] {
         return InsertEntry(3, [] {
           DirectoryEntry e = BlankEntry();
           e.Name[0] = 'X';
           return e;
         }());
       },
       "ABX", true},
      {"ABC",
       [] {
         KillEntry(1);
         return true;
       },
       "BC", true},
      {"ABC",
       [] {
         KillEntry(3);
         return true;
       },
       "AB", true},
      {"A.C",
       [] {
         KillEntry(2);
         return Directory.DirectoryChanged;
       },
       "A.C", false},
      {"ABCD", [] { return MoveEntry(1, 3); }, "BACD", true},
      {"ABCD", [] { return MoveEntry(4, 2); }, "ADBC", true},
      {"AB", [] { return MoveEntry(1, 3); }, "BA", true},
      {"ABC", [] { return CopyEntry(1, 3); }, "ABAC", true},
      {"ABC", [] { return CopyEntry(2, 1); }, "BABC", true},
      {"A", [] { return CopyEntry(2, 1); }, "A", false},
      {"A", [] { return MoveEntry(3, 1); }, "A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    Fill(c.before);
    EXPECT_EQ(c.op(), c.result);
    EXPECT_EQ(Layout(), c.after);
    EXPECT_EQ(Directory.DirectoryChanged, c.result);
  }
  // A full directory takes no more: nothing is pushed past slot 99.
  Fill(std::string(99, 'F'));
  Directory.Slots[99]->Name[0] = 'L';
  EXPECT_FALSE(InsertEntry(1, BlankEntry()));
  EXPECT_FALSE(CopyEntry(1, 2));
  EXPECT_EQ(DirectorySlot(99)->Name[0], 'L');
  EXPECT_TRUE(MoveEntry(99, 1));
  EXPECT_EQ(DirectorySlot(1)->Name[0], 'L');
}

TEST_F(DirectoryTest, QueueTexts) {
  Fill("ABCDEFGHIJKL.N");
  struct Case {
    const char* text;
    QueueParse result;
    std::string queued;
  } cases[] = {
      {"3, 7 12", QueueParse::kOk, "3,7,12"},
      {"1,,2", QueueParse::kOk, "1,2"},
      {"  4  ", QueueParse::kOk, "4"},
      {"1 2 3 4 5 6 7 8 9 10 11 12", QueueParse::kOk, "1,2,3,4,5,6,7,8,9,10"},
      {"1;2", QueueParse::kInvalidCharacters, ""},
      {"1 x", QueueParse::kInvalidCharacters, ""},
      {"15", QueueParse::kNonExistent, ""},
      {"13", QueueParse::kNonExistent, ""},  // an empty slot between used ones
      {"0", QueueParse::kNonExistent, ""},
      {"1 99999", QueueParse::kNonExistent, ""},
      {"", QueueParse::kEmpty, ""},
      {" ,, ", QueueParse::kOk, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseQueueText(c.text), c.result);
    EXPECT_EQ(QueueText(), c.queued);
  }
}

TEST_F(DirectoryTest, NextInQueueCyclesAndRemoves) {
  Fill("ABCDEFGHI");
  ASSERT_EQ(ParseQueueText("4 9"), QueueParse::kOk);
  EXPECT_EQ(QueueCurrent(), 4);
  EXPECT_EQ(NextInQueue(false), 9);
  EXPECT_EQ(NextInQueue(false), 4);
  EXPECT_EQ(NextInQueue(true), 9);
  EXPECT_EQ(QueueText(), "9");
  EXPECT_EQ(NextInQueue(false), 9);  // one entry: dialled again and again
  EXPECT_EQ(NextInQueue(true), 0);
  EXPECT_EQ(QueueCurrent(), 0);
  // Removing at the last position goes back to the first.
  ASSERT_EQ(ParseQueueText("1 2 3"), QueueParse::kOk);
  NextInQueue(false);
  NextInQueue(false);
  EXPECT_EQ(NextInQueue(true), 1);
  EXPECT_EQ(QueueText(), "1,2");
}

TEST_F(DirectoryTest, DialledNumbers) {
  Directory.LdCalls[3] = {};
  const std::string line3 = "0,,44 20 7946";
  std::copy(line3.begin(), line3.end(), Directory.LdCalls[3].begin());
  struct Case {
    const char* number;
    const char* dialled;
  } cases[] = {
      {"#3", "0,,44 20 7946"}, {"#A", "#"},          {"(555) 123-4567", "5551234567"},
      {"#12", "#12"},          {"~9,555", "~9,555"}, {"#0", ""},
  };
  for (const Case& c : cases) {
    DirectoryEntry e = BlankEntry();
    SetFieldText(e.Number, c.number);
    EXPECT_EQ(DialNumberText(e), c.dialled) << c.number;
  }
}

// The entry editor driven by keys: every field ends on Enter, Up, Down or Esc.
class EntryEditorTest : public DirectoryTest {
 protected:
  void Keys(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) fe().QueueKey(k);
  }
  void Text(const std::string& s) { fe().QueueText(s); }
};

TEST_F(EntryEditorTest, EscKeepsTheTypedFieldAndUpDownMove) {
  DirectoryEntry e = DefaultDirectoryEntry();
  Text("Foo");
  Keys({key::Down, key::Down});  // Number, then Password
  Text("pw");
  Keys({key::Up});  // back to Number
  Text("12");
  Keys({key::Esc, key::Enter});  // leave; "Changes Ok?" on Yes
  EXPECT_TRUE(EditEntry(15, 2, e, "Edit Entry", true));
  EXPECT_EQ(FieldText(e.Name), "Foo");
  EXPECT_EQ(FieldText(e.Number), "12");
  EXPECT_EQ(FieldText(e.Password), "pw");
  EXPECT_EQ(KeyFilter(key::Up), key::Up);  // the filters are back
}

TEST_F(EntryEditorTest, NothingChangedAsksNothing) {
  DirectoryEntry e = DefaultDirectoryEntry();
  Keys({key::Esc});
  EXPECT_FALSE(EditEntry(15, 2, e, "Edit Entry", true));
  EXPECT_EQ(platform::ScreenText().find("Changes Ok?"), std::string::npos);
  EXPECT_TRUE(platform::Keyboard().Empty());
}

TEST_F(EntryEditorTest, LineSettingsStartAtPrefixAndWrap) {
  DirectoryEntry e = DefaultDirectoryEntry();
  // Up from Prefix wraps to the last field (Ascii LD): 250; Down wraps back
  // to Prefix: 3, which moves on to Baud Rate; Esc; then No or Yes.
  Keys({key::Up});
  Text("250");
  Keys({key::Down, '3', key::Esc, 'N'});
  EXPECT_FALSE(EditEntry(10, 4, e, "Default Directory Format", false));
  EXPECT_EQ(e.Prefix, 1);  // dropped
  Keys({key::Up});
  Text("250");
  Keys({key::Down, '3', key::Esc, 'Y'});
  EXPECT_TRUE(EditEntry(10, 4, e, "Default Directory Format", false));
  EXPECT_EQ(e.Prefix, 3);
  EXPECT_EQ(e.LineDelay, 250);
  EXPECT_EQ(FieldText(e.Name), "");  // not offered
}

TEST_F(EntryEditorTest, BarsAndYesNoFields) {
  DirectoryEntry e = DefaultDirectoryEntry();
  // From Prefix: Enter (1), Baud '9' (19200), Enter 8 data bits, 'E' even,
  // '2' stop bits, 'R' Rts/Cts, 'T' TELETYPE, 'U' UTF-8, protocol (none:
  // passed over), 'Y' strip bit 7, then Esc and Yes.
  Keys({key::Enter, '9', key::Enter, 'E', '2', 'R', 'T', 'U', 'Y', key::Esc, key::Enter});
  EXPECT_TRUE(EditEntry(10, 4, e, "Default Directory Format", false));
  EXPECT_EQ(e.BaudRate, 19200);
  EXPECT_EQ(e.Parity, 3);
  EXPECT_EQ(e.StopBits, 2);
  EXPECT_EQ(e.Handshake, 2);
  EXPECT_EQ(e.Terminal, kTerminalTeletype);
  EXPECT_EQ(e.Charset, kCharsetUtf8);
  EXPECT_EQ(e.StripBit7, 1);
}

TEST_F(EntryEditorTest, BaudRateFieldStartsOnAListedSpeed) {
  Keys({key::Enter});
  EXPECT_EQ(BaudRateField(20, 10, 1234), 1200);
  Keys({key::Enter});
  EXPECT_EQ(BaudRateField(20, 10, 9600), 9600);
  Keys({key::Esc});
  EXPECT_EQ(BaudRateField(20, 10, 9600), 0);
  Keys({'N'});
  EXPECT_EQ(YesNoField(20, 10, true), 'N');
}

TEST_F(EntryEditorTest, EnterQueueRejectsBadTextsAndAsksAgain) {
  Fill("AB");
  answered_ = SIZE_MAX;  // the boxes are answered here, in turn
  Text("1;2\r ");        // a space for the error box
  Text("1 3\r ");        // no entry 3
  Text("2,1\r");
  EXPECT_TRUE(EnterQueue());
  EXPECT_EQ(QueueText(), "2,1");
  EXPECT_NE(shown_.find("Invalid characters used in the Queue!"), std::string::npos) << shown_;
  EXPECT_NE(shown_.find("Non-existant directory entry in the Queue!"), std::string::npos) << shown_;
  Keys({key::Esc});
  EXPECT_FALSE(EnterQueue());
  EXPECT_EQ(QueueCurrent(), 0);
}

}  // namespace

namespace {

// The directory screen driven by keys as a user types them.
class DirectoryScreenTest : public EntryEditorTest {};

TEST_F(DirectoryScreenTest, DialAndQueueFillTheQueue) {
  Fill("ABC");
  Keys({key::Down, 'D'});
  EXPECT_TRUE(DirectoryScreen());
  EXPECT_EQ(QueueText(), "2");
  // Down stops one slot past the last used one: Dial there only beeps.
  Keys({key::End, key::Down, key::Down, 'D', key::Esc});
  const size_t tones = fe().tones.size();
  answered_ = SIZE_MAX;
  EXPECT_FALSE(DirectoryScreen());
  EXPECT_EQ(Directory.Current, 4);
  EXPECT_EQ(fe().tones.size(), tones + 1);
  Keys({key::Home, 'Q'});
  Text("3 1\r");
  EXPECT_TRUE(DirectoryScreen());
  EXPECT_EQ(QueueText(), "3,1");
}

TEST_F(DirectoryScreenTest, EditingCommandsChangeTheSlots) {
  Fill("ABC");
  answered_ = SIZE_MAX;
  Keys({key::Down, 'K', 'Y'});  // Kill B
  Keys({key::Home, 'I'});       // Insert before A
  Text("New");
  Keys({key::Esc, key::Enter});
  Keys({'C', key::Down, key::Down, key::Enter});  // Copy N to slot 3
  Keys({key::Right, key::Enter});                 // the bar: from Copy to Move, Enter
  Keys({key::Esc});                               // Move: pointing cancelled
  Keys({'P', key::Esc});
  EXPECT_FALSE(DirectoryScreen());
  EXPECT_EQ(Layout(), "NANC");
  EXPECT_TRUE(Directory.DirectoryChanged);
  EXPECT_EQ(Directory.Page, 2);
  EXPECT_EQ(Directory.Command, 11);  // Page, remembered for the next visit
}

TEST_F(DirectoryScreenTest, NewAndGet) {
  Write(dir, Record("Home", "1"));
  ASSERT_TRUE(LoadDirectory(dir));
  LoadLdCalls();
  answered_ = SIZE_MAX;
  // New: the name starts in the home directory.
  Keys({'N'});
  Text("fresh\r");
  // Get of a file that is not there, then of the new, empty one.
  Keys({'G'});
  Text("NOPE\r ");  // a space for the error box
  Keys({'G'});
  Text("FRESH\r");
  Keys({key::Esc});
  EXPECT_FALSE(DirectoryScreen());
  EXPECT_EQ(ReadAll(TempDir() + "/FRESH.DIR"), "");
  EXPECT_EQ(ReadAll(TempDir() + "/FRESH.LDC"), std::string(kLdcFileSize, '\0'));
  EXPECT_NE(shown_.find("Dialling directory not found!"), std::string::npos) << shown_;
  EXPECT_EQ(Directory.DirectoryPath, TempDir() + "/FRESH.DIR");
  EXPECT_EQ(LastUsedSlot(), 0);
  EXPECT_EQ(ReadAll(dir), Record("Home", "1"));  // unchanged, so not written
}

}  // namespace
