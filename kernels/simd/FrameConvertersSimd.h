// SIMD variants of the frame converters (kernels/FrameConverters.h), each with the arguments and
// results of its portable kernel, bit for bit. Declarations only: nothing here may be inline,
// since the variants are compiled for their own instruction level.
#pragma once

#include <cstdint>

// AVX2: the BGRA rows through the AVX2 unpacker and 4:4:4 matrix row.
void Rgb32To444Frame8Avx2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* plane1,
                          uint8_t* plane2, uint8_t* plane3, int targetWidth, int targetHeight, unsigned row);
