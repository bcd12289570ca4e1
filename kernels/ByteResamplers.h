// Resamplers of 8-bit rows to a new length: a cubic resampler with size tables built once per
// pair of lengths, and a half-pel picker that takes each output from the row doubled by
// midpoints.
//
// Each thread keeps its own tables, so that threads resampling different lengths at once do
// not disturb each other; a table grows with the lengths asked for. A table built for the
// lengths (a, n) also serves (a / 2, n / 2), the chroma rows of a 4:2:2 luma row, entry by
// entry. Every index a table holds is limited to the row it reads, so that no call reads
// outside its input of a samples or writes outside its output of n samples; an input or output
// of 0 samples (or fewer) writes nothing.
#pragma once

#include <cstdint>

#include "kernels/PackedLineKernels.h"

// Cubic resampling of a samples of source into n samples of destination. Output i takes the
// source position idx = c / n with c = (a - n) / 2 + i x a (divisions truncated toward zero) and
// its fraction d = (c mod n) / n, then interpolates from the samples at idx - 1 .. idx + 2 with
// weights d x 2184, d^2 x 6553, d^3 x 10922 at a scale of 2^15, rounded to nearest with halves
// away from zero and clamped to 0..255. Samples beyond the row give differences of 0. Outputs
// longer than 720 samples take the nearest sample at idx instead.
void CubicResampleRow8(uint8_t* destination, const uint8_t* source, int outputLength, int inputLength);

// Pieces of the cubic resampler that its SIMD forms share.
// Above this output length the cubic resampler takes the nearest sample.
constexpr int kCubicNearestAbove = 720;
// Whether a table built for (builtInput, builtOutput) serves (input, output): the same lengths
// or half of them.
bool CubicTableServes(int builtInput, int builtOutput, int input, int output);
// The table entry of the position c (= (a - n) / 2 + i x a) for n outputs: the source index and
// the three weights.
struct CubicEntry {
  int index;
  int w1;
  int w2;
  int w3;
};
CubicEntry CubicTableEntry(int64_t c, int n);
// One cubic output from the row of a samples at the entry's index (limited to the row).
uint8_t CubicSample8(const uint8_t* source, int a, int index, int w1, int w2, int w3);

// destination[i] = B[t[i]] for i below n, where B is the source of a samples doubled:
// B[2k + 1] = source[k], B[2k] = (source[k - 1] + source[k] + 1) >> 1 with source[-1] taken as
// source[0]. Table entries outside 0 .. 2a - 1 are taken as the nearest end.
void HalfPelPickRow8(const uint8_t* source, uint8_t* destination, int inputLength, int outputLength,
                     const int32_t* table);

// Resamples a luma row of a samples into n and its two chroma rows of a / 2 samples into n / 2.
// Up to 720 input samples, each output picks from the row doubled by midpoints
// (HalfPelPickRow8) at position (n / 2 - 1 + 2 x k x a) / n; above 720 it takes the sample at
// (n / 2 - 1 + k x a) / n. The chroma rows use the luma row's positions.
void HalfPelResamplePlanes8(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV,
                            uint8_t* destinationY, uint8_t* destinationU, uint8_t* destinationV, int inputLength,
                            int outputLength);

// UYVY pictures (bytes U, Y0, V, Y1 per pixel pair) resampled into planar 8-bit pictures:
// (source, source width, source height, source stride in bytes, target Y, U, V planes, target
// width, target height). Target planes are packed: luma rows one target width apart, chroma rows
// half of it. A source 720 wide into a target wider than 320 takes the half-pel path below;
// otherwise every row goes through the cubic resampler:
// - To 4:2:0: target row pair k comes from source rows 2k and 2k + 1 at equal heights, 4k and
//   4k + 2 from a source twice as tall, else floor(2k x source height / target height) and the
//   row after it (never past the last row); the chroma is the rounded average of the pair's. An
//   odd target height writes its last row alone.
// - To 4:2:2: every row at equal heights, every second source row from a source twice as tall;
//   any other height ratio writes nothing.
namespace portable {
void Packed422To420Scaled8(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                           uint8_t* v, int targetWidth, int targetHeight);
}  // namespace portable
namespace portable {
void Packed422To422Scaled8(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                           uint8_t* v, int targetWidth, int targetHeight);
}  // namespace portable
// Pieces of the two UYVY converters that their SIMD forms share: whether a picture takes the
// half-pel path, and the source rows of 4:2:0 target pair k (before the limit to the last row).
bool ScaledTakesHalfPel(int width, int targetWidth);
void ScaledPairSourceRows(int k, int height, int targetHeight, int* first, int* second);
// The half-pel paths, same arguments: min(source height, target height) rows (every second
// source row from a source twice as tall), each split and, for another width, resampled with
// HalfPelResamplePlanes8 (the first luma row of a 4:2:0 pair with the cubic resampler); target
// rows below a shorter source take luma 0 and chroma 128.
void Packed422To420HalfPel8(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                            uint8_t* v, int targetWidth, int targetHeight);
void Packed422To422HalfPel8(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                            uint8_t* v, int targetWidth, int targetHeight);
// The same half-pel rules for packed 10-bit 4:2:2 (V210) pictures, unpacked to 8 bits by
// Pack10ToPlanar8; a 4:2:0 pair takes the chroma of its first row, and an odd last pixel luma 0.
namespace portable {
void Pack10To422Scaled8(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                        uint8_t* v, int targetWidth, int targetHeight);
}  // namespace portable
namespace portable {
void Pack10To420Scaled8(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                        uint8_t* v, int targetWidth, int targetHeight);
}  // namespace portable
// One UYVY row of inputWidth pixels into Y, U, V rows of outputWidth (chroma outputWidth / 2).
void UyvyLineTo422Scaled8(const uint8_t* source, int inputWidth, uint8_t* y, uint8_t* u, uint8_t* v,
                          int outputWidth);
