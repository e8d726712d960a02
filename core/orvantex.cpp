#include "core/orvantex.h"

#include <cstdio>

int OrvantexMain(int, char**) {
  std::puts("orvantex: not built yet");
  return 0;
}
