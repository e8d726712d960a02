// The sysop's screen of host mode (RenderLocal in host_io.h draws on it).
#pragma once

// A new call: the caller's scrolling region, wrap and pending sequence go.
void ResetSysopScreen();
// The host window is gone (host mode starts again): nothing is drawn into it.
void ForgetSysopScreen();
