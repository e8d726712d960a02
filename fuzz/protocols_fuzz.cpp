// ORVANTEX.PRO as anybody may have written it: what parses gives a table
// whose chooser has one line per protocol, each hot key picking its own
// protocol and Esc none, whatever the names hold ("\", "^", control bytes).
#include <string>
#include <vector>

#include "automation/protocols.h"
#include "fuzz/fuzz_support.h"
#include "platform/pc.h"
#include "screen/keys.h"
#include "screen/window.h"

namespace {

void Press(uint16_t key) {
  const platform::BiosKey k =
      key < 256 ? platform::BiosKey{static_cast<uint8_t>(key), 0} : platform::BiosKey{0, static_cast<uint8_t>(key - 256)};
  platform::Keyboard().Push(k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartMachine();
  std::vector<ProtocolDef> table;
  std::string error;
  if (!ParseProtocols(std::string(reinterpret_cast<const char*>(data), size), table, error)) {
    fuzz::Require(!error.empty(), "a refused file without a message");
    return 0;
  }
  fuzz::Require(table.size() <= kMaxProtocols, "more protocols than the table holds");
  if (table.empty()) return 0;
  fuzz::Require(ProtocolMenuItems(table).size() == table.size(), "the chooser's lines are not the protocols");
  platform::GetVideo() = platform::Video();
  InitWindows();
  InitKeyInput();
  FlushKeyboard();
  InitProtocols();
  ProtocolTable.Protocols = table;
  ProtocolTable.MenuText = ProtocolMenuText(table);
  ProtocolTable.HotkeyList = ProtocolHotkeyList(table);
  for (const ProtocolDef& p : table) {
    Press(static_cast<uint8_t>(p.Hotkey));
    fuzz::Require(ChooseProtocol(27, 6, 0) == p.Hotkey, "a hot key did not pick its own protocol");
  }
  Press(key::Esc);
  fuzz::Require(ChooseProtocol(27, 6, table.back().Hotkey) == 0, "Esc picked a protocol");
  return 0;
}
