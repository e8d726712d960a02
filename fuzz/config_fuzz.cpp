// ORVANTEX.CNF as anybody may have written it: the input, cut or padded to
// the record's size, is loaded, the derived names and colours are formed
// from it, and it is saved and loaded again.
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "settings/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartMachine();
  std::string record(reinterpret_cast<const char*>(data),
                     size < kConfigRecordSize ? size : kConfigRecordSize);
  record.resize(kConfigRecordSize, '\0');
  InitConfig();
  SetHomeDirectory(fuzz::ScratchDir());
  {
    std::ofstream out(FileNames.ConfigFile, std::ios::binary | std::ios::trunc);
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
  fuzz::Require(LoadConfig(), "a record of the right size did not load");
  SetDerivedFileNames();
  CopyCurrentColours();
  SetCurrentEntry();
  fuzz::Require(SaveConfig(), "the record did not save");
  fuzz::Require(LoadConfig(), "the saved record did not load");
  return 0;
}
