// What the files of the terminal session share: the keys of the on-line
// tables, VIEWDATA's command codes and the steps one section calls in another.
// Only core/session*.cpp include this.
#pragma once

#include <cstdint>
#include <functional>

#include "screen/keys.h"
#include "term/term.h"

namespace session_parts {

// Keys of the on-line tables.
const uint16_t kAltA = key::AltLetter('A'), kAltB = key::AltLetter('B'), kAltC = key::AltLetter('C'),
               kAltD = key::AltLetter('D'), kAltE = key::AltLetter('E'), kAltF = key::AltLetter('F'),
               kAltG = key::AltLetter('G'), kAltH = key::AltLetter('H'), kAltI = key::AltLetter('I'),
               kAltK = key::AltLetter('K'), kAltL = key::AltLetter('L'), kAltM = key::AltLetter('M'),
               kAltP = key::AltLetter('P'), kAltR = key::AltLetter('R'), kAltS = key::AltLetter('S'),
               kAltT = key::AltLetter('T'), kAltU = key::AltLetter('U'), kAltX = key::AltLetter('X'),
               kAltZ = key::AltLetter('Z');
constexpr uint16_t kAlt0 = key::Alt1 + 9;
constexpr uint16_t kCtrlP = 0x10, kCtrlR = 0x12;

// VIEWDATA command codes given to TermChar.
constexpr uint8_t kVdPoll = 0xFF, kVdRedraw = 0xFE, kVdReveal = 0xFD, kVdPalette = 0xFC, kVdSnapEga = 0xFB;

// session.cpp: small helpers every section uses.
void Refuse();
void Call(const std::function<void()>& f);
bool HalMode();
bool ScriptRunning();
bool Graphics();
bool EmulationIsViewdata();
TermReceiveProc SessionReceive();
void SendOne(uint8_t b);
void WholeTermArea();
void UseTermWindow();

// session_help.cpp
void WriteViewdataPanel();
uint16_t AltHoldHelp();

// session_viewdata.cpp
void LeaveGraphicsWindow();
void BackToViewdata();
uint16_t ViewdataKey(uint16_t k);

// session_commands.cpp
bool CommonCommand(uint16_t k, int image_columns);
uint16_t TextKey(uint16_t k);
void SendKey(uint16_t k);
void AutoDownload(char hotkey);

// session_start.cpp
bool StartSession(bool dialled);
void EndSession();

}  // namespace session_parts
