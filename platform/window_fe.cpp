/*
 * Shows the PC's screen in an SDL window, turns its key events into BIOS keys and plays
 * square-wave tones. Present redraws only when content, mode, blink phase or window changed, and
 * keeps the Video's address so that Wait and Handle can repaint by themselves. Wait and the Drain
 * it calls take the events: Handle passes keys to KeyDown or Text, and suppress_text_ keeps an Alt
 * or Ctrl key from arriving twice. Open must succeed before the object is handed out, and Shutdown
 * undoes it. RenderScreen builds the picture apart from any window.
 */
#include "platform/window_fe.h"

#include <SDL2/SDL.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/bios_keys.h"
#include "platform/pc_font.h"
#include "platform/pixels.h"
#include "platform/terminal_fe.h"
#include "platform/wake_pipe.h"

namespace platform {

namespace {

constexpr int kTextWidth = kScreenCols * 8;
constexpr int kTextHeight = kScreenRows * 16;
constexpr int kSampleRate = 22050;
constexpr int kMaxToneMs = 5000;
// Tones queued beyond this are dropped rather than heard late.
constexpr uint32_t kMaxQueuedBytes = kSampleRate * 2;  // one second of 16-bit samples

bool TextBlinks(const Video& v) {
  for (const auto& row : v.cells)
    for (const Cell& c : row)
      if (c.attr & 0x80) return true;
  return false;
}

// Bit 5 of the cursor's start line turns it off, as in the PC's video hardware.
bool CursorShown(const Video& v) { return v.mode == kModeText80 && (v.cursor_start & 0x20) == 0; }

class WindowFrontEnd final : public FrontEnd {
 public:
  bool Open(std::string* error) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      if (error) *error = std::string("orvantex: no window: ") + SDL_GetError();
      return false;
    }
    font_ = BiosFont(16);
    if (!font_) {
      if (error) *error = "orvantex: no 16-line PC font for the window";
      // Shutdown calls SDL_Quit only when a window exists, so failures before that point must quit
      // SDL here.
      SDL_Quit();
      return false;
    }
    window_ = SDL_CreateWindow("orvantex", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kTextWidth,
                               kTextHeight, SDL_WINDOW_RESIZABLE);
    if (!window_) {
      if (error) *error = std::string("orvantex: no window: ") + SDL_GetError();
      SDL_Quit();
      return false;
    }
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) {
      if (error) *error = std::string("orvantex: no renderer: ") + SDL_GetError();
      Shutdown();
      return false;
    }
    // Handle ignores this type; the event serves only to end SDL_WaitEventTimeout when Wake is
    // called from another thread.
    wake_event_ = SDL_RegisterEvents(1);
    SDL_StartTextInput();
    // Sound is a nicety: without a sound device the program still runs.
    audio_ok_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return true;
  }

  ~WindowFrontEnd() override { Shutdown(); }

  uint64_t NowMs() override { return MonotonicMs(); }

  DateTime Now() override { return LocalNow(); }

  bool ShowsPixels() override { return true; }

  void Present(const Video& video) override {
    if (!renderer_) return;
    // Kept by address, not copied: the Video must stay alive for later repaints from Wait and
    // Handle.
    last_video_ = &video;
    const PixelScreen& px = GetPixels();
    const bool blink_on = BlinkOn();
    const bool blinks =
        video.mode == kModeText80 ? (TextBlinks(video) || CursorShown(video)) : PixelsBlink(px);
    // The blink phase counts only when something blinks; dirty_ forces a redraw after exposure or
    // resizing, which leave the generations unchanged.
    if (video.generation == drawn_generation_ && px.generation == drawn_pixels_ &&
        video.mode == drawn_mode_ && (!blinks || blink_on == drawn_blink_) && !dirty_)
      return;
    drawn_generation_ = video.generation;
    drawn_pixels_ = px.generation;
    drawn_mode_ = video.mode;
    drawn_blink_ = blink_on;
    blinking_ = blinks;
    dirty_ = false;
    int w = 0, h = 0;
    const std::vector<uint32_t> rgb = RenderScreen(video, blink_on, blink_on, w, h);
    if (!texture_ || w != tex_w_ || h != tex_h_) {
      if (texture_) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h);
      tex_w_ = w;
      tex_h_ = h;
    }
    if (!texture_) return;
    SDL_UpdateTexture(texture_, nullptr, rgb.data(), w * 4);
    int ww = 0, wh = 0;
    SDL_GetRendererOutputSize(renderer_, &ww, &wh);
    // Whole-number scaling keeps the pixels even: a 1500 x 900 output and a 640 x 400 picture give
    // min(2, 2) = 2, so 1280 x 800 at (110, 50).
    const int scale = std::max(1, std::min(ww / w, wh / h));
    SDL_Rect dst{(ww - w * scale) / 2, (wh - h * scale) / 2, w * scale, h * scale};
    // A negative offset means the window is smaller than the picture even at scale 1; the picture
    // is then squeezed to fill it, proportions aside.
    if (dst.x < 0 || dst.y < 0) dst = SDL_Rect{0, 0, ww, wh};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    SDL_RenderPresent(renderer_);
  }

  void Wait(int timeout_ms, KeyboardBuffer& keys) override {
    CloseWhenSilent();
    Drain(keys);
    // The Drain above may already have swallowed the wake event, so the flag is what records it;
    // exchange clears it as it ends this call. Waiting keys return first and leave it set.
    if (!keys.Empty() || woken_.exchange(false)) return;
    // While something blinks, wake for the next phase so it can be drawn.
    if (blinking_) {
      const uint64_t now = NowMs();
      const int to_flip = MsToNextBlinkPhase(now);
      timeout_ms = std::min(timeout_ms, to_flip);
    }
    SDL_Event e;
    // A negative timeout becomes 0, a mere check for events, not an endless wait.
    if (SDL_WaitEventTimeout(&e, std::max(timeout_ms, 0)) == 1) {
      Handle(e, keys);
      Drain(keys);
    }
    if (blinking_ && last_video_) Present(*last_video_);
  }

  bool AltHeld() override {
    SDL_PumpEvents();
    return (SDL_GetModState() & KMOD_ALT) != 0;
  }
  bool SeesHeldAlt() override { return true; }

  void Tone(int frequency_hz, int duration_ms) override {
    // The cap bounds the wait below too: a request for 60000 ms sounds and blocks for 5000.
    duration_ms = std::min(duration_ms, kMaxToneMs);
    Queue(frequency_hz, duration_ms);
    // A tone takes its time, as on the PC, so loops of tones keep their pace.
    if (duration_ms > 0) ::poll(nullptr, 0, duration_ms);
  }

  void Ring(int frequency_hz, int duration_ms) override {
    // A tone already sounding covers this one.
    if (audio_ != 0 && SDL_GetQueuedAudioSize(audio_) > 0) return;
    Queue(frequency_hz, std::min(duration_ms, kMaxToneMs));
  }

  // The texture goes before its renderer and that before the window. Each handle is cleared, so a
  // second call, such as the destructor's, does nothing.
  void Shutdown() override {
    if (audio_ != 0) SDL_CloseAudioDevice(audio_);
    audio_ = 0;
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = nullptr;
    if (renderer_) SDL_DestroyRenderer(renderer_);
    renderer_ = nullptr;
    if (window_) {
      SDL_DestroyWindow(window_);
      window_ = nullptr;
      SDL_Quit();
    }
  }

  void Wake() override {
    // The flag goes first: a Wait that has not yet slept sees it, while one already asleep needs
    // the event to return.
    woken_ = true;
    SDL_Event e{};
    e.type = wake_event_;
    SDL_PushEvent(&e);  // safe from another thread
  }

 private:
  bool BlinkOn() const { return BlinkPhaseOn(MonotonicMs()); }

  // The sound device is open only while tones play: an open device keeps a
  // thread of its own awake.
  void OpenAudio() {
    if (audio_ != 0 || !audio_ok_) return;
    SDL_AudioSpec want{}, have{};
    want.freq = kSampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    // With no changes allowed, SDL converts for a device of another format, so Queue can count on
    // mono 16-bit samples.
    audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (audio_ == 0) audio_ok_ = false;
  }

  void Queue(int frequency_hz, int duration_ms) {
    if (duration_ms <= 0) return;
    OpenAudio();
    if (audio_ == 0) return;
    // Looks at what is already waiting, not at the new tone: a five-second tone still goes whole
    // into an empty queue.
    if (SDL_GetQueuedAudioSize(audio_) > kMaxQueuedBytes) return;
    const int n = kSampleRate * duration_ms / 1000;
    std::vector<int16_t> samples(n, 0);
    // Zero or less leaves a timed silence. At 441 Hz the period is 50 samples: 25 high, then 25
    // low.
    if (frequency_hz > 0) {
      const double period = static_cast<double>(kSampleRate) / frequency_hz;
      for (int i = 0; i < n; ++i) samples[i] = std::fmod(i, period) < period / 2 ? 3000 : -3000;
    }
    SDL_QueueAudio(audio_, samples.data(), static_cast<uint32_t>(n * sizeof(int16_t)));
    SDL_PauseAudioDevice(audio_, 0);
  }

  void CloseWhenSilent() {
    if (audio_ != 0 && SDL_GetQueuedAudioSize(audio_) == 0) {
      SDL_CloseAudioDevice(audio_);
      audio_ = 0;
    }
  }

  void Drain(KeyboardBuffer& keys) {
    SDL_Event e;
    while (SDL_PollEvent(&e) == 1) Handle(e, keys);
  }

  void Push(KeyboardBuffer& keys, BiosKey k) {
    if (!keys.Push(k)) SDL_Log("keyboard buffer full");
  }

  void Handle(const SDL_Event& e, KeyboardBuffer& keys) {
    switch (e.type) {
      case SDL_QUIT:
        RequestClose();
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          dirty_ = true;
          if (last_video_) Present(*last_video_);
        }
        break;
      case SDL_KEYDOWN:
        KeyDown(e.key.keysym, keys);
        break;
      case SDL_KEYUP:
        // The text of a handled key comes between its down and up events.
        suppress_text_ = false;
        break;
      case SDL_TEXTINPUT:
        Text(e.text.text, keys);
        break;
      default:
        break;
    }
  }

  // Pushes keys that need no text: function, navigation and editing keys, and Alt or Ctrl
  // combinations. Other printable keys push nothing here; their characters come through
  // SDL_TEXTINPUT, which follows the keyboard layout.
  void KeyDown(const SDL_Keysym& ks, KeyboardBuffer& keys) {
    const int mods = ((ks.mod & KMOD_SHIFT) ? kShift : 0) | ((ks.mod & KMOD_CTRL) ? kCtrl : 0) |
                     ((ks.mod & KMOD_ALT) ? kAlt : 0);
    const SDL_Keycode k = ks.sym;
    suppress_text_ = false;
    if (k >= SDLK_F1 && k <= SDLK_F12) return Push(keys, FunctionKey(k - SDLK_F1 + 1, mods));
    struct NavMap {
      SDL_Keycode key;
      Nav nav;
    };
    static const NavMap kNav[] = {{SDLK_UP, Nav::kUp},       {SDLK_DOWN, Nav::kDown},
                                  {SDLK_LEFT, Nav::kLeft},   {SDLK_RIGHT, Nav::kRight},
                                  {SDLK_HOME, Nav::kHome},   {SDLK_END, Nav::kEnd},
                                  {SDLK_PAGEUP, Nav::kPgUp}, {SDLK_PAGEDOWN, Nav::kPgDn},
                                  {SDLK_INSERT, Nav::kIns},  {SDLK_DELETE, Nav::kDel}};
    for (const NavMap& n : kNav)
      if (k == n.key) return Push(keys, NavKey(n.nav, mods));
    switch (k) {
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
        return Push(keys, PlainKey((mods & kCtrl) ? 0x0A : 0x0D));
      case SDLK_ESCAPE:
        return Push(keys, PlainKey(0x1B));
      case SDLK_BACKSPACE:
        return Push(keys, PlainKey(0x08));
      case SDLK_TAB:
        return Push(keys, (mods & kShift) ? Ext(0x0F) : PlainKey(0x09));
      default:
        break;
    }
    if (k >= 0x20 && k < 0x7F) {
      BiosKey b;
      // When AltKey has no code for the key, nothing is suppressed here and its text can still
      // arrive.
      if ((mods & kAlt) && AltKey(static_cast<uint8_t>(k), b)) {
        suppress_text_ = true;
        return Push(keys, b);
      }
      if ((mods & kCtrl) && k >= 'a' && k <= 'z') {
        suppress_text_ = true;
        return Push(keys, PlainKey(static_cast<uint8_t>(k - 'a' + 1)));
      }
    }
  }

  void Text(const char* utf8, KeyboardBuffer& keys) {
    // Swallows one text event at most. KeyDown and the key-up event clear the flag too, since a
    // handled key may bring no text and the next key's must not be lost.
    if (suppress_text_) {
      suppress_text_ = false;
      return;
    }
    std::string pending = utf8;
    int unmapped = 0;
    for (const BiosKey& b : DecodeTerminalKeys(pending, true, &unmapped)) Push(keys, b);
    if (unmapped > 0) Ring(800, 100);
  }

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int tex_w_ = 0, tex_h_ = 0;
  SDL_AudioDeviceID audio_ = 0;
  bool audio_ok_ = false;
  uint32_t wake_event_ = 0;
  std::atomic<bool> woken_{false};
  const PcFont* font_ = nullptr;
  const Video* last_video_ = nullptr;
  uint64_t drawn_generation_ = ~0ull, drawn_pixels_ = ~0ull;
  uint8_t drawn_mode_ = 0xFF;
  bool drawn_blink_ = false;
  bool blinking_ = false;
  bool dirty_ = true;
  bool suppress_text_ = false;
};

}  // namespace

