// Packed 4:2:2 line and picture unpackers: UYVY and YUY2 (8-bit samples, 4 bytes per pixel
// pair) and V210 (10-bit samples, 6 pixels in four 32-bit little-endian words) into planar Y, U
// and V, as bytes or as 16-bit words holding 12-bit samples.
//
// Line unpackers (UnpackRow8Kernel / UnpackRow16Kernel, kernels/RowKernelTypes.h) convert n
// pixels of one source line; with a null U or V plane they write the luma alone and touch
// neither chroma plane. Their exact footprints:
// - UYVY, YUY2: ceil(n / 2) whole pairs, 4 bytes read per pair; an odd n writes luma n.
//   12-bit forms are the 8-bit samples shifted left by 4.
// - V210: floor(n / 6) groups, then (n mod 6) / 2 pairs from the next group (reading its words
//   0 and 1 for one pair, 0 to 2 for two); a last odd pixel is left. To 8 bits the luma is
//   rounded, min((code + 2) >> 2, 255), and the chroma truncated, code >> 2; to 12 bits every
//   code is shifted left by 2. Bits 30 and 31 of the words are ignored.
//
// Picture unpackers (PackedPictureKernel) take a UYVY picture of width x height at a source
// stride in bytes and target planes whose luma stride is the target width and chroma stride
// half of it (rounded down). They convert floor(min(width, target width) / 2) pairs in each of
// min(height, target height) lines and never touch memory outside target width x target height
// of a plane or width x height of the source. When the sizes differ they first fill the planes
// through FillBytes: luma 0, chroma 128.
#pragma once

#include <cstdint>

#include "kernels/RowKernelTypes.h"

using PackedPictureKernel = void (*)(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                                     uint8_t* u, uint8_t* v, int targetWidth, int targetHeight);
// (source line, pixel count n, Y, U, V).
using UyvyRowKernel = void (*)(const uint8_t* source, int count, uint8_t* y, uint8_t* u, uint8_t* v);
// (source, width, source stride in bytes, Y, U, V).
using UyvyPairKernel = void (*)(const uint8_t* source, int width, int sourceStride, uint8_t* y, uint8_t* u,
                                uint8_t* v);

// Chroma rows of a planar target: one per line (4:2:2) or one per line pair (4:2:0).
enum class PlanarChroma { EveryLine, EveryLinePair };

// What a picture unpacker converts once its target is ready.
struct PackedPictureWork {
  int pairs = 0;  // per line
  int lines = 0;
};

// The start that every form of the picture unpackers shares: nothing for an empty target; when
// the picture and target sizes differ, the target filled through FillBytes (luma 0, chroma 128
// over its chroma rows of half the target width); then floor(min(width, target width) / 2)
// pairs in each of min(height, target height) lines.
PackedPictureWork PreparePackedPicture(int width, int height, uint8_t* y, uint8_t* u, uint8_t* v, int targetWidth,
                                       int targetHeight, PlanarChroma chroma);

namespace portable {

void UyvyToPlanar8(const void* source, uint8_t* y, uint8_t* u, uint8_t* v, int count);
void UyvyToPlanar12(const void* source, uint16_t* y, uint16_t* u, uint16_t* v, int count);
void YuyvToPlanar8(const void* source, uint8_t* y, uint8_t* u, uint8_t* v, int count);
void YuyvToPlanar12(const void* source, uint16_t* y, uint16_t* u, uint16_t* v, int count);
void Pack10ToPlanar8(const void* source, uint8_t* y, uint8_t* u, uint8_t* v, int count);
void Pack10ToPlanar12(const void* source, uint16_t* y, uint16_t* u, uint16_t* v, int count);

// Planar 4:2:2: source line j to luma and chroma row j.
void Packed422ToPlanar8(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                        uint8_t* v, int targetWidth, int targetHeight);
// Planar 4:2:0: min(height, target height) / 2 line pairs; chroma row p from line 2p.
void Packed422To420Picture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                           uint8_t* v, int targetWidth, int targetHeight);

// The UYVY line rule in whole groups of 8 pairs: ceil(floor(n / 2) / 8) groups of 16 pixels, so
// the source and planes need room for the rounding; nothing for n below 2. A null U or V: luma
// only.
void UyvyRowToPlanar8(const uint8_t* source, int count, uint8_t* y, uint8_t* u, uint8_t* v);
// Two UYVY lines, at the source and one source stride further, into two luma rows at Y and
// Y + width and one chroma row of the rounded averages (a + b + 1) >> 1; ceil(width / 2) pairs.
// For an odd width the rows meet at Y + width, which keeps the second line's first sample.
void UyvyPairToPlanar420(const uint8_t* source, int width, int sourceStride, uint8_t* y, uint8_t* u, uint8_t* v);

}  // namespace portable

// Kernel pointers, each named after its kernel.
extern UnpackRow8Kernel UyvyToPlanar8;
extern UnpackRow16Kernel UyvyToPlanar12;
extern UnpackRow8Kernel YuyvToPlanar8;
extern UnpackRow16Kernel YuyvToPlanar12;
extern UnpackRow8Kernel Pack10ToPlanar8;
extern UnpackRow16Kernel Pack10ToPlanar12;
extern PackedPictureKernel Packed422ToPlanar8;
extern PackedPictureKernel Packed422To420Picture;
extern UyvyRowKernel UyvyRowToPlanar8;
extern UyvyPairKernel UyvyPairToPlanar420;
