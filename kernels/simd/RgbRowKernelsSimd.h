// SIMD variants of the RGB row unpackers (kernels/RgbRowKernels.h), each with the arguments and
// results of its portable kernel, bit for bit. Declarations only: nothing here may be inline,
// since the variants are compiled for their own instruction level.
#pragma once

#include <cstdint>

// AVX2: the portable layout procedure compiled for AVX2, which turns the byte swaps and the
// narrowing of the 10-bit and 16-bit layouts into byte shuffles.
#define RGB_ROW_UNPACKERS_AVX2(Name)                                                       \
  void Name##Row8Avx2(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count); \
  void Name##Row16Avx2(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count);
RGB_ROW_UNPACKERS_AVX2(UnpackARGB)
RGB_ROW_UNPACKERS_AVX2(UnpackBGRA)
RGB_ROW_UNPACKERS_AVX2(UnpackRGBA)
RGB_ROW_UNPACKERS_AVX2(UnpackR10L)
RGB_ROW_UNPACKERS_AVX2(UnpackR10B)
RGB_ROW_UNPACKERS_AVX2(UnpackR210)
RGB_ROW_UNPACKERS_AVX2(UnpackAB30)
RGB_ROW_UNPACKERS_AVX2(UnpackL64A)
RGB_ROW_UNPACKERS_AVX2(UnpackB64A)
RGB_ROW_UNPACKERS_AVX2(UnpackA46L)
#undef RGB_ROW_UNPACKERS_AVX2
