// Packed-to-planar frame converters: a whole packed picture into three planes of an 8-bit or
// 12-bit planar picture in one call, cropped to the target size, with the part of the target
// that the source does not cover painted black.
//
// Sources (a pointer to the first row, width and height in pixels, row stride in bytes):
//   V210   as the V210 line kernels read it (PackedLineKernels.h)
//   Rgb32  4 bytes per pixel: B, G, R and an ignored fourth byte ("BGRA")
//   R10L   a 32-bit little-endian word per pixel: R bits 22-31, G 12-21, B 2-11
//   R12L   9 bytes per pixel pair, a 72-bit little-endian bit string R0 G0 B0 R1 G1 B1 of 12 bits
// Targets are unpadded planes: plane 1 holds Y (or G) rows of target-width samples; planes 2 and 3
// hold Cb and Cr (or B and R) rows of target-width / 2 samples for 4:2:0 and 4:2:2 and
// target-width for 4:4:4, and 4:2:0 chroma planes have target-height / 2 rows. 8-bit samples are
// bytes, 12-bit samples 16-bit words.
//
// Conversions: YCbCr targets through the colour matrix (ColourMatrixKernels.h) at the source's
// depth, each pair's chroma from its first pixel; G, B, R targets by copy, each component
// widened or narrowed without rounding (Rgb32 8 bits, R10L 10 bits, R12L 12 bits), the B and R of
// a 4:2:2 or 4:2:0 pair from the pair's first pixel, or for R10L their average, 8-bit
// (c0 + c1 + 1) >> 3, 12-bit ((c0 + c1 + 1) >> 1) x 4. The V210 members call the V210 line
// kernel, read once from its pointer per call.
//
// The frame procedure: H = min(height, target height) rows and W = min(width, target width)
// columns are converted; 4:2:0 rows go in pairs, the even row giving luma and chroma, the odd row
// luma only, and a last unpaired row gives luma only. Chroma covers the W / 2 whole pairs of a
// row (4:4:4: W pixels); the V210 line kernel converts whole pairs, so there W counts down to
// even. Everything else in the target takes the fill through FillBytesPrivate or
// FillWordsPrivate: luma 0 and chroma at mid (128 or 2048) for YCbCr, 0 in every plane for G, B,
// R. Nothing outside the two pictures is touched, for any sizes; negative sizes count as 0.
#pragma once

#include <cstdint>

// (source, width, height, source stride in bytes, plane 1, 2, 3, target width, target height).
template <typename Out>
using FrameConverter = void (*)(const uint8_t* source, int width, int height, int sourceStride, Out* plane1,
                                Out* plane2, Out* plane3, int targetWidth, int targetHeight);
// The same with the matrix row of ColourMatrixKernels.h last.
template <typename Out>
using MatrixFrameConverter = void (*)(const uint8_t* source, int width, int height, int sourceStride, Out* plane1,
                                      Out* plane2, Out* plane3, int targetWidth, int targetHeight, unsigned row);

