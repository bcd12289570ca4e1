// Compiled for AVX2 alone: the matrix rows 16 pixels at a time, bit for bit as the portable rows.
// A sum c0 x0 + c1 x1 + c2 x2 + k of the table's coefficients (up to 21 bits) and 12-bit inputs
// needs up to 34 bits. Each coefficient, and k, splits into high x 2^K + low with 0 <= low < 2^K,
// both parts 16-bit for every table row; _mm256_madd_epi16 over the pairs (x0, x1) and (x2, 1)
// forms the high and the low sums in 32 bits, and since the whole sum is 2^K high + low,
// (high + (low >> K)) >> (shift - K) is exactly the whole sum >> shift (K <= shift).
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kernels/ColourMatrixKernels.h"
#include "kernels/ColourMatrixRows.h"
#include "kernels/simd/ColourMatrixKernelsSimd.h"

namespace {

constexpr ptrdiff_t kStep = 16;

__m256i SplatPair(int64_t first, int64_t second) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(first)) | uint32_t(uint16_t(second)) << 16));
}

template <int Shift>
class ExactSum {
 public:
  static constexpr int kSplit = std::min(Shift, 15);

  ExactSum(int64_t c0, int64_t c1, int64_t c2, int64_t constant)
      : low01_(SplatPair(Low(c0), Low(c1))),
        low2_(SplatPair(Low(c2), Low(constant))),
        high01_(SplatPair(c0 >> kSplit, c1 >> kSplit)),
        high2_(SplatPair(c2 >> kSplit, constant >> kSplit)) {}

  // Eight sums >> Shift from eight (x0, x1) and eight (x2, 1) pairs.
  __m256i operator()(__m256i pairs01, __m256i pairs2) const {
    const __m256i low = _mm256_add_epi32(_mm256_madd_epi16(pairs01, low01_), _mm256_madd_epi16(pairs2, low2_));
    const __m256i high = _mm256_add_epi32(_mm256_madd_epi16(pairs01, high01_), _mm256_madd_epi16(pairs2, high2_));
    return _mm256_srai_epi32(_mm256_add_epi32(high, _mm256_srai_epi32(low, kSplit)), Shift - kSplit);
  }

 private:
  static int64_t Low(int64_t c) { return c & ((int64_t(1) << kSplit) - 1); }
  __m256i low01_, low2_, high01_, high2_;
};

// What is added to a sum, and its clamp, in 16-bit lanes: constants of the output depth.
template <int Mid, int Low, int High>
struct OutputRange {
  static __m256i Finish(__m256i sums) {
    if constexpr (Mid != 0) sums = _mm256_add_epi16(sums, _mm256_set1_epi16(Mid));
    return _mm256_min_epi16(_mm256_max_epi16(sums, _mm256_set1_epi16(Low)), _mm256_set1_epi16(High));
  }
};

// Sixteen pixels as pairs: lanes of pixels 0-3 and 8-11, then of 4-7 and 12-15.
struct PixelPairs {
  __m256i low01, high01, low2, high2;
};

PixelPairs PairUp(__m256i x0, __m256i x1, __m256i x2) {
  const __m256i one = _mm256_set1_epi16(1);
  return {_mm256_unpacklo_epi16(x0, x1), _mm256_unpackhi_epi16(x0, x1), _mm256_unpacklo_epi16(x2, one),
          _mm256_unpackhi_epi16(x2, one)};
}

// The even pixels of sixteen, one pair to a 32-bit lane: pixels 0, 2, 4, 6, then 8 to 14.
struct EvenPairs {
  __m256i pairs01, pairs2;
};

EvenPairs EvenPixels(__m256i x0, __m256i x1, __m256i x2) {
  const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
  return {_mm256_or_si256(_mm256_and_si256(x0, lowHalf), _mm256_slli_epi32(x1, 16)),
          _mm256_or_si256(_mm256_and_si256(x2, lowHalf), _mm256_set1_epi32(0x10000))};
}

// Sixteen samples in pixel order: the packs undo the unpacks lane by lane.
template <typename Range, int Shift>
__m256i Samples16(const PixelPairs& p, const ExactSum<Shift>& sum) {
  return Range::Finish(_mm256_packs_epi32(sum(p.low01, p.low2), sum(p.high01, p.high2)));
}

