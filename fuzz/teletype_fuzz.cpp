// Received bytes through TELETYPE: the first byte picks the session options,
// the rest arrives from the remote. The cursor must stay on the screen.
#include "fuzz/fuzz_support.h"
#include "term/term.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedTextEmulation(kTeletype, data, size);
  return 0;
}
