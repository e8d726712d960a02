// dirconv: a version-2 dialling directory converted to the version-3 layout
// in place, the old file kept as the .OLD backup; and --import, a list of
// telnet boards turned into a new directory and phone book lines.
//
// The user's directory is never lost: it is renamed to the backup (a rename
// that never replaces) before anything is written, the new file is written
// under a temporary name and renamed into place, and every failure after the
// first rename puts the old file back under its own name.
#include <set>

#include "converters/convert.h"
#include "lines/phone_book.h"
#include "platform/dos.h"
#include "settings/record_io.h"
#include "util/text.h"

namespace dos = platform::dos;

namespace converters {

namespace {

constexpr const char* kBanner = "Orvantex V2 to V3 Dialling Directory converter";
constexpr uint16_t kNewDialTime = 50;
constexpr size_t kMaxEntries = 99;
// A board list or phone book larger than this is no list of ours.
constexpr size_t kMaxListBytes = 4 * 1024 * 1024;

constexpr const char* kUsage =
    "Usage: dirconv DIRECTORY.DIR\n"
    "       dirconv --import LIST OUTPUT.DIR [--book FILE]\n"
    "\n"
    "Converts a version-2 dialling directory to the version-3 layout in place;\n"
    "the old file is kept with the extension .OLD.\n"
    "\n"
    "--import reads a list of telnet boards ([Board name] sections with\n"
    "Address=, Port= and ConnectionType=Telnet lines), writes a new directory of\n"
    "up to 99 ANSI-BBS entries numbered 1, 2, 3 ... and prints the matching\n"
    "\"number host:port\" phone book lines, or appends them to FILE with --book.\n"
    "\n"
    "Exit code 0 when done, 1 after an error.\n";

bool IsBaud(uint16_t b) {
  for (uint16_t v : {300, 1200, 1275, 2400, 4800, 7512, 9600, 19200, 38400})
    if (b == v) return true;
  return false;
}

// Whether the line and terminal fields of one record hold values the program
// writes. A record without a name may be all zeros.
bool Plausible(bool unnamed, uint16_t baud, uint16_t data_bits, uint8_t parity, uint16_t stop_bits,
               uint8_t handshake, uint8_t terminal, std::initializer_list<uint8_t> flags, uint8_t backspace) {
  if (!(IsBaud(baud) || (unnamed && baud == 0))) return false;
  if (!((data_bits >= 5 && data_bits <= 8) || (unnamed && data_bits == 0))) return false;
  if (parity > 4 || handshake > 2 || terminal > 2 || backspace > 1) return false;
  if (!(stop_bits == 1 || stop_bits == 2 || (unnamed && stop_bits == 0))) return false;
  for (uint8_t f : flags)
    if (f > 1) return false;
  return true;
}

bool AllPlausibleV2(const std::string& bytes) {
  for (size_t at = 0; at + kEntryV2Size <= bytes.size(); at += kEntryV2Size) {
    const DirectoryEntryV2 e = DecodeEntryV2(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
    if (!Plausible(e.Name[0] == '\0', e.BaudRate, e.DataBits, e.Parity, e.StopBits, e.Handshake, e.Terminal,
                   {e.LocalEcho, e.AddLF, e.DestBS}, e.Backspace))
      return false;
  }
  return true;
}

bool AllPlausibleV3(const std::string& bytes) {
  for (size_t at = 0; at + kDirectoryEntrySize <= bytes.size(); at += kDirectoryEntrySize) {
    const DirectoryEntry e = DecodeEntry(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
    if (!Plausible(e.Name[0] == '\0', e.BaudRate, e.DataBits, e.Parity, e.StopBits, e.Handshake, e.Terminal,
                   {e.StripBit7, e.LocalEcho, e.AddLF, e.DestBS}, e.Backspace))
      return false;
  }
  return true;
}

// A typed path with '\' read as the separator, as everywhere in the program.
std::string Native(std::string path) {
  NativeSeparators(path);
  return path;
}

int Fail(std::ostream& out, const char* message) {
  out << message << "\n";
  return 1;
}

int Convert(const std::string& name, std::ostream& out) {
  const std::string backup = BackupName(name);
  if (!dos::Exists(name)) return Fail(out, "Failed to find file!");
  // A file already named like its backup would be renamed onto itself and
  // then overwritten: no backup would be left.
  if (backup == name || !dos::Rename(name, backup))
    return Fail(out, "Failed to rename xxxxx.DIR to xxxxx.OLD!");
  // From here on every way out that does not complete puts the file back.
  auto put_back = [&] { dos::Rename(backup, name); };
  dos::File old;
  if (!old.Open(backup, dos::Mode::kRead)) {
    put_back();
    return Fail(out, "Failed to open xxxxx.OLD!");
  }
  std::string bytes;
  const int64_t size = old.Size();
  bool read_ok = size >= 0;
  if (read_ok) {
    bytes.resize(static_cast<size_t>(size));
    size_t got = 0;
    read_ok = old.Read(bytes.data(), bytes.size(), &got) && got == bytes.size();
  }
  old.Close();
  if (!read_ok) {
    put_back();
    return Fail(out, "Failed - reading xxxxx.OLD!");
  }
  switch (ClassifyDirectory(bytes)) {
    case DirectoryLayout::kVersion2:
      break;
    case DirectoryLayout::kVersion3:
      put_back();
      return Fail(out, "xxxxx.DIR has already been converted!");
    case DirectoryLayout::kBoth:
      put_back();
      return Fail(out, "xxxxx.DIR fits both layouts and was left as it was!");
    case DirectoryLayout::kNeither:
      put_back();
      return Fail(out, "xxxxx.DIR is not a dialling directory!");
  }
  out << "Converting" << std::flush;
  std::string converted;
  for (size_t at = 0; at + kEntryV2Size <= bytes.size(); at += kEntryV2Size) {
    converted +=
        EncodeEntry(ConvertEntry(DecodeEntryV2(reinterpret_cast<const uint8_t*>(bytes.data()) + at)));
    out << "." << std::flush;
  }
  if (!dos::WriteFileAtomic(name, converted, {.like = backup})) {
    const int code = dos::LastResult();
    put_back();
    out << "\n";
    const bool not_created = code == dos::kAccessDenied || code == dos::kPathNotFound ||
                             code == dos::kFileNotFound || code == dos::kTooManyOpenFiles;
    return Fail(out, not_created ? "Failed to create new xxxxx.DIR!" : "Failed - writing new xxxxx.DIR!");
  }
  out << "\nOK - Conversion completed.\n";
  return 0;
}

int Import(const std::vector<std::string>& args, std::ostream& out) {
  std::string list, output, book;
  bool with_book = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--book" && i + 1 < args.size()) {
      book = Native(args[++i]);
      with_book = true;
    } else if (list.empty()) {
      list = Native(args[i]);
    } else if (output.empty()) {
      output = Native(args[i]);
    } else {
      output.clear();
      break;
    }
  }
  if (list.empty() || output.empty()) {
    out << kUsage;
    return 1;
  }
  std::string text;
  if (!dos::ReadFile(list, text)) {
    out << "Cannot read " << list << "!\n";
    return 1;
  }
  if (text.size() > kMaxListBytes) {
    out << list << " is too large for a board list!\n";
    return 1;
  }
  std::vector<std::string> problems;
  std::vector<Board> boards = ParseBoardList(text, problems);
  for (const std::string& p : problems) out << list << ": " << p << "\n";
  if (boards.empty()) {
    out << "No boards to import; nothing written.\n";
    return 1;
  }
  if (boards.size() > kMaxEntries) {
    out << "A directory holds " << kMaxEntries << " entries: the first " << kMaxEntries << " of "
        << boards.size() << " boards were taken, the other " << boards.size() - kMaxEntries << " left out.\n";
    boards.resize(kMaxEntries);
  }
  // Numbers the book already has would be found before ours: the user would
  // dial another board than the entry names.
  std::string book_text;
  if (with_book && dos::Exists(book)) {
    if (!dos::ReadFile(book, book_text)) {
      out << "Cannot read " << book << "!\n";
      return 1;
    }
    for (size_t i = 1; i <= boards.size(); ++i) {
      lines::modem::HostPort found;
      if (lines::modem::LookUpNumber(book_text, std::to_string(i), found) ==
          lines::modem::LookupResult::kFound) {
        out << book << " already lists number " << i << "; nothing written.\n";
        return 1;
      }
    }
  }
  if (dos::Exists(output)) {
    out << output << " already exists; nothing written.\n";
    return 1;
  }
  std::string directory, lines;
  for (size_t i = 0; i < boards.size(); ++i) {
    DirectoryEntry e = DefaultDirectoryEntry();
    SetFieldText(e.Name, boards[i].name);
    SetFieldText(e.Number, std::to_string(i + 1));
    e.Terminal = kTerminalAnsi;
    e.DataBits = 8;
    e.Parity = 0;
    e.StopBits = 1;
    directory += EncodeEntry(e);
    const bool v6 = boards[i].host.find(':') != std::string::npos;
    lines += std::to_string(i + 1) + " " + (v6 ? "[" + boards[i].host + "]" : boards[i].host) + ":" +
             std::to_string(boards[i].port) + "\n";
  }
  if (!dos::WriteFileAtomic(output, directory, {.like = {}, .owner_only = true})) {
    out << "Failed - writing new " << output << "!\n";
    return 1;
  }
  if (with_book) {
    if (!book_text.empty() && book_text.back() != '\n') book_text += "\n";
    if (!dos::WriteFileAtomic(book, book_text + lines)) {
      out << "Failed - writing " << book << "! The phone book lines are:\n" << lines;
      return 1;
    }
    out << boards.size() << " boards written to " << output << ", their numbers added to " << book << ".\n";
  } else {
    out << boards.size() << " boards written to " << output << "; phone book lines:\n" << lines;
  }
  return 0;
}

}  // namespace

DirectoryEntryV2 DecodeEntryV2(const uint8_t* bytes) {
  DirectoryEntryV2 e;
  record_io::Reader io(bytes, kEntryV2Size);
  io.At(0, e.Name);
  io.At(31, e.Number);
  io.At(47, e.Password);
  io.At(64, e.Script);
  io.At(77, e.Prefix);
  io.At(79, e.BaudRate);
  io.At(81, e.DataBits);
  io.At(83, e.Parity);
  io.At(84, e.StopBits);
  io.At(86, e.Handshake);
  io.At(87, e.Terminal);
  io.At(88, e.Protocol);
  io.At(89, e.LocalEcho);
  io.At(90, e.AddLF);
  io.At(91, e.DestBS);
  io.At(92, e.Backspace);
  io.At(93, e.CharDelay);
  io.At(95, e.LineDelay);
  return e;
}

DirectoryEntry ConvertEntry(const DirectoryEntryV2& old) {
  DirectoryEntry e = BlankEntry();
  SetFieldText(e.Name, FieldText(old.Name));
  SetFieldText(e.Number, FieldText(old.Number));
  SetFieldText(e.Password, FieldText(old.Password));
  SetFieldText(e.Script, FieldText(old.Script));
  e.Prefix = old.Prefix;
  e.BaudRate = old.BaudRate;
  e.DataBits = old.DataBits;
  e.Parity = old.Parity;
  e.StopBits = old.StopBits;
  e.Handshake = old.Handshake;
  e.Terminal = old.Terminal;
  e.Protocol = old.Protocol;
  e.StripBit7 = 0;
  e.LocalEcho = old.LocalEcho;
  e.AddLF = old.AddLF;
  e.DestBS = old.DestBS;
  e.Backspace = old.Backspace;
  e.DialTime = kNewDialTime;
  e.CharDelay = old.CharDelay;
  e.LineDelay = old.LineDelay;
  return e;
}

DirectoryLayout ClassifyDirectory(const std::string& bytes) {
  const bool v2_size = bytes.size() % kEntryV2Size == 0;
  const bool v3_size = bytes.size() % kDirectoryEntrySize == 0;
  if (bytes.empty()) return DirectoryLayout::kVersion2;  // converts to an empty file, as it should
  if (v2_size && !v3_size) return DirectoryLayout::kVersion2;
  if (v3_size && !v2_size) return DirectoryLayout::kVersion3;
  if (!v2_size) return DirectoryLayout::kNeither;
  // 97 x 137 bytes (and multiples): a version-3 file of 97 entries has the
  // size of 137 version-2 entries. The line fields tell them apart.
  const bool v2 = AllPlausibleV2(bytes), v3 = AllPlausibleV3(bytes);
  if (v2 && !v3) return DirectoryLayout::kVersion2;
  if (v3 && !v2) return DirectoryLayout::kVersion3;
  return v2 ? DirectoryLayout::kBoth : DirectoryLayout::kNeither;
}

std::string BackupName(const std::string& path) {
  const size_t slash = path.rfind(kPathSeparator);
  const size_t file = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find('.', file);
  return path.substr(0, dot == std::string::npos ? path.size() : dot) + ".OLD";
}

int DirconvMain(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() == 1 && args[0] == "--help") {
    out << kUsage;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    out << "dirconv (orvantex) " << ORVANTEX_VERSION << "\n";
    return 0;
  }
  if (!args.empty() && args[0] == "--import") return Import(args, out);
  out << kBanner << "\n";
  if (args.size() != 1) return Fail(out, "Directory name required as a parameter!");
  return Convert(Native(args[0]), out);
}

}  // namespace converters
