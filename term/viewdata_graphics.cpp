/*
 * Draws VIEWDATA frames in pixels for high EGA, low EGA and CGA. InitGraphics fills the glyph
 * tables and adapter flags first; StartGraphicsDisplay then resets one of three static displays
 * and hands it to the shared row drawing, which calls back with runs of equal cells. A run is
 * composed in the scratch glyph and written in two passes, a solid background and then the glyph
 * by exclusive-or. The drawn cursor saves the eight pixels it covers, so it must be hidden before
 * the cells under it change and drawn again afterwards.
 */
#include "term/viewdata_graphics.h"

#include <algorithm>

#include "platform/dos.h"
#include "platform/pc_font.h"
#include "platform/pixels.h"
#include "screen/window.h"
#include "term/term.h"

namespace viewdata {

GraphicsAdapterRec GraphicsAdapter;

namespace {

constexpr uint8_t kScratch = 0x80;
constexpr uint8_t kReplaced = 0xAD;  // the picture of a received 7Dh
constexpr uint8_t kReplacement8[8] = {0xE3, 0x36, 0xEC, 0x3B, 0xF7, 0x6F, 0xCF, 0x03};
constexpr uint8_t kReplacement14[14] = {0xE3, 0xE3, 0x36, 0x36, 0xEC, 0xEC, 0x3B,
                                        0x3B, 0xF7, 0xF7, 0x6F, 0x6F, 0xCF, 0x03};
constexpr size_t kFontFileBytes = 256 * 8;
constexpr uint8_t kXorAttribute = 0x80;
constexpr int kFrameWidthPx = kCols * 8;

// Viewdata colour -> the display's colour value.
constexpr uint8_t kHighEgaColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr uint8_t kLowEgaFore[8] = {0, 0x0C, 0x0A, 0x0E, 0x09, 0x0D, 0x0B, 0x0F};
// Codes 3 and 7 have the same value here as in kLowEgaFore, so text in either on its own
// background comes out as plain background. Code 1 on 1 still shows, as 0Ch on 4.
constexpr uint8_t kLowEgaBack[8] = {0, 4, 2, 0x0E, 1, 5, 3, 0x0F};
// Seven colours share three values here, so two different codes can meet in one value; Cells
// handles that case.
constexpr uint8_t kCgaFore[8] = {0, 2, 1, 3, 1, 2, 1, 3};
constexpr uint8_t kCgaBack[8] = {0, 1, 1, 1, 2, 2, 3, 3};
constexpr uint8_t kHighEgaFlash = 8;

// Pixel rows of the three mosaic blocks: {first, last} for top, middle, bottom.
struct Band {
  int first, last;
};
constexpr Band kContiguous14[3] = {{0, 4}, {5, 8}, {9, 13}};
constexpr Band kSeparated14[3] = {{0, 2}, {5, 6}, {9, 11}};
constexpr Band kContiguous8[3] = {{0, 2}, {3, 4}, {5, 7}};
// The unused rows (2, 4 and 7) are the gaps between separated blocks.
constexpr Band kSeparated8[3] = {{0, 1}, {3, 3}, {5, 6}};

// The six mosaic bits: left and right block of each band.
constexpr uint8_t kLeftBit[3] = {0x01, 0x04, 0x10};
constexpr uint8_t kRightBit[3] = {0x02, 0x08, 0x40};

// Has to follow the font loading, which would overwrite the replaced glyph.
void ReplaceGlyphAd() {
  std::copy_n(kReplacement8, 8, &GraphicsAdapter.Table8[kReplaced * 8]);
  std::copy_n(kReplacement14, 14, &GraphicsAdapter.Table14[kReplaced * 14]);
}

class Display final : public ViewdataDisplay {
 public:
  explicit Display(GraphicsKind kind) : kind_(kind) {}

  int CellHeight() const { return kind_ == GraphicsKind::HighEga ? 14 : 8; }
  uint8_t* Table() {
    return kind_ == GraphicsKind::HighEga ? GraphicsAdapter.Table14.data() : GraphicsAdapter.Table8.data();
  }

