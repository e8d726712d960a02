// Received bytes through ANSI-BBS: the first byte picks the session options,
// the rest arrives from the remote. The cursor must stay on the screen.
#include "fuzz/fuzz_support.h"
#include "term/term.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::StartEmulation(kAnsiBbs);
  const uint8_t options = data[0];
  TermState.AddLF = options & 1;
  TermState.DestBS = (options >> 1) & 1;
  TermState.Backspace = (options >> 2) & 1;
  TermState.StripBit7 = (options >> 3) & 1;
  for (size_t i = 1; i < size; ++i) {
    TermChar(data[i]);
    fuzz::CheckCursor();
  }
  fuzz::StopEmulation();
  return 0;
}
