/*
 * Builds PNG files in memory from 0xRRGGBB pixels and saves them through the DOS layer. EncodePng
 * packs the pixels into rows, compresses them with zlib and frames the result as chunks. The two
 * savers give it the pixel screen or the rendered screen, and write the finished image atomically.
 */
#include "platform/png.h"

#include <zlib.h>

#include <cstdio>

#include "platform/dos.h"
#include "platform/pc.h"
#include "platform/window_fe.h"

namespace platform {

namespace {

// High byte first, as PNG stores its numbers: 320 goes out as 00 00 01 40.
void Put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

// The length counts the data alone, while the CRC covers the four type letters as well.
void Chunk(std::string& out, const char* type, const std::string& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  Put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

std::string EncodePng(int width, int height, const std::vector<uint32_t>& rgb) {
  std::string raw;
  // A row takes one filter byte and three bytes a pixel: 320 x 200 needs 200 * 961 = 192200.
  raw.reserve(static_cast<size_t>(height) * (1 + width * 3));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    for (int x = 0; x < width; ++x) {
      const uint32_t p = rgb[static_cast<size_t>(y) * width + x];
      raw += static_cast<char>(p >> 16);
      raw += static_cast<char>(p >> 8);
      raw += static_cast<char>(p);
    }
  }
  uLongf packed_len = compressBound(raw.size());
  std::string packed(packed_len, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_len, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), 6);
  packed.resize(packed_len);
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  Put32(ihdr, static_cast<uint32_t>(width));
  Put32(ihdr, static_cast<uint32_t>(height));
  // The length is given because the literal holds zero bytes, which would end a plain C string.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  Chunk(out, "IHDR", ihdr);
  Chunk(out, "IDAT", packed);
  Chunk(out, "IEND", "");
  return out;
}

std::vector<uint32_t> PixelScreenRgb(const PixelScreen& s, int& width, int& height) {
  width = s.width;
  height = s.height;
  std::vector<uint32_t> rgb(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = PixelRgb(s, s.px[i], true);
  return rgb;
}

bool WritePixelScreenPng(const std::string& path) {
  int w = 0, h = 0;
  const std::vector<uint32_t> rgb = PixelScreenRgb(GetPixels(), w, h);
  return dos::WriteFileAtomic(path, EncodePng(w, h, rgb));
}

std::string SaveScreenPicture(const std::string& dir) {
  int w = 0, h = 0;
  const std::vector<uint32_t> rgb = RenderScreen(GetVideo(), true, false, w, h);
  const std::string png = EncodePng(w, h, rgb);
  for (int n = 1; n <= 9999; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "SNAP%04d.PNG", n);
    const std::string path = dir.empty() ? std::string(name) : dir + "/" + name;
    bool taken = false;
    if (dos::WriteNewFileAtomic(path, png, &taken)) return path;
    // Only a name in use moves on to the next number; another failure ends the search with an
    // empty name.
    if (!taken) break;
  }
  return std::string();
}

}  // namespace platform
