/*
 * Converts BGRA frames to three 4:4:4 planes by handing the shared frame routine an AVX2 unpacker
 * and an AVX2 matrix row, with all sizes, strides and row passed unchanged.
 */
#include "kernels/FrameConverters.h"
#include "kernels/simd/ColourMatrixKernelsSimd.h"
#include "kernels/simd/FrameConvertersSimd.h"
#include "kernels/simd/RgbRowKernelsSimd.h"

void Rgb32To444Frame8Avx2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* plane1,
                          uint8_t* plane2, uint8_t* plane3, int targetWidth, int targetHeight, unsigned row) {
  Rgb32To444Frame8ThroughRows(source, width, height, sourceStride, plane1, plane2, plane3, targetWidth, targetHeight,
                              row, UnpackBGRARow8Avx2, RgbToYCbCr444Row8Avx2);
}
