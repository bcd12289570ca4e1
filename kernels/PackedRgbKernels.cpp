/*
 * Converts between separate G, B and R sample planes and interleaved pixel formats, one row at a
 * time, and splits bottom-up 24-bit pictures into planes. The anonymous-namespace templates hold
 * the real work: PackPixels walks the row, a small lambda places one pixel, and Component rescales
 * each sample on the way. The functions in namespace portable only pick the template arguments for
 * a layout, except the bottom-up picture unpacker, which has its own loop. The global pointers at
 * the end start at these functions, so callers go through a pointer that can be reassigned. Apart
 * from those pointers no state is kept between calls.
 */
#include "kernels/PackedRgbKernels.h"

#include <algorithm>
#include <cstring>

#include "kernels/RgbRowKernels.h"
#include "kernels/RgbRowLayouts.h"
#include "kernels/SampleKernels.h"

namespace {

// A plane sample widened or narrowed to a component of `Bits` bits by the shift rules.
template <int Bits, typename In>
uint32_t Component(In sample) {
  // The element type alone decides the depth: bytes count as 8 bits, anything wider as 12. A
  // 16-bit plane holding samples of another depth would be scaled wrongly.
  constexpr int kInBits = sizeof(In) == 1 ? 8 : 12;
  // if constexpr drops the unused branch, whose shift count would be negative.
  if constexpr (Bits >= kInBits) {
    // Zeros are shifted in and the top bits are not repeated, so 8-bit 255 becomes 1020 in 10
    // bits, not 1023, and 12-bit 4095 becomes 65520 in 16 bits.
    return uint32_t(sample) << (Bits - kInBits);
  } else {
    // Truncates: a 12-bit 4095 gives 255 in 8 bits, and 0 to 15 all give 0.
    return uint32_t(sample) >> (kInBits - Bits);
  }
}

// Writing byte by byte fixes the output order whatever the host's byte order, and lets the
// destination be unaligned. Bits above 15 are dropped.
inline void StoreLe16(uint8_t* at, uint32_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}

// The low half goes first. StoreLe16 ignores the upper bits of the value it is given, so no mask
// is needed here.
inline void StoreLe32(uint8_t* at, uint32_t value) {
  StoreLe16(at, value);
  StoreLe16(at + 2, value >> 16);
}

// One loop for every pixel layout: Store(pixel, r, g, b, alpha) writes one pixel of PixelBytes
// from the samples of the planes (alpha null: the layout's constant).
template <int PixelBytes, typename In, typename Store>
void PackPixels(void* destination, const In* g, const In* b, const In* r, const In* a, int count, Store store) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  // The index is ptrdiff_t so that i * PixelBytes is not computed in int on long rows. The planes
  // arrive as G, B, R but are handed to the store as r, g, b; swapping either order swaps colours
  // without a compile error. Alpha goes as a pointer so that the store can tell a missing plane
  // from a sample of 0.
  for (ptrdiff_t i = 0; i < count; ++i) store(out + i * PixelBytes, r[i], g[i], b[i], a ? &a[i] : nullptr);
}

// The narrowing casts wrap rather than clamp: a 12-bit input of 4096 shifts to 256 and is stored
// as 0.
template <typename In>
void PackBgr24(void* destination, const In* g, const In* b, const In* r, int count) {
  PackPixels<3>(destination, g, b, r, static_cast<const In*>(nullptr), count, [](uint8_t* p, In rs, In gs, In bs, const In*) {
    p[0] = uint8_t(Component<8>(bs));
    p[1] = uint8_t(Component<8>(gs));
    p[2] = uint8_t(Component<8>(rs));
  });
}

