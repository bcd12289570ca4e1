// Line kernels: resample one row of one plane from a source length to a destination length,
// 8-bit samples in bytes or 12-bit samples in 16-bit words.
//
// A line kernel takes (destination, destination length, source, source length) and returns the
// end of what it wrote; it writes nothing, and returns the destination, when its count comes out
// at 0 or below. Each kernel uses only the samples its count rule names, so callers size the
// source for that and nothing more. mid(a, b, c, d) below is (9b + 9c - a - d + 7) >> 4, the
// four-tap midpoint between b and c (rounding constant 7, not 8), clamped to 0..255 in the byte
// kernels and to 0..4095 in the word kernels; the weighted averages need no clamp.
//
// Callers outside the line scalers call through the kernel pointers at the end, which start
// out at the portable kernels and may be pointed at SIMD variants at start-up.
#pragma once

#include <cstdint>

template <typename Sample>
using LineKernel = Sample* (*)(Sample* destination, int destinationLength, const Sample* source, int sourceLength);

namespace portable {

// Nearest sample, centred: step = (source length << 16) / destination length in 64 bits;
// d[i] = s[(step / 2 + i * step) >> 16]. Nothing when either length is 0 or below or the step 0.
uint8_t* NearestLine8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength);
uint16_t* NearestLine16(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength);

// Copies the smaller length when both are positive, else the positive one, through the
// CopyBytes or CopyWords pointer.
uint8_t* CopyLine8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength);
uint16_t* CopyLine16(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength);

}  // namespace portable

// Kernel pointers of the family, each named after its kernel.
extern LineKernel<uint8_t> NearestLine8;
extern LineKernel<uint16_t> NearestLine16;
extern LineKernel<uint8_t> CopyLine8;
extern LineKernel<uint16_t> CopyLine16;
