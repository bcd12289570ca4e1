// Planar-to-packed frame converters: a whole planar picture (Y, Cb, Cr or G, B, R planes; 8-bit
// or 12-bit; 4:2:0, 4:2:2 or 4:4:4) into a packed picture in one call. The counterparts of the
// packed-to-planar converters of FrameConverters.h.
//
// Sources are unpadded planes: plane 1 (Y or G) rows of width samples, planes 2 and 3 (Cb and
// Cr, or B and R) rows of (width + 1) / 2 samples for 4:2:0 and 4:2:2 and width for 4:4:4, and
// (height + 1) / 2 chroma rows for 4:2:0. 8-bit samples are bytes, 12-bit samples 16-bit words.
//
// Targets (a pointer to the first row, width and height in pixels, row stride in bytes; words
// little-endian):
//   Bgra    4 bytes per pixel: B, G, R, 255          Rgba  4 bytes: R, G, B, 255
//   AB30    a 32-bit word: R bits 0-9, G 10-19, B 20-29, bits 30-31 set
//   R10L    a 32-bit word: B bits 2-11, G 12-21, R 22-31, bits 0-1 clear
//   R12L    9 bytes per pixel pair, a 72-bit little-endian bit string R0 G0 B0 R1 G1 B1 of 12 bits
//   YcWord  a 32-bit word per pixel: bits 0-3 the low nibble of the 12-bit Y, 4-7 that of the
//           chroma sample (Cb on even pixels, Cr on odd), 8-15 Y's high byte, 16-23 the chroma's
//           high byte, 24-31 set; from 8-bit planes the nibbles are 0 and the high bytes the samples.
//
// Conversions: YCbCr sources through the YCbCr-to-RGB matrix row (ColourMatrixKernels.h) from
// the source depth to 8 bits (Bgra, Rgba) or 10 bits (AB30, R10L); G, B, R sources by copy, each
// component shifted to the target depth without rounding. The four 4:4:4 copies to Bgra and Rgba
// take a flag that expands narrow range to full instead: 8-bit v gives
// clamp(((v - 16) x 152618 + 2^16) >> 17, 0, 255), 12-bit v clamp(((v - 256) x 152618 + 2^20) >> 21,
// 0, 255).
//
// The frame procedure: exactly min(height, target height) rows and min(width, target width)
// pixels of each are written; both pixels of a 4:2:x pair take the pair's chroma (an odd last
// pixel too), both rows of a 4:2:0 row pair the pair's chroma row (an odd last row too). Nothing
// else of the target is touched (an odd last R12L pixel leaves the four bits of its missing
// partner as they were), and nothing past the source planes is read; sizes of 0 or below convert
// nothing.
#pragma once

#include <cstdint>

// (plane 1, 2, 3, width, height, target, target width, target height, target stride in bytes).
template <typename In>
using PlanarToPackedConverter = void (*)(const In* plane1, const In* plane2, const In* plane3, int width, int height,
                                         uint8_t* target, int targetWidth, int targetHeight, int targetStride);
// The same with the matrix row of ColourMatrixKernels.h last.
template <typename In>
using MatrixPlanarToPackedConverter = void (*)(const In* plane1, const In* plane2, const In* plane3, int width,
                                               int height, uint8_t* target, int targetWidth, int targetHeight,
                                               int targetStride, unsigned row);
// The same with the range-expansion flag last (non-zero: expand).
template <typename In>
using ExpandingPlanarToPackedConverter = void (*)(const In* plane1, const In* plane2, const In* plane3, int width,
                                                  int height, uint8_t* target, int targetWidth, int targetHeight,
                                                  int targetStride, int expand);

