// Frame image files: screens of the terminal session saved as frames, one
// after another, in ".I80" files (80 x 24 cells) and ".VFR" files (40 x 24),
// and the full-screen viewer that pages through them.
//
// A frame is the cells of rows 1-24, columns 1-W, row by row, each cell its
// character byte then its attribute byte. A file is frames back to back with
// no header; bytes of an incomplete last frame are not a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kFrameRows = 24;
constexpr size_t kFrameSize80 = 80 * kFrameRows * 2;  // 3840
constexpr size_t kFrameSize40 = 40 * kFrameRows * 2;  // 1920

// The frame size of a width (80 or 40); anything else is a programming error.
size_t FrameSize(int width);
// The width a viewed file holds, from its name alone: 80 when the file name
// (not the directories before it) contains ".I80", else 40.
int WidthFromName(const std::string& path);

// Appends the frame now on the screen to the current target of that width
// (FileNames.Image80File or Image40File) and beeps. A failed write leaves the
// file as it was before (no partial frame) and says so in the error box.
void SaveScreenImage(int width);
// Asks for a new current target of that width.
void RedirectImages(int width);
// The main menu's "View": the frame image viewer.
void ViewImages();

