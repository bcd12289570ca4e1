// SIMD variants of the fill, copy and sample-width kernels. Each takes the arguments of its
// portable kernel (kernels/SampleKernels.h) and runs only through that kernel's pointer once the
// start-up probe installed it. Declarations only: nothing here may be inline, since the variants
// are compiled for their own instruction level.
#pragma once

#include <cstdint>

// SSE2. A plain copy of count bytes in 64-byte blocks; returns destination + count.
uint8_t* CopyBytesSse2(uint8_t* destination, const uint8_t* source, int count);

// SSE2. A copy of count bytes that bypasses the cache for the destination's aligned 4-byte
// units (non-temporal stores) and copies the 1 to 3 bytes before and after them plainly.
// Returns destination + count.
uint8_t* CopyBytesSse2B(uint8_t* destination, const uint8_t* source, int count);

// SSE2 and AVX2. The rounding narrowing of WordsTo8Bit over the same ceil(count / 8) x 8
// samples, computed in signed 16-bit lanes: equal to the portable kernel for inputs up to 32759,
// 0 from 32760 on. Return destination + ceil(count / 8) x 8, like the portable kernel.
uint8_t* WordsTo8BitSse2(uint8_t* destination, const uint16_t* source, int count);
uint8_t* WordsTo8BitAvx2(uint8_t* destination, const uint16_t* source, int count);

// AVX2, referenced by nothing: whole blocks of 32 samples only, with a saturating + 8, so
// 32760 to 32767 give 255 and inputs with the top bit set 0. Returns the end of what it wrote.
uint8_t* WordsTo8BitAvx2B(uint8_t* destination, const uint16_t* source, int count);
