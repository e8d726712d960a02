// A UTF-8 board's bytes: the first byte picks the emulation and where the
// input is cut in two. The decoder must give the same cells however the
// input is split (whole, at the cut, byte by byte), never more cells than
// bytes, and the screen the same whether the bytes come in runs or one by one.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/pc.h"
#include "term/term.h"
#include "term/utf8.h"

namespace {

std::vector<platform::Cell> Screen() {
  std::vector<platform::Cell> v;
  const auto& video = platform::GetVideo();
  for (int r = 0; r < platform::kScreenRows; ++r)
    for (int c = 0; c < platform::kScreenCols; ++c) v.push_back(video.cells[r][c]);
  return v;
}

bool SameCells(const std::vector<platform::Cell>& a, const std::vector<platform::Cell>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].ch != b[i].ch || a[i].attr != b[i].attr) return false;
  return true;
}

std::vector<platform::Cell> Shown(uint8_t type, const std::string& in, size_t cut, bool runs) {
  fuzz::StartEmulation(type);
  TermState.Utf8 = true;
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  if (runs) {
    TermChars(p, cut);
    TermChars(p + cut, in.size() - cut);
  } else {
    for (size_t i = 0; i < in.size(); ++i) {
      TermChar(p[i]);
      fuzz::CheckCursor();
    }
  }
  auto cells = Screen();
  TermState.Utf8 = false;
  fuzz::StopEmulation();
  return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = in.empty() ? 0 : data[0] % (in.size() + 1);
  Utf8Decoder whole, halves, bytes;
  const std::string a = DecodeUtf8(whole, in);
  const std::string b = DecodeUtf8(halves, in.substr(0, cut)) + DecodeUtf8(halves, in.substr(cut));
  std::string c;
  for (char ch : in) c += DecodeUtf8(bytes, std::string(1, ch));
  fuzz::Require(a == b && a == c, "the decode depends on where the input is split");
  fuzz::Require(a.size() <= in.size(), "more cells than bytes");
  const uint8_t type = (data[0] & 0x80) ? kTeletype : kAnsiBbs;
  fuzz::Require(SameCells(Shown(type, in, cut, true), Shown(type, in, cut, false)),
                "runs and single bytes show different screens");
  return 0;
}
