// SIMD variants of the packed 4:2:2 line unpackers (kernels/PackedLineKernels.h), each with
// the arguments and results of its portable kernel, bit for bit. Declarations only: nothing here
// may be inline, since the variants are compiled for their own instruction level.
#pragma once

#include <cstdint>

// AVX2. V210 lines in blocks of 24 (8-bit) or 12 (12-bit) pixels, the last pairs through the
// portable kernel.
void Pack10ToPlanar8Avx2(const void* source, uint8_t* y, uint8_t* u, uint8_t* v, int count);
void Pack10ToPlanar12Avx2(const void* source, uint16_t* y, uint16_t* u, uint16_t* v, int count);
