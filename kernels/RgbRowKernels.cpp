/*
 * Splits packed RGB rows into G, B and R planes, rebuilds 12-bit or 8-bit YCbCr rows from tunnel
 * pictures, and packs planar rows into big-endian 10-bit words. Most unpackers are thin
 * instantiations of UnpackRgbRow with a layout constant; R12L has its own loop because its pixels
 * do not start on whole bytes. The joins share JoinTunnelRow and the packers PackRowBigEndian, so
 * each kernel supplies just its bit arithmetic as lambdas. The kernels keep no state between
 * calls, and the global pointers at the end start out at these portable versions.
 */
#include "kernels/RgbRowKernels.h"

#include "kernels/RgbRowLayouts.h"

namespace {

// ---- R12L: two pixels in 9 bytes (ReadR12LPair, RgbRowLayouts.h).

template <typename Out>
void UnpackR12LRow(const void* source, Out* g, Out* b, Out* r, int count) {
  // Byte output keeps the top 8 of the 12 bits, so 0xABC becomes 0xAB; word output keeps the
  // sample whole.
  constexpr int kShift = sizeof(Out) == 1 ? 4 : 0;
  const uint8_t* pairs = static_cast<const uint8_t*>(source);
  // One null plane is enough to drop both: B is not written when only R is missing.
  const bool chroma = b && r;
  // Rounds up to whole pairs: a count of 3 gives 2 pairs, which read 18 source bytes and write
  // indices 0 to 3. Widening before the + 1 keeps a count of INT_MAX from overflowing int.
  const ptrdiff_t pairCount = count <= 0 ? 0 : (ptrdiff_t(count) + 1) / 2;
  for (ptrdiff_t k = 0; k < pairCount; ++k) {
    const R12LPair pair = ReadR12LPair(pairs + 9 * k);
    g[2 * k] = Out(pair.g0 >> kShift);
    g[2 * k + 1] = Out(pair.g1 >> kShift);
    if (!chroma) continue;
    b[2 * k] = Out(pair.b0 >> kShift);
    b[2 * k + 1] = Out(pair.b1 >> kShift);
    r[2 * k] = Out(pair.r0 >> kShift);
    r[2 * k + 1] = Out(pair.r1 >> kShift);
  }
}

// ---- Tunnel joins: Join(hi, lo) gives the luma, Join(chroma, lo) the chroma's low nibble from
// the high half of lo.

template <typename In, typename Out, typename Luma, typename Chroma>
void JoinTunnelRow(const In* hi, const In* lo, const In* chroma, int count, Out* y, Out* u, Out* v, Luma luma,
                   Chroma chromaOf) {
  if (count <= 0) return;
  // Without both chroma planes the loop stops at exactly count lumas and the chroma row is not
  // read.
  if (!u || !v) {
    for (ptrdiff_t i = 0; i < count; ++i) y[i] = luma(hi[i], lo[i]);
    return;
  }
  // A count of 3 gives 2 pairs: index 3 of the three input rows is read, and y[3], u[1] and v[1]
  // are written. Input rows and y therefore need room for an even number of samples.
  const ptrdiff_t pairs = (ptrdiff_t(count) + 1) / 2;
  for (ptrdiff_t k = 0; k < pairs; ++k) {
    y[2 * k] = luma(hi[2 * k], lo[2 * k]);
    y[2 * k + 1] = luma(hi[2 * k + 1], lo[2 * k + 1]);
    // Chroma is shared by two pixels: the even one supplies U and the odd one V, each with the low
    // nibble from its own lo sample.
    u[k] = chromaOf(chroma[2 * k], lo[2 * k]);
    v[k] = chromaOf(chroma[2 * k + 1], lo[2 * k + 1]);
  }
}

// ---- Packers: one 32-bit word per pixel, stored big-endian.

template <typename In, typename Word>
void PackRowBigEndian(uint32_t* destination, const In* g, const In* b, const In* r, int count, Word word) {
  // The swap puts the word's top byte first in memory on a little-endian host: 0x12345678 is
  // stored as 12 34 56 78.
  for (ptrdiff_t i = 0; i < count; ++i) destination[i] = __builtin_bswap32(word(g[i], b[i], r[i]));
}

}  // namespace

namespace portable {

// Out is deduced from the plane pointers, so one layout yields both widths. For kR10L's G at bit
// 12, Row8 shifts right by 12 + 10 - 8 = 14 and masks 8 bits; Row16 shifts right by 12, masks 10
// bits and shifts left by 2.
#define RGB_ROW_UNPACKERS(Name, Layout)                                                 \
  void Name##Row8(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count) { \
    UnpackRgbRow<Layout>(source, g, b, r, count);                                      \
  }                                                                                    \
  void Name##Row16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count) { \
    UnpackRgbRow<Layout>(source, g, b, r, count);                                      \
  }

