// How the DOS services' files record an operation's outcome in the
// last-operation result (LastResult). Only the DOS services include this.
#pragma once

namespace platform::dos {

// The result is kOk; true.
bool Ok();
// The result is `code`; false.
bool Fail(int code);
// The result is errno's DOS code; false.
bool FailErrno();

}  // namespace platform::dos
