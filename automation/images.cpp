#include "automation/images.h"

#include <sys/stat.h>

#include <vector>

#include "platform/dos.h"
#include "platform/pc.h"
#include "platform/png.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/picker.h"
#include "screen/window.h"
#include "settings/config.h"
#include "util/text.h"

namespace dos = platform::dos;

namespace {

constexpr const char* kBadWidth = "Invalid Mode used with SaveScreenImage!";
constexpr int kSaveBeepHz = 200, kSaveBeepMs = 100;
constexpr int kAskRow = 10;
constexpr int kAskMaxLen = 64;
constexpr const char* kSelectTitle = "Select Image File";

struct WidthRules {
  const char* extension;
  const char* wrong_extension;
  const char* mask;
  std::string* target;
};

WidthRules RulesFor(int width) {
  if (width == 80) return {".I80", "The file extension must be \".I80\" !", "*.I80", &FileNames.Image80File};
  if (width == 40) return {".VFR", "The file extension must be \".VFR\" !", "*.VFR", &FileNames.Image40File};
  platform::Fatal(kBadWidth);
}

std::string ImagePath() { return FieldText(Config.ImagePath); }

// The last path component: name rules never look at the directories.
std::string FilePart(const std::string& path) {
  const size_t slash = path.rfind(kPathSeparator);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void ShowLastError() {
  IoFailed();
  ErrorBox(LastErrorText);
}

std::vector<uint8_t> CellsToBytes(const std::vector<platform::Cell>& cells) {
  std::vector<uint8_t> bytes;
  bytes.reserve(cells.size() * 2);
  for (const platform::Cell& c : cells) {
    bytes.push_back(c.ch);
    bytes.push_back(c.attr);
  }
  return bytes;
}

// Whether two names are the same file: the same text, or (both existing) the
// same file reached by another spelling of its path.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  if (::stat(dos::ResolveCase(a).c_str(), &sa) != 0 || ::stat(dos::ResolveCase(b).c_str(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string DamagedText(int64_t stray) {
  return "Damaged file: the last " + std::to_string(stray) + " bytes are not a whole frame!";
}

}  // namespace

size_t FrameSize(int width) {
  if (width == 80) return kFrameSize80;
  if (width == 40) return kFrameSize40;
  platform::Fatal(kBadWidth);
}

int WidthFromName(const std::string& path) { return FindNoCase(FilePart(path), ".I80") >= 0 ? 80 : 40; }

void SaveScreenImage(int width) {
  const WidthRules rules = RulesFor(width);
  const std::string& target = *rules.target;
  dos::File file;
  const bool exists = dos::Exists(target);
  if (!exists && dos::LastResult() != dos::kFileNotFound) {
    ShowLastError();
    return;
  }
  if (exists ? !file.Open(target, dos::Mode::kReadWrite) || !file.SeekEnd() : !file.Create(target)) {
    ShowLastError();
    return;
  }
  const int64_t old_size = exists ? file.Size() : 0;
  // Behind stray bytes a new frame would start off the frame grid, and every
  // frame after it would show shifted.
  const int64_t stray = old_size > 0 ? old_size % static_cast<int64_t>(FrameSize(width)) : 0;
  if (stray != 0) {
    file.Close();
    ErrorBox(DamagedText(stray) + " Not saved.");
    return;
  }
  const std::vector<uint8_t> frame = CellsToBytes(SaveRectangle(1, 1, width, kFrameRows));
  if (!file.Write(frame.data(), frame.size()) || !file.Sync()) {
    IoFailed();
    const std::string why = LastErrorText;
    // A frame cut short by a full disk would shift nothing but would show as
    // a damaged file: take it back, so the file holds the frames it had.
    if (old_size >= 0 && file.Seek(old_size)) file.Truncate();
    ErrorBox(why + " Frame not saved.");
  }
  file.Close();
  platform::Beep(kSaveBeepHz, kSaveBeepMs);
}

void RedirectImages(int width) {
  const WidthRules rules = RulesFor(width);
  std::string answer = *rules.target;
  bool ok = true;
  const uint16_t k =
      AskFileName(kAskRow, "Enter Image File Name (ESC-Select)", answer, rules.extension, ok, kAskMaxLen);
  if (k != key::Esc && !ok) {
    ErrorBox(rules.wrong_extension);
    return;
  }
  if (k == key::Esc) SelectFile(ImagePath(), rules.mask, kSelectTitle, answer);
  if (answer.empty()) return;
  if (HasPath(answer)) {
    *rules.target = answer;
    return;
  }
  // The name limit is the file name's; the image path may be as long as the
  // host's directories are.
  if (answer.size() <= kMaxName) *rules.target = JoinDirName(ImagePath(), answer);
}

