/*
 * Checks the row kernels that unpack packed RGB pixels into G, B and R planes, join three tunnel
 * rows into 12-bit planes, and pack planes into 10-bit words. Each portable kernel is compared
 * with a scalar model written here, and each AVX2 unpacker with its portable kernel, so an AVX2
 * result means something only while the portable one holds. A case carries a kernel, its reference
 * and a contract that says how many elements are read and written for a count and a set of null
 * planes. The Layouts table feeds both the unpacker cases and ImplementationsOf, through which
 * value tests run each form of a layout that the processor supports.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/PlaneKernelHarness.h"
#include "kernels/RgbRowKernels.h"
#include "kernels/simd/RgbRowKernelsSimd.h"

namespace {

using namespace kernel_harness;

// ---- Models, written from the layout table: each layout decodes one pixel into R, G, B of
// some width, then the width rules give bytes or 12-bit samples.

struct Rgb {
  // Components are right-aligned integers of the width given in bits; WidthRule needs that width
  // to scale them to the output.
  uint32_t r, g, b;
  int bits;
};

uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Be16(const uint8_t* p) { return p[0] << 8 | p[1]; }
// The top byte is widened before its shift: a uint8_t promotes to signed int, and 0x80 << 24 does
// not fit there. The lower bytes stay below bit 24 and need no cast.
uint32_t RgbRowKernelsLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
// Both ends are inclusive, so bits 22 to 31 shift by 22 and mask with (1 << 10) - 1 = 0x3FF. The
// field must be narrower than 32 bits, as a shift by 32 is undefined.
uint32_t Bits(uint32_t word, int low, int high) { return (word >> low) & ((1u << (high - low + 1)) - 1); }

Rgb Rgb24(const uint8_t* p) { return {p[2], p[1], p[0], 8}; }
Rgb ARGB(const uint8_t* p) { return {p[1], p[2], p[3], 8}; }
Rgb BGRA(const uint8_t* p) { return {p[2], p[1], p[0], 8}; }
Rgb RGBA(const uint8_t* p) { return {p[0], p[1], p[2], 8}; }
// Takes an assembled word, so R10L and R10B share the field positions and differ only in byte
// order. Bits 0 and 1 are dropped.
Rgb RgbRowKernelsR10LWord(uint32_t w) { return {Bits(w, 22, 31), Bits(w, 12, 21), Bits(w, 2, 11), 10}; }
Rgb R10L(const uint8_t* p) { return RgbRowKernelsR10LWord(RgbRowKernelsLe32(p)); }
Rgb R10B(const uint8_t* p) { return RgbRowKernelsR10LWord(Be32(p)); }
Rgb R210(const uint8_t* p) {
  const uint32_t w = Be32(p);
  return {Bits(w, 20, 29), Bits(w, 10, 19), Bits(w, 0, 9), 10};
}
// R sits in the low bits here, the reverse of R210, and bits 30 and 31 are ignored. Bytes FF 03 00
// C0 give the word 0xC00003FF, hence R 1023 and G and B 0.
Rgb AB30(const uint8_t* p) {
  const uint32_t w = RgbRowKernelsLe32(p);
  return {Bits(w, 0, 9), Bits(w, 10, 19), Bits(w, 20, 29), 10};
}
Rgb L48R(const uint8_t* p) { return {Le16(p), Le16(p + 2), Le16(p + 4), 16}; }
Rgb B48R(const uint8_t* p) { return {Be16(p), Be16(p + 2), Be16(p + 4), 16}; }
// The first two bytes of the 64-bit pixel are skipped; in A46L below it is the last two, and the
// colours run B, G, R.
Rgb L64A(const uint8_t* p) { return {Le16(p + 2), Le16(p + 4), Le16(p + 6), 16}; }
Rgb B64A(const uint8_t* p) { return {Be16(p + 2), Be16(p + 4), Be16(p + 6), 16}; }
Rgb A46L(const uint8_t* p) { return {Le16(p + 4), Le16(p + 2), Le16(p), 16}; }

// R12L: pixel i of a pair is 36 bits of a 72-bit little-endian stream, R, G, B from the low end.
uint32_t RgbRowKernelsStreamBits(const uint8_t* pair, int first, int count) {
  // Bit n of the stream is bit n % 8 of byte n / 8, and the first bit taken becomes the lowest of
  // the value. With bytes 23 61, bits 0 to 11 give 0x23 plus the low nibble of 0x61 as the top
  // digit: 0x123.
  uint32_t value = 0;
  for (int bit = 0; bit < count; ++bit) {
    const int at = first + bit;
    value |= uint32_t((pair[at / 8] >> (at % 8)) & 1) << bit;
  }
  return value;
}

Rgb R12LPixel(const uint8_t* pair, int pixel) {
  // Pixel 1 starts at bit 36, halfway through byte 4, so a pixel can't be addressed by a byte
  // offset of its own; the caller passes the start of the pair.
  const int base = 36 * pixel;
  return {RgbRowKernelsStreamBits(pair, base, 12), RgbRowKernelsStreamBits(pair, base + 12, 12), RgbRowKernelsStreamBits(pair, base + 24, 12), 12};
}

template <typename Out>
Out WidthRule(uint32_t value, int bits) {
  // Narrowing truncates and widening fills with zeros, without rounding or replicating bits. A
  // 10-bit 1023 becomes 255 in bytes but 4092, not 4095, in 12 bits; an 8-bit 0x9C becomes 0x9C0.
  const int outBits = sizeof(Out) == 1 ? 8 : 12;
  return Out(bits >= outBits ? value >> (bits - outBits) : value << (outBits - bits));
}

template <typename Out>
void StorePixel(const Rgb& pixel, Out* g, Out* b, Out* r, ptrdiff_t i) {
  g[i] = WidthRule<Out>(pixel.g, pixel.bits);
  // G is stored before this test, so one missing plane among B and R suppresses both of them and
  // still leaves G complete.
  if (!b || !r) return;
  b[i] = WidthRule<Out>(pixel.b, pixel.bits);
  r[i] = WidthRule<Out>(pixel.r, pixel.bits);
}

// The decoder is a template argument, not a parameter, so each instantiation has the plain
// unpacker signature and can be stored in a Layout beside the kernels. A count of zero or less
// writes nothing.
template <Rgb (*Decode)(const uint8_t*), int PixelBytes, typename Out>
void UnpackModel(const void* source, Out* g, Out* b, Out* r, int count) {
  const uint8_t* s = static_cast<const uint8_t*>(source);
  for (ptrdiff_t i = 0; i < count; ++i) StorePixel(Decode(s + i * PixelBytes), g, b, r, i);
}

// An odd pixel counts as a whole pair: 3 pixels make 2 pairs.
ptrdiff_t RgbPairs(int count) { return RoundUp(count, 2) / 2; }

template <typename Out>
void R12LModel(const void* source, Out* g, Out* b, Out* r, int count) {
  const uint8_t* s = static_cast<const uint8_t*>(source);
  // The loop runs over whole pairs, so a count of 3 reads 18 bytes and writes 4 samples to each
  // plane. i / 2 picks the 9-byte pair and i % 2 the pixel inside it.
  for (ptrdiff_t i = 0; i < 2 * RgbPairs(count); ++i) StorePixel(R12LPixel(s + 9 * (i / 2), int(i % 2)), g, b, r, i);
}

// ---- Contracts: every unpacker reads its pixels' bytes exactly and writes n samples of each
// plane (R12L whole pairs); with plane 1 or 2 null, plane 0 alone.

const NullPlanes kGOnlyForms[] = {NullPlane(1), NullPlane(2), NullPlane(1) | NullPlane(2)};

// Builds the contract common to all unpackers from two functions of the count: bytes read from the
// source and samples written to a plane. element is the size in bytes of one output sample.
PlaneContract UnpackContract(size_t element, std::function<ptrdiff_t(int)> sourceBytes,
                             std::function<ptrdiff_t(int)> samples) {
  PlaneContract contract;
  // The source is described in single bytes whatever the pixel size, and its length ignores the
  // null planes: dropping B and R does not shorten the row that is read.
  contract.inputs = {{1, {0, 255, {1, 3, 0x0F, 0x3F, 0x7F, 0x80, 0xC0, 0xF0, 0xFC, 0xFE}},
                      [sourceBytes](int count, NullPlanes) { return sourceBytes(count); }}};
  auto all = [samples](int count, NullPlanes) { return ElementRange{0, samples(count)}; };
  auto withG = [samples](int count, NullPlanes nulls) {
    // When either plane is null the range of both is empty, which declares that the plane still
    // given must stay unwritten, as in StorePixel.
    return ElementRange{0, IsNull(nulls, 1) || IsNull(nulls, 2) ? 0 : samples(count)};
  };
  contract.outputs = {{element, all}, {element, withG}, {element, withG}};
  contract.nullForms.assign(std::begin(kGOnlyForms), std::end(kGOnlyForms));
  contract.block = 32;
  return contract;
}

// Clamps a negative count to zero so that a contract never states a negative length.
ptrdiff_t RgbRowKernelsPixels(int count) { return count > 0 ? count : 0; }

PlaneContract PixelContract(size_t element, int pixelBytes) {
  return UnpackContract(element, [pixelBytes](int count) { return pixelBytes * RgbRowKernelsPixels(count); }, RgbRowKernelsPixels);
}

PlaneContract R12LContract(size_t element) {
  // Both lengths round up to pairs: 5 pixels read 27 bytes and write 6 samples.
  return UnpackContract(element, [](int count) { return 9 * RgbPairs(count); }, [](int count) { return 2 * RgbPairs(count); });
}

// The unpackers of one layout: portable kernels, model and pixel size.
struct Layout {
  const char* name;
  int pixelBytes;
  void (*row8)(const void*, uint8_t*, uint8_t*, uint8_t*, int);
  void (*row16)(const void*, uint16_t*, uint16_t*, uint16_t*, int);
  void (*model8)(const void*, uint8_t*, uint8_t*, uint8_t*, int);
  void (*model16)(const void*, uint16_t*, uint16_t*, uint16_t*, int);
  // Null means the layout has no AVX2 form. Both AVX2 fields must be set or both left null, since
  // UnpackerCases tests row8Avx2 alone before using the two.
  UnpackRow8Kernel row8Avx2 = nullptr;
  UnpackRow16Kernel row16Avx2 = nullptr;
};

// Decode and PixelBytes are given once and shared by both models, so the 8-bit and 16-bit
// references of a layout can't disagree about where a component lies.
template <Rgb (*Decode)(const uint8_t*), int PixelBytes>
Layout LayoutOf(const char* name, UnpackRow8Kernel row8, UnpackRow16Kernel row16, UnpackRow8Kernel row8Avx2 = nullptr,
                UnpackRow16Kernel row16Avx2 = nullptr) {
  return {name, PixelBytes, row8, row16, UnpackModel<Decode, PixelBytes, uint8_t>,
          UnpackModel<Decode, PixelBytes, uint16_t>, row8Avx2, row16Avx2};
}

// The names are keys as well as labels: UnpackerCases builds kernel names from them and
// ImplementationsOf searches by them. R12L is absent because UnpackModel steps by whole bytes per
// pixel, which a 36-bit pixel does not allow.
std::vector<Layout> Layouts() {
  return {
      LayoutOf<Rgb24, 3>("Rgb24", portable::UnpackRgb24Row, portable::UnpackRgb24Row16),
      LayoutOf<ARGB, 4>("ARGB", portable::UnpackARGBRow8, portable::UnpackARGBRow16,
               UnpackARGBRow8Avx2, UnpackARGBRow16Avx2),
      LayoutOf<BGRA, 4>("BGRA", portable::UnpackBGRARow8, portable::UnpackBGRARow16,
               UnpackBGRARow8Avx2, UnpackBGRARow16Avx2),
      LayoutOf<RGBA, 4>("RGBA", portable::UnpackRGBARow8, portable::UnpackRGBARow16,
               UnpackRGBARow8Avx2, UnpackRGBARow16Avx2),
      LayoutOf<R10L, 4>("R10L", portable::UnpackR10LRow8, portable::UnpackR10LRow16,
               UnpackR10LRow8Avx2, UnpackR10LRow16Avx2),
      LayoutOf<R10B, 4>("R10B", portable::UnpackR10BRow8, portable::UnpackR10BRow16,
               UnpackR10BRow8Avx2, UnpackR10BRow16Avx2),
      LayoutOf<R210, 4>("R210", portable::UnpackR210Row8, portable::UnpackR210Row16,
               UnpackR210Row8Avx2, UnpackR210Row16Avx2),
      LayoutOf<AB30, 4>("AB30", portable::UnpackAB30Row8, portable::UnpackAB30Row16,
               UnpackAB30Row8Avx2, UnpackAB30Row16Avx2),
      LayoutOf<L48R, 6>("L48R", portable::UnpackL48RRow8, portable::UnpackL48RRow16),
      LayoutOf<B48R, 6>("B48R", portable::UnpackB48RRow8, portable::UnpackB48RRow16),
      LayoutOf<L64A, 8>("L64A", portable::UnpackL64ARow8, portable::UnpackL64ARow16,
               UnpackL64ARow8Avx2, UnpackL64ARow16Avx2),
      LayoutOf<B64A, 8>("B64A", portable::UnpackB64ARow8, portable::UnpackB64ARow16,
               UnpackB64ARow8Avx2, UnpackB64ARow16Avx2),
      LayoutOf<A46L, 8>("A46L", portable::UnpackA46LRow8, portable::UnpackA46LRow16,
               UnpackA46LRow8Avx2, UnpackA46LRow16Avx2),
  };
}

std::vector<PlaneKernelCase> UnpackerCases() {
  std::vector<PlaneKernelCase> cases;
  for (const Layout& layout : Layouts()) {
    const std::string name = std::string("Unpack") + layout.name;
    // The 8-bit Rgb24 kernel is the one whose name ends in Row without the 8, so the general
    // pattern would label it wrongly.
    const std::string row8 = name == "UnpackRgb24" ? "UnpackRgb24Row" : name + "Row8";
    cases.push_back({row8, std::string(layout.name) + "Model", SimdLevel::None, UnpackCallOf(layout.row8),
                     UnpackCallOf(layout.model8), PixelContract(1, layout.pixelBytes)});
    cases.push_back({name + "Row16", std::string(layout.name) + "Model", SimdLevel::None, UnpackCallOf(layout.row16),
                     UnpackCallOf(layout.model16), PixelContract(2, layout.pixelBytes)});
  }
  for (const Layout& layout : Layouts()) {
    if (!layout.row8Avx2) continue;
    const std::string name = std::string("Unpack") + layout.name;
    // The reference is now the portable kernel rather than the model, under the same contract, so
    // an AVX2 form must also read and write the same extents.
    cases.push_back({name + "Row8Avx2", name + "Row8", SimdLevel::Avx2, UnpackCallOf(layout.row8Avx2),
                     UnpackCallOf(layout.row8), PixelContract(1, layout.pixelBytes)});
    cases.push_back({name + "Row16Avx2", name + "Row16", SimdLevel::Avx2, UnpackCallOf(layout.row16Avx2),
                     UnpackCallOf(layout.row16), PixelContract(2, layout.pixelBytes)});
  }
  // R12L is added by hand with its own model and a contract in pairs.
  cases.push_back({"UnpackR12LRow8", "R12LStreamModel", SimdLevel::None, UnpackCallOf(portable::UnpackR12LRow8),
                   UnpackCallOf(R12LModel<uint8_t>), R12LContract(1)});
  cases.push_back({"UnpackR12LRow16", "R12LStreamModel", SimdLevel::None, UnpackCallOf(portable::UnpackR12LRow16),
                   UnpackCallOf(R12LModel<uint16_t>), R12LContract(2)});
  return cases;
}

// ---- Tunnel joins: the pixel's 12-bit luma is G's 8 bits over B's low nibble, its 12-bit
// chroma R's 8 bits over B's high nibble; from Row16 rows every input is its byte << 4.

template <typename In>
uint32_t ByteOf(In value) {
  // Bytes pass unchanged, while a 12-bit sample loses its low nibble: 0xAB0 gives 0xAB. This lets
  // one model serve both the byte and the word joins.
  return sizeof(In) == 1 ? value : (value >> 4) & 0xFF;
}

template <typename In>
uint16_t TunnelLuma(In hi, In lo) {
  // Multiplying by 16 frees the low digit for the nibble: hi 0x12 with lo 0x34 gives 0x124.
  return uint16_t(ByteOf(hi) * 16 + ByteOf(lo) % 16);
}

template <typename In>
uint16_t TunnelChroma(In chroma, In lo) {
  // Takes the other half of the same lo byte: chroma 0x56 with lo 0x34 gives 0x563.
  return uint16_t(ByteOf(chroma) * 16 + ByteOf(lo) / 16);
}

template <typename In>
void HiLoModel(const In* hi, const In* lo, const In* chroma, int count, uint16_t* y, uint16_t* u, uint16_t* v,
               unsigned) {
  // Chroma is written only if both planes are given. That choice also sets the luma length: with 3
  // pixels, 4 luma samples when chroma is written but exactly 3 when it is not.
  const bool pairs = u && v;
  const ptrdiff_t lumaCount = pairs ? 2 * RgbPairs(count) : RgbRowKernelsPixels(count);
  for (ptrdiff_t i = 0; i < lumaCount; ++i) y[i] = TunnelLuma(hi[i], lo[i]);
  if (!pairs) return;
  // The chroma row interleaves the two planes, even positions for u and odd ones for v, and each
  // takes its nibble from lo at the same position. An odd count therefore reads one element past
  // it in both rows.
  for (ptrdiff_t k = 0; k < RgbPairs(count); ++k) {
    u[k] = TunnelChroma(chroma[2 * k], lo[2 * k]);
    v[k] = TunnelChroma(chroma[2 * k + 1], lo[2 * k + 1]);
  }
}

// Keeps the three-row signature so that it fits the same call wrapper, but never reads the lo row;
// the output is the 8 top bits alone, with no nibble joined in.
void RgbRowKernelsCopyModel(const uint8_t* hi, const uint8_t*, const uint8_t* chroma, int count, uint8_t* y, uint8_t* u,
               uint8_t* v, unsigned) {
  const bool pairs = u && v;
  const ptrdiff_t lumaCount = pairs ? 2 * RgbPairs(count) : RgbRowKernelsPixels(count);
  for (ptrdiff_t i = 0; i < lumaCount; ++i) y[i] = hi[i];
  if (!pairs) return;
  for (ptrdiff_t k = 0; k < RgbPairs(count); ++k) {
    u[k] = chroma[2 * k];
    v[k] = chroma[2 * k + 1];
  }
}

const NullPlanes kLumaOnlyForms[] = {NullPlane(1), NullPlane(2), NullPlane(1) | NullPlane(2)};

bool PairsGiven(NullPlanes nulls) { return !IsNull(nulls, 1) && !IsNull(nulls, 2); }

// Luma over whole pairs with chroma, exactly n without; the lo row read as the luma, or not.
PlaneContract JoinContract(size_t in, InputDomain domain, size_t out, bool readsLo) {
  // Mirrors the models: the count of luma elements depends on the null planes, not only on the
  // pixel count, and the hi row uses the same function for its reads.
  auto lumaCount = [](int count, NullPlanes nulls) { return PairsGiven(nulls) ? 2 * RgbPairs(count) : RgbRowKernelsPixels(count); };
  PlaneContract contract;
  // The inputs are in argument order: hi, lo, chroma. With readsLo false the lo length is zero, so
  // a kernel under that contract has no claim to any element of the row; chroma is likewise zero
  // unless both chroma planes are given.
  contract.inputs = {
      {in, domain, lumaCount},
      {in, domain, [lumaCount, readsLo](int count, NullPlanes nulls) { return readsLo ? lumaCount(count, nulls) : 0; }},
      {in, domain, [](int count, NullPlanes nulls) { return PairsGiven(nulls) ? 2 * RgbPairs(count) : 0; }}};
  auto chroma = [](int count, NullPlanes nulls) { return ElementRange{0, PairsGiven(nulls) ? RgbPairs(count) : 0}; };
  contract.outputs = {{out, [lumaCount](int count, NullPlanes nulls) { return ElementRange{0, lumaCount(count, nulls)}; }},
                      {out, chroma},
                      {out, chroma}};
  contract.nullForms.assign(std::begin(kLumaOnlyForms), std::end(kLumaOnlyForms));
  // The full unsigned range is allowed because the models leave their last argument unnamed: the
  // output must not depend on it.
  contract.parameter = {0, 0xFFFFFFFF, {4}};
  contract.block = 32;
  return contract;
}

std::vector<PlaneKernelCase> JoinCases() {
  const InputDomain bytes{0, 255, {0x0F, 0xF0, 0xAB, 0xCD, 0xEF}};
  // Values such as 0x0F0F have a low nibble that no byte << 4 would produce. ByteOf drops it and
  // reads 0xF0, so the word kernel has to ignore those four bits too.
  const InputDomain words{0, 0xFFF, {0x0FF0, 0x0F0F, 0x000F, 0x00F0, 0x0AB0}};  // the Row16 samples
  return {
      {"PlanarHiLoTo12Row", "TunnelModel", SimdLevel::None, ThreeRowCallOf(portable::PlanarHiLoTo12Row),
       ThreeRowCallOf(HiLoModel<uint8_t>), JoinContract(1, bytes, 2, true)},
      {"PlanarCopyRow", "TunnelTopBitsModel", SimdLevel::None, ThreeRowCallOf(portable::PlanarCopyRow),
       ThreeRowCallOf(RgbRowKernelsCopyModel), JoinContract(1, bytes, 1, false)},
      {"PlanarHiLoWordsTo12Row", "TunnelModel", SimdLevel::None, ThreeRowCallOf(portable::PlanarHiLoWordsTo12Row),
       ThreeRowCallOf(HiLoModel<uint16_t>), JoinContract(2, words, 2, true)},
  };
}

// ---- Packers: the word of each layout, stored big-endian.

void StoreBigEndian(uint32_t* destination, ptrdiff_t i, uint32_t word) {
  // Writing byte by byte makes the result independent of the host's byte order: 0x12345678 is
  // stored as 12 34 56 78. The index i counts 32-bit words, not bytes.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(destination + i);
  for (int byte = 0; byte < 4; ++byte) bytes[byte] = uint8_t(word >> (24 - 8 * byte));
}

template <typename In, uint32_t (*Word)(uint32_t g, uint32_t b, uint32_t r)>
void PackModel(uint32_t* destination, const In* g, const In* b, const In* r, int count) {
  for (ptrdiff_t i = 0; i < count; ++i) StoreBigEndian(destination, i, Word(g[i], b[i], r[i]));
}

// Each component's top 10 bits into the fields of the word tables.
uint32_t R10bWord8(uint32_t g, uint32_t b, uint32_t r) { return (r * 4) << 22 | (g * 4) << 12 | (b * 4) << 2; }
// Multiplying by 4 widens a byte to 10 bits with two zero bits below. White, 255 in each
// component, gives 1020 per field and the word 0x3FCFF3FC, whose top two bits stay clear.
uint32_t R210Word8(uint32_t g, uint32_t b, uint32_t r) { return (r * 4) << 20 | (g * 4) << 10 | b * 4; }
// The division comes before the shift, so the two bits lost from a 12-bit sample can't spill into
// the field below: 4092 and 4095 both give 1023. The word's lowest two bits remain zero.
uint32_t R10bWord12(uint32_t g, uint32_t b, uint32_t r) { return (r / 4) << 22 | (g / 4) << 12 | (b / 4) << 2; }
uint32_t R210Word12(uint32_t g, uint32_t b, uint32_t r) { return (r / 4) << 20 | (g / 4) << 10 | b / 4; }

PlaneContract PackContract(size_t in, InputDomain domain) {
  PlaneContract contract;
  // The three planes share one description, each read for exactly count samples. No null forms are
  // set, since a packer needs all its components.
  const RowInput plane{in, std::move(domain), [](int count, NullPlanes) { return RgbRowKernelsPixels(count); }};
  contract.inputs = {plane, plane, plane};
  contract.outputs = {{4, [](int count, NullPlanes) { return ElementRange{0, RgbRowKernelsPixels(count)}; }}};
  contract.block = 16;
  return contract;
}

std::vector<PlaneKernelCase> PackerCases() {
  const InputDomain bytes{0, 255, {1, 127, 128, 254}};
  // The extra values straddle the steps of the division by 4: 3 falls to 0 while 4 gives 1, and
  // 4092 and 4093 must pack alike.
  const InputDomain samples{0, 4095, {3, 4, 4092, 4093, 2048}};
  return {
      {"PlanarToR10b", "R10bWordModel", SimdLevel::None, PackCallOf(portable::PlanarToR10b),
       PackCallOf(PackModel<uint8_t, R10bWord8>), PackContract(1, bytes)},
      {"PlanarToR210", "R210WordModel", SimdLevel::None, PackCallOf(portable::PlanarToR210),
       PackCallOf(PackModel<uint8_t, R210Word8>), PackContract(1, bytes)},
      {"Planar12ToR10b", "R10bWordModel", SimdLevel::None, PackCallOf(portable::Planar12ToR10b),
       PackCallOf(PackModel<uint16_t, R10bWord12>), PackContract(2, samples)},
      {"Planar12ToR210", "R210WordModel", SimdLevel::None, PackCallOf(portable::Planar12ToR210),
       PackCallOf(PackModel<uint16_t, R210Word12>), PackContract(2, samples)},
  };
}

// One fixture and one test body serve all three groups; the instantiation prefix keeps them apart.
// GoogleTest requires the generated case names to be unique within each instantiation.
class RgbRowHarness : public testing::TestWithParam<PlaneKernelCase> {};

TEST_P(RgbRowHarness, MatchesReference) { CheckPlaneKernel(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Unpackers, RgbRowHarness, testing::ValuesIn(UnpackerCases()),
                         HarnessCaseName<PlaneKernelCase>);
INSTANTIATE_TEST_SUITE_P(TunnelJoins, RgbRowHarness, testing::ValuesIn(JoinCases()), HarnessCaseName<PlaneKernelCase>);
INSTANTIATE_TEST_SUITE_P(Packers, RgbRowHarness, testing::ValuesIn(PackerCases()), HarnessCaseName<PlaneKernelCase>);

// ---- The cases of the layout descriptions, through every implementation of each unpacker.

template <typename Out>
using Unpacker = void (*)(const void*, Out*, Out*, Out*, int);

// The unpackers of a layout by name: the portable one and its variants on this processor.
template <typename Out>
std::vector<Unpacker<Out>> ImplementationsOf(const std::string& layoutName) {
  for (const Layout& layout : Layouts()) {
    if (layoutName != layout.name) continue;
    std::vector<Unpacker<Out>> kernels;
    // The branch has to be resolved at compile time: the untaken one would push a kernel of the
    // other sample type into the vector and not compile.
    if constexpr (sizeof(Out) == 1) {
      kernels.push_back(layout.row8);
      // An AVX2 kernel is listed only if the processor can run it; calling it elsewhere would stop
      // the program on an illegal instruction.
      if (layout.row8Avx2 && ProcessorSupports(SimdLevel::Avx2)) kernels.push_back(layout.row8Avx2);
    } else {
      kernels.push_back(layout.row16);
      if (layout.row16Avx2 && ProcessorSupports(SimdLevel::Avx2)) kernels.push_back(layout.row16Avx2);
    }
    return kernels;
  }
  // Without this failure a misspelt name would return an empty list, and the callers' loops would
  // pass without checking anything.
  ADD_FAILURE() << "no layout " << layoutName;
  return {};
}

// `count` pixels made of one pixel's bytes (enough for every block of the variants), unpacked
// by every implementation; each must give G, B, R for every pixel.
template <typename Out>
void ExpectEveryPixel(const std::string& layout, const std::vector<uint8_t>& pixel, Out g, Out b, Out r) {
  constexpr int kCount = 40;
  std::vector<uint8_t> row;
  // The pixel must have exactly the layout's byte size; a different length would shift each
  // following pixel and make the kernel read the wrong bytes.
  for (int i = 0; i < kCount; ++i) row.insert(row.end(), pixel.begin(), pixel.end());
  for (Unpacker<Out> kernel : ImplementationsOf<Out>(layout)) {
    // Planes are passed in the order G, B, R, and whole vectors are compared, so pixels done in
    // blocks and those left over at the end are held to the same value.
    std::vector<Out> planes[3] = {std::vector<Out>(kCount), std::vector<Out>(kCount), std::vector<Out>(kCount)};
    kernel(row.data(), planes[0].data(), planes[1].data(), planes[2].data(), kCount);
    EXPECT_EQ(planes[0], std::vector<Out>(kCount, g)) << layout << " G";
    EXPECT_EQ(planes[1], std::vector<Out>(kCount, b)) << layout << " B";
    EXPECT_EQ(planes[2], std::vector<Out>(kCount, r)) << layout << " R";
  }
}

TEST(RgbRowValues, TenBitWordsKeepTheirTopBits) {
  const std::vector<uint8_t> allOnes = {0xFF, 0xFF, 0xFF, 0xFF};
  ExpectEveryPixel<uint8_t>("R10L", allOnes, 255, 255, 255);
  // 1023 shifted up by two is 4092: the two new low bits are zero rather than copies of the top
  // ones.
  ExpectEveryPixel<uint16_t>("R10L", allOnes, 4092, 4092, 4092);
  // AB30 with bits 0-9 set: R only, whatever the alpha bits.
  for (uint8_t alpha : {uint8_t(0x00), uint8_t(0xC0)}) {
    const std::vector<uint8_t> red = {0xFF, 0x03, 0x00, alpha};
    ExpectEveryPixel<uint8_t>("AB30", red, 0, 0, 255);
    ExpectEveryPixel<uint16_t>("AB30", red, 0, 0, 4092);
  }
}

TEST(RgbRowValues, SixteenBitComponentsKeepTheirTopBits) {
  // G 0xFFFF, B 0x00FF, R 0xFF00 in each 16-bit layout.
  ExpectEveryPixel<uint8_t>("L48R", {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 255, 0, 255);
  // R is stored as 00 FF, little-endian 0xFF00, and 0xFF00 >> 4 = 4080; B is 0x00FF >> 4 = 15.
  // Reading the bytes in the wrong order would swap the two results, which is why these values are
  // used.
  ExpectEveryPixel<uint16_t>("L48R", {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 4095, 15, 4080);
  ExpectEveryPixel<uint8_t>("B48R", {0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF}, 255, 0, 255);
  // The leading 12 34 belongs to no colour and must not show up in any plane.
  ExpectEveryPixel<uint16_t>("B64A", {0x12, 0x34, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF}, 4095, 15, 4080);
  ExpectEveryPixel<uint16_t>("L64A", {0x12, 0x34, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 4095, 15, 4080);
  ExpectEveryPixel<uint8_t>("A46L", {0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x12, 0x34}, 255, 0, 255);
  ExpectEveryPixel<uint16_t>("A46L", {0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x12, 0x34}, 4095, 15, 4080);
}

TEST(RgbRowValues, R12LWritesWholePairs) {
  // Pair 0: R0 0x123, G0 0x456, B0 0x789, R1 0xABC, G1 0xDEF, B1 0x012; pair 1 all ones.
  const uint8_t row[18] = {0x23, 0x61, 0x45, 0x89, 0xC7, 0xAB, 0xEF, 0x2D, 0x01,
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Six entries prefilled with 1 show where writing ends: 3 pixels round up to 4 samples, so the
  // last two entries must keep their 1.
  std::vector<uint16_t> g(6, 1), b(6, 1), r(6, 1);
  portable::UnpackR12LRow16(row, g.data(), b.data(), r.data(), 3);
  EXPECT_EQ(g, (std::vector<uint16_t>{0x456, 0xDEF, 0xFFF, 0xFFF, 1, 1}));
  EXPECT_EQ(b, (std::vector<uint16_t>{0x789, 0x012, 0xFFF, 0xFFF, 1, 1}));
  EXPECT_EQ(r, (std::vector<uint16_t>{0x123, 0xABC, 0xFFF, 0xFFF, 1, 1}));
  std::vector<uint8_t> g8(6, 1), b8(6, 1), r8(6, 1);
  portable::UnpackR12LRow8(row, g8.data(), b8.data(), r8.data(), 3);
  // The 8-bit form keeps the top two hex digits of each 12-bit component, so G 0x456 becomes 0x45.
  EXPECT_EQ(g8, (std::vector<uint8_t>{0x45, 0xDE, 0xFF, 0xFF, 1, 1}));
  EXPECT_EQ(b8, (std::vector<uint8_t>{0x78, 0x01, 0xFF, 0xFF, 1, 1}));
  EXPECT_EQ(r8, (std::vector<uint8_t>{0x12, 0xAB, 0xFF, 0xFF, 1, 1}));
}

TEST(RgbRowValues, ANullPlaneLeavesBothOthersButG) {
  // All bytes are equal, so G is 0x9C wherever it is read from, and the test turns only on which
  // planes are written. B is given here yet must stay zero because R is null.
  const std::vector<uint8_t> row(4 * 40, 0x9C);
  for (UnpackRow8Kernel kernel : ImplementationsOf<uint8_t>("BGRA")) {
    std::vector<uint8_t> g(40, 0), b(40, 0);
    kernel(row.data(), g.data(), b.data(), nullptr, 40);
    EXPECT_EQ(g, std::vector<uint8_t>(40, 0x9C));
    EXPECT_EQ(b, std::vector<uint8_t>(40, 0));
  }
}

TEST(RgbRowValues, TunnelJoins) {
  // Each lo byte is split between two outputs: the C of 0xCD ends u[0] and its D ends y[0], while
  // the 3 of 0x34 ends v[0] and its 4 ends y[1].
  const uint8_t hi[2] = {0xAB, 0x12}, lo[2] = {0xCD, 0x34}, chroma[2] = {0xEF, 0x56};
  uint16_t y[2] = {}, u[1] = {}, v[1] = {};
  portable::PlanarHiLoTo12Row(hi, lo, chroma, 2, y, u, v, 4);
  EXPECT_EQ(y[0], 0xABD);
  EXPECT_EQ(y[1], 0x124);
  EXPECT_EQ(u[0], 0xEFC);
  EXPECT_EQ(v[0], 0x563);
  // From Row16 rows, the same samples.
  const uint16_t hiWords[2] = {0xAB0, 0x120}, loWords[2] = {0xCD0, 0x340}, chromaWords[2] = {0xEF0, 0x560};
  uint16_t yWords[2] = {}, uWords[1] = {}, vWords[1] = {};
  portable::PlanarHiLoWordsTo12Row(hiWords, loWords, chromaWords, 2, yWords, uWords, vWords, 4);
  EXPECT_EQ(std::vector<uint16_t>(yWords, yWords + 2), std::vector<uint16_t>(y, y + 2));
  EXPECT_EQ(uWords[0], 0xEFC);
  EXPECT_EQ(vWords[0], 0x563);
  // Without chroma rows, a copy of hi.
  uint8_t copy[2] = {};
  // The lo row may be null as well, in line with the contract that has this kernel read nothing
  // from it.
  portable::PlanarCopyRow(hi, nullptr, nullptr, 2, copy, nullptr, nullptr, 4);
  EXPECT_EQ(copy[0], 0xAB);
  EXPECT_EQ(copy[1], 0x12);
}

// Every pixel of 8-bit planes through a packer and back through the unpacker of its layout.
TEST(RgbRowValues, PackersRoundTrip) {
  constexpr int kCount = 256;
  std::vector<uint8_t> g(kCount), b(kCount), r(kCount);
  std::vector<uint16_t> g12(kCount), b12(kCount), r12(kCount);
  for (int i = 0; i < kCount; ++i) {
    // Each formula stays in range or wraps on purpose. i * 7 wraps in a byte, so i = 37 gives 3;
    // g12 ends at 255 * 16 + 15 = 4095, b12 falls no lower than 780, and r12 reaches 2808. The
    // 12-bit rows vary in their low two bits, which the trip must lose.
    g[size_t(i)] = uint8_t(i);
    b[size_t(i)] = uint8_t(255 - i);
    r[size_t(i)] = uint8_t(i * 7);
    g12[size_t(i)] = uint16_t(i * 16 + i % 16);
    b12[size_t(i)] = uint16_t(4095 - i * 13);
    r12[size_t(i)] = uint16_t(i * 11 + 3);
  }
  // Gives what a 12-bit sample is after a division by 4 and a shift back by 2: 4095 returns as
  // 4092.
  auto topBits = [](const std::vector<uint16_t>& samples) {
    std::vector<uint16_t> kept;
    for (uint16_t sample : samples) kept.push_back(uint16_t(sample & ~3));
    return kept;
  };
  // The layout name selects the unpackers that undo both packers of the row. R10B is used rather
  // than R10L because the packers store their words big-endian.
  struct Trip {
    const char* layout;
    PackRowKernel<uint8_t> pack8;
    PackRowKernel<uint16_t> pack12;
  };
  for (const Trip& trip : {Trip{"R10B", portable::PlanarToR10b, portable::Planar12ToR10b},
                           Trip{"R210", portable::PlanarToR210, portable::Planar12ToR210}}) {
    SCOPED_TRACE(trip.layout);
    std::vector<uint32_t> words(kCount);
    trip.pack8(words.data(), g.data(), b.data(), r.data(), kCount);
    for (UnpackRow8Kernel unpack : ImplementationsOf<uint8_t>(trip.layout)) {
      std::vector<uint8_t> g2(kCount), b2(kCount), r2(kCount);
      unpack(words.data(), g2.data(), b2.data(), r2.data(), kCount);
      // Bytes survive unchanged: 200 is packed as 800, and the unpacker's shift by two brings back
      // 200.
      EXPECT_EQ(g2, g);
      EXPECT_EQ(b2, b);
      EXPECT_EQ(r2, r);
    }
    // The same buffer is used again, so the 8-bit checks must be finished before this overwrites
    // the words.
    trip.pack12(words.data(), g12.data(), b12.data(), r12.data(), kCount);
    for (UnpackRow16Kernel unpack : ImplementationsOf<uint16_t>(trip.layout)) {
      std::vector<uint16_t> g2(kCount), b2(kCount), r2(kCount);
      unpack(words.data(), g2.data(), b2.data(), r2.data(), kCount);
      EXPECT_EQ(g2, topBits(g12));
      EXPECT_EQ(b2, topBits(b12));
      EXPECT_EQ(r2, topBits(r12));
    }
  }
}

}  // namespace
