// Scripts: small .SCR files that log on to a service unattended. Four
// commands, each with a quoted text: AWAIT "text" [seconds], REPLY "text",
// MACRO "text", AWAKE "text" [seconds]. A script is loaded in blocks of 50
// lines and stepped from the session loop, beside the user's own typing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen/keys.h"

constexpr int kScriptBlockLines = 50;
constexpr size_t kMaxScriptLine = 128;
constexpr uint16_t kDefaultScriptTimeout = 30;  // seconds

struct ScriptRec {
  std::string FileName;            // full path of the .SCR file
  std::vector<std::string> Lines;  // the current block; fewer than 50: the block is short
  int64_t FilePosition = 0;        // the first byte not yet loaded
  bool EndReached = false;
  bool Loaded = false;
  bool Running = false;
  int CurrentLine = 1;  // 1..51 in the current block
  bool Waiting = false;
  bool Starting = false;  // AWAKE's first second
  Timer TimeOut;
  Timer Repeat;
};
extern ScriptRec Script;

void InitScripts();

// Prepares a script (extension and path rules, the first block); false after
// showing why.
bool LoadScript(const std::string& name);
void StartScript();
// One step; called on each pass of the session loop that found the line
// quiet. True when the script moved on (a line done, the next block read):
// its next line can run at once.
bool ScriptStep();
// Frees the lines and clears the flags, silently.
void StopScript();
// Alt+Z.
void AbortScript();
// Shows "Line # n  message" and stops the script.
void ScriptError(const std::string& message);

// Sends a REPLY or AWAKE text through TermKey with its pacing, passing
// received bytes on meanwhile. Characters flagged in `secret` (a password)
// are sent as themselves and never echoed.
void SendText(const std::string& text, const std::vector<bool>* secret = nullptr);

// The session: asks for a script and runs it (the session's Alt+G).
void StartScriptByHand();

// A session's start: the entry's script file replaces any script that runs;
// an empty name stops it.
void StartEntryScript(const std::string& file);
