// A .DIR and its .LDC as anybody may have written them: the first two bytes
// say how much of the rest is the LD-calls file. Whatever loads must be
// usable (settings in their ranges), and what is saved must load again the
// same, as whole records.
#include <fstream>
#include <string>

#include "dialling/directory.h"
#include "fuzz/fuzz_support.h"
#include "platform/headless.h"
#include "screen/window.h"
#include "settings/config.h"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartMachine();
  auto& fe = dynamic_cast<platform::HeadlessFrontEnd&>(platform::Fe());
  // The error box waits for a key: there is always one.
  fe.on_wait = [&fe] { fe.QueueKey(27); };
  InitWindows();
  InitConfig();
  SetHomeDirectory(fuzz::ScratchDir());
  InitDirectory();
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t ldc_size = size >= 2 ? (data[0] | data[1] << 8) % 1024 : 0;
  const std::string rest = size >= 2 ? in.substr(2) : std::string();
  const std::string ldc = rest.substr(0, ldc_size);
  const std::string dir = rest.substr(ldc.size());
  WriteFile(FileNames.DirectoryFile, dir);
  WriteFile(FileNames.LdcFile, ldc);
  if (!LoadDirectory(FileNames.DirectoryFile)) {
    fuzz::Require(static_cast<int64_t>(dir.size()) > kMaxDirectoryFileSize, "a directory file did not load");
    fe.on_wait = nullptr;
    return 0;
  }
  LoadLdCalls();
  const int last = LastUsedSlot();
  fuzz::Require(
      last <= kDirectorySlots && static_cast<size_t>(last) == std::min<size_t>(dir.size() / 137, 99),
      "records and slots do not agree");
  std::string loaded;
  for (int n = 1; n <= last; ++n) {
    DirectoryEntry e = *DirectorySlot(n);
    fuzz::Require(!RepairEntry(e), "a loaded entry has settings out of range");
    loaded += EncodeEntry(e);
    (void)DialNumberText(e);
  }
  for (int d = 0; d < kLdCallLines; ++d)
    fuzz::Require(LdCallText(d).size() <= 40, "an LD-calls line too long");
  Directory.DirectoryChanged = true;
  fuzz::Require(SaveDirectory(false) && SaveLdCalls(), "the directory did not save");
  InitDirectory();
  fuzz::Require(LoadDirectory(FileNames.DirectoryFile), "the saved directory did not load");
  std::string again;
  for (int n = 1; n <= LastUsedSlot(); ++n) again += EncodeEntry(*DirectorySlot(n));
  fuzz::Require(last == 0 || again == loaded, "the saved directory loads differently");
  fe.on_wait = nullptr;
  return 0;
}
