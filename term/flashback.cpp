#include "term/flashback.h"

FlashBackRec FlashBack;

void InitFlashBack() { AllocFlashBack(kFlashBackMinLines); }
uint16_t AllocFlashBack(uint16_t lines) {
  FlashBack.Lines = lines;
  FlashBack.Buffer.assign(size_t(lines) * kFlashBackLineBytes, 0);
  return lines;
}
void PushFlashBackLine(int) {}
void PushFlashBackScreen() {}
void FlashBackReplay() {}
