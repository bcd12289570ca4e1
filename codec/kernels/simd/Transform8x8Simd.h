// SSSE3 forms of the 8x8 transforms (codec/kernels/Transform8x8.h). Each takes its portable
// kernel's arguments and runs only through that kernel's pointer once the codec probe installed
// it. They perform the portable steps with the same roundings but hold every value in 16-bit
// lanes, the sums the portable kernels form in 32 bits included:
// - the forward transform equals the portable one for every block within -4095..4095;
// - the inverses equal theirs whenever every sample of the portable result lies within
//   -8192..8191; beyond, the final sum wraps in 16 bits before its shift (a lone DC of 32767
//   gives 8192 portable, -8192 here).
// No alignment is required; the output may be the input block (a source at stride 8).
// Declarations only: nothing here may be inline, since the variants are compiled for their
// own instruction level.
#pragma once

#include <cstdint>

void ForwardTransform8x8_SSSE3(const int16_t* source, int stride, int16_t* out);
void InverseTransform8x8_SSSE3(const int16_t* coefficients, int16_t* out);
// Reads only the 16 words of the low 4x4 corner.
void InverseTransformLow8x8_SSSE3(const int16_t* coefficients, int16_t* out);