// 4-byte layouts: the byte offsets of R, G, B and alpha.
template <int R, int G, int B, int A, typename In>
void PackBytes4(void* destination, const In* g, const In* b, const In* r, const In* a, int count) {
  // The four offsets must be a permutation of 0 to 3, or one byte of each pixel stays unwritten.
  // With <2, 1, 0, 3> the blue sample lands in byte 0 and red in byte 2.
  PackPixels<4>(destination, g, b, r, a, count, [](uint8_t* p, In rs, In gs, In bs, const In* as) {
    p[R] = uint8_t(Component<8>(rs));
    p[G] = uint8_t(Component<8>(gs));
    p[B] = uint8_t(Component<8>(bs));
    p[A] = as ? uint8_t(Component<8>(*as)) : uint8_t(255);
  });
}

// 16-bit word layouts: the word indexes of R, G, B and alpha (-1: none).
template <int PixelWords, int R, int G, int B, int A, typename In>
void PackWords(void* destination, const In* g, const In* b, const In* r, int count) {
  // The indexes count words, hence the doubling for byte offsets; a pixel takes 2 * PixelWords
  // bytes.
  PackPixels<2 * PixelWords>(destination, g, b, r, static_cast<const In*>(nullptr), count,
                             [](uint8_t* p, In rs, In gs, In bs, const In*) {
                               StoreLe16(p + 2 * R, Component<16>(rs));
                               StoreLe16(p + 2 * G, Component<16>(gs));
                               StoreLe16(p + 2 * B, Component<16>(bs));
                               // Without this test an index of -1 would write at p - 2, over the
                               // last word of the previous pixel.
                               if constexpr (A >= 0) StoreLe16(p + 2 * A, 0xFFFF);
                             });
}

// 32-bit words of 10-bit components: the lowest bit of R, G and B, and the constant the rest holds.
template <int R, int G, int B, uint32_t Constant, typename In>
void PackTenBitWords(void* destination, const In* g, const In* b, const In* r, int count) {
  PackPixels<4>(destination, g, b, r, static_cast<const In*>(nullptr), count, [](uint8_t* p, In rs, In gs, In bs, const In*) {
    // The fields are not masked, so an oversized sample spills into its neighbour: with G at bit
    // 12, a green of 4096 becomes 1024 and sets bit 22, the lowest red bit.
    StoreLe32(p, Component<10>(rs) << R | Component<10>(gs) << G | Component<10>(bs) << B | Constant);
  });
}

// Does not use PackPixels because two pixels share 9 bytes and no single pixel starts on its own
// byte stride.
template <typename In>
void PackR12l(void* destination, const In* g, const In* b, const In* r, int count) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  // Rounds up to whole pairs: a count of 5 gives 3 pairs, so 27 bytes are written and samples 0 to
  // 5 are read. The destination and planes must have room for that. Widening before the + 1 keeps
  // the largest int from overflowing.
  const ptrdiff_t pairs = count <= 0 ? 0 : (ptrdiff_t(count) + 1) / 2;
  for (ptrdiff_t k = 0; k < pairs; ++k) {
    const ptrdiff_t i = 2 * k;
    WriteR12LPair(out + 9 * k, Component<12>(r[i]), Component<12>(g[i]), Component<12>(b[i]), Component<12>(r[i + 1]),
                  Component<12>(g[i + 1]), Component<12>(b[i + 1]));
  }
}

// The reverse of the R, G, B, A byte layout. Bytes survive a trip through the 12-bit planes and
// back, since the left shift by 4 is undone by the right shift by 4 in Component.
template <typename Out>
void UnpackRgba(const void* source, Out* g, Out* b, Out* r, Out* a, int count) {
  // For 16-bit output a byte of 255 becomes 4080, so the low four bits are always zero.
  constexpr int kShift = sizeof(Out) == 1 ? 0 : 4;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  for (ptrdiff_t i = 0; i < count; ++i) {
    const uint8_t* p = in + 4 * i;
    r[i] = Out(p[0] << kShift);
    g[i] = Out(p[1] << kShift);
    b[i] = Out(p[2] << kShift);
    a[i] = Out(p[3] << kShift);
  }
}

}  // namespace

