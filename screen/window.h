// Windows, the window stack and the TransWrite markup.
//
// Positions are absolute and 1-based; a window bounds output but does not move
// the origin. Misuse (closing a closed window, overflowing the stack, bad
// markup) is a programming error and stops the program through Fatal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc.h"

// Frame strings: eight characters clockwise from the top-left corner.
inline const std::string LineFrame = "\xD5\xCD\xB8\xB3\xBE\xCD\xD4\xB3";
inline const std::string BlockFrame = "\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1";

struct ScreenStateRec {
  uint16_t Foreground = 7;
  uint16_t Background = 0;
  uint16_t Attribute = 7;
  bool Wrap = true;
  uint16_t WinLeft = 1, WinTop = 1, WinRight = 80, WinBottom = 25;
  bool Monochrome = false;
  bool DirectVideo = true;
  bool SnowCheck = false;
  bool MonochromeAdapter = false;
  bool ColourGraphicsAdapter = false;
  bool EnhancedGraphicsAdapter = false;
  bool HerculesAdapter = false;
  uint16_t FloppyDrives = 0;
  uint32_t VideoBuffer = 0xB8000000;
  bool BorderOnClear = false;
};
extern ScreenStateRec ScreenState;

struct WindowRec {
  uint16_t Left, Top, Right, Bottom;
  uint16_t TextFore, TextBack, FrameFore, FrameBack;
  uint16_t SavedFore, SavedBack;
  std::string Frame;  // 8 characters, or empty for no frame
  uint16_t SavedX, SavedY;
  std::vector<platform::Cell> SaveBuffer;
  bool HasSaveBuffer = false;
  std::string Title;  // only when framed and non-empty
  bool WrapOn;
  bool SaveUnder;
};
using Window = WindowRec*;

// Resets the module: no windows open, empty stack, no current window, the
// screen state's colours, wrap and bounds at their defaults and CurrentColours
// at its defaults. The adapter fields (filled by display detection) are kept.
void InitWindows();

Window DefineWindow(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, uint16_t text_fore,
                    uint16_t text_back, uint16_t frame_fore, uint16_t frame_back, const std::string& frame,
                    const std::string& title, bool wrap_on, bool save_under);
void OpenWindow(Window w);
void CloseWindow(Window w);
void UseWindow(Window w);
void DisposeWindow(Window w);
void PushWindow();
void PopWindow();
Window CurrentWindow();
bool IsWindowOpen(Window w);
void SetBounds(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom);

void WriteString(const std::string& s);
void WriteChar(uint8_t c);
void WriteLn();
void WriteRepeated(uint8_t c, int count);
void WriteJustified(const std::string& s, int16_t width);
void WriteCard(uint16_t n, int16_t width);
void WriteLongCard(uint32_t n, int16_t width);
void WriteByteCard(uint8_t n, int16_t width);
void TransWrite(const std::string& s);
void ClrScr();
void ClrEol();
void ClrEos();
enum class ScrollDir { Up, Down };
void ScrollWindow(ScrollDir dir, int lines);
void HomeCursor();
void SetColours(uint16_t fore, uint16_t back);
void SetForeground(uint16_t fore);
void SetBackground(uint16_t back);
// The attribute SetColours would give (monochrome mapping included), without
// changing the current colours.
uint8_t ColourAttribute(uint16_t fore, uint16_t back);

void WriteAt(int col, int row, const std::string& s);
void FillAt(int col, int row, uint8_t c, int count);
void DrawFrame(int left, int top, int right, int bottom, const std::string& frame);
std::vector<platform::Cell> SaveRectangle(int left, int top, int right, int bottom);
void RestoreRectangle(int left, int top, int right, int bottom, std::vector<platform::Cell>& buffer);

inline void GotoXY(int col, int row) { platform::GotoXY(col, row); }
inline int WhereX() { return platform::WhereX(); }
inline int WhereY() { return platform::WhereY(); }

bool CursorVisible();
void SetCursorVisible(bool visible);
void GetCursorShape(uint8_t& start, uint8_t& end);
void SetCursorShape(uint8_t start, uint8_t end);
uint8_t GetVideoMode();
void SetVideoMode(uint8_t mode);

// A title or question between the half-block brackets DDh and DEh.
std::string Bracketed(const std::string& text);

// The colours and frame with which every window is defined: a copy of the
// first 21 bytes of the configuration record, refreshed when it changes.
struct ColoursRec {
  uint16_t MainFore = 11, MainBack = 0;
  uint16_t WindowFore = 11, WindowBack = 1;
  uint16_t FrameFore = 0, FrameBack = 3;
  std::string FrameChars = BlockFrame;
};
extern ColoursRec CurrentColours;

// DefineWindow in CurrentColours (window colours for text, frame colours for
// frame and title, the current frame string). The title is shown as given:
// pass Bracketed(text) for the usual look.
Window DefineColouredWindow(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom,
                            const std::string& title, bool wrap_on, bool save_under);
