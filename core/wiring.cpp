// The program put together: the one place where the parts are connected.
// Each part calls what lies below it directly; what is put in here is what
// the lower parts cannot name (the procedure variables of screen, term and
// serial, the main menu's actions) and the seams that tests replace.
#include <algorithm>
#include <optional>

#include "automation/images.h"
#include "automation/macros.h"
#include "automation/protocols.h"
#include "automation/utilities.h"
#include "core/dialler.h"
#include "core/orvantex.h"
#include "core/session.h"
#include "dialling/config_menus.h"
#include "dialling/directory.h"
#include "dialling/directory_screen.h"
#include "host/console.h"
#include "host/host_call.h"
#include "host/host_io.h"
#include "lines/line_device.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/picker.h"
#include "serial/serial.h"
#include "term/flashback.h"
#include "term/term.h"

void InstallProcedures() {
  KeyFilter = MainKeyFilter;
  ListMenuHook = WriteMenuHelp;
  BarMenuHook = WriteMenuHelp;
  // Errors of the terminal module, the file picker and the serial driver go
  // to the error box.
  TermState.TermErrProc = ErrorBox;
  PickerMessage = ErrorBox;
  SerialErrorProc = ErrorBox;
  // A port can be any kind of line.
  MakePortDevice = lines::MakeLineDevice;

  MainMenuActions[kItemEditor] = [] { RunExternalOption(kEditorOption); };
  MainMenuActions[kItemShell] = DosShell;
  MainMenuActions[kItemConfigure] = ConfigurationMenu;
  MainMenuActions[kItemTerminal] = TerminalMode;
  MainMenuActions[kItemView] = ViewImages;
  MainMenuActions[kItemKeyboard] = MacroOptions;
  MainMenuActions[kItemFlashBack] = FlashBackReplay;
  MainMenuActions[kItemHost] = HostMode;
  MainMenuActions[kItemUtilities] = UtilitiesMenu;
  MenuHelpLines[kDirectoryMenuNumber] =
      std::vector<std::string>(kDirectoryHelp, kDirectoryHelp + kDirectoryCommands);

  // The main key filter's view of the session and of the macros.
  MainHooks.IbmKeyMode = [] { return Session.IbmKeyMode; };
  MainHooks.InSession = [] { return TermState.InSession; };
  MainHooks.InTerminalModeWindow = [] { return Session.InTerminalModeWindow; };
  MainHooks.MacroCharDelay = [] { return Session.MacroDelay; };
  MainHooks.OnlineOptions = ShowOnlineOptions;
  MainHooks.PlayMacroSlot = PlayMacroSlot;
  MainHooks.MacroEditorActive = [] { return Macros.Editing; };
  MainHooks.ShowDirectory = DirectoryScreen;
  MainHooks.SaveDirectoryIfChanged = [] { return SaveDirectory(); };

  SessionHooks.Dial = DialQueueRun;
  SessionHooks.CaptureSetup = CaptureOptions;
  SessionHooks.DirectorySlot = DirectorySlot;
  SessionHooks.MarkDirectoryChanged = [] { Directory.DirectoryChanged = true; };
  // A front end that cannot tell the Alt key's state reports it released, so
  // without HAL=TRUE the session behaves as with it.
  SessionHooks.HalMode = [] { return Main.HalMode; };

  HostIoHooks.SysopConsole = SysopConsole;

  // The entry editor's Protocol field offers the loaded protocols, the
  // chooser kept on the screen below the field.
  ChooseEntryProtocol = [](int column, int row, char hot_key) -> std::optional<char> {
    const int count = static_cast<int>(ProtocolTable.Protocols.size());
    if (count == 0) return std::nullopt;
    const int top = std::min(row, platform::kScreenRows - count - 1);
    return ChooseProtocol(column, top, hot_key);
  };
}
