// SIMD variants of the four-tap midpoint rows of the plane scaler (kernels/scale/VerticalKernels.h),
// each with the arguments of its portable kernel. They work in blocks of 16 samples; the samples
// after the last whole block go through the same arithmetic, so every row is written in full.
// Declarations only: nothing here may be inline, since the variants are compiled for their own
// instruction level.
#pragma once

#include <cstdint>

// SSE4.1. (9 (r1 + r2) - (r0 + r3) + 7) >> 4 in signed 16-bit lanes, saturated to a byte: the
// portable result on every sample.
void MidRow4Tap8Sse41(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                      uint8_t* destination, int count);

// SSE3. From the rounded-up averages A = (r1 + r2 + 1) >> 1 and B = (r0 + r3 + 1) >> 1:
// A - ((B - A) >> 3), in wrapping 16-bit lanes with an arithmetic shift, clamped as a signed
// value to 0..4095. For 12-bit samples the portable result or 1 more.
void MidRow4Tap16Sse3(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, const uint16_t* r3,
                      uint16_t* destination, int count);
