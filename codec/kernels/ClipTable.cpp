#include "codec/kernels/ClipTable.h"

#include <algorithm>

uint8_t ClipTable[kClipTableSize];

void InitClipTable() {
  for (int entry = 0; entry < kClipTableSize; ++entry) {
    ClipTable[entry] = uint8_t(std::clamp(entry - kClipTableOffset, 0, 255));
  }
}
