#include <vector>

#include "screen_fixture.h"

namespace {

class KeysTest : public ScreenTest {
 protected:
  // Every key GetKey returns until the type-ahead text is used up.
  std::vector<uint16_t> Drain() {
    std::vector<uint16_t> out;
    // The guard ends the loop after 1000 calls if type-ahead never empties. Zeros returned during
    // a pause are collected too.
    for (int guard = 0; !KeyInput.TypeAhead.empty() && guard < 1000; ++guard) out.push_back(GetKey());
    return out;
  }
  // Polls until a non-zero key; returns it and the fake time it arrived.
  std::pair<uint16_t, uint64_t> NextKey() {
    const uint16_t k = WaitKey();
    return {k, fe().NowMs()};
  }
};

TEST_F(KeysTest, TypeAheadTokens) {
  // Digits in braces give one key by its code, so AB{13} gives 65, 66, 13. A brace with no digits
  // after it is an ordinary character, and a missing closing brace at the end is accepted.
  struct {
    const char* text;
    std::vector<uint16_t> keys;
  } cases[] = {
      {"AB{13}", {65, 66, 13}},
      {"{333}", {333}},
      {"{65}B", {65, 66}},
      {"{", {'{'}},
      {"{x}", {'{', 'x', '}'}},
      {"{12", {12}},
      {"{13x!", {13, '!'}},  // the character after the digits
                             // goes, whatever it is
      {"}{}", {'}', '{', '}'}},
      {"\xFE", {254}},
  };
  for (auto& c : cases) {
    KeyInput.TypeAhead = c.text;
    EXPECT_EQ(Drain(), c.keys) << c.text;
  }
}

TEST_F(KeysTest, PauseTokenHoldsKeysBackForHalfASecondPerTilde) {
  KeyInput.TypeAhead = "{~~}X";
  const uint64_t t0 = fe().NowMs();
  EXPECT_EQ(GetKey(), 0);
  auto [k, at] = NextKey();
  EXPECT_EQ(k, 'X');
  // A PC timer tick lasts about 55 ms, so 18 ticks come to about 989 ms; the upper bound leaves
  // room for polling.
  EXPECT_GE(at - t0, 980u);  // 18 ticks
  EXPECT_LE(at - t0, 1030u);

  KeyInput.TypeAhead = "{~}Y";
  const uint64_t t1 = fe().NowMs();
  auto [k2, at2] = NextKey();
  EXPECT_EQ(k2, 'Y');
  EXPECT_GE(at2 - t1, 480u);  // 9 ticks
  EXPECT_LE(at2 - t1, 530u);
}

TEST_F(KeysTest, KeysTypedDuringAPauseWaitUnlessEscCancels) {
  KeyInput.TypeAhead = "{~}ab";
  fe().QueueKey('z', 100);
  EXPECT_EQ(NextKey().first, 'a');
  EXPECT_EQ(NextKey().first, 'b');
  EXPECT_EQ(NextKey().first, 'z');

  // With Esc-cancel on, a key other than Esc typed in a pause is thrown away.
  KeyInput.TypeAhead = "{~}ab";
  EnableEscCancel();
  fe().QueueKey('z', fe().NowMs() + 100);
  std::vector<uint16_t> got;
  // Drain also returns the zeros read during the pause, so they are dropped before comparing.
  for (uint16_t k : Drain())
    if (k != 0) got.push_back(k);
  EXPECT_EQ(got, (std::vector<uint16_t>{'a', 'b'}));
  EXPECT_FALSE(KeyAvailable());
}

TEST_F(KeysTest, EscDuringPlaybackEmptiesTypeAheadOnlyWhenEnabled) {
  KeyInput.TypeAhead = "ab";
  fe().QueueKey(key::Esc);
  EXPECT_EQ(NextKey().first, 'a');
  EXPECT_EQ(NextKey().first, 'b');
  EXPECT_EQ(NextKey().first, key::Esc);

  KeyInput.TypeAhead = "abcdef";
  EnableEscCancel();
  EXPECT_EQ(GetKey(), 'a');
  fe().QueueKey(key::Esc);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_TRUE(KeyInput.TypeAhead.empty());
  EXPECT_FALSE(KeyAvailable());  // the Esc was used up by the cancel

  // Esc in the middle of a long pause ends it at once.
  KeyInput.TypeAhead = "{~~~~~~~~}abc";
  // Switched on again for the new text, since the setting falls back once type-ahead runs empty.
  EnableEscCancel();
  const uint64_t t0 = fe().NowMs();
  // Eight tildes would pause for about 4 seconds. The Esc comes after 300 ms, and the pause timer
  // must end with it.
  fe().QueueKey(key::Esc, t0 + 300);
  for (int i = 0; i < 100 && !KeyInput.TypeAhead.empty(); ++i) EXPECT_EQ(GetKey(), 0);
  EXPECT_TRUE(KeyInput.TypeAhead.empty());
  EXPECT_TRUE(TimerExpired(KeyInput.PauseTimer));
  EXPECT_LT(fe().NowMs() - t0, 400u);
}

TEST_F(KeysTest, PlaybackDelayAndEscCancelFallBackWhenTypeAheadRunsEmpty) {
  KeyInput.TypeAhead = "ab";
  SetPlaybackDelay(100);
  EnableEscCancel();
  const uint64_t t0 = fe().NowMs();
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_EQ(fe().NowMs() - t0, 100u);
  EXPECT_EQ(GetKey(), 'b');
  EXPECT_EQ(fe().NowMs() - t0, 200u);
  // Reading a key with no type-ahead left is what resets the delay and the Esc setting, so both
  // are checked after this call.
  fe().QueueKey('c');
  EXPECT_EQ(GetKey(), 'c');
  EXPECT_EQ(KeyInput.PlaybackDelay, 0);
  EXPECT_FALSE(KeyInput.EscCancelsPlayback);
}

TEST_F(KeysTest, DelaysLastInFullAndKeepKeysTypedMeanwhile) {
  KeyInput.TypeAhead = "ab";
  SetPlaybackDelay(200);
  const uint64_t t0 = fe().NowMs();
  fe().QueueText("xy", t0 + 50);
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_EQ(fe().NowMs() - t0, 200u);
  EXPECT_EQ(GetKey(), 'b');
  EXPECT_EQ(fe().NowMs() - t0, 400u);
  EXPECT_EQ(GetKey(), 'x');
  EXPECT_EQ(GetKey(), 'y');

  fe().QueueKey('k');
  const uint64_t t1 = fe().NowMs();
  KeyDelay(300);
  EXPECT_EQ(fe().NowMs() - t1, 300u);
  // A variable is needed because StuffKeys removes from the string what it has stored.
  std::string stuffed = "m";
  StuffKeys(stuffed);
  EXPECT_EQ(GetKey(), 'k');  // held keys come before newer ones
  EXPECT_EQ(GetKey(), 'm');
}

TEST_F(KeysTest, GetKeyIdlesOnceWhenNothingIsWaiting) {
  const uint64_t t0 = fe().NowMs();
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(fe().NowMs() - t0, static_cast<uint64_t>(platform::kPollIdleMs));
  EXPECT_GE(fe().presents, 1);

  fe().QueueKey(key::Up);
  const uint64_t t1 = fe().NowMs();
  EXPECT_EQ(GetKey(), key::Up);  // extended keys are 256 + scan code
  EXPECT_EQ(fe().NowMs(), t1);

  // A key arriving during the idle wait is returned by the same call.
  fe().QueueKey('q', fe().NowMs() + 10);
  EXPECT_EQ(GetKey(), 'q');
}

// A wait for nothing but a key sleeps until it comes: a key 10 s away costs
// two wake-ups a second at most, not a polling loop's forty.
TEST_F(KeysTest, WaitKeySleepsUntilItsKey) {
  int sleeps = 0;
  uint64_t last = fe().NowMs();
  fe().on_wait = [&] {
    if (fe().NowMs() != last) ++sleeps, last = fe().NowMs();
  };
  const uint64_t t0 = fe().NowMs();
  fe().QueueKey('k', t0 + 10000);
  EXPECT_EQ(WaitKey(), 'k');
  EXPECT_EQ(fe().NowMs(), t0 + 10000);  // and not a moment later
  EXPECT_LE(sleeps, 21);
  fe().on_wait = nullptr;

  const uint64_t t1 = fe().NowMs();
  EXPECT_EQ(GetKey(), 0);  // a loop that polls between pieces of work keeps its pace
  EXPECT_EQ(fe().NowMs() - t1, static_cast<uint64_t>(platform::kPollIdleMs));
}

TEST_F(KeysTest, KeyFilterSeesEveryResultIncludingNoKey) {
  std::vector<uint16_t> seen;
  // The default filter is callable, so a wrapping filter may pass keys on to it.
  auto previous = KeyFilter;
  // The filter records the key before changing it, so seen holds 'a' where GetKey returns 'b'. It
  // handles type-ahead and keyboard keys alike.
  KeyFilter = [&](uint16_t k) {
    seen.push_back(k);
    return k == 'a' ? uint16_t{'b'} : previous(k);
  };
  EXPECT_EQ(EditExitFilter(key::Up), key::Up);
  BarMenuHook(1, 0);
  ListMenuHook(1, 0);
  KeyInput.TypeAhead = "a";
  EXPECT_EQ(GetKey(), 'b');
  EXPECT_EQ(GetKey(), 0);
  fe().QueueKey('a');
  EXPECT_EQ(GetKey(), 'b');
  EXPECT_EQ(seen, (std::vector<uint16_t>{'a', 0, 'a'}));
}

TEST_F(KeysTest, StuffKeysEscapesAndLeavesWhatDoesNotFit) {
  // 0xFF is an escape: doubled it stands for key 255, otherwise the next byte is a scan code. 0xFF
  // 0x48 gives 256 + 72 = 328, which is key::Up.
  std::string text = "A\xFF\xFF\xFF\x48";
  StuffKeys(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(GetKey(), 'A');
  EXPECT_EQ(GetKey(), 255);
  EXPECT_EQ(GetKey(), key::Up);

  text = std::string(14, 'x') + "\xFF\x50" + "yz";
  StuffKeys(text);
  EXPECT_EQ(text, "yz");  // 15 keys fill the buffer
  // The buffer is still full, so nothing is taken and the string stays as it was until the 15 keys
  // are read.
  StuffKeys(text);
  EXPECT_EQ(text, "yz");
  for (int i = 0; i < 14; ++i) EXPECT_EQ(GetKey(), 'x');
  EXPECT_EQ(GetKey(), key::Down);
  StuffKeys(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(GetKey(), 'y');
}

TEST_F(KeysTest, FlushKeyboardKeepsTypeAhead) {
  fe().QueueText("junk");
  KeyInput.TypeAhead = "k";
  FlushKeyboard();
  EXPECT_TRUE(KeyAvailable());
  EXPECT_EQ(GetKey(), 'k');
  EXPECT_FALSE(KeyAvailable());
}

TEST_F(KeysTest, KeyHelpers) {
  struct {
    char letter;
    uint16_t code;
  } alt[] = {{'O', 280}, {'a', 286}, {'Q', 272}, {'Z', 300}, {'M', 306}, {'x', 301}, {'1', 0}};
  for (auto& c : alt) EXPECT_EQ(key::AltLetter(c.letter), c.code) << c.letter;
  EXPECT_EQ(UpperKey('a'), 'A');
  EXPECT_EQ(UpperKey('z'), 'Z');
  // The backquote and the brace are the neighbours of a and z in ASCII and test both ends of the
  // range. Codes from 256 up are extended keys, whose low byte must not be taken for a letter.
  EXPECT_EQ(UpperKey('`'), '`');
  EXPECT_EQ(UpperKey('{'), '{');
  EXPECT_EQ(UpperKey(256 + 'a'), 256 + 'a');
  EXPECT_FALSE(AltPressed());
  fe().alt_held = true;
  EXPECT_TRUE(AltPressed());
}

}  // namespace
