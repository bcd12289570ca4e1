// RGB row unpackers, tunnel joins and big-endian 10-bit packers.
//
// Unpackers (UnpackRow8Kernel / UnpackRow16Kernel, kernels/RowKernelTypes.h) split n pixels of
// one packed RGB row into plane 0 = G, plane 1 = B, plane 2 = R: bytes (Row8) or 12-bit samples
// in 16-bit words (Row16). When plane 1 or 2 is null only plane 0 is written. Component widths
// convert without rounding or clamping: 8 bits as is or << 4; 10 bits >> 2 or << 2; 12 bits >> 4
// or as is; 16 bits >> 8 or >> 4. Alpha and padding bits are never read into a plane.
//
// Layouts (bytes of a pixel; LE/BE: little/big-endian units):
//   24-bit RGB  3  B, G, R bytes
//   ARGB        4  A, R, G, B bytes          BGRA  4  B, G, R, A       RGBA  4  R, G, B, A
//   R10L        4  LE word: R bits 22-31, G 12-21, B 2-11
//   R10B        4  the R10L word stored BE
//   R210        4  BE word: R bits 20-29, G 10-19, B 0-9
//   AB30        4  LE word: B bits 20-29, G 10-19, R 0-9, alpha 30-31
//   R12L      4.5  two pixels in 9 bytes, an LE bit stream R0 G0 B0 R1 G1 B1 of 12 bits each;
//                  ceil(n / 2) whole pairs, so an odd n writes index n of every plane too
//   L48R, B48R  6  R, G, B as LE / BE 16-bit words
//   L64A, B64A  8  A, R, G, B as LE / BE 16-bit words
//   A46L        8  B, G, R, A as LE 16-bit words
//
// Tunnel joins (ThreeRowKernel, trailing row argument ignored) rebuild 12-bit YCbCr 4:2:2 from
// the G, B, R rows a Row8 (or Row16) unpacker made of a tunnel picture, whose pixels carry the
// luma's top 8 bits in G, the chroma's in R and both low nibbles in B (chroma high, luma low);
// even pixels carry Cb, odd ones Cr. With U and V given they convert ceil(n / 2) whole pairs
// (an odd n writes luma n); with U or V null, n luma samples and no more.
//
// Packers write n 32-bit words, each stored big-endian: the R10B or R210 word of the planes'
// samples at index i.
#pragma once

#include <cstdint>

#include "kernels/RowKernelTypes.h"

using TunnelJoinKernel = ThreeRowKernel<uint8_t, uint8_t>;
using TunnelJoinTo12Kernel = ThreeRowKernel<uint8_t, uint16_t>;
using TunnelJoinWordsKernel = ThreeRowKernel<uint16_t, uint16_t>;
template <typename In>
using PackRowKernel = void (*)(uint32_t* destination, const In* plane0, const In* plane1, const In* plane2,
                               int count);

namespace portable {

void UnpackRgb24Row(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count);
void UnpackRgb24Row16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count);
void UnpackARGBRow8(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count);
void UnpackARGBRow16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count);
void UnpackBGRARow8(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count);
void UnpackBGRARow16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count);
void UnpackRGBARow8(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count);
void UnpackRGBARow16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count);
void UnpackR10LRow8(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count);
void UnpackR10LRow16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count);
void UnpackR10BRow8(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count);
void UnpackR10BRow16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count);
void UnpackR210Row8(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count);
void UnpackR210Row16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count);
void UnpackAB30Row8(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count);
void UnpackAB30Row16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count);
void UnpackR12LRow8(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count);
void UnpackR12LRow16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count);
void UnpackL48RRow8(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count);
void UnpackL48RRow16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count);
void UnpackB48RRow8(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count);
void UnpackB48RRow16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count);
void UnpackL64ARow8(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count);
void UnpackL64ARow16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count);
void UnpackB64ARow8(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count);
void UnpackB64ARow16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count);
void UnpackA46LRow8(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count);
void UnpackA46LRow16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count);

