#include "platform/pc_font.h"

#include <dirent.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/pc.h"
#include "platform/terminal_fe.h"

namespace platform {

namespace {

constexpr const char* kFontDir = "/usr/share/consolefonts";
// A console font is a few kilobytes; anything much larger is not one.
constexpr size_t kMaxFontBytes = 1 << 20;

// Reads the whole file into out, decompressing as it goes; gzread passes a file that is not gzip
// through unchanged. On failure out may hold a part of the data, so callers must look at the
// result first.
bool ReadGz(const std::string& path, std::vector<uint8_t>& out) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  uint8_t buf[8192];
  for (;;) {
    const int n = gzread(f, buf, sizeof buf);
    if (n < 0) {
      gzclose(f);
      return false;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
    // The limit counts decompressed bytes and is checked after each block, so a small file that
    // expands enormously is given up at most one buffer past it.
    if (out.size() > kMaxFontBytes) {
      gzclose(f);
      return false;
    }
  }
  gzclose(f);
  return true;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Decodes one UTF-8 sequence of a version-2 Unicode table.
bool NextUtf8(const std::vector<uint8_t>& d, size_t& pos, char32_t& u) {
  // The caller makes sure that pos is inside d. On failure pos and u are left alone.
  const uint8_t b = d[pos];
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || pos + len > d.size()) return false;
  // The shift leaves just the payload bits of the lead byte. For E2 96 88, len is 3 and the mask
  // 0x0F, so u goes 0x2, 0x96, 0x2588.
  u = len == 1 ? b : b & (0x7F >> len);
  for (int i = 1; i < len; ++i) u = u << 6 | (d[pos + i] & 0x3F);
  pos += len;
  return true;
}

// Resamples a glyph of another height (nearest row), for the few characters
// one height's fonts lack.
void Resample(const uint8_t* src, int src_h, uint8_t* dst, int dst_h) {
  // Adding half of src_h samples the middle of each target row. From 16 rows to 8 this takes rows
  // 1, 3, 5 up to 15; from 16 to 14 it drops rows 3 and 11.
  for (int r = 0; r < dst_h; ++r) dst[r] = src[(r * src_h + src_h / 2) / dst_h];
}

// Shapes that are geometry rather than lettering.
bool DrawShape(uint8_t code, uint8_t* g, int h) {
  std::fill(g, g + h, 0);
  switch (code) {
    case 0x10:  // triangles pointing right and left, wider each row to the middle
    case 0x11: {
      const int half = std::min(6, (h - 2) / 2), top = (h - 2 * half - 1) / 2, step = h < 14 ? 2 : 1;
      for (int r = 0; r <= 2 * half; ++r) {
        const int w = std::min(7, 1 + step * std::min(r, 2 * half - r));
        g[top + r] = code == 0x10 ? static_cast<uint8_t>(0xFF << (8 - w)) : static_cast<uint8_t>(((1 << w) - 1) << 1);
      }
      return true;
    }
    case 0xDB:
      std::fill(g, g + h, 0xFF);
      return true;
    case 0xDC:
      std::fill(g + h / 2, g + h, 0xFF);
      return true;
    case 0xDD:
      std::fill(g, g + h, 0xF0);
      return true;
    case 0xDE:
      std::fill(g, g + h, 0x0F);
      return true;
    case 0xDF:
      std::fill(g, g + h / 2, 0xFF);
      return true;
    default:
      return false;
  }
}

// Exactly one of the two is filled in: font when at least one file was read, otherwise why.
struct Loaded {
  std::unique_ptr<PcFont> font;
  std::string why;
};

// A directory that cannot be opened gives an empty list, which Load reports as a missing font.
std::vector<std::string> FontFiles(const std::string& dir, int height) {
  std::vector<std::string> names;
  const std::string suffix = "-VGA" + std::to_string(height) + ".psf.gz";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(n);
    }
    closedir(d);
  }
  // The Unicode font first: it covers most of the PC set by itself.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // Directory order is arbitrary, so the names are sorted to make the choice of glyphs the same
    // on every run.
    const bool ua = a.rfind("Uni2-", 0) == 0, ub = b.rfind("Uni2-", 0) == 0;
    return ua != ub ? ua : a < b;
  });
  for (auto& n : names) n = dir + "/" + n;
  return names;
}