namespace portable {

void PlanarToBgr24(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count) {
  PackBgr24(destination, g, b, r, count);
}

void Planar12ToBgr24(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count) {
  PackBgr24(destination, g, b, r, count);
}

void PlanarToRgba8(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count) {
  // The cast is needed: a bare nullptr has no pointer type from which In could be deduced.
  PackBytes4<0, 1, 2, 3>(destination, g, b, r, static_cast<const uint8_t*>(nullptr), count);
}

void Planar12ToRgba8(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count) {
  PackBytes4<0, 1, 2, 3>(destination, g, b, r, static_cast<const uint16_t*>(nullptr), count);
}

void Planar4ToRgba8(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, const uint8_t* a,
                    int count) {
  // A null alpha plane is accepted and yields 255, because PackPixels tests the pointer.
  PackBytes4<0, 1, 2, 3>(destination, g, b, r, a, count);
}

void Planar4x12ToRgba8(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r,
                       const uint16_t* a, int count) {
  PackBytes4<0, 1, 2, 3>(destination, g, b, r, a, count);
}

void RgbaToPlanar4(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, uint8_t* a, int count) {
  UnpackRgba(source, g, b, r, a, count);
}

void RgbaToPlanar4x12(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, uint16_t* a, int count) {
  UnpackRgba(source, g, b, r, a, count);
}

void Packed24ToPlanesBottomUp(const uint8_t* source, int width, int height, int sourceStride, uint8_t* first,
                              uint8_t* second, uint8_t* third, int targetWidth, int targetHeight) {
  if (targetWidth <= 0 || targetHeight <= 0) return;
  // With equal sizes the copy below covers every sample, so the fill is skipped. Otherwise it must
  // come first, as the copy overwrites part of it.
  if (width != targetWidth || height != targetHeight) {
    const int planeBytes = targetWidth * targetHeight;
    ::FillBytes(first, 0, planeBytes);
    ::FillBytes(second, 128, planeBytes);
    ::FillBytes(third, 128, planeBytes);
  }
  // The smaller size wins in each direction. A height of 0 or below makes the loop empty and
  // leaves just the fill.
  const int lines = std::min(height, targetHeight);
  const int pixels = std::min(width, targetWidth);
  for (int i = 0; i < lines; ++i) {
    const ptrdiff_t row = ptrdiff_t(lines - 1 - i) * targetWidth;
    ::UnpackRgb24Row(source + ptrdiff_t(i) * sourceStride, first + row, second + row, third + row, pixels);
  }
}

void PlanarToArgb8(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count) {
  // Alpha takes byte 0, which moves each colour up by one byte.
  PackBytes4<1, 2, 3, 0>(destination, g, b, r, static_cast<const uint8_t*>(nullptr), count);
}

void Planar12ToArgb8(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count) {
  PackBytes4<1, 2, 3, 0>(destination, g, b, r, static_cast<const uint16_t*>(nullptr), count);
}

void PlanarToBgra8(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count) {
  PackBytes4<2, 1, 0, 3>(destination, g, b, r, static_cast<const uint8_t*>(nullptr), count);
}

void Planar12ToBgra8(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count) {
  PackBytes4<2, 1, 0, 3>(destination, g, b, r, static_cast<const uint16_t*>(nullptr), count);
}

void PlanarToR10l(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count) {
  // Full 8-bit white gives the word 0xFF3FCFF0, stored as F0 CF 3F FF.
  PackTenBitWords<22, 12, 2, 0>(destination, g, b, r, count);
}

void Planar12ToR10l(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count) {
  PackTenBitWords<22, 12, 2, 0>(destination, g, b, r, count);
}

void PlanarToAb30(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count) {
  // The constant sets both alpha bits; it is unsigned because 3 << 30 does not fit in an int. Pure
  // 8-bit red of 255 gives 0xC00003FC.
  PackTenBitWords<0, 10, 20, 3u << 30>(destination, g, b, r, count);
}

void Planar12ToAb30(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count) {
  PackTenBitWords<0, 10, 20, 3u << 30>(destination, g, b, r, count);
}

void PlanarToR12l(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count) {
  PackR12l(destination, g, b, r, count);
}

void Planar12ToR12l(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count) {
  PackR12l(destination, g, b, r, count);
}

void PlanarToArgb64(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count) {
  // An 8-bit 255 is stored as 0xFF00 while alpha is 0xFFFF, so white components stay below the
  // alpha value.
  PackWords<4, 1, 2, 3, 0>(destination, g, b, r, count);
}

void Planar12ToArgb64(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count) {
  PackWords<4, 1, 2, 3, 0>(destination, g, b, r, count);
}

void PlanarToBgra64(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count) {
  PackWords<4, 2, 1, 0, 3>(destination, g, b, r, count);
}

void Planar12ToBgra64(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count) {
  PackWords<4, 2, 1, 0, 3>(destination, g, b, r, count);
}

void PlanarToRgb48(void* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count) {
  // The -1 removes the alpha store, leaving 6-byte pixels.
  PackWords<3, 0, 1, 2, -1>(destination, g, b, r, count);
}

void Planar12ToRgb48(void* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count) {
  PackWords<3, 0, 1, 2, -1>(destination, g, b, r, count);
}

}  // namespace portable

