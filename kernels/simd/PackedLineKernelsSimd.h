// SIMD variants of the packed 4:2:2 line and picture unpackers (kernels/PackedLineKernels.h),
// each with the arguments of its portable kernel and its results bit for bit, unless said below.
// Declarations only: nothing here may be inline, since the variants are compiled for their own
// instruction level.
#pragma once

#include <cstdint>

// AVX2. V210 lines in blocks of 24 (8-bit) or 12 (12-bit) pixels, the last pairs through the
// portable kernel.
void Pack10ToPlanar8Avx2(const void* source, uint8_t* y, uint8_t* u, uint8_t* v, int count);
void Pack10ToPlanar12Avx2(const void* source, uint16_t* y, uint16_t* u, uint16_t* v, int count);

// SSE2. Packed 4:2:2 pictures into planar 8-bit planes, with the portable kernels' size rules
// (PreparePackedPicture: the target filled when the sizes differ, the width cut at the target
// width), 32 pixels a step, then 16, then the last pairs one by one. Packed422ToPlanar8Sse2 gives
// the portable planes; Packed422To420PictureSse2 the portable luma, but each chroma sample is
// the rounded-up average (a + b + 1) >> 1 of the two lines of its pair.
void Packed422ToPlanar8Sse2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                            uint8_t* v, int targetWidth, int targetHeight);
void Packed422To420PictureSse2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                               uint8_t* u, uint8_t* v, int targetWidth, int targetHeight);