// Every member as Matrix(name, sample, target, sampling), Copy(...) or Expand(...): one list for
// the declarations below and the definitions in the .cpp.
// clang-format off
#define PLANAR_TO_PACKED_TARGET(Matrix, Copy, Expand, Target)      \
  Matrix(YCbCr420To##Target##Frame8, uint8_t, Target, 420)         \
  Matrix(YCbCr422To##Target##Frame8, uint8_t, Target, 422)         \
  Matrix(YCbCr444To##Target##Frame8, uint8_t, Target, 444)         \
  Matrix(YCbCr420To##Target##Frame12, uint16_t, Target, 420)       \
  Matrix(YCbCr422To##Target##Frame12, uint16_t, Target, 422)       \
  Matrix(YCbCr444To##Target##Frame12, uint16_t, Target, 444)       \
  Copy(PlanarRgb420To##Target##Frame8, uint8_t, Target, 420)       \
  Copy(PlanarRgb422To##Target##Frame8, uint8_t, Target, 422)       \
  Expand(PlanarRgb444To##Target##Frame8, uint8_t, Target, 444)     \
  Copy(PlanarRgb420To##Target##Frame12, uint16_t, Target, 420)     \
  Copy(PlanarRgb422To##Target##Frame12, uint16_t, Target, 422)     \
  Expand(PlanarRgb444To##Target##Frame12, uint16_t, Target, 444)
#define PLANAR_TO_PACKED_MEMBERS(Matrix, Copy, Expand)             \
  PLANAR_TO_PACKED_TARGET(Matrix, Copy, Expand, Bgra)              \
  PLANAR_TO_PACKED_TARGET(Matrix, Copy, Expand, Rgba)              \
  PLANAR_TO_PACKED_TARGET(Matrix, Copy, Copy, Ab30)                \
  PLANAR_TO_PACKED_TARGET(Matrix, Copy, Copy, R10L)                \
  Copy(PlanarRgb420ToR12LFrame8, uint8_t, R12L, 420)               \
  Copy(PlanarRgb422ToR12LFrame8, uint8_t, R12L, 422)               \
  Copy(PlanarRgb444ToR12LFrame8, uint8_t, R12L, 444)               \
  Copy(PlanarRgb420ToR12LFrame12, uint16_t, R12L, 420)             \
  Copy(PlanarRgb422ToR12LFrame12, uint16_t, R12L, 422)             \
  Copy(PlanarRgb444ToR12LFrame12, uint16_t, R12L, 444)             \
  Copy(YCbCr422ToYcWordFrame12, uint16_t, YcWord, 422)             \
  Copy(YCbCr422ToYcWordFrame8, uint8_t, YcWord, 422)
// clang-format on

#define DECLARE_PLANAR_TO_PACKED(Name, In, ...)                                                                    \
  void Name(const In* plane1, const In* plane2, const In* plane3, int width, int height, uint8_t* target,         \
            int targetWidth, int targetHeight, int targetStride);
#define DECLARE_MATRIX_PLANAR_TO_PACKED(Name, In, ...)                                                             \
  void Name(const In* plane1, const In* plane2, const In* plane3, int width, int height, uint8_t* target,         \
            int targetWidth, int targetHeight, int targetStride, unsigned row);
#define DECLARE_EXPANDING_PLANAR_TO_PACKED(Name, In, ...)                                                          \
  void Name(const In* plane1, const In* plane2, const In* plane3, int width, int height, uint8_t* target,         \
            int targetWidth, int targetHeight, int targetStride, int expand);
namespace portable {
PLANAR_TO_PACKED_MEMBERS(DECLARE_MATRIX_PLANAR_TO_PACKED, DECLARE_PLANAR_TO_PACKED, DECLARE_EXPANDING_PLANAR_TO_PACKED)
}  // namespace portable
#undef DECLARE_PLANAR_TO_PACKED
#undef DECLARE_MATRIX_PLANAR_TO_PACKED
#undef DECLARE_EXPANDING_PLANAR_TO_PACKED

// Kernel pointers, each named after its kernel.
#define DECLARE_PLANAR_TO_PACKED_POINTER(Name, In, ...) extern PlanarToPackedConverter<In> Name;
#define DECLARE_MATRIX_PLANAR_TO_PACKED_POINTER(Name, In, ...) extern MatrixPlanarToPackedConverter<In> Name;
#define DECLARE_EXPANDING_PLANAR_TO_PACKED_POINTER(Name, In, ...) extern ExpandingPlanarToPackedConverter<In> Name;
PLANAR_TO_PACKED_MEMBERS(DECLARE_MATRIX_PLANAR_TO_PACKED_POINTER, DECLARE_PLANAR_TO_PACKED_POINTER,
                         DECLARE_EXPANDING_PLANAR_TO_PACKED_POINTER)
#undef DECLARE_PLANAR_TO_PACKED_POINTER
#undef DECLARE_MATRIX_PLANAR_TO_PACKED_POINTER
#undef DECLARE_EXPANDING_PLANAR_TO_PACKED_POINTER
