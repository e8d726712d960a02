#include "platform/sixel.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/pc.h"

namespace platform {

namespace {

// Repeats longer than this are written with the "!" count.
constexpr int kMinRepeat = 4;

void Run(std::string& out, char c, int n) {
  if (n <= 0) return;
  if (n >= kMinRepeat) {
    out += '!';
    out += std::to_string(n);
    out += c;
  } else {
    out.append(static_cast<size_t>(n), c);
  }
}

}  // namespace

void FitPicture(int width, int height, int cell_w, int cell_h, int& out_w, int& out_h) {
  out_w = width;
  out_h = height;
  if (width <= 0 || height <= 0 || cell_w <= 0 || cell_h <= 0) return;
  const int room_w = kScreenCols * cell_w, room_h = kScreenRows * cell_h;
  // The larger scale that fits both ways, the picture's shape kept.
  if (static_cast<int64_t>(room_w) * height <= static_cast<int64_t>(room_h) * width) {
    out_w = room_w;
    out_h = static_cast<int>(static_cast<int64_t>(height) * room_w / width);
  } else {
    out_h = room_h;
    out_w = static_cast<int>(static_cast<int64_t>(width) * room_h / height);
  }
  out_w = std::max(out_w, 1);
  out_h = std::max(out_h, 1);
}

std::string EncodeSixel(const PixelScreen& s, bool blink_on, int width, int height) {
  std::string out;
  if (!s.Graphics()) return out;
  if (width <= 0 || height <= 0) {
    width = s.width;
    height = s.height;
  }
  // One register for each PC colour; each pixel of the picture goes to the
  // colour its nearest screen pixel shows in this phase.
  std::vector<int> from_x(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) from_x[x] = static_cast<int>(static_cast<int64_t>(x) * s.width / width);
  std::vector<uint8_t> colour(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = &s.px[static_cast<size_t>(static_cast<int64_t>(y) * s.height / height) * s.width];
    for (int x = 0; x < width; ++x)
      colour[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(PixelColour(s, src[from_x[x]], blink_on));
  }
  // P2 = 1: pixels no register sets keep what the terminal had; every pixel
  // gets one here, each in exactly one register.
  out += "\x1bP0;1;0q\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
  for (int v = 0; v < 16; ++v) {
    const uint32_t rgb = PcColourRgb(v);
    char reg[48];
    std::snprintf(reg, sizeof reg, "#%d;2;%d;%d;%d", v, static_cast<int>(((rgb >> 16) & 0xFF) * 100 / 255),
                  static_cast<int>(((rgb >> 8) & 0xFF) * 100 / 255), static_cast<int>((rgb & 0xFF) * 100 / 255));
    out += reg;
  }
  for (int y0 = 0; y0 < height; y0 += 6) {
    bool used[16] = {};
    for (int y = y0; y < y0 + 6 && y < height; ++y)
      for (int x = 0; x < width; ++x) used[colour[static_cast<size_t>(y) * width + x]] = true;
    bool first = true;
    for (int v = 0; v < 16; ++v) {
      if (!used[v]) continue;
      if (!first) out += '$';  // back to the band's start for the next colour
      first = false;
      out += '#';
      out += std::to_string(v);
      char prev = 0;
      int count = 0;
      for (int x = 0; x < width; ++x) {
        int bits = 0;
        for (int r = 0; r < 6 && y0 + r < height; ++r)
          if (colour[static_cast<size_t>(y0 + r) * width + x] == v) bits |= 1 << r;
        const char c = static_cast<char>('?' + bits);
        if (c == prev) {
          ++count;
        } else {
          Run(out, prev, count);
          prev = c;
          count = 1;
        }
      }
      // Trailing empty columns need not be sent.
      if (prev != '?') Run(out, prev, count);
    }
    out += '-';
  }
  out += "\x1b\\";
  return out;
}

bool AttributesHaveSixel(const std::string& params) {
  size_t i = 0;
  while (i < params.size()) {
    size_t j = params.find(';', i);
    if (j == std::string::npos) j = params.size();
    if (params.compare(i, j - i, "4") == 0) return true;
    i = j + 1;
  }
  return false;
}

}  // namespace platform
