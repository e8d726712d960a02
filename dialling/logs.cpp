#include "dialling/logs.h"

#include <optional>

#include "platform/dos.h"
#include "platform/file_lock.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "settings/config.h"
#include "util/text.h"

namespace {

struct LogsState {
  bool UsageOpen = false;
  bool HostOpen = false;
  // The day the host log was opened or last continued.
  int HostYear = 0, HostMonth = 0, HostDay = 0;
};
LogsState Logs;

struct LogFile {
  const std::string& path;
  const char* open_failed;
  const char* write_failed;
  const char* close_failed;
  bool owner_only = false;  // it names callers
};

LogFile UsageLogFile() {
  return {FileNames.LogFile, "Failed to open ORVANTEX.LOG !", "Failed to write to ORVANTEX.LOG !",
          "Failed to close ORVANTEX.LOG !"};
}

LogFile HostLogFile() {
  return {FileNames.HostLogFile, "Failed to open HOST.LOG !", "Failed to write to HOST.LOG !",
          "Failed to close HOST.LOG !", true};
}

// Appends one line and closes the file again. A failure is shown and the
// line is lost; later lines are attempted as usual.
void AppendLine(const LogFile& log, const std::string& text) {
  namespace dos = platform::dos;
  // Other copies of the program may log to the same file: the look, the
  // create and the write at the end are one step under the file's lock, and
  // a failure is shown after it is let go.
  std::optional<std::string> failed;
  {
    const std::string& path = log.path;
    platform::FileLock lock(path);
    dos::File file;
    bool opened = false;
    if (dos::Exists(path)) {
      opened = file.Open(path, dos::Mode::kWrite) && file.SeekEnd();
    } else if (dos::LastResult() != dos::kOk && dos::LastResult() != dos::kFileNotFound) {
      // The existence test itself failed (a directory on the way is missing
      // or unreadable): say why.
      IoFailed();
      failed = LastErrorText;
    } else {
      opened = file.Create(path);
    }
    if (!failed) {
      // An older log made readable to all is narrowed too.
      if (opened && log.owner_only) opened = file.RestrictToOwner();
      const std::string line = text + "\r\n";
      if (!opened) {
        failed = log.open_failed;
      } else if (!file.Write(line.data(), line.size())) {
        file.Close();
        failed = log.write_failed;
      } else if (!file.Close()) {
        failed = log.close_failed;
      }
    }
  }
  if (failed) ErrorBox(*failed);
}

std::string Today() {
  std::string text;
  FormatDate(text, "@ M D, Y");
  return text;
}

}  // namespace

void InitLogs() { Logs = LogsState{}; }

void WriteLogLine(const std::string& text) {
  if (Logs.UsageOpen) AppendLine(UsageLogFile(), text);
}

void OpenUsageLog() {
  if (Logs.UsageOpen) return;
  Logs.UsageOpen = true;
  WriteLogLine("* Log Opened: " + Today());
}

void CloseUsageLog() {
  if (!Logs.UsageOpen) return;
  WriteLogLine("* Log Closed");
  WriteLogLine("");
  Logs.UsageOpen = false;
}

bool UsageLogOpen() { return Logs.UsageOpen; }

void WriteHostLogLine(const std::string& text) {
  if (Logs.HostOpen) AppendLine(HostLogFile(), text);
}

void OpenHostLog() {
  const platform::DateTime now = platform::Fe().Now();
  // A repeated call on one day writes nothing; the first call on a later day, say 4 May after 3
  // May, gets the Cont line.
  const bool same_day = now.year == Logs.HostYear && now.month == Logs.HostMonth && now.day == Logs.HostDay;
  if (Logs.HostOpen && same_day) return;
  Logs.HostYear = now.year;
  Logs.HostMonth = now.month;
  Logs.HostDay = now.day;
  if (!Logs.HostOpen) {
    Logs.HostOpen = true;
    WriteHostLogLine("* Host Log Opened: " + Today());
  } else {
    WriteHostLogLine("* Host Log Cont:   " + Today());
  }
}

void CloseHostLog() {
  if (!Logs.HostOpen) return;
  WriteHostLogLine("* Host Log Closed");
  WriteHostLogLine("");
  // The stored date stays, but reopening on the same day still writes the Opened line because
  // HostOpen is tested too.
  Logs.HostOpen = false;
}

bool HostLogOpen() { return Logs.HostOpen; }

void CloseLogs() {
  CloseUsageLog();
  CloseHostLog();
}
