// Line kernels: resample one row of one plane from a source length to a destination length,
// 8-bit samples in bytes or 12-bit samples in 16-bit words.
//
// A line kernel takes (destination, destination length, source, source length) and returns the
// end of what it wrote; it writes nothing, and returns the destination, when its count comes out
// at 0 or below. Each kernel uses only the samples its count rule names, so callers size the
// source for that and nothing more. mid(a, b, c, d) below is (9b + 9c - a - d + 7) >> 4, the
// four-tap midpoint between b and c (rounding constant 7, not 8), clamped to 0..255 in the byte
// kernels and to 0..4095 in the word kernels; the weighted averages need no clamp.
//
// Callers outside the line scalers call through the kernel pointers at the end, which start
// out at the portable kernels and may be pointed at SIMD variants at start-up.
#pragma once

#include <cstdint>

template <typename Sample>
using LineKernel = Sample* (*)(Sample* destination, int destinationLength, const Sample* source, int sourceLength);

// The per-output tables of the cubic spline scaler, destinationLength entries each:
// the source index and the weights of x, x squared and x cubed.
struct SplineTables {
  const int32_t* index = nullptr;
  const int32_t* x1 = nullptr;
  const int32_t* x2 = nullptr;
  const int32_t* x3 = nullptr;
};

template <typename Sample>
using SplineRowKernel = Sample* (*)(Sample* destination, int destinationLength, const Sample* source,
                                    int sourceLength, const SplineTables& tables);

template <typename Sample>
using CopySamplesKernel = Sample* (*)(Sample* destination, int count, const Sample* source);

// The samples the doubling kernels (Up2Line*, Up2LinearLine* and their variants) double:
// destination length / 2, capped by the source length when that is positive; the source length
// when the destination length is 0 or below.
int DoublingCount(int destinationLength, int sourceLength);

namespace portable {

// Nearest sample, centred: step = (source length << 16) / destination length in 64 bits;
// d[i] = s[(step / 2 + i * step) >> 16]. Nothing when either length is 0 or below or the step 0.
uint8_t* NearestLine8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength);
uint16_t* NearestLine16(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength);

// Copies the smaller length when both are positive, else the positive one, through the
// CopyBytes or CopyWords pointer.
uint8_t* CopyLine8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength);
uint16_t* CopyLine16(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength);

// Doubles n = DoublingCount samples into 2n:
// d[2k] = s[k], d[2k + 1] = mid(s[k - 1], s[k], s[k + 1], s[k + 2]), with s[-1] read as s[0]
// and s[n], s[n + 1] as s[n - 1].
uint8_t* Up2Line8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength);
uint16_t* Up2Line16(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength);

// The count of Up2Line; d[2k + 1] = (s[k] + s[k + 1] + 1) >> 1, the last pair s[n - 1] twice.
uint8_t* Up2LinearLine8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength);
uint16_t* Up2LinearLine16(uint16_t* destination, int destinationLength, const uint16_t* source,
                          int sourceLength);

// 3 to 4: n = 3 * (destination length >> 2), capped by the source length, rounded down to a
// multiple of 3. Each group s0, s1, s2 gives s0, s1, s2, mid(s1, s2, s3, s4); the last group
// repeats s2 instead of the midpoint.
uint8_t* Up3To4Line8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength);
uint16_t* Up3To4Line16(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength);

// 2 to 3: n = 2 * (destination length / 3), capped by the source length, rounded down to even.
// Each pair s0, s1 gives s0, s1, mid(s0, s1, s2, s3); the last pair repeats s1 instead.
uint8_t* Up2To3Line8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength);
uint16_t* Up2To3Line16(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength);

// 16 to 15: the source length capped by 16 * (destination length / 15), in whole groups of 16;
// per group d[i] = ((15 - i) * s[i] + (i + 1) * s[i + 1]) >> 4 for i = 0..14.
uint8_t* Down16To15Line8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength);
uint16_t* Down16To15Line16(uint16_t* destination, int destinationLength, const uint16_t* source,
                           int sourceLength);

// 32 to 15: the source length capped by 32 * (destination length / 15), in whole groups of 32;
// per group d[i] = ((15 - i) * s[2i] + (i + 1) * s[2i + 2]) >> 4 for i = 0..14.
uint8_t* Down32To15Line8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength);
uint16_t* Down32To15Line16(uint16_t* destination, int destinationLength, const uint16_t* source,
                           int sourceLength);

// 3 to 2: 3 * (destination length >> 1), capped by the source length, in whole groups of 3;
// per group (21845 s0 + 10923 s1) >> 15 and (10922 s1 + 21846 s2) >> 15.
uint8_t* Down3To2Line8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength);
uint16_t* Down3To2Line16(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength);

// Cubic spline: destination length outputs from the tables, which must have been made for a
// source of this length (every index below it). For output i with v = index[i] and a = s[v]:
// b = a - s[v - 1] (0 at v = 0); f = s[v + 1] (a at the end); e = 2a - 2f (0 at the end);
// g = s[v + 2] - f (0 within 2 of the end); L = (7b + 10(f - a) - 2g) x1 + (-4b + 5(f - a) - g) x2
// + (g + b + e) x3; d[i] = a + L / 32768 rounded half away from zero, clamped.
uint8_t* SplineRow8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength,
                    const SplineTables& tables);
uint16_t* SplineRow16(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength,
                      const SplineTables& tables);

// A plain copy of count samples.
uint8_t* CopySamples8(uint8_t* destination, int count, const uint8_t* source);
uint16_t* CopySamples16(uint16_t* destination, int count, const uint16_t* source);

}  // namespace portable

// Kernel pointers of the family, each named after its kernel. Down3To2Line* and CopySamples*
// complete the family; no scaler reads their pointers.
extern LineKernel<uint8_t> NearestLine8;
extern LineKernel<uint16_t> NearestLine16;
extern LineKernel<uint8_t> CopyLine8;
extern LineKernel<uint16_t> CopyLine16;
extern LineKernel<uint8_t> Up2Line8;
extern LineKernel<uint16_t> Up2Line16;
extern LineKernel<uint8_t> Up2LinearLine8;
extern LineKernel<uint16_t> Up2LinearLine16;
extern LineKernel<uint8_t> Up3To4Line8;
extern LineKernel<uint16_t> Up3To4Line16;
extern LineKernel<uint8_t> Up2To3Line8;
extern LineKernel<uint16_t> Up2To3Line16;
extern LineKernel<uint8_t> Down16To15Line8;
extern LineKernel<uint16_t> Down16To15Line16;
extern LineKernel<uint8_t> Down32To15Line8;
extern LineKernel<uint16_t> Down32To15Line16;
extern LineKernel<uint8_t> Down3To2Line8;
extern LineKernel<uint16_t> Down3To2Line16;
extern SplineRowKernel<uint8_t> SplineRow8;
extern SplineRowKernel<uint16_t> SplineRow16;
extern CopySamplesKernel<uint8_t> CopySamples8;
extern CopySamplesKernel<uint16_t> CopySamples16;
