// vfr: a 40-column frame image file of version 1.0 (frames of 25 rows,
// 2000 bytes) converted in place to version 2.0 (24 rows, 1920 bytes).
//
// The converted file is written under a temporary name and renamed over the
// old one, so a crash or a full disk midway leaves the old file whole rather
// than half converted.
#include <cstdio>

#include "automation/images.h"
#include "converters/convert.h"
#include "platform/dos.h"
#include "util/text.h"

namespace dos = platform::dos;

namespace converters {

namespace {

constexpr size_t kOldFrameSize = 2000;  // 40 x 25 cells
static_assert(kFrameSize40 == 1920);

constexpr const char* kUsage =
    "Usage: vfr [--v1] FILE[.VFR]\n"
    "\n"
    "Converts a 40-column frame image file from version 1.0 (25 rows a frame)\n"
    "to version 2.0 (24 rows) in place. A name without an extension gets .VFR.\n"
    "A file whose size fits both versions (a multiple of 48000 bytes) is left\n"
    "alone unless --v1 says it is version 1.0.\n"
    "\n"
    "Exit code 0 when done, 1 after an error.\n";

// Our DOS layer reports a device (critical) error as 100 + its code; DOS
// itself gives the program the extended error 19 + that code.
constexpr int kCriticalBase = 100, kCriticalLast = 112, kDosCriticalBase = 19;

int FileFailure(std::ostream& out, const char* operation, const std::string& name) {
  out << operation << " : " << VfrErrorText(dos::LastResult());
  if (!name.empty()) out << " (" << name << ")";
  out << "\n";
  return 1;
}

}  // namespace

std::string VfrErrorText(int code) {
  switch (code) {
    case 2:
      return "file not found";
    case 3:
      return "path not found";
    case 4:
      return "too many open files";
    case 5:
      return "access denied";
    case 6:
      return "invalid handle";
    case 15:
      return "invalid drive";
    case 16:
      return "current directory";
    case 17:
      return "different device";
    case 240:
      return "disk full";
    default:
      break;
  }
  if (code >= kCriticalBase && code <= kCriticalLast) code = code - kCriticalBase + kDosCriticalBase;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", code);
  return std::string("MSDOS error # ") + digits;
}

int VfrMain(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() == 1 && args[0] == "--help") {
    out << kUsage;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    out << "vfr (orvantex) " << ORVANTEX_VERSION << "\n";
    return 0;
  }
  out << "Orvantex Version 1.0 to 2.0 \".VFR\" file converter.\n\n";
  std::vector<std::string> names = args;
  const bool force_v1 = !names.empty() && names[0] == "--v1";
  if (force_v1) names.erase(names.begin());
  if (names.size() != 1) {
    out << "Error - Usage:  \"C>VFR filename.VFR\"\n";
    return 1;
  }
  // The name rules look at the file name, never at the directories before it.
  std::string name = names[0];
  NativeSeparators(name);
  const size_t slash = name.rfind(kPathSeparator);
  const size_t file = slash == std::string::npos ? 0 : slash + 1;
  for (size_t i = file; i < name.size(); ++i) name[i] = UpperChar(name[i]);
  if (name.find('.', file) == std::string::npos)
    name += ".VFR";
  else if (name.find(".VFR", file) == std::string::npos) {
    out << "Error - Invalid file name extension! (Must be .VFR or none)\n";
    return 1;
  }
  dos::File f;
  if (!f.Open(name, dos::Mode::kReadWrite)) return FileFailure(out, "Open", name);
  const int64_t size = f.Size();
  if (size < 0) return FileFailure(out, "Size", name);
  if (size % kOldFrameSize != 0) {
    out << "Error - The selected file has already been converted!\n";
    return 1;
  }
  // 48000 bytes is 24 old frames or 25 new ones: nothing in the cells tells
  // them apart, and converting a new file would cut every frame. Only the
  // user can say.
  if (size > 0 && size % kFrameSize40 == 0 && !force_v1) {
    out << "Error - The selected file fits both versions and was left as it was! (vfr --v1 " << names[0]
        << " converts it as version 1.0)\n";
    return 1;
  }
  std::string old(static_cast<size_t>(size), '\0');
  size_t got = 0;
  if (!f.Read(old.data(), old.size(), &got) || got != old.size()) return FileFailure(out, "Read", name);
  if (!f.Close()) return FileFailure(out, "Close", name);
  out << "Frames converted: " << std::flush;
  std::string converted;
  converted.reserve(old.size() / kOldFrameSize * kFrameSize40);
  for (size_t at = 0; at + kOldFrameSize <= old.size(); at += kOldFrameSize) {
    converted.append(old, at, kFrameSize40);  // rows 1-24; row 25 is dropped
    out << "*" << std::flush;
  }
  if (!dos::WriteFileAtomic(name, converted)) {
    out << "\n";
    return FileFailure(out, "Write", name);
  }
  out << "\n\nOK - Conversion completed.\n";
  return 0;
}

}  // namespace converters
