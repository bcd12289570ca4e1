// The codec's 8x8 block transform: an 8-point DCT-II in the Arai-Agui-Nakajima factorisation,
// down the columns and along the rows, in 15-bit fixed point. It is a scaled DCT: coefficient
// (u, v) carries the factor a(u) a(v) / 2 of the orthonormal one, a(0) = 1 and
// a(k) = sqrt(2) cos(k pi / 16), which the quantiser tables absorb; the DC is the sum of the 64
// samples / 16. The butterflies, roundings and word widths below are the codec's definition:
// encoder reconstruction and every decoder must reproduce them bit for bit.
//
// Coefficient blocks are 64 int16 words, frequency-transposed: horizontal frequency u and
// vertical frequency v (0..7) at word 8u + v. Sample blocks are int16 rows; the inverses write
// 64 contiguous row-major words and do not clamp. Every kernel reads all its input before it
// writes, so the output may be the input block itself (a source at stride 8, or the
// coefficients). Reached through the codec kernel pointers of the same names
// (ZemlKernelTable.h); SSSE3 forms are in simd/Transform8x8Simd.h.
#pragma once

#include <cstdint>

// The fixed-point constants, 15 fraction bits.
constexpr int kTransformC4 = 23170;  // cos(pi / 4)
constexpr int kTransformC2 = 30274;  // cos(pi / 8)
constexpr int kTransformS2 = 12540;  // sin(pi / 8)
constexpr int kTransformT2 = 13573;  // tan(pi / 8), the low-corner inverse only

// The product of a 16-bit value and a constant, rounded to the nearest integer with halves
// towards +infinity: (p + 16384) >> 15, what the SSSE3 rounding multiply-high gives.
constexpr int32_t RoundedProduct(int32_t value, int32_t constant) { return (value * constant + 16384) >> 15; }

namespace portable {

// 8x8 samples or sample differences within -4095..4095 at any stride (in elements) that is a
// multiple of 8; every coefficient then lies within +-25876.
void ForwardTransform8x8(const int16_t* source, int stride, int16_t* out);
// Any coefficient block.
void InverseTransform8x8(const int16_t* coefficients, int16_t* out);
// A block whose non-zero coefficients lie in the low 4x4 corner (words 8u + v, u < 4, v < 4):
// reads only those 16 words. Its own formulas: not always bit-identical to the full inverse.
void InverseTransformLow8x8(const int16_t* coefficients, int16_t* out);
// A block whose only non-zero coefficient is the DC: every sample (dc + 2) >> 2, dc taken as
// its low 16 bits, signed.
void InverseTransformDc8x8(int dc, int16_t* out);

// One pass, over 8 values source[k * stride]; members of the family nothing calls.
// The forward transform's second pass, no final shift: out[u] = F_u.
void ForwardTransform8(const int16_t* source, int16_t* out, int stride);
// One pass of the full (or low-corner, from 4 values) inverse: out[c] = (sum + r) >> shift, the
// sums in 32 bits, r = 2^(shift - 1) (0 for a shift of 0); shift below 32.
void InverseTransform8(const int16_t* source, int16_t* out, int stride, unsigned shift);
void InverseTransformLow8(const int16_t* source, int16_t* out, int stride, unsigned shift);

}  // namespace portable
