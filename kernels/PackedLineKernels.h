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

#include <cstddef>
#include <cstdint>

#include "kernels/RowKernelTypes.h"

using PackedPictureKernel = void (*)(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                                     uint8_t* u, uint8_t* v, int targetWidth, int targetHeight);
// (source line, pixel count n, Y, U, V).
using UyvyRowKernel = void (*)(const uint8_t* source, int count, uint8_t* y, uint8_t* u, uint8_t* v);
// (source, width, source stride in bytes, Y, U, V).
using UyvyPairKernel = void (*)(const uint8_t* source, int width, int sourceStride, uint8_t* y, uint8_t* u,
                                uint8_t* v);

// Writers of packed lines, the reverse of the unpackers: (destination, Y, U, V, pixel count n).
// UYVY and YUY2: ceil(n / 2) whole pairs (an odd n reads luma n). V210: floor(n / 6) groups of
// four words, then (n mod 6) / 2 pairs into the next group's first 2 or 3 words, their unused
// fields 0. Samples are narrowed by plain shifts: 12-bit to 8 by >> 4, to 10 by >> 2; 8-bit to
// 10 by << 2.
using PackRow8Kernel = void (*)(uint8_t* destination, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                int count);
using PackRow12Kernel = void (*)(uint8_t* destination, const uint16_t* y, const uint16_t* u, const uint16_t* v,
                                 int count);
using Pack10Row8Kernel = void (*)(uint32_t* destination, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                  int count);
using Pack10Row12Kernel = void (*)(uint32_t* destination, const uint16_t* y, const uint16_t* u, const uint16_t* v,
                                   int count);

// Planar 8-bit pictures into packed ones: (Y, U, V origins, luma stride, source height,
// destination, width, height, destination stride in bytes). The luma stride is also the width
// of the source planes, the chroma stride half of it; min(luma stride, width) / 2 pairs in each
// of min(height, source height) lines; a 4:2:0 source's chroma row serves two lines.
using PlanarPictureKernel = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride,
                                     int sourceHeight, uint8_t* destination, int width, int height,
                                     int destinationStride);
// Planar pictures into V210: (Y, U, V origins, luma stride in samples, line count, destination,
// width, line limit, destination stride in bytes). min(luma stride, width) pixels in each of
// min(line count, line limit) lines, in whole groups of 6: a last partial group repeats the
// line's last pixel (its luma and its pair's chroma; an odd last pixel of a source row, which
// has no chroma sample of its own, the row's last), so nothing past the planes is read. A luma
// stride below 2 (no chroma sample) writes nothing.
using Pack10Picture8Kernel = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride,
                                      int lineCount, uint8_t* destination, int width, int lineLimit,
                                      int destinationStride);
using Pack10Picture12Kernel = void (*)(const uint16_t* y, const uint16_t* u, const uint16_t* v, int lumaStride,
                                       int lineCount, uint8_t* destination, int width, int lineLimit,
                                       int destinationStride);
// Planar 4:2:2 into V210 with marked line pairs: (Y, U, V, width, line count, destination, width
// limit, line limit, destination stride, mode). Mode 0 is Planar422ToPack10Picture; any other
// mode writes the same lines and pixels, luma Y x 4 + 2 throughout, both chroma codes 1023 on the
// first line of each pair and chroma x 4 + 1 from its own chroma row on the second.
using Pack10MarkedPictureKernel = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                                           int lineCount, uint8_t* destination, int widthLimit, int lineLimit,
                                           int destinationStride, int mode);
// (source, destination, byte count n): the two bytes of every 16-bit unit swapped over
// ceil(n / 4) 32-bit words, UYVY to YUY2 and back; destination may be the source.
using SwapBytePairsKernel = void (*)(const void* source, void* destination, int count);

// Chroma rows of a planar target: one per line (4:2:2) or one per line pair (4:2:0).
enum class PlanarChroma { EveryLine, EveryLinePair };

// What a picture unpacker converts once its target is ready.
struct PackedPictureWork {
  int pairs = 0;  // per line
  int lines = 0;
};

