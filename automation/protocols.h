// The protocol definitions of ORVANTEX.PRO, the protocol chooser, and the
// PgUp/PgDn file transfers of the terminal session, which run the protocol
// programs through RunProgram.
#pragma once

#include <string>
#include <vector>

constexpr size_t kMaxProtocols = 16;
constexpr size_t kProtocolNameSize = 20;
constexpr size_t kProtocolCommandSize = 128;

struct ProtocolDef {
  std::string Name;              // at most 20 characters
  char Hotkey = 0;               // A-Z or 0-9
  std::string Upload, Download;  // command lines, at most 128 characters
  bool AutoStart = false;        // ".autostart" after it: a remote's ZMODEM start runs its download
};

struct ProtocolTableRec {
  std::vector<ProtocolDef> Protocols;  // in file order, at most 16
  std::string MenuText;                // the chooser's items, at most 500 characters
  std::string HotkeyList;              // "X\Z", at most 80 characters
};
extern ProtocolTableRec ProtocolTable;

// Empties the table (start-up and test fixtures).
void InitProtocols();

// Reads ORVANTEX.PRO of the home directory. False when it cannot be opened or
// holds no definition; a format error ends the program with its message.
bool LoadProtocols();

// The parsing of LoadProtocols on a file's text: definitions, or the message
// of the fatal error ("ORVANTEX.PRO - Line 3 Invalid ...") in `error`.
bool ParseProtocols(const std::string& text, std::vector<ProtocolDef>& out, std::string& error);
// The chooser's items and the hotkey list for a table.
std::string ProtocolMenuText(const std::vector<ProtocolDef>& protocols);
std::string ProtocolHotkeyList(const std::vector<ProtocolDef>& protocols);
// The chooser's items one by one, each hot letter marked with "^": a name is
// shown as written, never read as menu markup.
std::vector<std::string> ProtocolMenuItems(const std::vector<ProtocolDef>& protocols);

// The protocol chooser at (column, row); default_hotkey 0 for none. Returns
// the chosen hotkey, 0 for Esc.
char ChooseProtocol(int column, int row, char default_hotkey);

// The file name last seen in the received text (upper-cased history of the
// last 255 characters): up to 8 name characters, the last usable '.', and up
// to 3 after it; empty when there is none.
std::string GuessFileName(const std::string& recent_text);

// Names the program keeps in its own directories: settings, directory,
// macros and protocols (ORVANTEX.*), scripts, key files, logs, the board's
// files and batch files, the phone book, drop files.
bool IsOwnFileName(const std::string& name);
// The program's own files wherever the configuration put them.
std::vector<std::string> OwnFilePaths();

// Whether dir/name is one of the program's own files (its settings,
// directory, macros, protocols, logs, scripts, the board's files), by device
// and inode or, for one still to be made, by name: never a download's target.
bool IsProgramFile(const std::string& dir, const std::string& name);

// The first protocol marked to start by itself, or none.
const ProtocolDef* AutoStartProtocol();

// PgDn (upload false) and PgUp (upload true) in the session. With a hotkey
// that protocol runs without the chooser (a download the remote started).
void TransferFiles(bool upload, char hotkey = 0);

// The protocol path join: a program without a directory is looked for in
// the Protocol Path (any letter case), then in $PATH; else the joined name.
std::string ProtocolProgramPath(const std::string& program);
