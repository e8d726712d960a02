/*
 * Applies the naming rules for script and macro files, and reads a bounded stretch of text from a
 * given offset.
 */
#include "automation/text_files.h"

#include <vector>

#include "platform/dos.h"
#include "settings/config.h"
#include "util/text.h"

bool HasExtension(const std::string& path, const std::string& extension) {
  const size_t slash = path.rfind(kPathSeparator);
  const std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = file.rfind('.');
  // Equal lengths turn a match at position 0 into a match of the whole extension; otherwise .SCRX
  // would pass for .SCR.
  if (dot == std::string::npos || file.size() - dot != extension.size()) return false;
  return FindNoCase(file.substr(dot), extension) == 0;
}

bool AutomationFileName(const std::string& name, const std::string& extension, const std::string& directory,
                        std::string& path) {
  std::string n = name;
  NativeSeparators(n);
  const size_t slash = n.rfind(kPathSeparator);
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  for (size_t i = start; i < n.size(); ++i) n[i] = UpperChar(n[i]);
  // Searched from the file part on, so a dot in a directory does not count: docs.d/login becomes
  // docs.d/LOGIN.SCR.
  if (n.find('.', start) == std::string::npos)
    n += extension;
  else if (!HasExtension(n, extension))
    return false;
  path = HasPath(n) ? n : JoinDirName(directory, n);
  return true;
}

bool ReadTextHead(const std::string& path, int lines, std::string& out, int64_t offset, size_t max_bytes,
                  bool* at_end) {
  out.clear();
  if (at_end) *at_end = false;
  platform::dos::File f;
  if (!f.Open(path, platform::dos::Mode::kRead)) return false;
  if (offset > 0 && !f.Seek(offset)) return false;
  std::vector<char> buf(4096);
  int seen = 0;
  // Whole buffers are read, but copying stops at the last line end wanted, so a caller must take
  // its next offset from out. Stopping on lines or max_bytes leaves at_end false even when the
  // file ends right there.
  while (seen < lines && out.size() < max_bytes) {
    size_t got = 0;
    if (!f.Read(buf.data(), std::min(buf.size(), max_bytes - out.size()), &got)) return false;
    if (got == 0) {
      if (at_end) *at_end = true;
      break;
    }
    for (size_t i = 0; i < got; ++i) {
      out += buf[i];
      if (buf[i] == '\n' && ++seen == lines) break;
    }
  }
  platform::dos::SetLastResult(0);
  return true;
}
