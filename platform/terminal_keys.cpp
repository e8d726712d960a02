// CP437 glyphs and the decoding of terminal input into BIOS keystrokes.
#include <cstring>
#include <unordered_map>

#include "platform/bios_keys.h"
#include "platform/terminal_fe.h"

namespace platform {
namespace {

constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  //
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  //
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  //
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  //
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  //
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  //
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

}  // namespace

// Scan codes of the US keyboard for the printable ASCII characters (shifted
// characters share their key's code).
uint8_t AsciiScan(uint8_t c) {
  static const char* const kRows[] = {
      "1!\x02", "2@\x03",  "3#\x04", "4$\x05", "5%\x06", "6^\x07", "7&\x08", "8*\x09",
      "9(\x0A", "0)\x0B",  "-_\x0C", "=+\x0D", "[{\x1A", "]}\x1B", ";:\x27", "'\"\x28",
      "`~\x29", "\\|\x2B", ",<\x33", ".>\x34", "/?\x35", "  \x39",
  };
  static const uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                       0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                       0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
  for (const char* r : kRows)
    if (static_cast<uint8_t>(r[0]) == c || static_cast<uint8_t>(r[1]) == c) return static_cast<uint8_t>(r[2]);
  return 0;
}

BiosKey Ext(uint8_t scan) { return BiosKey{0, scan}; }

// Function keys F1..F12 with their shifted, Ctrl and Alt scan codes.
BiosKey FunctionKey(int n, int mods) {
  if (n >= 1 && n <= 10) {
    if (mods & kAlt) return Ext(static_cast<uint8_t>(0x68 + n - 1));
    if (mods & kCtrl) return Ext(static_cast<uint8_t>(0x5E + n - 1));
    if (mods & kShift) return Ext(static_cast<uint8_t>(0x54 + n - 1));
    return Ext(static_cast<uint8_t>(0x3B + n - 1));
  }
  const int i = n - 11;  // F11, F12
  if (mods & kAlt) return Ext(static_cast<uint8_t>(0x8B + i));
  if (mods & kCtrl) return Ext(static_cast<uint8_t>(0x89 + i));
  if (mods & kShift) return Ext(static_cast<uint8_t>(0x87 + i));
  return Ext(static_cast<uint8_t>(0x85 + i));
}

// The cursor block with its Ctrl and Alt variants.
BiosKey NavKey(Nav k, int mods) {
  struct Codes {
    uint8_t plain, ctrl, alt;
  };
  static const Codes kCodes[] = {
      {0x48, 0x8D, 0x98},  // Up
      {0x50, 0x91, 0xA0},  // Down
      {0x4B, 0x73, 0x9B},  // Left
      {0x4D, 0x74, 0x9D},  // Right
      {0x47, 0x77, 0x97},  // Home
      {0x4F, 0x75, 0x9F},  // End
      {0x49, 0x84, 0x99},  // PgUp
      {0x51, 0x76, 0xA1},  // PgDn
      {0x52, 0x92, 0xA2},  // Ins
      {0x53, 0x93, 0xA3},  // Del
  };
  const Codes& c = kCodes[static_cast<int>(k)];
  if (mods & kCtrl) return Ext(c.ctrl);
  if (mods & kAlt) return Ext(c.alt);
  return Ext(c.plain);
}

// A key typed with Alt (sent as ESC + key); false when the BIOS has no code.
bool AltKey(uint8_t c, BiosKey& out) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    out = Ext(AsciiScan(c));
    return true;
  }
  if (c >= '1' && c <= '9') {
    out = Ext(static_cast<uint8_t>(0x78 + c - '1'));
    return true;
  }
  if (c == '0') return out = Ext(0x81), true;
  if (c == '-') return out = Ext(0x82), true;
  if (c == '=') return out = Ext(0x83), true;
  return false;
}

