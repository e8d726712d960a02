#include "support/fake_pc.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lines/line_device.h"
#include "serial/serial.h"

void FakePcTest::SetUp() {
  fe_ = &platform::InstallHeadless();
  platform::SetFatalThrows(true);
  // A port can be any kind of line, as in the program.
  MakePortDevice = lines::MakeLineDevice;
}

void FakePcTest::TearDown() {
  if (!temp_dir_.empty()) {
    std::error_code ec;
    // A test that ended inside its directory leaves the next one a current
    // directory that exists (a child started there could not even start).
    const std::string cwd = std::filesystem::current_path(ec).string();
    // The slash keeps a sibling directory whose name merely begins with temp_dir_ from counting as
    // inside it.
    if (ec || cwd == temp_dir_ || cwd.rfind(temp_dir_ + "/", 0) == 0)
      std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    std::filesystem::remove_all(temp_dir_, ec);
  }
}

const std::string& FakePcTest::TempDir() {
  if (temp_dir_.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvantex-test-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    temp_dir_ = made ? made : "/tmp";
  }
  return temp_dir_;
}

std::string FixturePath(const std::string& rel) { return std::string(ORVANTEX_FIXTURES) + "/" + rel; }

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  had_ = old != nullptr;
  if (had_) old_ = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_, old_.c_str(), 1);
  else
    unsetenv(name_);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
