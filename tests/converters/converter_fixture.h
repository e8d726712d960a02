// Scratch directories for the converters' tests, and running the real
// programs (optionally as an unprivileged user, so that a read-only directory
// is read-only even when the tests run as root).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "support/fake_pc.h"

struct ProgramRun {
  int exit_code = -1;
  std::string out;
};

// Runs build/<program> with args in dir; as_nobody drops to uid/gid 65534
// first when the tests run as root.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& dir, bool as_nobody = false) {
  ProgramRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  const std::string path = std::string(ORVANTEX_BUILD_DIR) + "/" + program;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class ConverterTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    dir_ = std::filesystem::canonical(TempDir()).string();
  }
  void TearDown() override {
    platform::dos::InjectWriteError(0);
    FakePcTest::TearDown();
  }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }
  static void Write(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // The names in the scratch directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A directory an unprivileged user can enter and read but not change.
  void MakeReadOnlyForOthers() { chmod(dir_.c_str(), 0555); }
  void MakeWritable() { chmod(dir_.c_str(), 0700); }

  std::string dir_;
};
