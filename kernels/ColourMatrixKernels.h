// Colour-matrix rows: one row of G, B, R planes into Y, Cb, Cr (or Y alone), or one row of Y, Cb,
// Cr into G, B, R, through a 3 x 3 integer matrix with offsets, for 8-bit samples (bytes) and
// 12-bit samples (16-bit words holding 0 to 4095), and the two coefficient tables that every
// matrix conversion of the system reads.
//
// Every kernel is a ThreeRowKernel (kernels/RowKernelTypes.h): three input rows (G, B, R or Y,
// Cb, Cr), the pixel count, three output rows (Y, Cb, Cr or G, B, R), the matrix row, 0 to 12.
// A count of 0 or below writes nothing. The sums are exact: they equal unbounded integer
// arithmetic for every input of the sample depth, so a sum past 32 bits (12-bit input with rows
// 2, 6, 10 and 12) clamps like any other over-range result instead of wrapping.
//
// RGB to YCbCr, per pixel, with s = 19 + input bits - output bits:
//   Y  = clamp((R->Y R + G->Y G + B->Y B + offset x 2^(input bits - 8) + 2^(s-1)) >> s, 0, max)
//   Cb = clamp(((R->Cb R + G->Cb G + B->Cb B + 2^(s-1)) >> s) + mid, 1, max); Cr likewise.
// YCbCr to RGB, with s = 17 + input bits - output bits and chroma taken relative to the input's
// mid value: base = gain Y + offset x 2^(input bits - 8) + 2^(s-1), then
//   R = (base + Cr->R Cr') >> s, G = (base + Cb->G Cb' + Cr->G Cr') >> s, B = (base + Cb->B Cb') >> s,
// each clamped to 0..max. Chroma is never 0; luma and RGB can be.
//
// 4:2:2 forms: RGB to YCbCr works in whole pixel pairs (ceil(n / 2) pairs, an odd n writes luma
// n), each pair's Cb and Cr from its first pixel alone; with a null Cb or Cr it writes n luma
// samples and no chroma. YCbCr to RGB takes n / 2 pairs (rounded down), chroma pair i serving
// pixels 2i and 2i + 1. Callers pass even counts. The luma rows write the Y row only and ignore
// the two chroma pointers, so that a 4:2:0 caller keeps them and the 4:2:2 rows in one variable.
#pragma once

#include <array>
#include <cstdint>

#include "kernels/RowKernelTypes.h"

// Entries scaled by 2^19; the luma offset in 8-bit code values scaled by 2^19.
struct RgbToYCbCrCoefficients {
  int32_t rToY, gToY, bToY, yOffset;
  int32_t rToCb, gToCb, bToCb;
  int32_t rToCr, gToCr, bToCr;
};

// Entries scaled by 2^17; the offset, added to every component, in 8-bit code values scaled by
// 2^17.
struct YCbCrToRgbCoefficients {
  int32_t yGain, offset, crToR, cbToB, cbToG, crToG;
};

// Rows 0 to 11: three standards of four rows, BT.709, BT.601, BT.2020; within a standard the row
// is 2 x (source is narrow range) + (target is narrow range). Row 12 of the RGB table takes CIE
// XYZ in the R (X), G (Y) and B (Z) planes to full-range BT.709. Row 12 of the YCbCr table, which
// the BMP preview of "Native XYZ" frames selects, repeats row 0.
inline constexpr unsigned kXyzMatrixRow = 12;
extern const std::array<RgbToYCbCrCoefficients, 13> RgbToYCbCrCoeffTable;
extern const std::array<YCbCrToRgbCoefficients, 13> YCbCrToRgbCoeffTable;

template <typename In, typename Out>
using MatrixRowKernel = ThreeRowKernel<In, Out>;

// Every kernel as Row(name, input sample, output sample, procedure): RGB to YCbCr 4:4:4 or 4:2:2,
// RGB to luma, YCbCr 4:4:4 or 4:2:2 to RGB. One list for the declarations below and the
// definitions of the portable kernels and their variants.
// clang-format off
#define COLOUR_MATRIX_ROWS(Row)                                 \
  Row(RgbToYCbCr444Row12, uint16_t, uint16_t, RgbToYCbCr444)    \
  Row(RgbToYCbCr444Row12To8, uint16_t, uint8_t, RgbToYCbCr444)  \
  Row(RgbToYCbCr444Row8, uint8_t, uint8_t, RgbToYCbCr444)       \
  Row(RgbToYCbCr444Row8To12, uint8_t, uint16_t, RgbToYCbCr444)  \
  Row(RgbToYCbCr422Row12, uint16_t, uint16_t, RgbToYCbCr422)    \
  Row(RgbToYCbCr422Row12To8, uint16_t, uint8_t, RgbToYCbCr422)  \
  Row(RgbToYCbCr422Row8, uint8_t, uint8_t, RgbToYCbCr422)       \
  Row(RgbToYCbCr422Row8To12, uint8_t, uint16_t, RgbToYCbCr422)  \
  Row(RgbToLumaRow12, uint16_t, uint16_t, RgbToLuma)            \
  Row(RgbToLumaRow12To8, uint16_t, uint8_t, RgbToLuma)          \
  Row(RgbToLumaRow8, uint8_t, uint8_t, RgbToLuma)               \
  Row(RgbToLumaRow8To12, uint8_t, uint16_t, RgbToLuma)          \
  Row(YCbCrToRgb444Row12, uint16_t, uint16_t, YCbCrToRgb444)    \
  Row(YCbCrToRgb444Row12To8, uint16_t, uint8_t, YCbCrToRgb444)  \
  Row(YCbCrToRgb444Row8To12, uint8_t, uint16_t, YCbCrToRgb444)  \
  Row(YCbCrToRgb444Row8, uint8_t, uint8_t, YCbCrToRgb444)       \
  Row(YCbCrToRgb422Row12, uint16_t, uint16_t, YCbCrToRgb422)    \
  Row(YCbCrToRgb422Row12To8, uint16_t, uint8_t, YCbCrToRgb422)  \
  Row(YCbCrToRgb422Row8To12, uint8_t, uint16_t, YCbCrToRgb422)  \
  Row(YCbCrToRgb422Row8, uint8_t, uint8_t, YCbCrToRgb422)
// clang-format on

#define DECLARE_MATRIX_ROW(Name, In, Out, ...) \
  void Name(const In* a, const In* b, const In* c, int count, Out* x, Out* y, Out* z, unsigned row);
namespace portable {
COLOUR_MATRIX_ROWS(DECLARE_MATRIX_ROW)
}  // namespace portable
#undef DECLARE_MATRIX_ROW

// Kernel pointers, each named after its kernel.
#define DECLARE_MATRIX_ROW_POINTER(Name, In, Out, ...) extern MatrixRowKernel<In, Out> Name;
COLOUR_MATRIX_ROWS(DECLARE_MATRIX_ROW_POINTER)
#undef DECLARE_MATRIX_ROW_POINTER
