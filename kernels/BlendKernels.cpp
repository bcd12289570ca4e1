/*
 * Blends rows of 8-bit overlay pixels into 8-bit or 16-bit planar YUV, compares two planes by mean
 * squared or largest difference, and converts BT.2020 colours to P3. Templates hold the pixel
 * loops, and the functions in namespace portable instantiate them for each sample type and chroma
 * layout. The global kernel variables at the end start out holding those portable functions. The
 * colour conversions stand apart from the kernels, once in floating point and once in Q15
 * integers.
 */
#include "kernels/BlendKernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace {

// Truncating shift, no clamp: the result stays within the target's range. Both products are
// 16-bit operands so that the loops vectorise at the baseline level: bytes entirely in 16 bits
// (255 x 256 at most), 12-bit samples as 16 x 16 to 32-bit multiplies.
uint8_t Blended(uint8_t old, uint8_t overlay, uint8_t alpha) {
  // Stretches alpha from 0..255 to a weight of 0..256, so that 0 keeps the old sample exactly and
  // 255 gives the overlay exactly. With alpha 128 the weight is 129: old 100 and overlay 200 give
  // (100 * 127 + 200 * 129) >> 8 = 150.
  const uint16_t weight = uint16_t(alpha + (alpha >> 7));
  return uint8_t(uint16_t(old * (256 - weight) + overlay * weight) >> 8);
}

uint16_t Blended(uint16_t old, uint8_t overlay, uint8_t alpha) {
  const uint16_t weight = uint16_t(alpha + (alpha >> 7));
  const uint16_t keep = uint16_t(256 - weight);
  // Brings the 8-bit overlay to 12-bit scale. An overlay of 255 becomes 4080, which is therefore
  // the largest value a fully opaque pixel writes.
  const uint16_t scaledOverlay = uint16_t(overlay * 16);
  return uint16_t((uint32_t(old) * keep + uint32_t(scaledOverlay) * weight) >> 8);
}

// One plane at a time: a loop over one target, its overlay and the alpha row, which the compiler
// vectorises; the chroma of 4:2:2 pairs takes every second alpha.
template <ptrdiff_t AlphaStep, typename Target>
void BlendPlane(Target* target, const uint8_t* overlay, const uint8_t* alpha, ptrdiff_t count) {
  // Only alpha is indexed with the step; target and overlay advance one sample at a time, so a
  // chroma overlay must already be at the plane's own resolution. A count of zero or less writes
  // nothing.
  for (ptrdiff_t i = 0; i < count; ++i) target[i] = Blended(target[i], overlay[i], alpha[AlphaStep * i]);
}

template <typename Target>
void Blend444(Target* y, Target* u, Target* v, const uint8_t* overlayY, const uint8_t* overlayU,
              const uint8_t* overlayV, const uint8_t* alpha, int count) {
  BlendPlane<1>(y, overlayY, alpha, count);
  BlendPlane<1>(u, overlayU, alpha, count);
  BlendPlane<1>(v, overlayV, alpha, count);
}

// Whole pairs: an odd count blends the pair's second pixel too.
template <typename Target>
void Blend422(Target* y, Target* u, Target* v, const uint8_t* overlayY, const uint8_t* overlayU,
              const uint8_t* overlayV, const uint8_t* alpha, int count) {
  // A count of 5 gives 3 pairs, so 6 luma and 3 chroma samples are written and alpha is read up to
  // index 5. The luma, overlay and alpha rows need room for the rounded-up count.
  const ptrdiff_t pairs = count > 0 ? (ptrdiff_t(count) + 1) / 2 : 0;
  BlendPlane<1>(y, overlayY, alpha, 2 * pairs);
  // Chroma sample i takes the alpha of pixel 2 * i, the first of its pair; the second pixel's
  // alpha affects luma only.
  BlendPlane<2>(u, overlayU, alpha, pairs);
  BlendPlane<2>(v, overlayV, alpha, pairs);
}