RGB_ROW_UNPACKERS(UnpackARGB, kARGB)
RGB_ROW_UNPACKERS(UnpackBGRA, kBGRA)
RGB_ROW_UNPACKERS(UnpackRGBA, kRGBA)
RGB_ROW_UNPACKERS(UnpackR10L, kR10L)
RGB_ROW_UNPACKERS(UnpackR10B, kR10B)
RGB_ROW_UNPACKERS(UnpackR210, kR210)
RGB_ROW_UNPACKERS(UnpackAB30, kAB30)
RGB_ROW_UNPACKERS(UnpackL48R, kL48R)
RGB_ROW_UNPACKERS(UnpackB48R, kB48R)
RGB_ROW_UNPACKERS(UnpackL64A, kL64A)
RGB_ROW_UNPACKERS(UnpackB64A, kB64A)
RGB_ROW_UNPACKERS(UnpackA46L, kA46L)
#undef RGB_ROW_UNPACKERS

void UnpackRgb24Row(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count) {
  // Written out because the macro would append Row8, while this kernel's name ends in plain Row.
  UnpackRgbRow<kRgb24>(source, g, b, r, count);
}

void UnpackRgb24Row16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count) {
  UnpackRgbRow<kRgb24>(source, g, b, r, count);
}

void UnpackR12LRow8(const void* source, uint8_t* g, uint8_t* b, uint8_t* r, int count) {
  UnpackR12LRow(source, g, b, r, count);
}

void UnpackR12LRow16(const void* source, uint16_t* g, uint16_t* b, uint16_t* r, int count) {
  UnpackR12LRow(source, g, b, r, count);
}

void PlanarHiLoTo12Row(const uint8_t* hi, const uint8_t* lo, const uint8_t* chroma, int count, uint16_t* y,
                       uint16_t* u, uint16_t* v, unsigned) {
  // With hi 0xAB, lo 0x3C and chroma 0x80, luma is 0xABC and chroma 0x803. Luma masks lo because
  // its upper nibble belongs to the chroma.
  JoinTunnelRow(
      hi, lo, chroma, count, y, u, v, [](uint8_t h, uint8_t l) { return uint16_t(h << 4 | (l & 0xF)); },
      [](uint8_t c, uint8_t l) { return uint16_t(c << 4 | l >> 4); });
}

void PlanarCopyRow(const uint8_t* hi, const uint8_t*, const uint8_t* chroma, int count, uint8_t* y, uint8_t* u,
                   uint8_t* v, unsigned) {
  // The lo row is not read: the joins below see hi in its place and ignore it.
  JoinTunnelRow(
      hi, hi, chroma, count, y, u, v, [](uint8_t h, uint8_t) { return h; }, [](uint8_t c, uint8_t) { return c; });
}

void PlanarHiLoWordsTo12Row(const uint16_t* hi, const uint16_t* lo, const uint16_t* chroma, int count, uint16_t* y,
                            uint16_t* u, uint16_t* v, unsigned) {
  // The same samples as words, hi 0xAB0, lo 0x3C0 and chroma 0x800, again give 0xABC and 0x803.
  // The chroma's l >> 8 is unmasked, so lo must stay within 12 bits or its higher bits would merge
  // into the chroma's upper part.
  JoinTunnelRow(
      hi, lo, chroma, count, y, u, v, [](uint16_t h, uint16_t l) { return uint16_t((h & 0xFFF0) | ((l >> 4) & 0xF)); },
      [](uint16_t c, uint16_t l) { return uint16_t((c & 0xFFF0) | l >> 8); });
}

void PlanarToR10b(uint32_t* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count) {
  // The lambda takes uint32_t so that rs << 24 can reach bit 31 without signed overflow. Each
  // 10-bit field's two low bits stay zero: 255 becomes 1020, not 1023.
  PackRowBigEndian(destination, g, b, r, count,
                   [](uint32_t gs, uint32_t bs, uint32_t rs) { return rs << 24 | gs << 14 | bs << 4; });
}

void PlanarToR210(uint32_t* destination, const uint8_t* g, const uint8_t* b, const uint8_t* r, int count) {
  // The R10B positions moved down by two bits, which leaves bits 30 and 31 zero.
  PackRowBigEndian(destination, g, b, r, count,
                   [](uint32_t gs, uint32_t bs, uint32_t rs) { return rs << 22 | gs << 12 | bs << 2; });
}