std::vector<uint32_t> RenderScreen(const Video& video, bool blink_on, bool cursor_on, int& width,
                                   int& height) {
  const PixelScreen& px = GetPixels();
  if (video.mode != kModeText80 && px.Graphics()) {
    width = px.width;
    height = px.height;
    std::vector<uint32_t> rgb(px.px.size());
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = PixelRgb(px, px.px[i], blink_on);
    return rgb;
  }
  width = kTextWidth;
  height = kTextHeight;
  std::vector<uint32_t> rgb(static_cast<size_t>(width) * height);
  const PcFont* font = BiosFont(16);
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenCols; ++c) {
      const Cell& cell = video.cells[r][c];
      // Bits 0-3 are the foreground and 4-6 the background; bit 7 means blinking, so backgrounds
      // have eight colours. 1Fh is colour 15 on colour 1.
      const uint32_t fg = PcColourRgb(cell.attr & 0x0F), bg = PcColourRgb((cell.attr >> 4) & 0x07);
      const bool hidden = (cell.attr & 0x80) && !blink_on;
      const uint8_t* g = font ? font->Glyph(cell.ch) : nullptr;
      for (int y = 0; y < 16; ++y) {
        const uint8_t bits = g && !hidden ? g[y] : 0;
        // Start of this cell's scan line in the row-by-row picture: r = 1, c = 2, y = 3 gives 19 *
        // 640 + 16 = 12176.
        uint32_t* out = &rgb[static_cast<size_t>(r * 16 + y) * width + c * 8];
        for (int x = 0; x < 8; ++x) out[x] = (bits & (0x80 >> x)) ? fg : bg;
      }
    }
  }
  // The cursor: its scan lines (of an 8-line cell) doubled for 16 lines.
  if (cursor_on && CursorShown(video) && video.cursor_col >= 1 && video.cursor_col <= kScreenCols &&
      video.cursor_row >= 1 && video.cursor_row <= kScreenRows) {
    const Cell& cell = video.cells[video.cursor_row - 1][video.cursor_col - 1];
    const uint32_t fg = PcColourRgb(cell.attr & 0x0F);
    // Lines are clamped to 0-7 and doubled: start 6 and end 7 fill rows 12 to 15. A start still
    // beyond the end after clamping draws no cursor.
    const int first = std::min<int>(video.cursor_start & 0x1F, 7) * 2;
    const int last = std::min<int>(video.cursor_end & 0x1F, 7) * 2 + 1;
    for (int y = first; y <= last && y < 16; ++y) {
      uint32_t* out =
          &rgb[static_cast<size_t>((video.cursor_row - 1) * 16 + y) * width + (video.cursor_col - 1) * 8];
      std::fill(out, out + 8, fg);
    }
  }
  return rgb;
}

std::unique_ptr<FrontEnd> MakeWindowFrontEnd(std::string* error) {
  auto fe = std::make_unique<WindowFrontEnd>();
  // On failure the destructor still runs; Shutdown skips handles that are null, so a half-opened
  // object is fine.
  if (!fe->Open(error)) return nullptr;
  return fe;
}

}  // namespace platform
