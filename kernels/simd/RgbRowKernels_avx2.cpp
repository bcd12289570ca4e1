// Compiled for AVX2 alone: the layout procedure of the portable unpackers, instantiated here so
// that the compiler vectorises it with AVX2 (RgbRowLayouts.h gives this file its own copy).
#include "kernels/RgbRowLayouts.h"
#include "kernels/simd/RgbRowKernelsSimd.h"

#define RGB_ROW_UNPACKERS_AVX2(Name, Layout)                                                     \
  void Name##Row8Avx2(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count) {     \
    UnpackRgbRow<Layout>(source, g, b, r, count);                                               \
  }                                                                                             \
  void Name##Row16Avx2(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count) { \
    UnpackRgbRow<Layout>(source, g, b, r, count);                                               \
  }

RGB_ROW_UNPACKERS_AVX2(UnpackARGB, kARGB)
RGB_ROW_UNPACKERS_AVX2(UnpackBGRA, kBGRA)
RGB_ROW_UNPACKERS_AVX2(UnpackRGBA, kRGBA)
RGB_ROW_UNPACKERS_AVX2(UnpackR10L, kR10L)
RGB_ROW_UNPACKERS_AVX2(UnpackR10B, kR10B)
RGB_ROW_UNPACKERS_AVX2(UnpackR210, kR210)
RGB_ROW_UNPACKERS_AVX2(UnpackAB30, kAB30)
RGB_ROW_UNPACKERS_AVX2(UnpackL64A, kL64A)
RGB_ROW_UNPACKERS_AVX2(UnpackB64A, kB64A)
RGB_ROW_UNPACKERS_AVX2(UnpackA46L, kA46L)
