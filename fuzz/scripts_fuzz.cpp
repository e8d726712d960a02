// A .SCR file as anybody may have written it, run with nobody answering:
// the script loads in blocks or is refused, every step ends, and the script
// stops within its lines' time-outs.
#include <fstream>
#include <string>

#include "automation/scripts.h"
#include "fuzz/fuzz_support.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "settings/config.h"
#include "term/term.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartEmulation(kTeletype);
  InitKeyInput();
  FlushKeyboard();
  InitConfig();
  SetHomeDirectory(fuzz::ScratchDir());
  SetFieldText(Config.ScriptPath, fuzz::ScratchDir());
  InitScripts();
  {
    std::ofstream out(fuzz::ScratchDir() + "/FUZZ.SCR", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ErrorBoxHook = [](const std::string&) { return true; };
  TermState.TermSend = [](std::string_view) {};
  TermState.CharDelay = 0;
  TermState.LineDelay = 0;
  if (LoadScript("FUZZ.SCR")) {
    StartScript();
    // A line waits at most its time-out (at most 65535 s); the fake clock
    // passes a second a step.
    size_t lines = 1;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n' || data[i] == '\r';
    const size_t limit = (lines + 1) * 70000;
    for (size_t steps = 0; Script.Running; ++steps) {
      fuzz::Require(steps < limit, "a script that never ends");
      fuzz::Require(Script.CurrentLine >= 1 && Script.CurrentLine <= kScriptBlockLines + 1,
                    "the current line left its block");
      ScriptStep();
      KeyInput.TypeAhead.clear();  // MACRO keys: typed to nobody
      platform::Delay(1000);
    }
  }
  StopScript();
  ErrorBoxHook = nullptr;
  fuzz::StopEmulation();
  return 0;
}
