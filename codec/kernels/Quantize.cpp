#include "codec/kernels/Quantize.h"

#include "codec/kernels/ZemlKernelTable.h"

namespace portable {

namespace {

constexpr int kValues = 64;

// The magnitude of a 16-bit value, as 16 bits: -32768 gives 32768.
inline uint16_t Magnitude(int16_t value) { return uint16_t(value < 0 ? -int32_t(value) : value); }

}  // namespace

int QuantizeBlock8x8(const int16_t* coefficients, const uint16_t* thresholds, const int16_t* scales, int16_t* levels) {
  int nonZero = 0;
  for (int i = 0; i < kValues; ++i) {
    const int16_t value = coefficients[i];
    const uint16_t m = Magnitude(value);
    int32_t level = 0;
    if (m >= thresholds[i]) {
      // At most 2 x 32768 x 32768 in magnitude: the product fits 32 bits for every scale.
      level = (2 * int32_t(m) * scales[i] + 32768) >> 16;
      if (level != 0) ++nonZero;
    }
    levels[i] = int16_t(value < 0 ? -level : level);
  }
  return nonZero;
}

int ClassifyQuantBlock8x8(const int16_t* levels, uint16_t* accumulator) {
  uint64_t nonZero = 0;
  for (int i = 0; i < kValues; ++i) {
    accumulator[i] |= Magnitude(levels[i]);
    if (levels[i] != 0) nonZero |= 1ull << i;
  }
  return QuantBlockClass(nonZero);
}

int QuantizeAndClassify8x8(const int16_t* coefficients, const uint16_t* table, int16_t* levels,
                           uint16_t* accumulator) {
  const int16_t* scales = reinterpret_cast<const int16_t*>(table + kValues);
  if (::QuantizeBlock8x8(coefficients, table, scales, levels) == 0) return 0;
  return ::ClassifyQuantBlock8x8(levels, accumulator);
}

void OrBlock8x8(const int16_t* block, uint16_t* accumulator) {
  for (int i = 0; i < kValues; ++i) accumulator[i] |= uint16_t(block[i]);
}

}  // namespace portable