// Strides count bytes for 16-bit samples too, hence the step through a byte pointer. The product
// is formed in ptrdiff_t because row has that type.
template <typename Sample>
const Sample* RowAt(const Sample* plane, ptrdiff_t row, int stride) {
  return reinterpret_cast<const Sample*>(reinterpret_cast<const uint8_t*>(plane) + row * stride);
}

// 8-bit samples differ by their difference; 16-bit ones by theirs modulo 2^16, signed.
int Difference(uint8_t p, uint8_t q) { return int(p) - int(q); }
// Samples less than 32768 apart give their true difference, but 65535 against 0 gives -1 and so
// adds just 1 to the squared sum.
int Difference(uint16_t p, uint16_t q) { return int16_t(uint16_t(p - q)); }

template <typename Sample>
double MeanSquaredDifference(const Sample* first, int width, int height, int firstStride, const Sample* second,
                             int secondStride) {
  // An empty plane returns 0 here, before the division by its area.
  if (width <= 0 || height <= 0) return 0.0;
  double total = 0.0;
  for (ptrdiff_t row = 0; row < height; ++row) {
    const Sample* p = RowAt(first, row, firstStride);
    const Sample* q = RowAt(second, row, secondStride);
    // Each row is summed in integers, exactly, and only the row's total is rounded to double. Even
    // the largest 16-bit difference squared, 2^30, times any int width fits in 64 bits.
    int64_t line = 0;
    for (ptrdiff_t i = 0; i < width; ++i) {
      const int64_t difference = Difference(p[i], q[i]);
      line += difference * difference;
    }
    total += double(line);
  }
  return total / (double(width) * double(height));
}

template <typename Sample>
int LargestDifference(const Sample* first, int width, int height, int firstStride, const Sample* second,
                      int secondStride) {
  int largest = 0;
  for (ptrdiff_t row = 0; row < height; ++row) {
    const Sample* p = RowAt(first, row, firstStride);
    const Sample* q = RowAt(second, row, secondStride);
    // The subtraction is done in int without wrapping, unlike the 16-bit squared difference: 65535
    // against 0 counts as 65535 here. An empty plane leaves the result at 0.
    for (ptrdiff_t i = 0; i < width; ++i) largest = std::max(largest, std::abs(int(p[i]) - int(q[i])));
  }
  return largest;
}

// One Q15 product, shifted on its own.
int64_t Q15(int64_t weight, int value) { return (weight * value) >> 15; }

int ClampedQ15(int64_t value) { return int(std::clamp<int64_t>(value, 0, 10000)); }

}  // namespace

namespace portable {

void BlendOverlay444W(uint16_t* y, uint16_t* u, uint16_t* v, const uint8_t* overlayY, const uint8_t* overlayU,
                      const uint8_t* overlayV, const uint8_t* alpha, int count) {
  Blend444(y, u, v, overlayY, overlayU, overlayV, alpha, count);
}

void BlendOverlay444B(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* overlayY, const uint8_t* overlayU,
                      const uint8_t* overlayV, const uint8_t* alpha, int count) {
  Blend444(y, u, v, overlayY, overlayU, overlayV, alpha, count);
}

void BlendOverlay422W(uint16_t* y, uint16_t* u, uint16_t* v, const uint8_t* overlayY, const uint8_t* overlayU,
                      const uint8_t* overlayV, const uint8_t* alpha, int count) {
  Blend422(y, u, v, overlayY, overlayU, overlayV, alpha, count);
}

void BlendOverlay422B(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* overlayY, const uint8_t* overlayU,
                      const uint8_t* overlayV, const uint8_t* alpha, int count) {
  Blend422(y, u, v, overlayY, overlayU, overlayV, alpha, count);
}

// The unnamed chroma parameters are never touched; they give this the same signature as the 4:4:4
// and 4:2:2 kernels. Exactly count pixels are blended, with no rounding to pairs.
void BlendOverlayLumaW(uint16_t* y, uint16_t*, uint16_t*, const uint8_t* overlayY, const uint8_t*, const uint8_t*,
                       const uint8_t* alpha, int count) {
  BlendPlane<1>(y, overlayY, alpha, count);
}

void BlendOverlayLumaB(uint8_t* y, uint8_t*, uint8_t*, const uint8_t* overlayY, const uint8_t*, const uint8_t*,
                       const uint8_t* alpha, int count) {
  BlendPlane<1>(y, overlayY, alpha, count);
}

// The result is the mean per sample, already divided by width times height.
double SumSquaredDiff8(const uint8_t* first, int width, int height, int firstStride, const uint8_t* second,
                       int secondStride) {
  return MeanSquaredDifference(first, width, height, firstStride, second, secondStride);
}

double SumSquaredDiff16(const uint16_t* first, int width, int height, int firstStride, const uint16_t* second,
                        int secondStride) {
  return MeanSquaredDifference(first, width, height, firstStride, second, secondStride);
}

int MaxAbsDiff8(const uint8_t* first, int width, int height, int firstStride, const uint8_t* second, int secondStride) {
  return LargestDifference(first, width, height, firstStride, second, secondStride);
}

int MaxAbsDiff16(const uint16_t* first, int width, int height, int firstStride, const uint16_t* second,
                 int secondStride) {
  return LargestDifference(first, width, height, firstStride, second, secondStride);
}

}  // namespace portable