// Y = hi << 4 | lo & 0xF; U, V = chroma << 4 | lo >> 4 of the pair's even and odd pixel.
void PlanarHiLoTo12Row(const uint8_t* hi, const uint8_t* lo, const uint8_t* chroma, int count, uint16_t* y,
                       uint16_t* u, uint16_t* v, unsigned row);
// The top 8 bits of the same samples: Y = hi, U, V = chroma; lo is not read.
void PlanarCopyRow(const uint8_t* hi, const uint8_t* lo, const uint8_t* chroma, int count, uint8_t* y, uint8_t* u,
                   uint8_t* v, unsigned row);
// The same samples as PlanarHiLoTo12Row from rows of 8-bit values shifted left by 4 (the Row16
// unpackers' output): Y = hi & 0xFFF0 | (lo >> 4) & 0xF, U, V = chroma & 0xFFF0 | lo >> 8.
void PlanarHiLoWordsTo12Row(const uint16_t* hi, const uint16_t* lo, const uint16_t* chroma, int count, uint16_t* y,
                            uint16_t* u, uint16_t* v, unsigned row);

// From 8-bit planes: R10B word R << 24 | G << 14 | B << 4, R210 word R << 22 | G << 12 | B << 2.
void PlanarToR10b(uint32_t* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count);
void PlanarToR210(uint32_t* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count);
// From 12-bit planes, each sample's top 10 bits.
void Planar12ToR10b(uint32_t* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count);
void Planar12ToR210(uint32_t* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count);

}  // namespace portable

// Kernel pointers, each named after its kernel.
extern UnpackRow8Kernel UnpackRgb24Row;
extern UnpackRow16Kernel UnpackRgb24Row16;
extern UnpackRow8Kernel UnpackARGBRow8;
extern UnpackRow16Kernel UnpackARGBRow16;
extern UnpackRow8Kernel UnpackBGRARow8;
extern UnpackRow16Kernel UnpackBGRARow16;
extern UnpackRow8Kernel UnpackRGBARow8;
extern UnpackRow16Kernel UnpackRGBARow16;
extern UnpackRow8Kernel UnpackR10LRow8;
extern UnpackRow16Kernel UnpackR10LRow16;
extern UnpackRow8Kernel UnpackR10BRow8;
extern UnpackRow16Kernel UnpackR10BRow16;
extern UnpackRow8Kernel UnpackR210Row8;
extern UnpackRow16Kernel UnpackR210Row16;
extern UnpackRow8Kernel UnpackAB30Row8;
extern UnpackRow16Kernel UnpackAB30Row16;
extern UnpackRow8Kernel UnpackR12LRow8;
extern UnpackRow16Kernel UnpackR12LRow16;
extern UnpackRow8Kernel UnpackL48RRow8;
extern UnpackRow16Kernel UnpackL48RRow16;
extern UnpackRow8Kernel UnpackB48RRow8;
extern UnpackRow16Kernel UnpackB48RRow16;
extern UnpackRow8Kernel UnpackL64ARow8;
extern UnpackRow16Kernel UnpackL64ARow16;
extern UnpackRow8Kernel UnpackB64ARow8;
extern UnpackRow16Kernel UnpackB64ARow16;
extern UnpackRow8Kernel UnpackA46LRow8;
extern UnpackRow16Kernel UnpackA46LRow16;
extern TunnelJoinTo12Kernel PlanarHiLoTo12Row;
extern TunnelJoinKernel PlanarCopyRow;
extern TunnelJoinWordsKernel PlanarHiLoWordsTo12Row;
extern PackRowKernel<uint8_t> PlanarToR10b;
extern PackRowKernel<uint16_t> Planar12ToR10b;
extern PackRowKernel<uint8_t> PlanarToR210;
extern PackRowKernel<uint16_t> Planar12ToR210;
