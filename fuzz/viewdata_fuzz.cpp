// Received bytes through VIEWDATA, with the session's idle ticks between
// them. FBh-FFh are the session's own commands here: the session drops them
// from the line, but the emulation must survive them in any order too.
#include "fuzz/fuzz_support.h"
#include "term/term.h"
#include "term/viewdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::StartEmulation(kViewData);
  const uint8_t options = data[0];
  TermState.StripBit7 = options & 1;
  const bool ticks = (options >> 1) & 1;
  for (size_t i = 1; i < size; ++i) {
    TermChar(data[i]);
    if (ticks) TermChar(viewdata::kIdleTick);
    fuzz::CheckCursor();
  }
  TermChar(viewdata::kRedraw);
  fuzz::CheckCursor();
  fuzz::StopEmulation();
  return 0;
}