// When a picture unpacker clears its target first: whenever the sizes differ, or only when the
// picture is narrower or lower than the target.
enum class PackedFill { WhenSizesDiffer, WhenPictureSmaller };

// The start that every form of the picture unpackers shares: nothing for an empty target; when
// the fill rule says so, the target filled through FillBytes (luma 0, chroma 128 over its
// chroma rows of half the target width); then floor(min(width, target width) / 2) pairs in each
// of min(height, target height) lines.
PackedPictureWork PreparePackedPicture(int width, int height, uint8_t* y, uint8_t* u, uint8_t* v, int targetWidth,
                                       int targetHeight, PlanarChroma chroma,
                                       PackedFill fill = PackedFill::WhenSizesDiffer);

// What a planar-to-packed picture writer converts: min(luma stride, width) / 2 pairs in each of
// min(height, source height) lines, nothing when a size is 0 or below.
PackedPictureWork PlanarPictureWorkOf(int lumaStride, int sourceHeight, int width, int height);

// Row routines that the interleaved-chroma pictures share with their SIMD forms, from pair
// `first` on. UYVY line `line` of a pair (parity 0 or 1) into its luma row and into samples
// 2j + parity of the chroma rows, for pairs [first, pairs) and groups j in [first / 2, pairs / 2).
void UyvyLineToInterleavedChroma(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, ptrdiff_t parity,
                                 ptrdiff_t first, ptrdiff_t pairs);
// YUY2 pairs [first, pairs) of a line from its luma row and the chroma rows it shares (rows of
// `chromaLength` samples; the line's samples are those of its parity).
void InterleavedChromaLineToYuyv(uint8_t* destination, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                 ptrdiff_t chromaLength, ptrdiff_t parity, ptrdiff_t first, ptrdiff_t pairs);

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

void PlanarToUyvy8(uint8_t* destination, const uint8_t* y, const uint8_t* u, const uint8_t* v, int count);
void Planar12ToUyvy8(uint8_t* destination, const uint16_t* y, const uint16_t* u, const uint16_t* v, int count);
void PlanarToYuyv8(uint8_t* destination, const uint8_t* y, const uint8_t* u, const uint8_t* v, int count);
void Planar12ToYuyv8(uint8_t* destination, const uint16_t* y, const uint16_t* u, const uint16_t* v, int count);
void PlanarToPack10(uint32_t* destination, const uint8_t* y, const uint8_t* u, const uint8_t* v, int count);
void Planar12ToPack10(uint32_t* destination, const uint16_t* y, const uint16_t* u, const uint16_t* v, int count);

void Planar420ToYuyvPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride, int sourceHeight,
                            uint8_t* destination, int width, int height, int destinationStride);
void Planar422ToYuyvPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride, int sourceHeight,
                            uint8_t* destination, int width, int height, int destinationStride);
void Planar422ToUyvyPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride, int sourceHeight,
                            uint8_t* destination, int width, int height, int destinationStride);
void Planar420ToUyvyPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride, int sourceHeight,
                            uint8_t* destination, int width, int height, int destinationStride);
// YUY2 from planes whose chroma row p serves lines 2p (its even samples) and 2p + 1 (its odd
// ones). Of a line's own samples s(m): pairs 0 and 1 take s(0); pair 2m (m >= 1) takes
// (s(m - 1) + s(m) + 1) >> 1 and pair 2m + 1 takes s(m). A sample past the chroma row (luma
// stride / 2 samples) takes the row's last.
void InterleavedChromaToYuyvPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride,
                                    int sourceHeight, uint8_t* destination, int width, int height,
                                    int destinationStride);

void Planar420ToPack10Picture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride, int lineCount,
                              uint8_t* destination, int width, int lineLimit, int destinationStride);
void Planar422ToPack10Picture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride, int lineCount,
                              uint8_t* destination, int width, int lineLimit, int destinationStride);
void Planar420x12ToPack10Picture(const uint16_t* y, const uint16_t* u, const uint16_t* v, int lumaStride,
                                 int lineCount, uint8_t* destination, int width, int lineLimit,
                                 int destinationStride);
