// SSSE3 forms of the 8x8 transforms (codec/kernels/Transform8x8.h). Each takes its portable
// kernel's arguments and runs only through that kernel's pointer once the codec probe installed
// it. They perform the portable steps with the same roundings and word widths: 16-bit lanes
// throughout, except the eight final sums of each inverse's second pass, which are widened to
// 32 bits before their rounding shift as in the portable kernels. Hence:
// - the forward transform keeps in 16 bits the sums the portable one forms in 32 bits; they
//   cannot wrap on blocks within -4095..4095, where the two agree;
// - the inverses equal theirs on every block of 16-bit words (a lone DC of 32767 gives 8192).
// No alignment is required; the output may be the input block (a source at stride 8).
// Declarations only: nothing here may be inline, since the variants are compiled for their
// own instruction level.
#pragma once

#include <cstdint>

void ForwardTransform8x8_SSSE3(const int16_t* source, int stride, int16_t* out);
void InverseTransform8x8_SSSE3(const int16_t* coefficients, int16_t* out);
// Reads only the 16 words of the low 4x4 corner.
void InverseTransformLow8x8_SSSE3(const int16_t* coefficients, int16_t* out);
