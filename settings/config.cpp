/*
 * Converts the configuration between its packed file image and memory, supplies the factory values
 * and forms the program's file names. One field list, VisitConfig, serves both directions, so
 * reading and writing share a single layout. Order matters: InitConfig clears FileNames, and
 * SetHomeDirectory must follow it before LoadConfig, SaveConfig or SetConfigDefaults, which take
 * their file name or directory from there. Nothing spreads by itself: after Config changes,
 * SetDerivedFileNames, CopyCurrentColours and SetCurrentEntry each refresh their own copy.
 */
#include "settings/config.h"

#include <cstring>
#include <type_traits>

#include "platform/dos.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "settings/record_io.h"
#include "util/text.h"

ConfigRecord Config;
DirectoryEntry CurrentEntry;
FileNamesRec FileNames;

namespace {

// Longest path a char[65] path field holds.
constexpr size_t kPathFieldChars = 64;

// The file layout, one row per field: offset, field.
template <class Io, class Rec>
void VisitConfig(Io& io, Rec& r) {
  io.At(0, r.MainFore);
  io.At(2, r.MainBack);
  io.At(4, r.WindowFore);
  io.At(6, r.WindowBack);
  io.At(8, r.FrameFore);
  io.At(10, r.FrameBack);
  // Each offset must equal the end of the field before it, or Take stops the program: these 9
  // bytes at 12 end at 21, where ComPort starts.
  io.At(12, r.FrameChars);
  io.At(21, r.ComPort);
  io.At(23, r.LogCalls);
  io.At(24, r.Alarm);
  io.At(25, r.RedialDelay);
  io.At(27, r.FlashBackPages);
  // A const record means encoding. The test must be made at compile time, because a Reader's Span
  // is read-only and a const record cannot be assigned, so neither branch compiles for the other
  // direction. The nested entry takes bytes 29 to 165.
  if constexpr (std::is_const_v<Rec>) {
    EncodeEntry(r.DefaultEntry, io.Span(29, kDirectoryEntrySize));
  } else {
    r.DefaultEntry = DecodeEntry(io.Span(29, kDirectoryEntrySize));
  }
  io.At(166, r.ModemReset);
  io.At(227, r.ModemInit);
  io.At(288, r.ModemInit1275);
  io.At(349, r.ModemHangUp);
  io.At(410, r.DialPrefix1);
  io.At(471, r.DialPrefix2);
  io.At(532, r.DialPrefix3);
  io.At(593, r.DialPostfix);
  io.At(654, r.DialCancel);
  io.At(715, r.CommandOK);
  io.At(776, r.Connect300);
  io.At(817, r.Connect1200);
  io.At(858, r.Connect1275);
  io.At(899, r.Connect7512);
  io.At(940, r.Connect2400);
  io.At(981, r.Connect4800);
  io.At(1022, r.Connect9600);
  io.At(1063, r.Connect19200);
  io.At(1104, r.Connect38400);
  io.At(1145, r.NoConnect);
  io.At(1274, r.FixDteRate);
  io.At(1275, r.UploadPath);
  io.At(1340, r.DownloadPath);
  io.At(1405, r.MessagePath);
  io.At(1470, r.CapturePath);
  io.At(1535, r.ImagePath);
  io.At(1600, r.MacroPath);
  io.At(1665, r.ScriptPath);
  io.At(1730, r.ProtocolPath);
  io.At(1795, r.EditorCommand);
  io.At(1860, r.FilerCommand);
  io.At(1925, r.ListerCommand);
  io.At(1990, r.AutoAnswer);
  io.At(2051, r.HostMainPath);
  io.At(2116, r.HostMessagePath);
  io.At(2181, r.HostDownloadPath);
  io.At(2246, r.HostUploadPath);
  io.At(2311, r.SysopName);
  io.At(2352, r.SysopPassword);
  io.At(2369, r.LogHostCalls);
  io.At(2370, r.DefaultChatOn);
  io.At(2371, r.OpenSystem);
  io.At(2372, r.SpeedScanning);
  io.At(2373, r.HostBaudRate);
  io.At(2375, r.HostFixDteRate);
  io.At(2376, r.Reserved);
  // Take catches a gap or overlap between rows, but not rows missing at the end; this does. The
  // last row gives 2376 + 4 = 2380.
  if (io.Position() != kConfigRecordSize) platform::Fatal("ConfigRecord layout error");
}

void ShowDosError() {
  IoFailed();
  ErrorBox(LastErrorText);
}

}  // namespace

