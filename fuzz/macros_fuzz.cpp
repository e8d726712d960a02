// A .KEY file as anybody may have written it: every slot translates within
// the key text's limit or is refused, and playing any slot (slots calling
// slots and themselves, across pauses, with boxes that wait for a key) ends
// with nothing left to play; a window stack overflow would be fatal.
#include <fstream>
#include <string>

#include "automation/macros.h"
#include "fuzz/fuzz_support.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "settings/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartMachine();
  platform::GetVideo() = platform::Video();
  InitWindows();
  InitKeyInput();
  FlushKeyboard();
  InitConfig();
  SetHomeDirectory(fuzz::ScratchDir());
  InitMacros();
  const std::string path = fuzz::ScratchDir() + "/FUZZ.KEY";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // A box is answered at once, as a user would: its own key wait still runs.
  const auto old_filter = KeyFilter;
  int boxes = 0;
  ErrorBoxHook = [&boxes](const std::string&) {
    ++boxes;
    platform::Keyboard().Push(platform::BiosKey{' ', 0x39});
    return false;
  };
  LoadMacros(path, true);
  for (int slot = 1; slot <= kMacroSlots; ++slot) {
    std::string keys, error;
    if (TranslateMacroText(Macros.Slot[slot], keys, error))
      fuzz::Require(keys.size() <= kMaxMacroKeyText, "a translated macro longer than the key text");
  }
  // The macro keys of the main key filter, and nothing else of it.
  KeyFilter = [](uint16_t k) -> uint16_t {
    if (k < key::CtrlF1 || k >= key::CtrlF1 + kMacroSlots) return k;
    PlayMacroSlot(k - key::CtrlF1 + 1);
    return 0;
  };
  for (int slot = 1; slot <= kMacroSlots; ++slot) {
    if (Macros.Slot[slot].empty()) continue;
    platform::Keyboard().Push(platform::BiosKey{0, static_cast<uint8_t>(key::CtrlF1 - 256 + slot - 1)});
    int looks = 0;
    for (int idle = 0; idle < 3;) {
      const uint16_t k = GetKey();
      idle = (k == 0 && KeyInput.TypeAhead.empty()) ? idle + 1 : 0;
      fuzz::Require(++looks < 200000, "a macro played without end");
    }
    fuzz::Require(boxes < 64, "boxes without end");
  }
  KeyFilter = old_filter;
  ErrorBoxHook = nullptr;
  return 0;
}