void Planar12ToR10b(uint32_t* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count) {
  PackRowBigEndian(destination, g, b, r, count, [](uint32_t gs, uint32_t bs, uint32_t rs) {
    // Samples are truncated, not rounded: 7 becomes 1. B's mask equals (bs >> 2) << 2, as its
    // field starts at bit 2. G must not exceed 4095, since 4096 would set bit 22, the lowest bit
    // of R.
    return (rs >> 2) << 22 | (gs >> 2) << 12 | (bs & 0xFFC);
  });
}

void Planar12ToR210(uint32_t* destination, const uint16_t* g, const uint16_t* b, const uint16_t* r, int count) {
  // No field is masked, so samples must stay within 12 bits: a B of 4096 would set bit 10, the
  // lowest bit of G.
  PackRowBigEndian(destination, g, b, r, count,
                   [](uint32_t gs, uint32_t bs, uint32_t rs) { return (rs >> 2) << 20 | (gs >> 2) << 10 | bs >> 2; });
}

}  // namespace portable

// constinit guarantees the pointers are set before any dynamic initialiser runs, yet leaves them
// assignable. The portable:: qualifier is required, as the bare name here would mean the pointer
// itself.
constinit UnpackRow8Kernel UnpackRgb24Row = portable::UnpackRgb24Row;
constinit UnpackRow16Kernel UnpackRgb24Row16 = portable::UnpackRgb24Row16;
constinit UnpackRow8Kernel UnpackARGBRow8 = portable::UnpackARGBRow8;
constinit UnpackRow16Kernel UnpackARGBRow16 = portable::UnpackARGBRow16;
constinit UnpackRow8Kernel UnpackBGRARow8 = portable::UnpackBGRARow8;
constinit UnpackRow16Kernel UnpackBGRARow16 = portable::UnpackBGRARow16;
constinit UnpackRow8Kernel UnpackRGBARow8 = portable::UnpackRGBARow8;
constinit UnpackRow16Kernel UnpackRGBARow16 = portable::UnpackRGBARow16;
constinit UnpackRow8Kernel UnpackR10LRow8 = portable::UnpackR10LRow8;
constinit UnpackRow16Kernel UnpackR10LRow16 = portable::UnpackR10LRow16;
constinit UnpackRow8Kernel UnpackR10BRow8 = portable::UnpackR10BRow8;
constinit UnpackRow16Kernel UnpackR10BRow16 = portable::UnpackR10BRow16;
constinit UnpackRow8Kernel UnpackR210Row8 = portable::UnpackR210Row8;
constinit UnpackRow16Kernel UnpackR210Row16 = portable::UnpackR210Row16;
constinit UnpackRow8Kernel UnpackAB30Row8 = portable::UnpackAB30Row8;
constinit UnpackRow16Kernel UnpackAB30Row16 = portable::UnpackAB30Row16;
constinit UnpackRow8Kernel UnpackR12LRow8 = portable::UnpackR12LRow8;
constinit UnpackRow16Kernel UnpackR12LRow16 = portable::UnpackR12LRow16;
constinit UnpackRow8Kernel UnpackL48RRow8 = portable::UnpackL48RRow8;
constinit UnpackRow16Kernel UnpackL48RRow16 = portable::UnpackL48RRow16;
constinit UnpackRow8Kernel UnpackB48RRow8 = portable::UnpackB48RRow8;
constinit UnpackRow16Kernel UnpackB48RRow16 = portable::UnpackB48RRow16;
constinit UnpackRow8Kernel UnpackL64ARow8 = portable::UnpackL64ARow8;
constinit UnpackRow16Kernel UnpackL64ARow16 = portable::UnpackL64ARow16;
constinit UnpackRow8Kernel UnpackB64ARow8 = portable::UnpackB64ARow8;
constinit UnpackRow16Kernel UnpackB64ARow16 = portable::UnpackB64ARow16;
constinit UnpackRow8Kernel UnpackA46LRow8 = portable::UnpackA46LRow8;
constinit UnpackRow16Kernel UnpackA46LRow16 = portable::UnpackA46LRow16;
constinit TunnelJoinTo12Kernel PlanarHiLoTo12Row = portable::PlanarHiLoTo12Row;
constinit TunnelJoinKernel PlanarCopyRow = portable::PlanarCopyRow;
constinit TunnelJoinWordsKernel PlanarHiLoWordsTo12Row = portable::PlanarHiLoWordsTo12Row;
// Packers take their planes in the order G, B, R; all three have the same type, so the compiler
// cannot catch a swapped pair.
constinit PackRowKernel<uint8_t> PlanarToR10b = portable::PlanarToR10b;
constinit PackRowKernel<uint16_t> Planar12ToR10b = portable::Planar12ToR10b;
constinit PackRowKernel<uint8_t> PlanarToR210 = portable::PlanarToR210;
constinit PackRowKernel<uint16_t> Planar12ToR210 = portable::Planar12ToR210;