// The caller must supply 2380 readable bytes, since no length is passed to check.
// DefaultEntry.Charset comes out 0, as the image has no place for it.
ConfigRecord DecodeConfig(const uint8_t* bytes) {
  return record_io::Decode<ConfigRecord>(bytes, kConfigRecordSize,
                                         [](auto& io, auto& r) { VisitConfig(io, r); });
}

std::string EncodeConfig(const ConfigRecord& r) {
  return record_io::Encode(r, kConfigRecordSize, [](auto& io, auto& rec) { VisitConfig(io, rec); });
}

ConfigRecord DefaultConfig(const std::string& home) {
  uint8_t zero[kConfigRecordSize] = {};
  // Decoding zeros gives every byte a known value. SetFieldText writes nothing past the NUL, and
  // EditorCommand, FilerCommand, ListerCommand and Reserved are not set below, so without this
  // step stray memory would reach the saved file.
  ConfigRecord r = DecodeConfig(zero);
  r.MainFore = 11;
  r.MainBack = 0;
  r.WindowFore = 11;
  r.WindowBack = 1;
  r.FrameFore = 0;
  r.FrameBack = 3;
  SetFieldText(r.FrameChars, BlockFrame);
  r.ComPort = 1;
  r.LogCalls = 0;
  r.Alarm = 1;
  r.RedialDelay = 10;
  r.FlashBackPages = 1;
  r.DefaultEntry = DefaultDirectoryEntry();
  SetFieldText(r.ModemReset, "ATZ|");
  SetFieldText(r.ModemInit, "AT S7=40 S0=0 V1 X1 |");
  SetFieldText(r.ModemInit1275, "AT S26=10 S7=40 S0=0 V1 X1 |");
  SetFieldText(r.ModemHangUp, "~~~+++~~~AT H0|");
  SetFieldText(r.DialPrefix1, "ATDP");
  SetFieldText(r.DialPrefix2, "ATDP");
  SetFieldText(r.DialPrefix3, "ATDP");
  SetFieldText(r.DialPostfix, "|");
  SetFieldText(r.DialCancel, "|");
  SetFieldText(r.CommandOK, "OK");
  // The ^M is stored as two plain characters. The other Connect texts also begin with CONNECT, so
  // this ending is what sets the bare reply apart.
  SetFieldText(r.Connect300, "CONNECT^M");
  SetFieldText(r.Connect1200, "CONNECT 1200");
  SetFieldText(r.Connect1275, "CONNECT 1275");
  SetFieldText(r.Connect7512, "CONNECT 7512");
  SetFieldText(r.Connect2400, "CONNECT 2400");
  // A modem reports the higher speeds too; left empty they would never connect.
  SetFieldText(r.Connect4800, "CONNECT 4800");
  SetFieldText(r.Connect9600, "CONNECT 9600");
  SetFieldText(r.Connect19200, "CONNECT 19200");
  SetFieldText(r.Connect38400, "CONNECT 38400");
  SetFieldText(r.NoConnect, "NO CARRIER,BUSY,NO ANSWER,NO DIALTONE");
  r.FixDteRate = 0;
  // A home directory too long for a path field would be stored cut short and
  // name some other directory; left empty, the names resolve in the current
  // directory, which is the home directory.
  const std::string path = home.size() <= kPathFieldChars ? home : std::string();
  // The loop sees only char pointers, so the compiler cannot check sizes: list only char[65]
  // fields here. A home of 64 characters just fits, with its NUL at index 64; one of 65 leaves all
  // these paths empty.
  for (char* field :
       {r.UploadPath, r.DownloadPath, r.MessagePath, r.CapturePath, r.ImagePath, r.MacroPath, r.ScriptPath,
        r.ProtocolPath, r.HostMainPath, r.HostMessagePath, r.HostDownloadPath, r.HostUploadPath}) {
    memcpy(field, path.data(), path.size());
    field[path.size()] = '\0';
  }
  SetFieldText(r.AutoAnswer, "~~~+++~~~AT X1 V1 S0=1 S24=5 |");
  SetFieldText(r.SysopName, "SYSOP NAME");
  SetFieldText(r.SysopPassword, "HOST ENTRY");
  r.LogHostCalls = 0;
  r.DefaultChatOn = 0;
  r.OpenSystem = 1;
  r.SpeedScanning = 1;
  r.HostBaudRate = 1200;
  r.HostFixDteRate = 0;
  return r;
}

// Config must be filled before CurrentEntry is copied from it. Replacing FileNames also turns
// SharedFilesReadOnly off.
void InitConfig() {
  FileNames = FileNamesRec{};
  Config = DefaultConfig("");
  CurrentEntry = Config.DefaultEntry;
}

