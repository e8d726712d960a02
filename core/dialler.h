// The dialling engine: works through the dial queue until an entry connects,
// with the Dialling and Monitor windows, the countdown and the user's keys.
//
// One pass of the engine is DialStep: what to do, given the phase and what
// the pass sees (the key, the timer, the modem's replies, the carrier). The
// side effects of each action are in DialQueueRun.
#pragma once

#include <cstdint>
#include <string>

#include "settings/directory_entry.h"

enum class DialPhase { kCalling, kPausing };

enum class DialAction {
  kWait,        // nothing happened; look again
  kExtend,      // "+": 5 s more
  kReduce,      // "-": 5 s less
  kCycle,       // Space while calling: drop this call, dial the next entry
  kSkipPause,   // Space while pausing
  kBaudChange,  // B: pick a speed, dial the same entry again
  kCancel,      // Esc: give up
  kFailed,      // the time ran out or the modem said No Connect
  kNextEntry,   // the pause is over
  kConnected,
};

// What one pass sees.
struct DialView {
  uint16_t key = 0;  // upper-cased, 0 for none
  uint16_t remaining_s = 0;
  bool timer_expired = false;
  bool no_connect = false;  // one of the No Connect replies is in the buffer
  bool connected = false;
};

// Seconds the countdown can reach with "+" while calling and while pausing.
constexpr uint16_t kCallLimitSeconds = 100;
constexpr uint16_t kPauseLimitSeconds = 995;
constexpr uint16_t kTimerStepSeconds = 5;

DialAction DialStep(DialPhase phase, const DialView& view);

// The No Connect item seen in the reply buffer (tested from the first until
// an empty item), empty for none.
std::string NoConnectSeen();
// The reply buffer as the Monitor line shows it: trimmed, LF removed, CR as
// "|", runs of "|" as one.
std::string MonitorText(const std::string& replies);
// The Last attempt text of a failed attempt.
std::string FailedAttemptText(bool timed_out, const std::string& no_connect_item);

// CurrentEntry := slot's entry, with speed_override (0: none) for its speed,
// and the line and terminal options set from it.
void LoadDirectoryEntry(const DirectoryEntry& e, uint16_t speed_override);

// Dials the queue; the connected slot (its settings in force, its place in
// the queue given up), or 0 when the user gave up or the queue is empty.
int DialQueueRun();

// The main menu's dialled session: the session with the dialling engine, then
// the call's counters saved.
void DialledSession();
// The exit sequence's save of the LD-calls list, after the directory's (false:
// failed, reported there).
bool SaveLdCallsIfChanged();
