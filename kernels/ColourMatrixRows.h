// The colour-matrix arithmetic of one pixel at each pair of depths, and the row procedures that
// the matrix row kernels instantiate. Shared by the matrix rows, the frame converters (which
// compute the matrix inline from source depths of 8, 10 and 12 bits) and the SIMD variants,
// which finish their rows with these procedures. Internal linkage on purpose, as in
// RgbRowLayouts.h: each file compiles its own copy at its own instruction level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/ColourMatrixKernels.h"

namespace {

template <typename Sample>
constexpr int kSampleBits = sizeof(Sample) == 1 ? 8 : 12;

// The constants of one pair of depths. Input bits above 8 scale the 8-bit offsets up and add to
// the shift; output bits above 8 take from it.
template <int Fraction, int InBits, int OutBits>
struct MatrixScale {
  static constexpr int kShift = Fraction + InBits - OutBits;
  static constexpr int64_t kRounding = int64_t(1) << (kShift - 1);
  static constexpr int64_t kOffsetScale = int64_t(1) << (InBits - 8);
  static constexpr int kInMid = 1 << (InBits - 1);
  static constexpr int kOutMid = 1 << (OutBits - 1);
  static constexpr int kMax = (1 << OutBits) - 1;
};

template <int InBits, int OutBits>
using RgbToYCbCrScale = MatrixScale<19, InBits, OutBits>;
template <int InBits, int OutBits>
using YCbCrToRgbScale = MatrixScale<17, InBits, OutBits>;

inline int ClampTo(int64_t value, int low, int high) { return int(value < low ? low : value > high ? high : value); }

// Sums in 64 bits: exact for any input, which the SIMD variants reproduce for inputs of the depth.
template <int InBits, int OutBits>
class RgbToYCbCrPixel {
 public:
  using Scale = RgbToYCbCrScale<InBits, OutBits>;
  explicit RgbToYCbCrPixel(unsigned row) : c_(RgbToYCbCrCoeffTable[row]) {}

  int Luma(int64_t r, int64_t g, int64_t b) const {
    const int64_t sum = c_.rToY * r + c_.gToY * g + c_.bToY * b + c_.yOffset * Scale::kOffsetScale + Scale::kRounding;
    return ClampTo(sum >> Scale::kShift, 0, Scale::kMax);
  }
  int Cb(int64_t r, int64_t g, int64_t b) const { return Chroma(c_.rToCb * r + c_.gToCb * g + c_.bToCb * b); }
  int Cr(int64_t r, int64_t g, int64_t b) const { return Chroma(c_.rToCr * r + c_.gToCr * g + c_.bToCr * b); }

 private:
  static int Chroma(int64_t products) {
    return ClampTo(((products + Scale::kRounding) >> Scale::kShift) + Scale::kOutMid, 1, Scale::kMax);
  }
  const RgbToYCbCrCoefficients c_;
};

template <int InBits, int OutBits>
class YCbCrToRgbPixel {
 public:
  using Scale = YCbCrToRgbScale<InBits, OutBits>;
  struct Rgb {
    int g, b, r;
  };
  explicit YCbCrToRgbPixel(unsigned row) : c_(YCbCrToRgbCoeffTable[row]) {}

  Rgb Convert(int64_t y, int64_t cb, int64_t cr) const {
    const int64_t base = c_.yGain * y + c_.offset * Scale::kOffsetScale + Scale::kRounding;
    cb -= Scale::kInMid;
    cr -= Scale::kInMid;
    return {Clamped(base + c_.cbToG * cb + c_.crToG * cr), Clamped(base + c_.cbToB * cb),
            Clamped(base + c_.crToR * cr)};
  }

 private:
  static int Clamped(int64_t sum) { return ClampTo(sum >> Scale::kShift, 0, Scale::kMax); }
  const YCbCrToRgbCoefficients c_;
};

// ---- Row procedures: G, B, R in plane order, as the kernels take them.

template <typename In, typename Out>
using RgbMatrixOf = RgbToYCbCrPixel<kSampleBits<In>, kSampleBits<Out>>;

// The chroma pointers are ignored.
template <typename In, typename Out>
void RgbToLumaRows(const In* g, const In* b, const In* r, int count, Out* y, Out*, Out*, unsigned row) {
  const RgbMatrixOf<In, Out> matrix(row);
  for (ptrdiff_t i = 0; i < count; ++i) y[i] = Out(matrix.Luma(r[i], g[i], b[i]));
}

template <typename In, typename Out>
void RgbToYCbCr444Rows(const In* g, const In* b, const In* r, int count, Out* y, Out* cb, Out* cr, unsigned row) {
  const RgbMatrixOf<In, Out> matrix(row);
  for (ptrdiff_t i = 0; i < count; ++i) {
    y[i] = Out(matrix.Luma(r[i], g[i], b[i]));
    cb[i] = Out(matrix.Cb(r[i], g[i], b[i]));
    cr[i] = Out(matrix.Cr(r[i], g[i], b[i]));
  }
}

// Whole pairs; the chroma of a pair from its first pixel.
template <typename In, typename Out>
void RgbToYCbCr422Rows(const In* g, const In* b, const In* r, int count, Out* y, Out* cb, Out* cr, unsigned row) {
  if (!cb || !cr) {
    RgbToLumaRows(g, b, r, count, y, cb, cr, row);
    return;
  }
  const RgbMatrixOf<In, Out> matrix(row);
  const ptrdiff_t pairs = count > 0 ? (ptrdiff_t(count) + 1) / 2 : 0;
  for (ptrdiff_t k = 0; k < pairs; ++k) {
    const ptrdiff_t i = 2 * k;
    y[i] = Out(matrix.Luma(r[i], g[i], b[i]));
    y[i + 1] = Out(matrix.Luma(r[i + 1], g[i + 1], b[i + 1]));
    cb[k] = Out(matrix.Cb(r[i], g[i], b[i]));
    cr[k] = Out(matrix.Cr(r[i], g[i], b[i]));
  }
}

template <typename In, typename Out>
using YCbCrMatrixOf = YCbCrToRgbPixel<kSampleBits<In>, kSampleBits<Out>>;

template <typename Out, typename Rgb>
void StoreRgb(const Rgb& pixel, Out* g, Out* b, Out* r, ptrdiff_t i) {
  g[i] = Out(pixel.g);
  b[i] = Out(pixel.b);
  r[i] = Out(pixel.r);
}

template <typename In, typename Out>
void YCbCrToRgb444Rows(const In* y, const In* cb, const In* cr, int count, Out* g, Out* b, Out* r, unsigned row) {
  const YCbCrMatrixOf<In, Out> matrix(row);
  for (ptrdiff_t i = 0; i < count; ++i) StoreRgb(matrix.Convert(y[i], cb[i], cr[i]), g, b, r, i);
}

// count / 2 pairs, each chroma pair serving two pixels.
template <typename In, typename Out>
void YCbCrToRgb422Rows(const In* y, const In* cb, const In* cr, int count, Out* g, Out* b, Out* r, unsigned row) {
  const YCbCrMatrixOf<In, Out> matrix(row);
  const ptrdiff_t pairs = count > 0 ? count / 2 : 0;
  for (ptrdiff_t k = 0; k < pairs; ++k) {
    StoreRgb(matrix.Convert(y[2 * k], cb[k], cr[k]), g, b, r, 2 * k);
    StoreRgb(matrix.Convert(y[2 * k + 1], cb[k], cr[k]), g, b, r, 2 * k + 1);
  }
}

}  // namespace