// Leaves Config and SharedFilesReadOnly alone. The image, capture and macro names set here hold
// until SetDerivedFileNames replaces them.
void SetHomeDirectory(const std::string& home) {
  FileNamesRec& f = FileNames;
  f.HomeDir = home;
  f.DirectoryFile = JoinDirName(home, "ORVANTEX.DIR");
  f.ConfigFile = JoinDirName(home, "ORVANTEX.CNF");
  f.Image80File = JoinDirName(home, "ORVANTEX.I80");
  f.Image40File = JoinDirName(home, "ORVANTEX.VFR");
  f.CaptureFile = JoinDirName(home, "ORVANTEX.CAP");
  f.MacroFile = JoinDirName(home, "ORVANTEX.KEY");
  f.LdcFile = JoinDirName(home, "ORVANTEX.LDC");
  f.ProtocolFile = JoinDirName(home, "ORVANTEX.PRO");
  f.LogFile = JoinDirName(home, "ORVANTEX.LOG");
  f.HostLogFile = JoinDirName(home, "HOST.LOG");
}

// Reads the paths from Config, so it has to be called again after they change. The other file
// names stay in the home directory.
void SetDerivedFileNames() {
  FileNames.Image80File = JoinDirName(FieldText(Config.ImagePath), "ORVANTEX.I80");
  FileNames.Image40File = JoinDirName(FieldText(Config.ImagePath), "ORVANTEX.VFR");
  FileNames.CaptureFile = JoinDirName(FieldText(Config.CapturePath), "ORVANTEX.CAP");
  FileNames.MacroFile = JoinDirName(FieldText(Config.MacroPath), "ORVANTEX.KEY");
}

void SetConfigDefaults() { Config = DefaultConfig(FileNames.HomeDir); }

// Config is assigned only after the open, size and read checks have all passed, so each false
// return leaves it untouched. The field values themselves are not range-checked.
bool LoadConfig() {
  namespace dos = platform::dos;
  dos::File file;
  if (!file.Open(FileNames.ConfigFile, dos::Mode::kRead)) {
    // Only a file that is not there means "use the defaults" without a word;
    // one that is there and cannot be read (a directory, no permission) is
    // worth telling, or the user's settings vanish silently.
    const int why = dos::LastResult();
    if (why != dos::kFileNotFound && why != dos::kPathNotFound)
      ErrorBox("Failed whilst reading configuration file!");
    return false;
  }
  // The file has no header or version mark, so its exact length is the only format check: 2379 or
  // 2381 bytes are both refused.
  if (file.Size() != static_cast<int64_t>(kConfigRecordSize)) {
    file.Close();
    ErrorBox("Wrong configuration file format!");
    return false;
  }
  // Read into a buffer first, so a failed read leaves the record in force.
  uint8_t bytes[kConfigRecordSize];
  size_t got = 0;
  // A read can succeed and still deliver fewer bytes, hence the separate test of got.
  if (!file.Read(bytes, sizeof bytes, &got) || got != sizeof bytes) {
    file.Close();
    ErrorBox("Failed whilst reading configuration file!");
    return false;
  }
  file.Close();
  // The default entry's character set is not in the record: the directory's
  // character set file gave it (Terminal Mode's).
  const uint8_t charset = Config.DefaultEntry.Charset;
  Config = DecodeConfig(bytes);
  // DecodeConfig has just set this to 0, so the value must be saved before the assignment and put
  // back after it.
  Config.DefaultEntry.Charset = charset;
  return true;
}

bool SaveConfig() {
  namespace dos = platform::dos;
  // Tested before anything is written, so the other copy's file is not touched.
  if (FileNames.SharedFilesReadOnly) {
    ErrorBox("Home in use by another copy - Configuration not saved!");
    return false;
  }
  if (!dos::WriteFileAtomic(FileNames.ConfigFile, EncodeConfig(Config), {.like = {}, .owner_only = true})) {
    ShowDosError();
    return false;
  }
  FlashMessage(30, 22, "Configuration Saved");
  return true;
}

// FrameChars becomes a string here, ending at its first NUL or after all 9 bytes if there is none.
void CopyCurrentColours() {
  CurrentColours.MainFore = Config.MainFore;
  CurrentColours.MainBack = Config.MainBack;
  CurrentColours.WindowFore = Config.WindowFore;
  CurrentColours.WindowBack = Config.WindowBack;
  CurrentColours.FrameFore = Config.FrameFore;
  CurrentColours.FrameBack = Config.FrameBack;
  CurrentColours.FrameChars = FieldText(Config.FrameChars);
}

// Copies the whole entry, Charset included. Later edits to either one do not reach the other.
void SetCurrentEntry() { CurrentEntry = Config.DefaultEntry; }
