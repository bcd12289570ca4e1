#include "codec/kernels/Dequantize.h"

namespace portable {

void DequantizeBlock8x8(const int16_t* levels, const int16_t* table, int16_t* output) {
  for (int i = 0; i < 64; ++i) output[i] = int16_t(levels[i] * table[i]);
}

void DequantizeBlockLow8x8(const int16_t* levels, const int16_t* table, int16_t* output) {
  for (int row = 0; row < 4; ++row) {
    for (int i = 8 * row; i < 8 * row + 4; ++i) output[i] = int16_t(levels[i] * table[i]);
  }
}

}  // namespace portable