// constinit makes the compiler reject any initial value that would need code at startup, so the
// pointers are already set when other static objects are constructed. The portable:: prefix is
// required because each pointer shares its name with its function.
constinit PlanarPackKernel<uint8_t> PlanarToBgr24 = portable::PlanarToBgr24;
constinit PlanarPackKernel<uint16_t> Planar12ToBgr24 = portable::Planar12ToBgr24;
constinit PlanarPackKernel<uint8_t> PlanarToRgba8 = portable::PlanarToRgba8;
constinit PlanarPackKernel<uint16_t> Planar12ToRgba8 = portable::Planar12ToRgba8;
constinit PlanarAlphaPackKernel<uint8_t> Planar4ToRgba8 = portable::Planar4ToRgba8;
constinit PlanarAlphaPackKernel<uint16_t> Planar4x12ToRgba8 = portable::Planar4x12ToRgba8;
constinit RgbaUnpackKernel<uint8_t> RgbaToPlanar4 = portable::RgbaToPlanar4;
constinit RgbaUnpackKernel<uint16_t> RgbaToPlanar4x12 = portable::RgbaToPlanar4x12;
constinit PackedPictureKernel Packed24ToPlanesBottomUp = portable::Packed24ToPlanesBottomUp;
constinit PlanarPackKernel<uint8_t> PlanarToArgb8 = portable::PlanarToArgb8;
constinit PlanarPackKernel<uint16_t> Planar12ToArgb8 = portable::Planar12ToArgb8;
constinit PlanarPackKernel<uint8_t> PlanarToBgra8 = portable::PlanarToBgra8;
constinit PlanarPackKernel<uint16_t> Planar12ToBgra8 = portable::Planar12ToBgra8;
constinit PlanarPackKernel<uint8_t> PlanarToR10l = portable::PlanarToR10l;
constinit PlanarPackKernel<uint16_t> Planar12ToR10l = portable::Planar12ToR10l;
constinit PlanarPackKernel<uint8_t> PlanarToAb30 = portable::PlanarToAb30;
constinit PlanarPackKernel<uint16_t> Planar12ToAb30 = portable::Planar12ToAb30;
constinit PlanarPackKernel<uint8_t> PlanarToR12l = portable::PlanarToR12l;
constinit PlanarPackKernel<uint16_t> Planar12ToR12l = portable::Planar12ToR12l;
constinit PlanarPackKernel<uint8_t> PlanarToArgb64 = portable::PlanarToArgb64;
constinit PlanarPackKernel<uint16_t> Planar12ToArgb64 = portable::Planar12ToArgb64;
constinit PlanarPackKernel<uint8_t> PlanarToBgra64 = portable::PlanarToBgra64;
constinit PlanarPackKernel<uint16_t> Planar12ToBgra64 = portable::Planar12ToBgra64;
constinit PlanarPackKernel<uint8_t> PlanarToRgb48 = portable::PlanarToRgb48;
constinit PlanarPackKernel<uint16_t> Planar12ToRgb48 = portable::Planar12ToRgb48;