  void Start() {
    // The mode change wiped the screen, so pixels saved under an earlier cursor must not be put
    // back.
    offset_ = 0;
    cursor_ = Cursor{};
    if (kind_ == GraphicsKind::HighEga) {
      // Pixel values 8-15 carry the flash bit; giving them the colours of 0-7 keeps a flashing
      // cell in its own colour.
      for (int i = 0; i < 8; ++i) platform::SetPaletteRegister(8 + i, static_cast<uint8_t>(i));
      platform::SetBlinking(true);
    } else if (kind_ == GraphicsKind::Cga) {
      platform::SetCgaPalette(GraphicsAdapter.CgaPalette);
    }
  }

  void Cells(const CellOut& out) override {
    const int h = CellHeight();
    uint8_t* pic = &Table()[kScratch * h];
    Picture(out, pic, h);
    const int line = out.screen_row - 1;
    const int col = out.col + offset_;
    // Clipped at column 39, so a long run can't spill from the live half into the snapshot beside
    // it.
    const int count = std::min(out.count, kCols - out.col);
    const uint8_t full[14] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t f_code = out.fore & 7, b_code = out.back & 7;
    uint8_t f, b, x;
    switch (kind_) {
      case GraphicsKind::HighEga:
        f = kHighEgaColour[f_code];
        b = kHighEgaColour[b_code];
        // Flash: the blinking bit, and the background as the pixel's own
        // off-phase colour, so steady cells of the same colour stay lit.
        if (out.flash) f = static_cast<uint8_t>(((f ^ b) << 4) | kHighEgaFlash | f);
        // The second pass turns b into b ^ x = f. Red on blue is f = 4, b = 1; flashing makes f
        // 5Ch and x 5Dh. f ^ b is at most 7, so the shifted part never reaches bit 7, which
        // kXorAttribute needs.
        x = b ^ f;
        break;
      case GraphicsKind::LowEga:
        f = kLowEgaFore[f_code];
        b = kLowEgaBack[b_code];
        x = b ^ f;
        break;
      case GraphicsKind::Cga:
      default:
        f = kCgaFore[f_code];
        b = kCgaBack[b_code];
        // A foreground code 0 or equal colours show the glyph in colour 0.
        x = (f == b || f_code == 0) ? b : static_cast<uint8_t>(f ^ b);
        break;
    }
    platform::WriteGlyph(col, line, full, h, b, count);
    // Equal codes mean the text is hidden in its background, so on CGA only the background is
    // written.
    if (kind_ != GraphicsKind::Cga || f_code != b_code)
      platform::WriteGlyph(col, line, pic, h, static_cast<uint8_t>(kXorAttribute | x), count);
  }

  void ClearLine(int screen_row) override {
    const int h = CellHeight();
    const int x0 = offset_ * 8;
    platform::FillRect(x0, (screen_row - 1) * h, x0 + kFrameWidthPx - 1, screen_row * h - 1, 0);
  }

  void ClearFrame() override {
    const platform::PixelScreen& s = platform::GetPixels();
    // The clearing removes the cursor line too; restoring its saved pixels later would bring back
    // bits of the old frame.
    cursor_.drawn = false;
    if (kind_ == GraphicsKind::HighEga) {
      // Only the left half is cleared, so a snapshot on the right survives a frame reset.
      platform::FillRect(0, 0, kFrameWidthPx - 1, s.height - 1, 0);
    } else {
      platform::FillRect(0, 0, s.width - 1, s.height - 1, 0);
    }
    if (cursor_.shown) DrawCursor();
  }

  bool LowerAlphaShown() const override { return true; }

  // A row is drawn under a hidden cursor, which comes back where it was.
  void BeginLine() override {
    was_shown_ = cursor_.shown;
    // The drawn position, not the placed one: PlaceCursor only records where the cursor should go,
    // and IdleTick moves it there.
    line_col_ = cursor_.drawn_col;
    line_row_ = cursor_.drawn_row;
    HideCursor();
  }
  void EndLine() override {
    if (was_shown_) DrawCursorAt(line_col_, line_row_);
  }

