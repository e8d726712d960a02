// File names the user gives for scripts and macro files, and reading the head
// of a text file that may be anything the user downloaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Whether the last path component's extension is `extension` (".KEY"), in any
// letter case.
bool HasExtension(const std::string& path, const std::string& extension);

// The name rules of script and macro files: the file part upper-cased, a name
// without a dot gets `extension`, one with another extension is refused
// (false); a name without a directory is joined to `directory`.
bool AutomationFileName(const std::string& name, const std::string& extension, const std::string& directory,
                        std::string& path);

// Reads from `offset` until `lines` line ends were seen, the end of the file,
// or `max_bytes`; false with the DOS result set when the file cannot be read.
// at_end: the end of the file was reached.
bool ReadTextHead(const std::string& path, int lines, std::string& out, int64_t offset = 0,
                  size_t max_bytes = 1 << 20, bool* at_end = nullptr);
