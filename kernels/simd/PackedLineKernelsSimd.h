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

// SSE2, in pointers that nothing reads (or referenced by nothing), each with its portable
// kernel's bytes and footprint for every size: 32 or 16 pixels a step, the last pairs one by
// one. Packed422To420PictureSse2B is Packed422To420PictureSse2; YuyvPairToPlanar420Sse2 is
// UyvyPairToPlanar420's YUY2 counterpart.
void Packed422To420PictureSse2B(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                                uint8_t* u, uint8_t* v, int targetWidth, int targetHeight);
void YuyvToPlanar420PictureSse2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                                uint8_t* u, uint8_t* v, int targetWidth, int targetHeight);
void YuyvToPlanar422PictureSse2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                                uint8_t* u, uint8_t* v, int targetWidth, int targetHeight);
void UyvyRowToPlanar8Sse2(const uint8_t* source, int count, uint8_t* y, uint8_t* u, uint8_t* v);
void UyvyPairToPlanar420Sse2(const uint8_t* source, int width, int sourceStride, uint8_t* y, uint8_t* u, uint8_t* v);
void YuyvPairToPlanar420Sse2(const uint8_t* source, int width, int sourceStride, uint8_t* y, uint8_t* u, uint8_t* v);

// SSE2 writers, in pointers that nothing reads, each with its portable kernel's bytes and
// footprint for every size.
void SwapBytePairsSse2(const void* source, void* destination, int count);
void Planar420ToYuyvPictureSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride,
                                int sourceHeight, uint8_t* destination, int width, int height,
                                int destinationStride);
void Planar422ToYuyvPictureSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride,
                                int sourceHeight, uint8_t* destination, int width, int height,
                                int destinationStride);
void Planar422ToUyvyPictureSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride,
                                int sourceHeight, uint8_t* destination, int width, int height,
                                int destinationStride);
void UyvyToInterleavedChromaPictureSse2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                                        uint8_t* u, uint8_t* v, int targetWidth, int targetHeight);
void InterleavedChromaToYuyvPictureSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride,
                                        int sourceHeight, uint8_t* destination, int width, int height,
                                        int destinationStride);

// SSE, 64-bit (MMX) code that clears the MMX state before it returns. Planar 4:2:0 pictures
// into UYVY 16 pixels a step, and UyvyRowToPlanar8's whole groups of 16 pixels.
void Planar420ToUyvyPictureSse(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride, int sourceHeight,
                               uint8_t* destination, int width, int height, int destinationStride);
void UyvyRowToPlanar8Sse(const uint8_t* source, int count, uint8_t* y, uint8_t* u, uint8_t* v);