  void SetCursorShown(bool shown) override {
    // The text cursor keeps the state for the way back to the text display.
    SetCursorVisible(shown);
    if (shown == cursor_.shown) return;
    if (shown) {
      cursor_.shown = true;
      DrawCursor();
    } else {
      HideCursor();
    }
  }
  void PlaceCursor(int col, int row) override {
    cursor_.col = col;
    cursor_.row = row;
  }
  void IdleTick() override {
    if (cursor_.shown && cursor_.drawn &&
        (cursor_.col != cursor_.drawn_col || cursor_.row != cursor_.drawn_row)) {
      HideCursor();
      DrawCursor();
    }
  }

  void SnapFrame() override {
    if (kind_ != GraphicsKind::HighEga) return;
    // Rows still waiting for their flush belong to the live frame first.
    for (int r = 0; r < kRows; ++r) FlushRow(r);
    const platform::PixelScreen& s = platform::GetPixels();
    platform::FillRect(kFrameWidthPx, 0, s.width - 1, s.height - 1, 0);
    const bool shown = cursor_.shown;
    // With the cursor hidden, BeginLine and EndLine leave it off during RedrawAll, so it is not
    // drawn while the copy is made.
    HideCursor();
    // Shifts cells by 40 columns, or 320 pixels. It must return to 0 before anything else is
    // drawn, or live output would land in the snapshot.
    offset_ = kCols;
    RedrawAll();
    offset_ = 0;
    if (shown) DrawCursor();
  }

  void Palette() override {
    if (kind_ != GraphicsKind::Cga) return;
    GraphicsAdapter.CgaPalette = 1 - GraphicsAdapter.CgaPalette;
    platform::SetCgaPalette(GraphicsAdapter.CgaPalette);
  }

 private:
  struct Cursor {
    bool shown = false;
    bool drawn = false;
    int col = 0, row = 0;
    int drawn_col = 0, drawn_row = 0;
    std::array<int, 8> saved{};
  };

  void Picture(const CellOut& out, uint8_t* pic, int h) {
    const uint8_t* table = Table();
    // Room for the tallest glyph. Stretching reads this copy while writing pic, so the two must be
    // separate.
    uint8_t source[14];
    bool stretch = out.double_height;
    // Blank and plain cells return early and are never stretched, even in a double-height row.
    if (out.blank) {
      std::copy_n(&table[0x20 * h], h, pic);
      return;
    }
    if (out.plain) {
      std::copy_n(&table[out.code * h], h, pic);
      return;
    }
    if (out.mosaic) {
      MosaicPicture(out.code, out.separated, h, source);
    } else {
      std::copy_n(&table[TextAlphaPicture(out.code) * h], h, source);
    }
    if (!stretch) {
      std::copy_n(source, h, pic);
      return;
    }
    // Each source row is used twice. At height 14 the upper line shows rows 0-6 and the lower line
    // rows 7-13; at height 8 they are 0-3 and 4-7.
    const int half = h / 2;
    const int from = out.lower ? half : 0;
    for (int r = 0; r < h; ++r) pic[r] = source[from + r / 2];
  }

  int CursorPixelRow(int row) const {
    const int h = CellHeight();
    return row * h + (kind_ == GraphicsKind::LowEga ? 6 : h - 1);
  }
  uint8_t CursorColour() const {
    switch (kind_) {
      case GraphicsKind::HighEga:
        return 7;
      case GraphicsKind::LowEga:
        return 0x0F;
      default:
        return 3;
    }
  }

  void DrawCursor() { DrawCursorAt(cursor_.col, cursor_.row); }
  void DrawCursorAt(int col, int row) {
    cursor_.shown = true;
    // Saving again while drawn would record the cursor line itself as background. To move the
    // cursor, call HideCursor first.
    if (cursor_.drawn) return;
    const int x0 = col * 8;
    const int y = CursorPixelRow(row);
    for (int i = 0; i < 8; ++i) cursor_.saved[i] = platform::GetPixel(x0 + i, y);
    // In high EGA the cursor stays in the live (left) half.
    const int x1 = std::min(x0 + 7, kFrameWidthPx - 1);
    platform::HLine(x0, y, x1, CursorColour());
    cursor_.drawn = true;
    cursor_.drawn_col = col;
    cursor_.drawn_row = row;
  }