// Every member as Plain(name, sample type, source layout, sampling), or as Matrix(...) for the
// members whose conversion is the matrix: one list for the declarations below and the
// definitions in the .cpp.
// clang-format off
#define FRAME_CONVERTER_MEMBERS(Plain, Matrix)             \
  Plain(PackedToPlanar420Frame, uint8_t, V210, 420)        \
  Plain(PackedToPlanar422Frame, uint8_t, V210, 422)        \
  Plain(PackedToPlanar420Frame12, uint16_t, V210, 420)     \
  Plain(PackedToPlanar422Frame12, uint16_t, V210, 422)     \
  Matrix(Rgb32To420Frame8, uint8_t, Rgb32, 420)            \
  Matrix(Rgb32To422Frame8, uint8_t, Rgb32, 422)            \
  Matrix(Rgb32To444Frame8, uint8_t, Rgb32, 444)            \
  Plain(Rgb32ToPlanarRgb420Frame8, uint8_t, Rgb32, 420)    \
  Plain(Rgb32ToPlanarRgb422Frame8, uint8_t, Rgb32, 422)    \
  Plain(Rgb32ToPlanarRgb444Frame8, uint8_t, Rgb32, 444)    \
  Matrix(Rgb32To420Frame12, uint16_t, Rgb32, 420)          \
  Matrix(Rgb32To422Frame12, uint16_t, Rgb32, 422)          \
  Matrix(Rgb32To444Frame12, uint16_t, Rgb32, 444)          \
  Plain(Rgb32ToPlanarRgb420Frame12, uint16_t, Rgb32, 420)  \
  Plain(Rgb32ToPlanarRgb422Frame12, uint16_t, Rgb32, 422)  \
  Plain(Rgb32ToPlanarRgb444Frame12, uint16_t, Rgb32, 444)  \
  Matrix(R10LTo420Frame8, uint8_t, R10L, 420)              \
  Matrix(R10LTo422Frame8, uint8_t, R10L, 422)              \
  Matrix(R10LTo444Frame8, uint8_t, R10L, 444)              \
  Plain(R10LToPlanarRgb420Frame8, uint8_t, R10L, 420)      \
  Plain(R10LToPlanarRgb422Frame8, uint8_t, R10L, 422)      \
  Plain(R10LToPlanarRgb444Frame8, uint8_t, R10L, 444)      \
  Matrix(R10LTo420Frame12, uint16_t, R10L, 420)            \
  Matrix(R10LTo422Frame12, uint16_t, R10L, 422)            \
  Matrix(R10LTo444Frame12, uint16_t, R10L, 444)            \
  Plain(R10LToPlanarRgb420Frame12, uint16_t, R10L, 420)    \
  Plain(R10LToPlanarRgb422Frame12, uint16_t, R10L, 422)    \
  Plain(R10LToPlanarRgb444Frame12, uint16_t, R10L, 444)    \
  Matrix(R12LTo420Frame8, uint8_t, R12L, 420)              \
  Matrix(R12LTo422Frame8, uint8_t, R12L, 422)              \
  Matrix(R12LTo444Frame8, uint8_t, R12L, 444)              \
  Plain(R12LToPlanarRgb420Frame8, uint8_t, R12L, 420)      \
  Plain(R12LToPlanarRgb422Frame8, uint8_t, R12L, 422)      \
  Plain(R12LToPlanarRgb444Frame8, uint8_t, R12L, 444)      \
  Matrix(R12LTo420Frame12, uint16_t, R12L, 420)            \
  Matrix(R12LTo422Frame12, uint16_t, R12L, 422)            \
  Matrix(R12LTo444Frame12, uint16_t, R12L, 444)            \
  Plain(R12LToPlanarRgb420Frame12, uint16_t, R12L, 420)    \
  Plain(R12LToPlanarRgb422Frame12, uint16_t, R12L, 422)    \
  Plain(R12LToPlanarRgb444Frame12, uint16_t, R12L, 444)
// clang-format on

#define DECLARE_FRAME_CONVERTER(Name, Out, ...)                                                                    \
  void Name(const uint8_t* source, int width, int height, int sourceStride, Out* plane1, Out* plane2, Out* plane3, \
            int targetWidth, int targetHeight);
#define DECLARE_MATRIX_FRAME_CONVERTER(Name, Out, ...)                                                             \
  void Name(const uint8_t* source, int width, int height, int sourceStride, Out* plane1, Out* plane2, Out* plane3, \
            int targetWidth, int targetHeight, unsigned row);
namespace portable {
FRAME_CONVERTER_MEMBERS(DECLARE_FRAME_CONVERTER, DECLARE_MATRIX_FRAME_CONVERTER)
}  // namespace portable
#undef DECLARE_FRAME_CONVERTER
#undef DECLARE_MATRIX_FRAME_CONVERTER

// Kernel pointers, each named after its kernel.
#define DECLARE_FRAME_CONVERTER_POINTER(Name, Out, ...) extern FrameConverter<Out> Name;
#define DECLARE_MATRIX_FRAME_CONVERTER_POINTER(Name, Out, ...) extern MatrixFrameConverter<Out> Name;
FRAME_CONVERTER_MEMBERS(DECLARE_FRAME_CONVERTER_POINTER, DECLARE_MATRIX_FRAME_CONVERTER_POINTER)
#undef DECLARE_FRAME_CONVERTER_POINTER
#undef DECLARE_MATRIX_FRAME_CONVERTER_POINTER

// The BGRA 4:4:4 matrix member with its rows done by the given kernels: the row unpacker of BGRA
// into G, B, R bytes and the 4:4:4 matrix row. With the portable kernels it is Rgb32To444Frame8;
// the SIMD variants pass theirs.
void Rgb32To444Frame8ThroughRows(const uint8_t* source, int width, int height, int sourceStride, uint8_t* plane1,
                                 uint8_t* plane2, uint8_t* plane3, int targetWidth, int targetHeight, unsigned row,
                                 void (*unpackRow)(const void*, uint8_t*, uint8_t*, uint8_t*, int),
                                 void (*matrixRow)(const uint8_t*, const uint8_t*, const uint8_t*, int, uint8_t*,
                                                   uint8_t*, uint8_t*, unsigned));
