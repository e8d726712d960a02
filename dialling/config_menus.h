// The main menu's Configure item: a menu of the setting groups, a screen for
// each, and Save Set-up. A change accepted in a screen is in force at once;
// only Save Set-up writes it to ORVANTEX.CNF.
#pragma once

#include <cstdint>
#include <string>

#include "settings/config.h"

void ConfigurationMenu();

// The screens, each on a copy of the record that the caller takes over when
// the result is true.
int PortMenu(int col, int row, int current);
bool ModemControlScreen(int col, int row, ConfigRecord& r, const std::string& title);
bool FilePathsScreen(int col, int row, ConfigRecord& r, const std::string& title);
bool UtilitiesScreen(int col, int row, ConfigRecord& r, const std::string& title);
bool HostModeScreen(int col, int row, ConfigRecord& r, const std::string& title);
void RedialDelayScreen(int col, int row, const std::string& title);
void FlashBackSizeScreen(int col, int row, const std::string& title);
// The colour chooser on the six colours and the frame string; true when the
// user accepted a change (the arguments then hold it).
bool ColourScreen(uint16_t& main_fore, uint16_t& main_back, uint16_t& window_fore, uint16_t& window_back,
                  uint16_t& frame_fore, uint16_t& frame_back, std::string& frame);

// What a COM port is on this machine, for the port menu ("virtual modem",
// a device path, "tcp HOST:PORT", "not set").
std::string PortDescription(int port);