  void HideCursor() {
    cursor_.shown = false;
    if (!cursor_.drawn) return;
    // Uses the position where it was drawn, since PlaceCursor may have changed col and row since.
    const int x0 = cursor_.drawn_col * 8;
    const int y = CursorPixelRow(cursor_.drawn_row);
    for (int i = 0; i < 8; ++i)
      if (cursor_.saved[i] >= 0) platform::PutPixel(x0 + i, y, static_cast<uint8_t>(cursor_.saved[i]));
    cursor_.drawn = false;
  }

  GraphicsKind kind_;
  int offset_ = 0;
  Cursor cursor_;
  bool was_shown_ = false;
  int line_col_ = 0, line_row_ = 0;
};

// These last for the whole run, so the reference given to UseDisplay stays valid.
Display HighEga(GraphicsKind::HighEga);
Display LowEga(GraphicsKind::LowEga);
Display Cga(GraphicsKind::Cga);

Display& Of(GraphicsKind kind) {
  switch (kind) {
    case GraphicsKind::HighEga:
      return HighEga;
    case GraphicsKind::LowEga:
      return LowEga;
    default:
      return Cga;
  }
}

bool ReadFontFile(std::array<uint8_t, 256 * 8>& table) {
  std::string data;
  // A short file leaves the table untouched; bytes beyond 2048 are ignored.
  if (!platform::dos::ReadFile("VIEWDATA.FNT", data) || data.size() < kFontFileBytes) return false;
  std::copy_n(data.begin(), kFontFileBytes, table.begin());
  return true;
}

}  // namespace

// Code 66h has bits 02h, 04h and 40h: top right, middle left, bottom right. Contiguous at height
// 14 that gives 0Fh in rows 0-4, F0h in rows 5-8 and 0Fh in rows 9-13. Any height but 14 uses the
// 8-row bands, so `out` needs at least 8 bytes.
void MosaicPicture(uint8_t code, bool separated, int height, uint8_t* out) {
  std::fill(out, out + height, 0);
  if (code == 0x20) return;
  const Band* bands =
      height == 14 ? (separated ? kSeparated14 : kContiguous14) : (separated ? kSeparated8 : kContiguous8);
  // Separated blocks are three pixels wide, leaving the first column of each half empty.
  const uint8_t left = separated ? 0x70 : 0xF0;
  const uint8_t right = separated ? 0x07 : 0x0F;
  for (int band = 0; band < 3; ++band) {
    uint8_t bits = 0;
    if (code & kLeftBit[band]) bits |= left;
    if (code & kRightBit[band]) bits |= right;
    for (int r = bands[band].first; r <= bands[band].last; ++r) out[r] = bits;
  }
}

void InitGraphics(bool ega_present, bool colour_adapter, bool pixels_shown) {
  GraphicsAdapter.EgaPresent = ega_present;
  GraphicsAdapter.CgaPalette = 1;
  bool loaded = false;
  if (ega_present) {
    const platform::PcFont* f8 = platform::BiosFont(8);
    const platform::PcFont* f14 = platform::BiosFont(14);
    if (f8) std::copy_n(f8->rows.begin(), 256 * 8, GraphicsAdapter.Table8.begin());
    if (f14) std::copy_n(f14->rows.begin(), 256 * 14, GraphicsAdapter.Table14.begin());
    // Both sizes are required, because low EGA draws from the 8-row table and high EGA from the
    // 14-row one.
    loaded = f8 && f14;
  } else {
    loaded = ReadFontFile(GraphicsAdapter.Table8);
  }
  if (loaded) ReplaceGlyphAd();
  GraphicsAdapter.ColourGraphicsPossible = loaded && pixels_shown && (ega_present || colour_adapter);
  // Keeps the rule that EgaPresent is set only when colour graphics can be offered.
  if (!GraphicsAdapter.ColourGraphicsPossible) GraphicsAdapter.EgaPresent = false;
}

void StartGraphicsDisplay(GraphicsKind kind) {
  Display& d = Of(kind);
  d.Start();
  // The cursor the remote turned on in the text display stays on.
  d.PlaceCursor(ViewdataState.Col, ViewdataState.Row);
  d.SetCursorShown(CursorVisible());
  UseDisplay(d);
  TermState.TerminalType = kViewData;
  TermState.EgaGraphics = kind != GraphicsKind::Cga;
  TermState.CgaGraphics = kind == GraphicsKind::Cga;
}

}  // namespace viewdata
