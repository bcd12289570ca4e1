// Packed RGB row packers and unpackers between the planar RGB buffers (planes G, B, R, then
// alpha) and the packed pixel layouts of picture files and packed RGB video, and the bottom-up
// 24-bit picture unpacker of BMP files.
//
// Samples are bytes or 16-bit words holding 12-bit samples. 12-bit samples enter an 8-bit layout
// by x >> 4 (no rounding), a 10-bit one by x >> 2 and a 16-bit one by x << 4; 8-bit samples
// enter 10 bits by x << 2, 12 bits by x << 4 and 16 bits by x << 8. A constant alpha is 255 in
// bytes, 0xFFFF in 16-bit words, 3 in AB30. Nothing is clamped: 12-bit inputs above 4095 are
// outside the domain. Layouts (bytes of a pixel, words little-endian):
//   BGR 24-bit  3  B, G, R             RGBA  4  R, G, B, A
//   ARGB        4  A, R, G, B          BGRA  4  B, G, R, A
//   R10L        4  R bits 22-31, G 12-21, B 2-11, bits 0-1 zero
//   AB30        4  R bits 0-9, G 10-19, B 20-29, alpha 30-31
//   R12L      4.5  two pixels in 9 bytes (kernels/RgbRowLayouts.h); ceil(n / 2) whole pairs, so an
//                  odd n reads index n of every plane too
//   L64A        8  A, R, G, B words    A46L  8  B, G, R, A words    L48R  6  R, G, B words
//
// Row kernels write n pixels and no more; n of 0 or below writes nothing. Every kernel is reached
// through its kernel pointer below, which starts at the portable kernel.
#pragma once

#include <cstdint>

#include "kernels/PackedLineKernels.h"

// (destination, G, B, R, n) and (destination, G, B, R, alpha, n).
template <typename In>
using PlanarPackKernel = void (*)(void* destination, const In* g, const In* b, const In* r, int count);
template <typename In>
using PlanarAlphaPackKernel = void (*)(void* destination, const In* g, const In* b, const In* r, const In* a,
                                       int count);
// (Y, Cb, Cr origins, source width, source height, luma stride, destination, output width, output
// height, destination stride).
using PlanesToBgr24ScaledKernel = void (*)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourceWidth,
                                           int sourceHeight, int lumaStride, uint8_t* destination, int outputWidth,
                                           int outputHeight, int destinationStride);
// (UYVY source, source width, source height, destination, output width, output height, destination
// stride).
using UyvyToBgr24ScaledKernel = void (*)(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* destination,
                                         int outputWidth, int outputHeight, int destinationStride);
// (Y, Cb, Cr origins, luma stride, height, destination, width, height limit, destination stride,
// matrix row).
using Planar12ToR12lPictureKernel = void (*)(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, int lumaStride,
                                             int height, uint8_t* destination, int width, int heightLimit,
                                             int destinationStride, unsigned matrixRow);
// (RGBA source, G, B, R, alpha, n).
template <typename Out>
using RgbaUnpackKernel = void (*)(const void* source, Out* g, Out* b, Out* r, Out* a, int count);

namespace portable {

void PlanarToBgr24(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count);
void Planar12ToBgr24(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count);
void PlanarToRgba8(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count);
void Planar12ToRgba8(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count);
void Planar4ToRgba8(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, const uint8_t* a,
                    int count);
void Planar4x12ToRgba8(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r,
                       const uint16_t* a, int count);
// Byte 0 to R, 1 to G, 2 to B, 3 to alpha; the 12-bit form shifts each byte left by 4.
void RgbaToPlanar4(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, uint8_t* a, int count);
void RgbaToPlanar4x12(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, uint16_t* a, int count);

// A bottom-up picture of 3-byte pixels (width x height, rows sourceStride bytes apart) into three
// byte planes of stride target width, top-down: source line i to plane row lines - 1 - i, lines
// = min(height, target height); of each pixel byte 0 to the second plane, byte 1 to the first,
// byte 2 to the third, min(width, target width) pixels a line. When the sizes differ the planes
// are first filled over target width x target height: the first with 0, the others with 128.
void Packed24ToPlanesBottomUp(const uint8_t* source, int width, int height, int sourceStride, uint8_t* first,
                              uint8_t* second, uint8_t* third, int targetWidth, int targetHeight);

void PlanarToArgb8(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count);
void Planar12ToArgb8(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count);
void PlanarToBgra8(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count);
void Planar12ToBgra8(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count);
void PlanarToR10l(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count);
void Planar12ToR10l(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count);
void PlanarToAb30(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count);
void Planar12ToAb30(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count);
void PlanarToR12l(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count);
void Planar12ToR12l(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count);
void PlanarToArgb64(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count);
void Planar12ToArgb64(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count);
void PlanarToBgra64(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count);
void Planar12ToBgra64(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count);
void PlanarToRgb48(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count);
void Planar12ToRgb48(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count);


// Whole-picture converters (sizes in pixels, strides in samples for the planes and in bytes for
// packed pictures). Each reads and writes only inside the pictures its arguments describe.
//
// A bottom-up BGR 24-bit picture into 8-bit narrow-range BT.709 YCbCr planes (target luma stride
// the target width, chroma stride the target width, or half of it for 4:2:2 and 4:2:0): luma row r
// from source line height - 1 - r, over min(height, target height) rows and min(width, target
// width) pixels; the 4:2:2 and 4:2:0 chroma from the rounded averages of whole pixel pairs (and for
// 4:2:0 of whole line pairs: an odd last row gets luma only). When the sizes differ the planes are
// first filled (luma 0, chroma 128).
void Bgr24ToPlanar420Picture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* cb,
                             uint8_t* cr, int targetWidth, int targetHeight);
