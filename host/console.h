// The sysop's side of a call: the console keys (Alt held, or Alt+key where
// the front end cannot see a held Alt), quick validation, paging and the
// shared chat line.
#pragma once

#include <cstddef>

// Paging: this many beeps, about 1.4 s apart.
constexpr int kPageBeeps = 20;
// The chat line wraps at this length.
constexpr size_t kChatWrap = 78;

void SysopConsole();
void QuickValidate();
void PageSysop();
void Chat();
