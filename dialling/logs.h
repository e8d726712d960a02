// The usage log ORVANTEX.LOG and the host log HOST.LOG.
//
// A log is "open" only in the logical sense: every line is appended to the
// file and the file is closed again at once, so a crash loses nothing already
// logged and a log deleted while the program runs is created again by the next
// line. Other modules compose the lines; this one owns the files, the marker
// lines and the open/closed state.
#pragma once

#include <string>

// Resets the module: both logs closed.
void InitLogs();

// Appends a line to ORVANTEX.LOG when the usage log is open.
void WriteLogLine(const std::string& text);
// Marks the usage log open and writes "* Log Opened: " and the date.
void OpenUsageLog();
// Writes "* Log Closed" and an empty line and marks the usage log closed.
void CloseUsageLog();
bool UsageLogOpen();

// Appends a line to HOST.LOG when the host log is open.
void WriteHostLogLine(const std::string& text);
// At the start of each call: opens the host log with its marker line, or,
// when it is open since an earlier day, writes the line for the new day.
void OpenHostLog();
void CloseHostLog();
bool HostLogOpen();

// The exit sequence: closes whichever log is open.
void CloseLogs();
