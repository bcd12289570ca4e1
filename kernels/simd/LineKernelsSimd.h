// SIMD variants of the four-tap line doubling (kernels/scale/LineKernels.h), each with the
// arguments of its portable kernel. They double the portable count of samples (DoublingCount)
// with the portable edges (s[-1] read as s[0], s[n] and s[n + 1] as s[n - 1]) in blocks of 8
// source samples; the samples after the last whole block go through the same arithmetic. Both
// return destination + 2n. Declarations only: nothing here may be inline, since the variants
// are compiled for their own instruction level.
#pragma once

#include <cstdint>

// SSE4.1. Midpoints (9 (s[k] + s[k + 1]) - (s[k - 1] + s[k + 2]) + 7) >> 4 in signed 16-bit
// lanes, saturated to a byte: the portable Up2Line8 in every sample.
uint8_t* Up2Line8Sse41(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength);

// SSSE3. Midpoints A + ((A - B) >> 3) from the rounded-up averages A = (s[k] + s[k + 1] + 1) >> 1
// and B = (s[k - 1] + s[k + 2] + 1) >> 1, in wrapping 16-bit lanes with an arithmetic shift,
// clamped as a signed value to 0..4095. For 12-bit samples within 1 of the portable Up2Line16;
// the copied samples are the same.
uint16_t* Up2Line16Ssse3(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength);