void Planar422x12ToPack10Picture(const uint16_t* y, const uint16_t* u, const uint16_t* v, int lumaStride,
                                 int lineCount, uint8_t* destination, int width, int lineLimit,
                                 int destinationStride);
void Planar422ToPack10PictureMarked(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int lineCount,
                                    uint8_t* destination, int widthLimit, int lineLimit, int destinationStride,
                                    int mode);

void SwapBytePairs(const void* source, void* destination, int count);

// UYVY pictures (the PackedPictureKernel arguments and size rules, 4:2:0 chroma rows) into
// planes whose chroma row p holds, for every 4 pixels j of line 2p, the rounded average of the
// chroma of its two pairs at sample 2j and the same of line 2p + 1 at sample 2j + 1; luma copied.
void UyvyToInterleavedChromaPicture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                                    uint8_t* u, uint8_t* v, int targetWidth, int targetHeight);
// UYVY into planar 4:2:0 by fields: line 2i to luma row i, line 2i + 1 to luma row
// target height / 2 + i; field line i to chroma row i / 2 of its field (the odd field's from
// chroma row target height / 4), so the later line of two keeps it. Lines are taken in order;
// chroma rows past the plane are not written.
void UyvyToFieldPlanar420Picture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                                 uint8_t* u, uint8_t* v, int targetWidth, int targetHeight);
// The same at half width: of every 4 pixels j, pixels 0 and 2 to luma 2j and 2j + 1 and the
// first pair's chroma to sample j, min(width / 4, target width / 2) groups. The target is
// filled when it differs from width / 2 x height. The odd lines go to the bottom half only
// when the height is the target height; otherwise they are skipped and the even lines fill
// rows i below the target height.
void UyvyToHalfWidthFieldPicture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                                 uint8_t* u, uint8_t* v, int targetWidth, int targetHeight);
// YUY2 pictures: into 4:2:0 like Packed422To420Picture; into 4:2:2 filling the target only
// when the picture is narrower or lower than it.
void YuyvToPlanar420Picture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                            uint8_t* v, int targetWidth, int targetHeight);
void YuyvToPlanar422Picture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                            uint8_t* v, int targetWidth, int targetHeight);

// Takes a row kernel's arguments and does nothing.
void EmptyRowKernel(const void* source, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, int count);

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

// Pointers that nothing in the system reads; SwapBytePairs has two.
extern PackRow8Kernel PlanarToUyvy8;
extern PackRow12Kernel Planar12ToUyvy8;
extern PackRow8Kernel PlanarToYuyv8;
extern PackRow12Kernel Planar12ToYuyv8;
extern Pack10Row8Kernel PlanarToPack10;
extern Pack10Row12Kernel Planar12ToPack10;
extern PlanarPictureKernel Planar420ToYuyvPicture;
extern PlanarPictureKernel Planar422ToYuyvPicture;
extern PlanarPictureKernel Planar422ToUyvyPicture;
extern PlanarPictureKernel Planar420ToUyvyPicture;
extern PlanarPictureKernel InterleavedChromaToYuyvPicture;
extern Pack10Picture8Kernel Planar420ToPack10Picture;
extern Pack10Picture8Kernel Planar422ToPack10Picture;
extern Pack10Picture12Kernel Planar420x12ToPack10Picture;
extern Pack10Picture12Kernel Planar422x12ToPack10Picture;
extern Pack10MarkedPictureKernel Planar422ToPack10PictureMarked;
extern SwapBytePairsKernel SwapBytePairs;
extern SwapBytePairsKernel SwapBytePairsPrivate;
extern PackedPictureKernel UyvyToInterleavedChromaPicture;
extern PackedPictureKernel UyvyToFieldPlanar420Picture;
extern PackedPictureKernel UyvyToHalfWidthFieldPicture;
extern PackedPictureKernel YuyvToPlanar420Picture;
extern PackedPictureKernel YuyvToPlanar422Picture;
extern UnpackRow8Kernel EmptyRowKernel;
