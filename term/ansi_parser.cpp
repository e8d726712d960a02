// The ANSI-BBS escape parser as a table: byte class x state -> (work, result,
// next state). The ESC row applies in every state and is written once.
#include <array>

#include "term/ansi.h"

namespace ansi {
namespace {

enum ByteClass : uint8_t { kEsc, kBracket, kDigit, kSeparator, kQuestion, kOther, kClassCount };

constexpr std::array<ByteClass, 256> MakeClasses() {
  std::array<ByteClass, 256> t{};
  for (auto& c : t) c = kOther;
  t[0x1B] = kEsc;
  t['['] = kBracket;
  for (int d = '0'; d <= '9'; ++d) t[d] = kDigit;
  t[';'] = kSeparator;
  t['?'] = kQuestion;
  return t;
}
constexpr std::array<ByteClass, 256> kClassOf = MakeClasses();

// Work done on the parameters before the result is returned.
enum Work : uint8_t {
  kNothing = 0,
  kFirst = 1,  // the first character after "[" starts parameter 1
  kAddDigit = 2,
  kNextParam = 4,
};

struct Transition {
  uint8_t work;
  Step step;
  ParserState next;
};

using S = ParserState;
constexpr Transition kEscRow = {kNothing, Step::kNone, S::kEscape};  // in every state

// Rows by state, columns by class (kEsc column unused: kEscRow wins).
constexpr Transition kTable[4][kClassCount] = {
    // kGround: everything goes to the caller.
    {{},
     {kNothing, Step::kPass, S::kGround},
     {kNothing, Step::kPass, S::kGround},
     {kNothing, Step::kPass, S::kGround},
     {kNothing, Step::kPass, S::kGround},
     {kNothing, Step::kPass, S::kGround}},
    // kEscape: only "[" continues; anything else is shown with the ESC.
    {{},
     {kNothing, Step::kNone, S::kCsiFirst},
     {kNothing, Step::kShowEscAnd, S::kGround},
     {kNothing, Step::kShowEscAnd, S::kGround},
     {kNothing, Step::kShowEscAnd, S::kGround},
     {kNothing, Step::kShowEscAnd, S::kGround}},
    // kCsiFirst: a digit, ";" or "?" opens parameter 1 ("?" is otherwise
    // ignored, ";" leaves it 0 and moves on); anything else is the final.
    {{},
     {kNothing, Step::kDispatch, S::kGround},
     {kFirst | kAddDigit, Step::kNone, S::kCsiParam},
     {kFirst | kNextParam, Step::kNone, S::kCsiParam},
     {kFirst, Step::kNone, S::kCsiParam},
     {kNothing, Step::kDispatch, S::kGround}},
    // kCsiParam: digits and separators until a final ("?" and "[" included).
    {{},
     {kNothing, Step::kDispatch, S::kGround},
     {kAddDigit, Step::kNone, S::kCsiParam},
     {kNextParam, Step::kNone, S::kCsiParam},
     {kNothing, Step::kDispatch, S::kGround},
     {kNothing, Step::kDispatch, S::kGround}},
};

}  // namespace

Step Feed(Parser& p, uint8_t c) {
  const ByteClass cls = kClassOf[c];
  if (cls == kEsc) {
    p.index = 0;
    p.param.fill(0);
    p.state = kEscRow.next;
    return kEscRow.step;
  }
  const Transition& t = kTable[static_cast<int>(p.state)][cls];
  if (t.work & kFirst) p.index = 1;
  if (t.work & kAddDigit) {
    uint16_t& v = p.param[p.index];
    if (v < kParamGrowLimit) v = static_cast<uint16_t>(v * 10 + (c - '0'));
  }
  if ((t.work & kNextParam) && p.index < kMaxParams) ++p.index;
  p.state = t.next;
  return t.step;
}

}  // namespace ansi
