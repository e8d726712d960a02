// What a caller sees between commands: the sysop's display, menu, help and
// notice files with their %variables, "More?" paging, the numbered list lines,
// and the two menus that belong to no other part of host mode.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "automation/run_program.h"

// Display lines are read up to this length.
constexpr size_t kDisplayLineMax = 512;

struct HostDisplayRec {
  std::string ListTemplate;  // VERTICAL.MNU's first line, when it holds a "*"
  std::string ArcName;       // the archive last chosen for viewing
  std::string MessageCount = "0";
  std::string AreaTitle, AreaNumber;
};
extern HostDisplayRec HostDisplay;

void InitHostDisplay();

// Fills in the %variables (names in any case) in one left-to-right pass: a
// value put in is never looked at again, so a caller named "%FIRST" stays so.
// False, with the error box's message, when the result would not fit in
// capacity (text unchanged then). For a command line every value is quoted
// as one word, and the caller's own values lose "|", "<" and ">" first.
bool SubstituteHostVariables(std::string& text, size_t capacity, SubstituteFor use = SubstituteFor::kText);

// Paged display of a file in the HostMainPath or a full path; markup: the
// lines are host markup with %variables, else sent as they are. Only lines
// matching filter + "*" are shown.
void HostShowFile(const std::string& name, int lines_per_page, bool markup, const std::string& filter);
// base + ".ANS" for ANSI callers, else base + ".TXT"; false when neither exists.
bool HostShowDisplayFile(const std::string& base);
// A notice with the RETURN pause after an interruption; false when absent.
bool HostShowNotice(const std::string& name, int lines_per_page);
void HostShowMenu(const std::string& menu, const std::string& expert_menu, const std::string& prompt);
void HostShowHelp(const std::string& name);
void HostListItem(const std::string& key);
void LoadListTemplate();

// A host menu: its files, its built-in prompt and a handler per key. A key's
// handler returns false to leave the menu.
struct HostMenuDef {
  std::string Menu, ExpertMenu, Help, Prompt;
  std::map<char, std::function<bool()>> Keys;
};
void RunHostMenu(const HostMenuDef& menu);

// Menu commands that tests and the fuzz targets replace (paging the sysop, the
// caller's shell); they start as PageSysop and CallerShell.
struct HostMenuHooksRec {
  std::function<void()> PageSysop, CallerShell;
};
extern HostMenuHooksRec HostMenuHooks;

// The main menu after log-on, until log-off or the end of the call.
void HostMainMenu();
void OptionsMenu();