// Eight samples of the even pixels, in order.
template <typename Range, int Shift>
__m128i Samples8(const EvenPairs& p, const ExactSum<Shift>& sum) {
  const __m256i sums = sum(p.pairs01, p.pairs2);
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(sums, sums), _MM_SHUFFLE(3, 1, 2, 0));
  return _mm256_castsi256_si128(Range::Finish(packed));
}

__m256i Load16(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
__m256i Load16(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
__m128i Load8(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i Load8(const uint8_t* p) { return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }

// Samples are clamped to the output range before they are stored, so the byte packs are exact.
void Store16(uint16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
void Store16(uint8_t* p, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}
void Store8(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v)); }

// Each chroma sample twice: eight samples to sixteen.
__m256i Doubled(__m128i v) { return _mm256_set_m128i(_mm_unpackhi_epi16(v, v), _mm_unpacklo_epi16(v, v)); }

// ---- RGB to YCbCr over the planes G, B, R.

template <typename In, typename Out>
struct RgbToYCbCrSums {
  using Scale = RgbToYCbCrScale<kSampleBits<In>, kSampleBits<Out>>;
  using Sum = ExactSum<Scale::kShift>;

  static Sum LumaOf(const RgbToYCbCrCoefficients& c) {
    return Sum(c.gToY, c.bToY, c.rToY, c.yOffset * Scale::kOffsetScale + Scale::kRounding);
  }
  static Sum CbOf(const RgbToYCbCrCoefficients& c) { return Sum(c.gToCb, c.bToCb, c.rToCb, Scale::kRounding); }
  static Sum CrOf(const RgbToYCbCrCoefficients& c) { return Sum(c.gToCr, c.bToCr, c.rToCr, Scale::kRounding); }
  explicit RgbToYCbCrSums(unsigned row)
      : luma(LumaOf(RgbToYCbCrCoeffTable[row])),
        cb(CbOf(RgbToYCbCrCoeffTable[row])),
        cr(CrOf(RgbToYCbCrCoeffTable[row])) {}

  Sum luma, cb, cr;
  using LumaRange = OutputRange<0, 0, Scale::kMax>;
  using ChromaRange = OutputRange<Scale::kOutMid, 1, Scale::kMax>;
};

// Every pixel's luma and, with chroma, its Cb and Cr.
template <bool WithChroma, typename In, typename Out>
void RgbToYCbCrPixelsAvx2(const In* g, const In* b, const In* r, int count, Out* y, Out* cb, Out* cr,
                          unsigned row) {
  using Sums = RgbToYCbCrSums<In, Out>;
  const Sums sums(row);
  ptrdiff_t i = 0;
  for (; i + kStep <= count; i += kStep) {
    const PixelPairs pixels = PairUp(Load16(g + i), Load16(b + i), Load16(r + i));
    Store16(y + i, Samples16<typename Sums::LumaRange>(pixels, sums.luma));
    if constexpr (WithChroma) {
      Store16(cb + i, Samples16<typename Sums::ChromaRange>(pixels, sums.cb));
      Store16(cr + i, Samples16<typename Sums::ChromaRange>(pixels, sums.cr));
    }
  }
  if constexpr (WithChroma) {
    RgbToYCbCr444Rows(g + i, b + i, r + i, int(count - i), y + i, cb + i, cr + i, row);
  } else {
    RgbToLumaRows(g + i, b + i, r + i, int(count - i), y + i, cb, cr, row);
  }
}

template <typename In, typename Out>
void RgbToLumaAvx2(const In* g, const In* b, const In* r, int count, Out* y, Out* cb, Out* cr, unsigned row) {
  RgbToYCbCrPixelsAvx2<false>(g, b, r, count, y, cb, cr, row);
}

template <typename In, typename Out>
void RgbToYCbCr444Avx2(const In* g, const In* b, const In* r, int count, Out* y, Out* cb, Out* cr, unsigned row) {
  RgbToYCbCrPixelsAvx2<true>(g, b, r, count, y, cb, cr, row);
}

template <typename In, typename Out>
void RgbToYCbCr422Avx2(const In* g, const In* b, const In* r, int count, Out* y, Out* cb, Out* cr, unsigned row) {
  if (!cb || !cr) {
    RgbToLumaAvx2(g, b, r, count, y, cb, cr, row);
    return;
  }
  using Sums = RgbToYCbCrSums<In, Out>;
  const Sums sums(row);
  ptrdiff_t i = 0;
  for (; i + kStep <= count; i += kStep) {
    const __m256i x0 = Load16(g + i), x1 = Load16(b + i), x2 = Load16(r + i);
    Store16(y + i, Samples16<typename Sums::LumaRange>(PairUp(x0, x1, x2), sums.luma));
    const EvenPairs firsts = EvenPixels(x0, x1, x2);
    Store8(cb + i / 2, Samples8<typename Sums::ChromaRange>(firsts, sums.cb));
    Store8(cr + i / 2, Samples8<typename Sums::ChromaRange>(firsts, sums.cr));
  }
  RgbToYCbCr422Rows(g + i, b + i, r + i, int(count - i), y + i, cb + i / 2, cr + i / 2, row);
}

// ---- YCbCr to RGB over the planes Y, Cb, Cr. The chroma mid value moves into the constant:
// c (x - mid) summed is c x summed with c mid taken from the constant.

template <typename In, typename Out>
struct YCbCrToRgbSums {
  using Scale = YCbCrToRgbScale<kSampleBits<In>, kSampleBits<Out>>;
  using Sum = ExactSum<Scale::kShift>;

  static int64_t Base(const YCbCrToRgbCoefficients& c) { return c.offset * Scale::kOffsetScale + Scale::kRounding; }
  static Sum GreenOf(const YCbCrToRgbCoefficients& c) {
    return Sum(c.yGain, c.cbToG, c.crToG, Base(c) - (int64_t(c.cbToG) + c.crToG) * Scale::kInMid);
  }
  static Sum BlueOf(const YCbCrToRgbCoefficients& c) {
    return Sum(c.yGain, c.cbToB, 0, Base(c) - int64_t(c.cbToB) * Scale::kInMid);
  }
  static Sum RedOf(const YCbCrToRgbCoefficients& c) {
    return Sum(c.yGain, 0, c.crToR, Base(c) - int64_t(c.crToR) * Scale::kInMid);
  }
  explicit YCbCrToRgbSums(unsigned row)
      : g(GreenOf(YCbCrToRgbCoeffTable[row])),
        b(BlueOf(YCbCrToRgbCoeffTable[row])),
        r(RedOf(YCbCrToRgbCoeffTable[row])) {}

  Sum g, b, r;
  using Range = OutputRange<0, 0, Scale::kMax>;
};

template <typename In, typename Out>
void StoreRgb16(const YCbCrToRgbSums<In, Out>& sums, const PixelPairs& pixels, Out* g, Out* b, Out* r) {
  using Sums = YCbCrToRgbSums<In, Out>;
  Store16(g, Samples16<typename Sums::Range>(pixels, sums.g));
  Store16(b, Samples16<typename Sums::Range>(pixels, sums.b));
  Store16(r, Samples16<typename Sums::Range>(pixels, sums.r));
}

template <typename In, typename Out>
void YCbCrToRgb444Avx2(const In* y, const In* cb, const In* cr, int count, Out* g, Out* b, Out* r, unsigned row) {
  const YCbCrToRgbSums<In, Out> sums(row);
  ptrdiff_t i = 0;
  for (; i + kStep <= count; i += kStep) {
    StoreRgb16(sums, PairUp(Load16(y + i), Load16(cb + i), Load16(cr + i)), g + i, b + i, r + i);
  }
  YCbCrToRgb444Rows(y + i, cb + i, cr + i, int(count - i), g + i, b + i, r + i, row);
}

template <typename In, typename Out>
void YCbCrToRgb422Avx2(const In* y, const In* cb, const In* cr, int count, Out* g, Out* b, Out* r, unsigned row) {
  const YCbCrToRgbSums<In, Out> sums(row);
  ptrdiff_t i = 0;
  for (; i + kStep <= count; i += kStep) {
    const PixelPairs pixels = PairUp(Load16(y + i), Doubled(Load8(cb + i / 2)), Doubled(Load8(cr + i / 2)));
    StoreRgb16(sums, pixels, g + i, b + i, r + i);
  }
  YCbCrToRgb422Rows(y + i, cb + i / 2, cr + i / 2, int(count - i), g + i, b + i, r + i, row);
}

}  // namespace

#define DEFINE_MATRIX_ROW_AVX2(Name, In, Out, Procedure)                                                    \
  void Name##Avx2(const In* a, const In* b, const In* c, int count, Out* x, Out* y, Out* z, unsigned row) { \
    Procedure##Avx2(a, b, c, count, x, y, z, row);                                                          \
  }
COLOUR_MATRIX_ROWS(DEFINE_MATRIX_ROW_AVX2)
#undef DEFINE_MATRIX_ROW_AVX2
