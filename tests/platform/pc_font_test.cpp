// The code-page-437 fonts built from the console fonts: each code gets the
// glyph of its own character, and the drawn shapes have their shapes.
#include "platform/pc_font.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/terminal_fe.h"

namespace {

using Glyph = std::vector<uint8_t>;

std::string FontDir() {
  const char* d = std::getenv("ORVANTEX_FONT_DIR");
  return d && *d ? d : "/usr/share/consolefonts";
}

// Every glyph of the version-1 fonts of that height, by the character its
// Unicode entries name first (the glyph's own character; later entries are
// characters it stands in for).
std::map<char32_t, std::set<Glyph>> OwnGlyphs(int height) {
  std::map<char32_t, std::set<Glyph>> own;
  const std::string suffix = "-VGA" + std::to_string(height) + ".psf.gz";
  DIR* dir = opendir(FontDir().c_str());
  if (!dir) return own;
  while (dirent* e = readdir(dir)) {
    const std::string n = e->d_name;
    if (n.size() <= suffix.size() || n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    gzFile f = gzopen((FontDir() + "/" + n).c_str(), "rb");
    if (!f) continue;
    std::vector<uint8_t> d(1 << 20);
    const int len = gzread(f, d.data(), static_cast<unsigned>(d.size()));
    gzclose(f);
    if (len < 4 || d[0] != 0x36 || d[1] != 0x04 || d[3] != height || !(d[2] & 2)) continue;
    d.resize(static_cast<size_t>(len));
    const size_t glyphs = (d[2] & 1) ? 512 : 256;
    size_t pos = 4 + glyphs * height;
    for (size_t g = 0; g < glyphs && pos + 2 <= d.size(); ++g) {
      const char32_t first = d[pos] | d[pos + 1] << 8;
      while (pos + 2 <= d.size() && (d[pos] | d[pos + 1] << 8) != 0xFFFF) pos += 2;
      pos += 2;
      if (first < 0xFFFE) {
        const uint8_t* rows = &d[4 + g * height];
        own[first].insert(Glyph(rows, rows + height));
      }
    }
  }
  closedir(dir);
  return own;
}

TEST(PcFont, EveryCodeHasTheGlyphOfItsOwnCharacter) {
  for (int h : {8, 14, 16}) {
    const platform::PcFont* font = platform::BiosFont(h);
    ASSERT_NE(font, nullptr);
    const auto own = OwnGlyphs(h);
    ASSERT_FALSE(own.empty()) << "no " << h << "-line fonts in " << FontDir();
    int checked = 0;
    for (int c = 1; c < 256; ++c) {
      const auto it = own.find(platform::Cp437ToUnicode(static_cast<uint8_t>(c)));
      if (it == own.end()) continue;  // drawn, or taken from the 16-line font
      const uint8_t* g = font->Glyph(static_cast<uint8_t>(c));
      EXPECT_TRUE(it->second.count(Glyph(g, g + h)))
          << h << "-line font: code " << std::hex << c << " is not a glyph of U+" << int(it->first);
      ++checked;
    }
    EXPECT_GE(checked, 240) << h;
  }
}

TEST(PcFont, DoubleLinesAndSolidArrowsAreNotTheirSingleLookAlikes) {
  struct Pair {
    uint8_t code, look_alike;
  };
  const Pair pairs[] = {{0xCD, 0xC4}, {0xBA, 0xB3}, {0xC9, 0xDA}, {0xBC, 0xD9}, {0xCE, 0xC5}, {0xB5, 0xB4},
                        {0xD8, 0xC5}, {0xD5, 0xDA}, {0xD6, 0xDA}, {0x1E, 0x18}, {0x1F, 0x19}};
  for (int h : {8, 14, 16}) {
    const platform::PcFont* font = platform::BiosFont(h);
    ASSERT_NE(font, nullptr);
    for (const Pair& p : pairs)
      EXPECT_NE(Glyph(font->Glyph(p.code), font->Glyph(p.code) + h),
                Glyph(font->Glyph(p.look_alike), font->Glyph(p.look_alike) + h))
          << h << "-line font: " << std::hex << int(p.code) << " drawn as " << int(p.look_alike);
  }
}

int Width(uint8_t row) { return __builtin_popcount(row); }

TEST(PcFont, SideTrianglesNarrowToAPointAtTopAndBottom) {
  for (int h : {8, 14, 16}) {
    const platform::PcFont* font = platform::BiosFont(h);
    ASSERT_NE(font, nullptr);
    for (uint8_t code : {uint8_t{0x10}, uint8_t{0x11}}) {
      const uint8_t* g = font->Glyph(code);
      std::vector<int> widths;
      for (int r = 0; r < h; ++r)
        if (g[r]) widths.push_back(Width(g[r]));
      ASSERT_GE(widths.size(), 5u) << h;
      const size_t peak = std::max_element(widths.begin(), widths.end()) - widths.begin();
      EXPECT_EQ(widths.front(), 1) << h << " " << int(code);
      EXPECT_EQ(widths.back(), 1) << h << " " << int(code);
      for (size_t i = 1; i < widths.size(); ++i)
        EXPECT_EQ(widths[i] > widths[i - 1], i <= peak) << h << " " << int(code) << " row " << i;
      // The point is on the side the triangle points to: as VIEWDATA's
      // mosaics 3Dh and 6Eh, the far side's top and bottom are empty.
      const uint8_t far_side = code == 0x10 ? 0x0F : 0xF0;
      int first = 0;
      while (!g[first]) ++first;
      EXPECT_EQ(g[first] & far_side, 0) << h << " " << int(code);
      EXPECT_NE(g[first + peak] & far_side, 0) << h << " " << int(code);
    }
  }
}

}  // namespace
