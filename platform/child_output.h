// Runs a program whose output the program reads (an archive lister, a file
// extractor): no shell, no terminal, bounded in time and size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct CapturedRun {
  int status = -1;         // exit code, 128 + signal, or -1 when it did not start
  bool timed_out = false;  // ended by the time limit
  bool cut = false;        // printed more than the limit (output holds the first part)
};

// Runs args (args[0] looked for in $PATH when it has no '/') in `dir`, each
// value one argument. Standard input is empty, standard error discarded, and
// standard output collected into `output`, at most max_bytes. The child runs
// in a process group of its own with files it writes limited to max_bytes;
// past the time limit or the size limit the whole group is killed.
CapturedRun RunCaptured(const std::vector<std::string>& args, const std::string& dir, size_t max_bytes,
                        uint64_t timeout_ms, std::string& output);

}  // namespace platform