namespace {

// The file on view and where the viewer is in it.
struct Viewed {
  dos::File file;
  std::string name;
  int width = 80;
  int64_t count = 0;
  int64_t current = 1;
  std::string problem;  // what is wrong with the file, shown once over its first frame
};

// Opens a file for viewing. False when it cannot be opened (reported here);
// a file without one whole frame opens but has count 0.
bool OpenViewed(Viewed& v, const std::string& name) {
  dos::File f;
  if (!f.Open(name, dos::Mode::kRead)) {
    ShowLastError();
    return false;
  }
  const int64_t size = f.Size();
  if (size < 0) {
    ShowLastError();
    return false;
  }
  v.file = std::move(f);
  v.name = name;
  v.width = WidthFromName(name);
  const int64_t frame = static_cast<int64_t>(FrameSize(v.width));
  v.count = size / frame;
  v.current = 1;
  v.problem.clear();
  const int64_t rest = size % frame;
  if (v.count == 0)
    v.problem = "No whole frame in this file (" + std::to_string(size) + " bytes)!";
  else if (rest != 0)
    v.problem = DamagedText(rest);
  return true;
}

// Reads and shows the current frame; false after a read failure (reported).
bool ShowFrame(Viewed& v) {
  const size_t frame = FrameSize(v.width);
  std::vector<platform::Cell> cells(frame / 2);  // blank cells past a short read
  if (v.count > 0) {
    std::vector<uint8_t> bytes(frame);
    size_t got = 0;
    if (!v.file.Seek((v.current - 1) * static_cast<int64_t>(frame)) ||
        !v.file.Read(bytes.data(), frame, &got)) {
      ShowLastError();
      return false;
    }
    for (size_t i = 0; i < got / 2; ++i) cells[i] = {bytes[2 * i], bytes[2 * i + 1]};
  }
  RestoreRectangle(1, 1, v.width, kFrameRows, cells);
  return true;
}

// Every key of the viewer, P (the picture) included, in the 80 columns of
// the line: the 40-column list is the longer one.
std::string KeyLine(int width) {
  if (width == 40)
    return " View \xB3 \x18-PGUP, \x19-PGDN, HOME, END, (R)edir, (I)mage, (P)NG, (L)oad, (S)nap, ESC";
  return " View \xB3 \x18-PGUP, \x19-PGDN, HOME, END, (R)edirect, (I)mage, (P)NG, (L)oad or ESC";
}

}  // namespace

void ViewImages() {
  std::string chosen;
  SelectFile(ImagePath(), "*.I80;*.VFR", kSelectTitle, chosen);
  if (chosen.empty()) return;
  const bool cursor = CursorVisible();
  SetCursorVisible(false);
  PushWindow();
  Window picture = DefineWindow(1, 1, 80, 25, 7, 0, 7, 0, "", "", false, true);
  Window status = DefineWindow(1, 25, 80, 25, 0, 7, 0, 7, "", "", false, true);
  OpenWindow(picture);
  OpenWindow(status);
  Viewed v;
  const int key_line_width = WidthFromName(chosen);
  WriteString(KeyLine(key_line_width));
  if (OpenViewed(v, chosen)) {
    bool redraw = true;
    for (;;) {
      if (redraw) {
        if (!ShowFrame(v)) break;
        redraw = false;
      }
      if (!v.problem.empty()) {
        ErrorBox(v.problem);
        v.problem.clear();
      }
      const uint16_t k = WaitKey();
      if (k == key::Esc) break;
      const int64_t before = v.current;
      if (k == key::Home) {
        v.current = 1;
      } else if (k == key::Up || k == key::PgUp) {
        if (v.current > 1) --v.current;
      } else if (k == key::Down || k == key::PgDn) {
        if (v.current < v.count) ++v.current;
      } else if (k == key::End) {
        if (v.count > 0) v.current = v.count;
      } else if (k == 'R' || k == 'r') {
        RedirectImages(v.width);
      } else if (k == 'I' || k == 'i') {
        if (SameFile(v.name, *RulesFor(v.width).target))
          ErrorBox("Cannot append Images to the file currently on View! (Use Redirect)");
        else
          SaveScreenImage(v.width);
      } else if (k == 'L' || k == 'l') {
        std::string next;
        SelectFile(ImagePath(), RulesFor(v.width).mask, kSelectTitle, next);
        if (next.empty()) continue;
        v.file.Close();
        if (!OpenViewed(v, next)) break;
        redraw = true;
      } else if (k == 'P' || k == 'p') {
        // The frame shown as a picture in the image path.
        const std::string dir = ImagePath().empty() ? FileNames.HomeDir : ImagePath();
        if (platform::SaveScreenPicture(dir).empty()) ErrorBox("Picture could not be written!");
      } else if ((k == 'S' || k == 's') && v.width == 40) {
        std::vector<platform::Cell> copy = SaveRectangle(1, 1, 40, kFrameRows);
        RestoreRectangle(41, 1, 80, kFrameRows, copy);
      }
      if (v.current != before) redraw = true;
    }
  }
  if (v.file.IsOpen()) v.file.Close();
  DisposeWindow(status);
  DisposeWindow(picture);
  PopWindow();
  SetCursorVisible(cursor);
}