Loaded Load(int height) {
  Loaded out;
  std::string dir = GetEnv("ORVANTEX_FONT_DIR");
  if (dir.empty()) dir = kFontDir;
  auto font = std::make_unique<PcFont>();
  font->height = height;
  std::array<bool, 256> found{};
  int files = 0;
  const std::vector<std::string> paths = FontFiles(dir, height);
  const auto all_found = [&found] { return std::all_of(found.begin(), found.end(), [](bool f) { return f; }); };
  // A font lists look-alikes after a glyph's own character (the double lines
  // under the single ones, the solid arrow under the plain one), so a
  // character's own glyph in any font comes before a look-alike in the first.
  for (const std::string& path : paths) {
    if (ReadPsfInto(path, *font, found, false) >= 0) ++files;
    if (all_found()) break;
  }
  if (files == 0) {
    out.why = "no " + std::to_string(height) + "-line console font in " + dir;
    return out;
  }
  for (int c = 0; c < 256; ++c)
    if (!found[c]) found[c] = DrawShape(static_cast<uint8_t>(c), font->Glyph(static_cast<uint8_t>(c)), height);
  for (const std::string& path : paths) {
    if (all_found()) break;
    ReadPsfInto(path, *font, found, true);
  }
  const PcFont* tall = height == 16 ? nullptr : BiosFont(16);
  for (int c = 0; c < 256; ++c)
    if (!found[c] && tall) Resample(tall->Glyph(static_cast<uint8_t>(c)), 16, font->Glyph(static_cast<uint8_t>(c)), height);
  // Code 0 is blank on the PC whatever the font says.
  std::fill(font->Glyph(0), font->Glyph(0) + height, 0);
  out.font = std::move(font);
  return out;
}

}  // namespace

int ReadPsfInto(const std::string& path, PcFont& font, std::array<bool, 256>& found, bool look_alikes) {
  std::vector<uint8_t> d;
  if (!ReadGz(path, d) || d.size() < 4) return -1;
  size_t glyphs = 0, bytes_per = 0, rows = 0, data = 0;
  bool has_table = false;
  bool v2 = false;
  if (d[0] == 0x36 && d[1] == 0x04) {
    glyphs = (d[2] & 1) ? 512 : 256;
    has_table = (d[2] & 2) != 0;
    rows = bytes_per = d[3];
    data = 4;
  } else if (d.size() >= 32 && Le32(&d[0]) == 0x864AB572u) {
    v2 = true;
    data = Le32(&d[8]);
    has_table = (Le32(&d[12]) & 1) != 0;
    glyphs = Le32(&d[16]);
    bytes_per = Le32(&d[20]);
    rows = Le32(&d[24]);
    if (Le32(&d[28]) != 8) return -1;  // only 8 pixels wide
  } else {
    return -1;
  }
  if (static_cast<int>(rows) != font.height || bytes_per != rows || !has_table) return -1;
  if (glyphs > 4096 || data + glyphs * bytes_per > d.size()) return -1;
  // Unicode value -> glyph index, first mention wins; without look-alikes
  // only the first character of each glyph's entries counts.
  std::map<char32_t, size_t> index;
  size_t pos = data + glyphs * bytes_per;
  for (size_t g = 0; g < glyphs && pos < d.size(); ++g) {
    for (bool first = true;; first = false) {
      if (pos >= d.size()) break;
      char32_t u;
      if (v2) {
        if (d[pos] == 0xFF) {
          ++pos;
          break;
        }
        if (d[pos] == 0xFE) {  // sequences: skip to the next glyph's entries
          while (pos < d.size() && d[pos] != 0xFF) ++pos;
          continue;
        }
        if (!NextUtf8(d, pos, u)) return -1;
      } else {
        if (pos + 2 > d.size()) break;
        u = d[pos] | d[pos + 1] << 8;
        pos += 2;
        if (u == 0xFFFF) break;
        if (u == 0xFFFE) {
          while (pos + 2 <= d.size() && (d[pos] | d[pos + 1] << 8) != 0xFFFF) pos += 2;
          continue;
        }
      }
      if (first || look_alikes) index.emplace(u, g);
    }
  }
  int taken = 0;
  for (int c = 0; c < 256; ++c) {
    if (found[c]) continue;
    const auto it = index.find(Cp437ToUnicode(static_cast<uint8_t>(c)));
    if (it == index.end()) continue;
    const uint8_t* g = &d[data + it->second * bytes_per];
    // Some fonts carry an empty placeholder for a character they lack.
    const bool blank = std::all_of(g, g + rows, [](uint8_t r) { return r == 0; });
    if (blank && it->first != 0x20 && it->first != 0xA0) continue;
    std::copy_n(g, rows, font.Glyph(static_cast<uint8_t>(c)));
    found[c] = true;
    ++taken;
  }
  return taken;
}

const PcFont* BiosFont(int height, std::string* why) {
  static std::mutex lock;
  static std::map<int, Loaded> cache;
  if (height != 8 && height != 14 && height != 16) {
    if (why) *why = "no such font height";
    return nullptr;
  }
  std::unique_lock<std::mutex> guard(lock);
  auto it = cache.find(height);
  if (it == cache.end()) {
    // Load may call BiosFont again for the 16-line font, and this mutex is not recursive: holding
    // it here would deadlock.
    guard.unlock();
    Loaded l = Load(height);  // may load the 16-line font first
    guard.lock();
    // If another thread stored the same height meanwhile, emplace keeps that entry and this copy
    // is dropped. Pointers already handed out stay valid, since map entries do not move and are
    // not erased.
    it = cache.emplace(height, std::move(l)).first;
  }
  // On success this clears the caller's string.
  if (why) *why = it->second.why;
  return it->second.font.get();
}

}  // namespace platform