void Bgr24ToPlanar422Picture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* cb,
                             uint8_t* cr, int targetWidth, int targetHeight);
void Bgr24ToPlanar444Picture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* cb,
                             uint8_t* cr, int targetWidth, int targetHeight);
// 8-bit YCbCr planes (narrow-range BT.709) to a bottom-up BGR 24-bit picture of the output size by
// nearest samples: output row i from the bottom samples source line i x source height / output
// height, pixel x source pixel x x source width / output width. Chroma strides: luma stride / 2
// for 4:2:0 and 4:2:2, the luma stride for 4:4:4; the chroma planes hold source width / 2 (and for
// 4:2:0 source height / 2) samples, an odd last pixel or line taking the last of them.
void Planar420ToBgr24Scaled(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourceWidth, int sourceHeight,
                            int lumaStride, uint8_t* destination, int outputWidth, int outputHeight,
                            int destinationStride);
void Planar422ToBgr24Scaled(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourceWidth, int sourceHeight,
                            int lumaStride, uint8_t* destination, int outputWidth, int outputHeight,
                            int destinationStride);
void Planar444ToBgr24Scaled(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourceWidth, int sourceHeight,
                            int lumaStride, uint8_t* destination, int outputWidth, int outputHeight,
                            int destinationStride);
// The same from a UYVY picture (rows 2 x source width bytes), even source lines only; a lone last
// pixel of an odd width, whose pair has no V, takes V 128.
void UyvyToBgr24Scaled(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* destination,
                       int outputWidth, int outputHeight, int destinationStride);
// 12-bit YCbCr planes to R12L lines through a row (0 to 12) of the YCbCr to RGB table: min(height,
// height limit) lines of min(luma stride, width) pixels, top-down at the destination stride. An
// odd pixel count repeats the last pixel into the last pair. 4:2:0 takes one chroma row per line
// pair (chroma stride luma stride / 2) and height / 2 chroma rows: an odd last line uses the last
// one, a single line has none and converts nothing.
void Planar420x12ToR12lPicture(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, int lumaStride, int height,
                               uint8_t* destination, int width, int heightLimit, int destinationStride,
                               unsigned matrixRow);
void Planar422x12ToR12lPicture(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, int lumaStride, int height,
                               uint8_t* destination, int width, int heightLimit, int destinationStride,
                               unsigned matrixRow);
void Planar444x12ToR12lPicture(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, int lumaStride, int height,
                               uint8_t* destination, int width, int heightLimit, int destinationStride,
                               unsigned matrixRow);

}  // namespace portable

// Kernel pointers, each named after its kernel.
extern PlanarPackKernel<uint8_t> PlanarToBgr24;
extern PlanarPackKernel<uint16_t> Planar12ToBgr24;
extern PlanarPackKernel<uint8_t> PlanarToRgba8;
extern PlanarPackKernel<uint16_t> Planar12ToRgba8;
extern PlanarAlphaPackKernel<uint8_t> Planar4ToRgba8;
extern PlanarAlphaPackKernel<uint16_t> Planar4x12ToRgba8;
extern RgbaUnpackKernel<uint8_t> RgbaToPlanar4;
extern RgbaUnpackKernel<uint16_t> RgbaToPlanar4x12;
extern PackedPictureKernel Packed24ToPlanesBottomUp;
extern PlanarPackKernel<uint8_t> PlanarToArgb8;
extern PlanarPackKernel<uint16_t> Planar12ToArgb8;
extern PlanarPackKernel<uint8_t> PlanarToBgra8;
extern PlanarPackKernel<uint16_t> Planar12ToBgra8;
extern PlanarPackKernel<uint8_t> PlanarToR10l;
extern PlanarPackKernel<uint16_t> Planar12ToR10l;
extern PlanarPackKernel<uint8_t> PlanarToAb30;
extern PlanarPackKernel<uint16_t> Planar12ToAb30;
extern PlanarPackKernel<uint8_t> PlanarToR12l;
extern PlanarPackKernel<uint16_t> Planar12ToR12l;
extern PlanarPackKernel<uint8_t> PlanarToArgb64;
extern PlanarPackKernel<uint16_t> Planar12ToArgb64;
extern PlanarPackKernel<uint8_t> PlanarToBgra64;
extern PlanarPackKernel<uint16_t> Planar12ToBgra64;
extern PlanarPackKernel<uint8_t> PlanarToRgb48;
extern PlanarPackKernel<uint16_t> Planar12ToRgb48;
extern PackedPictureKernel Bgr24ToPlanar420Picture;
extern PackedPictureKernel Bgr24ToPlanar422Picture;
extern PackedPictureKernel Bgr24ToPlanar444Picture;
extern PlanesToBgr24ScaledKernel Planar420ToBgr24Scaled;
extern PlanesToBgr24ScaledKernel Planar422ToBgr24Scaled;
extern PlanesToBgr24ScaledKernel Planar444ToBgr24Scaled;
extern UyvyToBgr24ScaledKernel UyvyToBgr24Scaled;
extern Planar12ToR12lPictureKernel Planar420x12ToR12lPicture;
extern Planar12ToR12lPictureKernel Planar422x12ToR12lPicture;
extern Planar12ToR12lPictureKernel Planar444x12ToR12lPicture;
