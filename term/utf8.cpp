#include "term/utf8.h"

#include <array>

#include "term/capture.h"
#include "term/term.h"

namespace {

// What each CP437 byte shows, 00h-FFh; 00h-1Fh and 7Fh are the glyphs the
// screen draws for those codes.
constexpr std::array<uint16_t, 256> kCp437 = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D,
    0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A,
    0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 80h
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // B0h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D,
    0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554,
    0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553,
    0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // E0h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E,
    0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219,
    0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

static_assert(kCp437[0x7F] == 0x2302 && kCp437[0xFF] == 0x00A0, "one entry per CP437 byte");

// Other spellings of characters CP437 has: Greek beta for the sharp s, mu,
// the ohm sign, the set symbols boards use for epsilon and phi, n-ary sum
// (all below kTableEnd).
constexpr std::pair<uint16_t, uint8_t> kAlternates[] = {
    {0x03B2, 0xE1}, {0x03BC, 0xE6}, {0x2126, 0xEA}, {0x2208, 0xEE}, {0x2205, 0xED},
    {0x03D5, 0xED}, {0x2211, 0xE4},
};

// Every code point CP437 has lies below U+2700: one byte per code point
// answers a lookup in one step.
constexpr uint32_t kTableEnd = 0x2700;
constexpr bool AllInTable() {
  for (uint16_t u : kCp437)
    if (u >= kTableEnd) return false;
  for (const auto& alternate : kAlternates)
    if (alternate.first >= kTableEnd) return false;
  return true;
}
static_assert(AllInTable(), "the reverse table holds every character");
struct ReverseTable {
  std::array<uint8_t, kTableEnd> cell{};
  ReverseTable() {
    for (int c = 1; c < 256; ++c) cell[kCp437[c]] = static_cast<uint8_t>(c);
    for (const auto& [code, c] : kAlternates) cell[code] = c;
  }
};
const ReverseTable kReverse;

// The ranges of East Asian wide and full-width characters, and the emoji
// blocks terminals draw two cells wide.
constexpr std::pair<uint32_t, uint32_t> kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

// The decoder of the session.
Utf8Decoder Received;

// Writes the cell(s) of a complete code point; returns how many.
inline size_t Emit(uint32_t code, uint8_t* out) {
  const uint8_t c = Cp437FromUnicode(code);
  if (c != 0) {
    out[0] = c;
    return 1;
  }
  out[0] = kUtf8Placeholder;
  if (!IsWideCharacter(code)) return 1;
  out[1] = kUtf8Placeholder;
  return 2;
}

inline bool IsGlyph(uint8_t c) { return c < 0x20 || c == 0x7F; }

// A glyph cell drawn as a character is; RecentText, where scripts look for
// words, gets a "." in its place.
void ShowGlyph(uint8_t c) {
  PutChar(c);
  AddRecentText('.');
  LogGlyph(c);
}

}  // namespace

uint8_t Cp437FromUnicode(uint32_t code) { return code < kTableEnd ? kReverse.cell[code] : 0; }

uint32_t UnicodeFromCp437(uint8_t c) { return kCp437[c]; }

bool IsWideCharacter(uint32_t code) {
  for (const auto& [lo, hi] : kWide)
    if (code >= lo && code <= hi) return true;
  return false;
}

size_t DecodeUtf8(Utf8Decoder& d, const uint8_t* in, size_t n, uint8_t* out, size_t* used, bool* glyph) {
  size_t i = 0, k = 0;
  *glyph = false;
  while (i < n) {
    const uint8_t b = in[i];
    if (d.need == 0) {
      // ASCII needs no decoding: copy the run.
      if (b < 0x80) {
        out[k++] = b;
        ++i;
        continue;
      }
      ++i;
      if (b >= 0xC2 && b <= 0xDF) {
        d.need = 1;
        d.code = b & 0x1Fu;
      } else if (b >= 0xE0 && b <= 0xEF) {
        d.need = 2;
        d.code = b & 0x0Fu;
        // Overlong forms and surrogates fail at the second byte.
        if (b == 0xE0) d.lower = 0xA0;
        if (b == 0xED) d.upper = 0x9F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        d.need = 3;
        d.code = b & 0x07u;
        if (b == 0xF0) d.lower = 0x90;
        if (b == 0xF4) d.upper = 0x8F;
      } else {
        out[k++] = kUtf8Placeholder;
      }
      continue;
    }
    if (b < d.lower || b > d.upper) {
      // The sequence broke off: one placeholder for what came, and this byte
      // starts afresh (not taken here).
      d = Utf8Decoder();
      out[k++] = kUtf8Placeholder;
      continue;
    }
    ++i;
    d.lower = 0x80;
    d.upper = 0xBF;
    d.code = (d.code << 6) | (b & 0x3Fu);
    if (--d.need != 0) continue;
    const size_t m = Emit(d.code, out + k);
    k += m;
    if (m == 1 && IsGlyph(out[k - 1])) {
      *glyph = true;
      break;
    }
  }
  *used = i;
  return k;
}

std::string DecodeUtf8(Utf8Decoder& d, const std::string& in) {
  std::string out;
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  size_t left = in.size();
  uint8_t buf[64 + 1];
  while (left > 0) {
    const size_t n = std::min<size_t>(left, 64);
    size_t used;
    bool glyph;
    const size_t k = DecodeUtf8(d, p, n, buf, &used, &glyph);
    out.append(reinterpret_cast<const char*>(buf), k);
    p += used;
    left -= used;
  }
  return out;
}

bool DecodesUtf8() {
  return TermState.Utf8 && !TermState.StripBit7 && TermState.TerminalType != kViewData;
}

void ResetUtf8Decoder() { Received = Utf8Decoder(); }

void Utf8TermChars(const uint8_t* bytes, size_t n) {
  constexpr size_t kChunk = 4096;
  uint8_t out[kChunk + 1];
  while (n > 0) {
    size_t used;
    bool glyph;
    const size_t k = DecodeUtf8(Received, bytes, std::min(n, kChunk), out, &used, &glyph);
    const size_t text = glyph ? k - 1 : k;
    if (text > 0) EmulationChars(out, text);
    if (glyph) ShowGlyph(out[k - 1]);
    bytes += used;
    n -= used;
  }
}

void Utf8TermChar(uint8_t c) { Utf8TermChars(&c, 1); }

std::string TypedCharBytes(uint8_t c) {
  if (c < 0x80 || !TermState.Utf8) return std::string(1, static_cast<char>(c));
  return Cp437ToUtf8(std::string(1, static_cast<char>(c)));
}

std::string Cp437ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const uint32_t u = kCp437[static_cast<uint8_t>(ch)];
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}
