// A whole remote call: the input is what the caller sends, from the log-on
// (a known caller, the sysop or a new one) through the menus (news, files and
// their listings, archives, messages and the editor, doors, options, users,
// paging the sysop) to the log-off or the hang-up where the input ends. The
// clock is the fake one, so no wait costs time.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // a call's worth; longer inputs only slow the run
  fuzz::FuzzCaller& caller = fuzz::StartHostCall(data, size);
  fuzz::RunHostCall(fuzz::ServeCall);
  fuzz::CheckBoardAfterCall(caller);
  fuzz::StopHostCall();
  return 0;
}
