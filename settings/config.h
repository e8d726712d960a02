// The configuration record, its file ORVANTEX.CNF, and the file names formed
// from the home directory and the configured paths.
//
// The file is exactly the 2380 bytes of the record, little-endian, with no
// header. Every byte of it has a place in ConfigRecord (texts keep the bytes
// after their NUL, the reserved bytes are kept), so a file loaded and saved
// again is unchanged byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "settings/directory_entry.h"

constexpr size_t kConfigRecordSize = 2380;

struct ConfigRecord {
  uint16_t MainFore;
  uint16_t MainBack;
  uint16_t WindowFore;
  uint16_t WindowBack;
  uint16_t FrameFore;
  uint16_t FrameBack;
  char FrameChars[9];
  uint16_t ComPort;  // 1..4
  Bool8 LogCalls;
  Bool8 Alarm;
  uint16_t RedialDelay;  // seconds
  uint16_t FlashBackPages;
  DirectoryEntry DefaultEntry;
  char ModemReset[61];
  char ModemInit[61];
  char ModemInit1275[61];
  char ModemHangUp[61];
  char DialPrefix1[61];
  char DialPrefix2[61];
  char DialPrefix3[61];
  char DialPostfix[61];
  char DialCancel[61];
  char CommandOK[61];
  char Connect300[41];
  char Connect1200[41];
  char Connect1275[41];
  char Connect7512[41];
  char Connect2400[41];
  char Connect4800[41];
  char Connect9600[41];
  char Connect19200[41];
  char Connect38400[41];
  char NoConnect[129];
  Bool8 FixDteRate;
  char UploadPath[65];
  char DownloadPath[65];
  char MessagePath[65];
  char CapturePath[65];
  char ImagePath[65];
  char MacroPath[65];
  char ScriptPath[65];
  char ProtocolPath[65];
  char EditorCommand[65];
  char FilerCommand[65];
  char ListerCommand[65];
  char AutoAnswer[61];
  char HostMainPath[65];
  char HostMessagePath[65];
  char HostDownloadPath[65];
  char HostUploadPath[65];
  char SysopName[41];
  char SysopPassword[17];
  Bool8 LogHostCalls;
  Bool8 DefaultChatOn;
  Bool8 OpenSystem;
  Bool8 SpeedScanning;
  uint16_t HostBaudRate;
  Bool8 HostFixDteRate;
  uint8_t Reserved[4];
};

// The record in force for the whole run, changed in place by the menus.
extern ConfigRecord Config;
// The directory entry in force for the terminal session.
extern DirectoryEntry CurrentEntry;

// The home directory and the file names formed from it (and, once a
// configuration file was read, from the configured paths).
struct FileNamesRec {
  std::string HomeDir;
  std::string DirectoryFile;  // ORVANTEX.DIR
  std::string ConfigFile;     // ORVANTEX.CNF
  std::string Image80File;    // ORVANTEX.I80, in ImagePath once configured
  std::string Image40File;    // ORVANTEX.VFR, in ImagePath
  std::string CaptureFile;    // ORVANTEX.CAP, in CapturePath
  std::string MacroFile;      // ORVANTEX.KEY, in MacroPath
  std::string LdcFile;        // ORVANTEX.LDC
  std::string ProtocolFile;   // ORVANTEX.PRO
  std::string LogFile;        // ORVANTEX.LOG
  std::string HostLogFile;    // HOST.LOG
  // Another copy holds the home: the directory, LD calls and configuration
  // are not written (that copy's would be overwritten).
  bool SharedFilesReadOnly = false;
};
extern FileNamesRec FileNames;

// Resets the module: home directory empty, the record and CurrentEntry at
// their defaults.
void InitConfig();

// Takes the home directory and forms the standard file names in it.
void SetHomeDirectory(const std::string& home);
// Moves the image, capture and macro files to the configured paths (after a
// successful LoadConfig).
void SetDerivedFileNames();

// Fills every field with its factory default; paths with the home directory.
void SetConfigDefaults();
// Reads ORVANTEX.CNF into Config. A missing file is not an error and shows
// nothing; a file of the wrong size or one that cannot be read is reported in
// the error box, and Config is left as it was.
bool LoadConfig();
// Writes Config to ORVANTEX.CNF through a temporary file, so a failed write
// leaves the old file whole; failures are shown with the DOS error text.
bool SaveConfig();

// Copies the six colours and the frame string into CurrentColours, from which
// every window is defined.
void CopyCurrentColours();
// CurrentEntry := Config.DefaultEntry.
void SetCurrentEntry();

// Byte-exact conversion from and to the file.
ConfigRecord DecodeConfig(const uint8_t* bytes);  // kConfigRecordSize bytes
std::string EncodeConfig(const ConfigRecord& r);
// The record with every field at its factory default (paths = home).
ConfigRecord DefaultConfig(const std::string& home);
