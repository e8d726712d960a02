// The dialling directory screen with its command bar, the entry editor, the
// LD-calls editor, the queue prompt, and the field helpers the configuration
// forms share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "settings/directory_entry.h"

// The menu number of the command bar; its help lines are kDirectoryHelp.
constexpr int kDirectoryMenuNumber = 2;
constexpr int kDirectoryCommands = 12;
extern const char* const kDirectoryBar;
extern const char* const kDirectoryHelp[kDirectoryCommands];

// The interactive screen; true when Dial or Queue filled the dial queue.
bool DirectoryScreen();

// The entry editor on entry; true when the user accepted changes. With full
// false only the line settings (from Prefix on) are offered.
bool EditEntry(int col, int row, DirectoryEntry& entry, const std::string& title, bool full);
// The ten LD-calls lines.
void EditLdCalls();
// Asks for a queue of entries; true when one was entered. moved is told of
// the navigation keys typed meanwhile (the directory behind the prompt).
bool EnterQueue(const std::function<void(uint16_t key)>& moved = nullptr);

// ---- field helpers ----

// The last key the field key filter saw (Enter, Up, Down or Esc at the end
// of a field).
extern uint16_t LastFieldKey;
void InstallFieldFilters();
void RestoreFieldFilters();
// The text in the value colour (white or black, whichever stands out).
void WriteValue(const std::string& text);
// A Yes/No bar: 'Y', 'N' or Esc.
uint16_t YesNoField(int col, int row, bool current);
// A bar of the eight line speeds starting on speed (on 1200 when speed is
// not one of them); the chosen speed, 0 for Esc.
uint16_t BaudRateField(int col, int row, uint16_t speed);

// The protocol chooser at a column and row (put in by the program, which
// has the protocol table), offering hot_key first: the chosen protocol's
// hot key, 0 for Esc, or nullopt when no protocols are loaded (then "No
// protocols defined!" flashes).
extern std::function<std::optional<char>(int column, int row, char hot_key)> ChooseEntryProtocol;
