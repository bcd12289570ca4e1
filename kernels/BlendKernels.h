// Overlay blend rows, picture difference rows and the BT.2020 to P3 (D65) primaries rows.
//
// Blend rows mix one line of an 8-bit overlay (Y, U, V rows of the frame's sampling and an
// alpha row of one value per pixel, 0 transparent, 255 opaque) into one line of a frame, in
// place. With the weight w = a + (a >> 7) (0 to 256) of the alpha a, a 12-bit sample becomes
// (old x (256 - w) + o x 16 x w) >> 8 and a byte (old x (256 - w) + o x w) >> 8: alpha 255 puts
// the overlay in, alpha 0 leaves the sample. Arguments: the target Y, U, V rows, the overlay Y,
// U, V rows, the alpha row, the pixel count n; the luma rows ignore the four chroma arguments.
// - 444: Y, U and V of pixel i with alpha i, for i < n.
// - 422 (4:2:2, and the even lines of 4:2:0): ceil(n / 2) pairs; pair k blends Y 2k, U k and V k
//   with alpha 2k, then Y 2k + 1 with alpha 2k + 1, so an odd n blends pixel n too.
// - Luma (the odd lines of 4:2:0): Y i with alpha i, for i < n.
//
// Difference rows compare two planes over a block: (first plane, width, height, its stride,
// second plane, its stride), strides in bytes for both sample sizes. SumSquaredDiff gives the
// mean of (p - q)^2 over the block, summed exactly per line; MaxAbsDiff the largest |p - q|. The
// 16-bit squared difference takes p - q modulo 2^16 as a signed value, the true difference for
// 12-bit samples; the 16-bit largest difference compares unsigned values. An empty block (width
// or height 0 or below) gives 0.
#pragma once

#include <cstdint>

template <typename Target>
using BlendRowKernel = void (*)(Target* y, Target* u, Target* v, const uint8_t* overlayY, const uint8_t* overlayU,
                                const uint8_t* overlayV, const uint8_t* alpha, int count);
template <typename Sample>
using SquaredDiffKernel = double (*)(const Sample* first, int width, int height, int firstStride, const Sample* second,
                                     int secondStride);
template <typename Sample>
using MaxDiffKernel = int (*)(const Sample* first, int width, int height, int firstStride, const Sample* second,
                              int secondStride);

namespace portable {

void BlendOverlay444W(uint16_t* y, uint16_t* u, uint16_t* v, const uint8_t* overlayY, const uint8_t* overlayU,
                      const uint8_t* overlayV, const uint8_t* alpha, int count);
void BlendOverlay444B(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* overlayY, const uint8_t* overlayU,
                      const uint8_t* overlayV, const uint8_t* alpha, int count);
void BlendOverlay422W(uint16_t* y, uint16_t* u, uint16_t* v, const uint8_t* overlayY, const uint8_t* overlayU,
                      const uint8_t* overlayV, const uint8_t* alpha, int count);
void BlendOverlay422B(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* overlayY, const uint8_t* overlayU,
                      const uint8_t* overlayV, const uint8_t* alpha, int count);
void BlendOverlayLumaW(uint16_t* y, uint16_t* u, uint16_t* v, const uint8_t* overlayY, const uint8_t* overlayU,
                       const uint8_t* overlayV, const uint8_t* alpha, int count);
void BlendOverlayLumaB(uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* overlayY, const uint8_t* overlayU,
                       const uint8_t* overlayV, const uint8_t* alpha, int count);

double SumSquaredDiff8(const uint8_t* first, int width, int height, int firstStride, const uint8_t* second,
                       int secondStride);
double SumSquaredDiff16(const uint16_t* first, int width, int height, int firstStride, const uint16_t* second,
                        int secondStride);
int MaxAbsDiff8(const uint8_t* first, int width, int height, int firstStride, const uint8_t* second, int secondStride);
int MaxAbsDiff16(const uint16_t* first, int width, int height, int firstStride, const uint16_t* second,
                 int secondStride);

}  // namespace portable

// Kernel pointers, each named after its kernel.
extern BlendRowKernel<uint16_t> BlendOverlay444W;
extern BlendRowKernel<uint8_t> BlendOverlay444B;
extern BlendRowKernel<uint16_t> BlendOverlay422W;
extern BlendRowKernel<uint8_t> BlendOverlay422B;
extern BlendRowKernel<uint16_t> BlendOverlayLumaW;
extern BlendRowKernel<uint8_t> BlendOverlayLumaB;
extern SquaredDiffKernel<uint8_t> SumSquaredDiff8;
extern SquaredDiffKernel<uint16_t> SumSquaredDiff16;
extern MaxDiffKernel<uint8_t> MaxAbsDiff8;
extern MaxDiffKernel<uint16_t> MaxAbsDiff16;

// BT.2020 to P3 (D65) primaries, one component from R, G, B: in floating point, and in Q15
// integers with each product shifted right by 15 on its own (rounding towards minus infinity)
// and the result clamped to 0..10000.
double Bt2020ToP3Red(int r, int g, int b);
double Bt2020ToP3Green(int r, int g, int b);
double Bt2020ToP3Blue(int r, int g, int b);
int Bt2020ToP3RedQ15(int r, int g, int b);
int Bt2020ToP3GreenQ15(int r, int g, int b);
int Bt2020ToP3BlueQ15(int r, int g, int b);