// Two UYVY rows, the second rowDistance bytes after the first, into luma rows at y and
// y + outputWidth and one chroma row of their rounded average.
void UyvyLinePairTo420Scaled8(const uint8_t* source, int inputWidth, int rowDistance, uint8_t* y, uint8_t* u,
                              uint8_t* v, int outputWidth);

// A 4:4:4 8-bit picture (planes one source width apart) into 32-bit pixels X, R, G, B (bytes 0
// to 3, X = 0) with the BT.709 YCbCr-to-RGB matrix scaled by 219/224, rounded to nearest and
// clamped; min(source width, target width) pixels in min(source height, target height) rows.
void Planar444ToXrgbFrame8(const uint8_t* y, const uint8_t* u, const uint8_t* v, int sourceWidth, int sourceHeight,
                           uint8_t* target, int targetWidth, int targetHeight, int targetStride);

// Planar 8-bit pictures resampled with the cubic resampler: (source Y, U, V planes, source
// width, source height, source luma stride, target Y, U, V planes, target width, target height).
// A source twice as tall as the target takes every second row; otherwise target row i comes from
// source row (i x f) >> 16 with f = (source height << 16) / target height. Chroma strides are
// half the luma stride (4:2:0, 4:2:2) or the luma stride (4:4:4); 4:2:0 writes target height / 2
// row pairs, chroma row k from source chroma row (k x f) >> 16.
namespace portable {
void Planar420Scaled8(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV, int width, int height,
                      int lumaStride, uint8_t* y, uint8_t* u, uint8_t* v, int targetWidth, int targetHeight);
}  // namespace portable
namespace portable {
void Planar422Scaled8(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV, int width, int height,
                      int lumaStride, uint8_t* y, uint8_t* u, uint8_t* v, int targetWidth, int targetHeight);
}  // namespace portable
namespace portable {
void Planar444Scaled8(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV, int width, int height,
                      int lumaStride, uint8_t* y, uint8_t* u, uint8_t* v, int targetWidth, int targetHeight);
}  // namespace portable
// Two luma rows (one input width apart, written one output width apart) and one U and V row.
void Planar420RowsScaled8(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV, int inputWidth,
                          uint8_t* y, uint8_t* u, uint8_t* v, int outputWidth);
// One luma row and one U and V row.
void Planar422RowScaled8(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV, int inputWidth,
                         uint8_t* y, uint8_t* u, uint8_t* v, int outputWidth);

// 12-bit planar pictures (planes packed, luma rows one source width apart) into V410 words
// (32-bit little-endian: Cb in bits 2-11, Y in 12-21, Cr in 22-31, the top 10 bits of each
// sample): min(source width, target width) pixels in min(source height, target height) rows at a
// target stride in bytes. 4:2:2 shares the chroma of a pixel pair, 4:2:0 also of a row pair.
// They return 0.
int Planar420ToV410Frame(const uint16_t* y, const uint16_t* u, const uint16_t* v, int sourceWidth, int sourceHeight,
                         uint8_t* target, int targetWidth, int targetHeight, int targetStride);
int Planar422ToV410Frame(const uint16_t* y, const uint16_t* u, const uint16_t* v, int sourceWidth, int sourceHeight,
                         uint8_t* target, int targetWidth, int targetHeight, int targetStride);
int Planar444ToV410Frame(const uint16_t* y, const uint16_t* u, const uint16_t* v, int sourceWidth, int sourceHeight,
                         uint8_t* target, int targetWidth, int targetHeight, int targetStride);

using PlanarScaledKernel = void (*)(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV, int width,
                                    int height, int lumaStride, uint8_t* y, uint8_t* u, uint8_t* v, int targetWidth,
                                    int targetHeight);

// Kernel pointers of the picture resamplers, each named after its kernel; they start out at the
// portable kernels.
extern PlanarScaledKernel Planar420Scaled8;
extern PlanarScaledKernel Planar422Scaled8;
extern PlanarScaledKernel Planar444Scaled8;
extern PackedPictureKernel Pack10To422Scaled8;
extern PackedPictureKernel Pack10To420Scaled8;
extern PackedPictureKernel Packed422To420Scaled8;
extern PackedPictureKernel Packed422To422Scaled8;
