// The packed RGB layouts as descriptions, and one unpacking procedure that every description
// instantiates. Internal linkage on purpose: each file that includes this header compiles its
// own copy at its own instruction level (the portable kernels at the baseline, the copies in
// kernels/simd/ at theirs), and no copy can stand in for another at link time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// A component: the unit (byte, 16-bit or 32-bit word) at a byte offset of the pixel, and the
// component's lowest bit within the unit.
struct RgbField {
  int offset;
  int shift;
};

struct RgbLayout {
  int pixelBytes;
  int unitBytes;  // 1, 2 or 4
  bool bigEndian;
  int bits;  // component width: 8, 10 or 16
  RgbField g;
  RgbField b;
  RgbField r;
};

constexpr RgbLayout kRgb24{3, 1, false, 8, {1, 0}, {0, 0}, {2, 0}};
constexpr RgbLayout kARGB{4, 1, false, 8, {2, 0}, {3, 0}, {1, 0}};
constexpr RgbLayout kBGRA{4, 1, false, 8, {1, 0}, {0, 0}, {2, 0}};
constexpr RgbLayout kRGBA{4, 1, false, 8, {1, 0}, {2, 0}, {0, 0}};
constexpr RgbLayout kR10L{4, 4, false, 10, {0, 12}, {0, 2}, {0, 22}};
constexpr RgbLayout kR10B{4, 4, true, 10, {0, 12}, {0, 2}, {0, 22}};
constexpr RgbLayout kR210{4, 4, true, 10, {0, 10}, {0, 0}, {0, 20}};
constexpr RgbLayout kAB30{4, 4, false, 10, {0, 10}, {0, 20}, {0, 0}};
constexpr RgbLayout kL48R{6, 2, false, 16, {2, 0}, {4, 0}, {0, 0}};
constexpr RgbLayout kB48R{6, 2, true, 16, {2, 0}, {4, 0}, {0, 0}};
constexpr RgbLayout kL64A{8, 2, false, 16, {4, 0}, {6, 0}, {2, 0}};
constexpr RgbLayout kB64A{8, 2, true, 16, {4, 0}, {6, 0}, {2, 0}};
constexpr RgbLayout kA46L{8, 2, false, 16, {2, 0}, {0, 0}, {4, 0}};

template <RgbLayout Layout>
uint32_t UnitAt(const uint8_t* pixel, int offset) {
  if constexpr (Layout.unitBytes == 1) {
    return pixel[offset];
  } else if constexpr (Layout.unitBytes == 2) {
    uint16_t half;
    memcpy(&half, pixel + offset, sizeof(half));
    return Layout.bigEndian ? __builtin_bswap16(half) : half;
  } else {
    uint32_t word;
    memcpy(&word, pixel + offset, sizeof(word));
    return Layout.bigEndian ? __builtin_bswap32(word) : word;
  }
}

// The width rules: to bytes the component's top 8 bits, to 12-bit samples its top 12 bits or
// the component shifted up to 12 bits; one shift and one mask, so that the loops vectorise.
template <RgbLayout Layout, typename Out>
Out SampleOf(const uint8_t* pixel, RgbField field) {
  constexpr int kOutBits = sizeof(Out) == 1 ? 8 : 12;
  const uint32_t unit = UnitAt<Layout>(pixel, field.offset);
  if constexpr (Layout.bits >= kOutBits) {
    return Out((unit >> (field.shift + Layout.bits - kOutBits)) & ((1u << kOutBits) - 1));
  } else {
    return Out(((unit >> field.shift) & ((1u << Layout.bits) - 1)) << (kOutBits - Layout.bits));
  }
}

// R12L: two pixels in 9 bytes, a little-endian bit stream R0 G0 B0 R1 G1 B1 of 12 bits each.
inline uint32_t TwoBytesAt(const uint8_t* bytes, int offset) {
  return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8;
}

// The samples of one pair as 12-bit values, in the order G, B, R of pixel 0, then of pixel 1.
struct R12LPair {
  uint16_t g0, b0, r0, g1, b1, r1;
};

inline R12LPair ReadR12LPair(const uint8_t* pair) {
  return {uint16_t(TwoBytesAt(pair, 1) >> 4),   uint16_t(TwoBytesAt(pair, 3) & 0xFFF),
          uint16_t(TwoBytesAt(pair, 0) & 0xFFF), uint16_t(TwoBytesAt(pair, 6) & 0xFFF),
          uint16_t(TwoBytesAt(pair, 7) >> 4),   uint16_t(TwoBytesAt(pair, 4) >> 4)};
}

// The reverse of ReadR12LPair: 12-bit samples (bits above 12 ignored) into one 9-byte pair.
inline void WriteR12LPair(uint8_t* pair, uint32_t r0, uint32_t g0, uint32_t b0, uint32_t r1, uint32_t g1,
                          uint32_t b1) {
  r0 &= 0xFFF, g0 &= 0xFFF, b0 &= 0xFFF, r1 &= 0xFFF, g1 &= 0xFFF, b1 &= 0xFFF;
  pair[0] = uint8_t(r0);
  pair[1] = uint8_t(r0 >> 8 | (g0 & 0xF) << 4);
  pair[2] = uint8_t(g0 >> 4);
  pair[3] = uint8_t(b0);
  pair[4] = uint8_t(b0 >> 8 | (r1 & 0xF) << 4);
  pair[5] = uint8_t(r1 >> 4);
  pair[6] = uint8_t(g1);
  pair[7] = uint8_t(g1 >> 8 | (b1 & 0xF) << 4);
  pair[8] = uint8_t(b1 >> 4);
}

// Plain loops, one for the three planes and one for G alone, so that the compiler vectorises
// each.
template <RgbLayout Layout, typename Out>
void UnpackRgbRow(const void* source, Out* g, Out* b, Out* r, int count) {
  const uint8_t* pixels = static_cast<const uint8_t*>(source);
  if (!b || !r) {
    for (ptrdiff_t i = 0; i < count; ++i) {
      g[i] = SampleOf<Layout, Out>(pixels + i * Layout.pixelBytes, Layout.g);
    }
    return;
  }
  for (ptrdiff_t i = 0; i < count; ++i) {
    const uint8_t* pixel = pixels + i * Layout.pixelBytes;
    g[i] = SampleOf<Layout, Out>(pixel, Layout.g);
    b[i] = SampleOf<Layout, Out>(pixel, Layout.b);
    r[i] = SampleOf<Layout, Out>(pixel, Layout.r);
  }
}

}  // namespace