// constinit makes these variables hold their portable functions before any dynamic initialiser
// runs, so start-up code in other translation units can call through them. It fixes only the
// initial value and does not make them const.
constinit BlendRowKernel<uint16_t> BlendOverlay444W = portable::BlendOverlay444W;
constinit BlendRowKernel<uint8_t> BlendOverlay444B = portable::BlendOverlay444B;
constinit BlendRowKernel<uint16_t> BlendOverlay422W = portable::BlendOverlay422W;
constinit BlendRowKernel<uint8_t> BlendOverlay422B = portable::BlendOverlay422B;
constinit BlendRowKernel<uint16_t> BlendOverlayLumaW = portable::BlendOverlayLumaW;
constinit BlendRowKernel<uint8_t> BlendOverlayLumaB = portable::BlendOverlayLumaB;
constinit SquaredDiffKernel<uint8_t> SumSquaredDiff8 = portable::SumSquaredDiff8;
constinit SquaredDiffKernel<uint16_t> SumSquaredDiff16 = portable::SumSquaredDiff16;
constinit MaxDiffKernel<uint8_t> MaxAbsDiff8 = portable::MaxAbsDiff8;
constinit MaxDiffKernel<uint16_t> MaxAbsDiff16 = portable::MaxAbsDiff16;

// Each row's coefficients add up to 1 within rounding, so equal r, g and b come out almost
// unchanged. Nothing is clamped: pure green of 10000 gives a red of about -2822.
double Bt2020ToP3Red(int r, int g, int b) { return 1.343578 * r - 0.28218 * g - 0.061399 * b; }
double Bt2020ToP3Green(int r, int g, int b) { return -0.065297 * r + 1.075788 * g - 0.01049 * b; }
double Bt2020ToP3Blue(int r, int g, int b) { return 0.002822 * r - 0.019598 * g + 1.016777 * b; }

// The weights are the floating-point coefficients times 32768, cut to integers. Each product is
// shifted separately, so results can differ by a unit or so from one shift of the sum: 10000 in
// all three channels gives 13435 - 2821 - 613 = 10001, which the clamp lowers to 10000.
int Bt2020ToP3RedQ15(int r, int g, int b) { return ClampedQ15(Q15(44026, r) - Q15(9246, g) - Q15(2011, b)); }
// Negative results end at 0: pure red of 10000 gives -652 before the clamp.
int Bt2020ToP3GreenQ15(int r, int g, int b) { return ClampedQ15(Q15(35251, g) - Q15(2139, r) - Q15(343, b)); }
int Bt2020ToP3BlueQ15(int r, int g, int b) { return ClampedQ15(Q15(92, r) + Q15(33317, b) - Q15(642, g)); }