// A single byte below 80h as a key.
BiosKey PlainKey(uint8_t c) {
  switch (c) {
    case 0x0D:
      return BiosKey{0x0D, 0x1C};
    case 0x0A:
      return BiosKey{0x0A, 0x1C};  // Ctrl+Enter
    case 0x09:
      return BiosKey{0x09, 0x0F};
    case 0x08:
    case 0x7F:
      return BiosKey{0x08, 0x0E};
    case 0x1B:
      return BiosKey{0x1B, 0x01};
    case 0x00:
      return BiosKey{0x00, 0x03};  // Ctrl+@
    case 0x1C:
      return BiosKey{0x1C, 0x2B};
    case 0x1D:
      return BiosKey{0x1D, 0x1B};
    case 0x1E:
      return BiosKey{0x1E, 0x07};
    case 0x1F:
      return BiosKey{0x1F, 0x0C};
    default:
      break;
  }
  if (c >= 1 && c <= 26) return BiosKey{c, AsciiScan(static_cast<uint8_t>('a' + c - 1))};
  return BiosKey{c, AsciiScan(c)};
}

namespace {

constexpr uint8_t kEsc = 0x1B;

// Sequence parameters of keys are at most two digits.
constexpr int kParamGrowLimit = 10000;

// Parses an escape sequence at the front of s (s[0] is ESC). Returns the
// number of bytes it takes, 0 when more bytes are needed; -1 when it is not
// a sequence this decoder knows (then only the ESC is taken as Esc).
int ParseEscape(const std::string& s, std::vector<BiosKey>& keys) {
  if (s.size() < 2) return 0;
  const uint8_t intro = static_cast<uint8_t>(s[1]);
  if (intro == '[' || intro == 'O') {
    // The linux console's F1..F5: ESC [ [ A..E.
    if (intro == '[' && s.size() >= 3 && s[2] == '[') {
      if (s.size() < 4) return 0;
      const char f = s[3];
      if (f >= 'A' && f <= 'E') {
        keys.push_back(FunctionKey(f - 'A' + 1, 0));
        return 4;
      }
      return -1;
    }
    size_t i = 2;
    int params[4] = {0, 0, 0, 0};
    int np = 0;
    bool any_digit = false;
    while (i < s.size()) {
      const uint8_t b = static_cast<uint8_t>(s[i]);
      if (b >= '0' && b <= '9') {
        // A number stops growing once it is past every key's, so a long
        // run of digits cannot overflow.
        if (np < 4 && params[np] < kParamGrowLimit) params[np] = params[np] * 10 + (b - '0');
        any_digit = true;
      } else if (b == ';') {
        ++np;
      } else if (b >= 0x20 && b <= 0x3F) {
        // other parameter or intermediate bytes: kept, ignored
      } else {
        break;
      }
      ++i;
    }
    if (i >= s.size()) return 0;
    const uint8_t final = static_cast<uint8_t>(s[i]);
    if (final < 0x40 || final > 0x7E) {
      if (intro == 'O' && i == 2) {  // not a sequence after all: Alt+Shift+O
        keys.push_back(Ext(AsciiScan('O')));
        return 2;
      }
      return -1;
    }
    const int len = static_cast<int>(i + 1);
    // A terminal's report (device attributes, ESC [ ? ... c) that came late
    // is no key.
    if (intro == '[' && s[2] == '?' && final == 'c') return len;
    // Modifiers come as the second parameter (CSI 1;5A); SS3 5P is an older form.
    int mod_param = np >= 1 ? params[1] : (intro == 'O' && any_digit ? params[0] : 1);
    const int mods = mod_param > 1 ? mod_param - 1 : 0;
    switch (final) {
      case 'A':
        keys.push_back(NavKey(Nav::kUp, mods));
        return len;
      case 'B':
        keys.push_back(NavKey(Nav::kDown, mods));
        return len;
      case 'C':
        keys.push_back(NavKey(Nav::kRight, mods));
        return len;
      case 'D':
        keys.push_back(NavKey(Nav::kLeft, mods));
        return len;
      case 'H':
        keys.push_back(NavKey(Nav::kHome, mods));
        return len;
      case 'F':
        keys.push_back(NavKey(Nav::kEnd, mods));
        return len;
      case 'P':
      case 'Q':
      case 'R':
      case 'S':
        keys.push_back(FunctionKey(final - 'P' + 1, mods));
        return len;
      case 'Z':
        keys.push_back(Ext(0x0F));  // Shift+Tab
        return len;
      case 'M':
        if (intro == 'O') {
          keys.push_back(PlainKey(0x0D));  // keypad Enter
          return len;
        }
        return len;
      case '~': {
        static const std::unordered_map<int, Nav> kNav = {
            {1, Nav::kHome}, {2, Nav::kIns},  {3, Nav::kDel},  {4, Nav::kEnd},
            {5, Nav::kPgUp}, {6, Nav::kPgDn}, {7, Nav::kHome}, {8, Nav::kEnd},
        };
        static const std::unordered_map<int, int> kFn = {
            {11, 1}, {12, 2}, {13, 3}, {14, 4},  {15, 5},  {17, 6},
            {18, 7}, {19, 8}, {20, 9}, {21, 10}, {23, 11}, {24, 12},
        };
        if (auto n = kNav.find(params[0]); n != kNav.end()) {
          keys.push_back(NavKey(n->second, mods));
        } else if (auto f = kFn.find(params[0]); f != kFn.end()) {
          keys.push_back(FunctionKey(f->second, mods));
        }
        return len;  // unknown ones are swallowed whole
      }
      default:
        if (intro == 'O' && final >= 'j' && final <= 'y') {
          keys.push_back(PlainKey(static_cast<uint8_t>(final - 'j' + '*')));  // keypad characters
        }
        return len;  // a sequence we do not use (focus, mouse): dropped
    }
  }
  // ESC + key: the key with Alt.
  BiosKey k;
  if (AltKey(intro, k)) {
    keys.push_back(k);
    return 2;
  }
  return -1;
}

// Length of the UTF-8 sequence starting with b (1 for a stray byte).
size_t Utf8Length(uint8_t b) {
  if (b >= 0xF0 && b < 0xF8) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t c) { return kCp437[c]; }

uint8_t UnicodeToCp437(char32_t u) {
  static const std::unordered_map<char32_t, uint8_t> kReverse = [] {
    std::unordered_map<char32_t, uint8_t> m;
    for (int i = 255; i >= 1; --i) m[kCp437[i]] = static_cast<uint8_t>(i);
    return m;
  }();
  if (u >= 0x20 && u < 0x7F) return static_cast<uint8_t>(u);
  auto it = kReverse.find(u);
  return it == kReverse.end() ? 0 : it->second;
}

std::vector<BiosKey> DecodeTerminalKeys(std::string& pending, bool flush, int* unmapped) {
  std::vector<BiosKey> keys;
  size_t pos = 0;
  while (pos < pending.size()) {
    const uint8_t b = static_cast<uint8_t>(pending[pos]);
    if (b == kEsc) {
      std::string rest = pending.substr(pos, 16);
      int n = ParseEscape(rest, keys);
      if (n == 0 && rest.size() >= 16) n = -1;  // too long to be a key
      if (n == 0 && !flush) break;              // the rest may still come
      if (n == 0 && rest.size() == 2 && rest[1] == 'O') {
        keys.push_back(Ext(AsciiScan('O')));  // Alt+Shift+O, nothing followed
        pos += 2;
        continue;
      }
      if (n <= 0) {
        keys.push_back(PlainKey(kEsc));
        pos += 1;
      } else {
        pos += static_cast<size_t>(n);
      }
      continue;
    }
    if (b < 0x80) {
      keys.push_back(PlainKey(b));
      ++pos;
      continue;
    }
    const size_t len = Utf8Length(b);
    if (len == 1) {
      ++pos;  // a stray continuation byte
      continue;
    }
    if (pos + len > pending.size()) {
      if (!flush) break;
      pos = pending.size();
      break;
    }
    char32_t u = b & (0x7F >> len);
    bool valid = true;
    for (size_t i = 1; i < len; ++i) {
      const uint8_t c = static_cast<uint8_t>(pending[pos + i]);
      if ((c & 0xC0) != 0x80) valid = false;
      u = (u << 6) | (c & 0x3F);
    }
    if (!valid) {
      ++pos;
      continue;
    }
    pos += len;
    if (uint8_t c = UnicodeToCp437(u); c != 0)
      keys.push_back(BiosKey{c, 0});
    else if (unmapped)
      ++*unmapped;
  }
  pending.erase(0, pos);
  return keys;
}

}  // namespace platform
