#include "platform/sixel.h"

#include <cstdio>
#include <vector>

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

std::string EncodeSixel(const PixelScreen& s, bool blink_on) {
  std::string out;
  if (!s.Graphics()) return out;
  // One register for each PC colour; each pixel goes to the colour it shows
  // in this phase.
  std::vector<uint8_t> colour(s.px.size());
  for (size_t i = 0; i < s.px.size(); ++i) colour[i] = static_cast<uint8_t>(PixelColour(s, s.px[i], blink_on));
  // P2 = 1: pixels no register sets keep what the terminal had; every pixel
  // gets one here, each in exactly one register.
  out += "\x1bP0;1;0q\"1;1;" + std::to_string(s.width) + ";" + std::to_string(s.height);
  for (int v = 0; v < 16; ++v) {
    const uint32_t rgb = PcColourRgb(v);
    char reg[48];
    std::snprintf(reg, sizeof reg, "#%d;2;%d;%d;%d", v, static_cast<int>(((rgb >> 16) & 0xFF) * 100 / 255),
                  static_cast<int>(((rgb >> 8) & 0xFF) * 100 / 255), static_cast<int>((rgb & 0xFF) * 100 / 255));
    out += reg;
  }
  for (int y0 = 0; y0 < s.height; y0 += 6) {
    bool used[16] = {};
    for (int y = y0; y < y0 + 6 && y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) used[colour[static_cast<size_t>(y) * s.width + x]] = true;
    bool first = true;
    for (int v = 0; v < 16; ++v) {
      if (!used[v]) continue;
      if (!first) out += '$';  // back to the band's start for the next colour
      first = false;
      out += '#';
      out += std::to_string(v);
      char prev = 0;
      int count = 0;
      for (int x = 0; x < s.width; ++x) {
        int bits = 0;
        for (int r = 0; r < 6 && y0 + r < s.height; ++r)
          if (colour[static_cast<size_t>(y0 + r) * s.width + x] == v) bits |= 1 << r;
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
