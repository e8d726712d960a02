// Test fixture: the program's code on a fake PC (headless screen, queued keys,
// fake clock). Fatal errors throw platform::FatalError instead of exiting.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/headless.h"

class FakePcTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  platform::HeadlessFrontEnd& fe() { return *fe_; }
  // A fresh empty directory for the test's files; removed afterwards.
  const std::string& TempDir();

 private:
  platform::HeadlessFrontEnd* fe_ = nullptr;
  std::string temp_dir_;
};

// An environment variable set (or, with nullptr, removed) for one test and
// restored after it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// A whole file's bytes (empty when it cannot be read); touches no DOS state.
std::string ReadAll(const std::string& path);

// The fixture directory (tests/fixtures) joined with a relative path.
std::string FixturePath(const std::string& rel);
