// The planar-to-packed frame converters against a model written from the layout and conversion
// tables, on the picture harness (sizes from 0, odd, larger and smaller targets, guards in the
// target's stride padding, sources sized exactly), and the known values of single pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/PlaneKernelHarness.h"
#include "kernels/ColourMatrixKernels.h"
#include "kernels/PlanarToPackedConverters.h"
#include "ProbedPointers.h"

namespace {

namespace p2p = kernel_harness;

// Runs each portable planar-to-packed converter of the member list beside a slow per-pixel model
// and compares them through the picture harness. The list expands into member descriptions, each
// with target, conversion, sampling, depth and a uniform call; the case builder adds a buffer
// layout and the model for each one. The model walks pixels, converts them to G, B, R and packs
// them by target, while the luma-chroma word skips the conversion. Separate tests pin
// hand-computed bytes, and the last one checks pointer values captured during static
// initialisation, ahead of the tests that run the probe.
enum class P2pTarget { Bgra, Rgba, Ab30, R10L, R12L, YcWord };
// The conversion also fixes what the kernel's last argument means: a row of the coefficient table
// for Matrix, an on/off flag for Expand, and no argument at all for Copy.
enum class P2pConversion { Matrix, Copy, Expand };

struct P2pMember {
  std::string name;
  P2pTarget target;
  P2pConversion conversion;
  int sampling;  // 420, 422, 444
  int bits;      // of the source samples
  // Hides the kernel's own signature, so that members with and without a parameter can sit in one
  // list.
  p2p::PictureCall call;
};

int P2pTargetBits(P2pTarget t) {
  return t == P2pTarget::Bgra || t == P2pTarget::Rgba ? 8 : t == P2pTarget::R12L ? 12 : 10;
}

// Bytes of a target row's first n pixels.
ptrdiff_t P2pRowBytes(P2pTarget t, ptrdiff_t n) {
  // Two R12L pixels fill 72 bits, or 9 bytes, and a lone last pixel fills 36 bits and so touches 5
  // bytes: three pixels take 9 + 5 = 14.
  if (n <= 0) return 0;
  return t == P2pTarget::R12L ? 9 * (n / 2) + (n % 2 ? 5 : 0) : 4 * n;
}

// Subsampled widths round up, so an odd last column still has its own chroma sample: 5 pixels need
// 3 at 4:2:0 and 4:2:2.
ptrdiff_t P2pChromaWidth(int sampling, int width) {
  return width <= 0 ? 0 : sampling == 444 ? width : (width + 1) / 2;
}
// Only 4:2:0 halves the rows, again rounding up: 5 luma rows read 3 chroma rows.
int P2pChromaRows(int sampling, int height) { return height <= 0 ? 0 : sampling == 420 ? (height + 1) / 2 : height; }

int64_t P2pClamp(int64_t v, int64_t low, int64_t high) { return std::min(std::max(v, low), high); }

// One pixel's G, B, R at the target depth, from the tables.
struct P2pRgb {
  int64_t g, b, r;
};

P2pRgb P2pPixel(const P2pMember& m, uint32_t y, uint32_t c1, uint32_t c2, uint32_t parameter) {
  const int outBits = P2pTargetBits(m.target);
  if (m.conversion == P2pConversion::Matrix) {
    const YCbCrToRgbCoefficients& c = YCbCrToRgbCoeffTable[parameter];
    // The shift drops 17 fraction bits and the depth difference together: 17 for 8 bits to 8, 21
    // for 12 to 8, and 15 for 8 to 10, where the two extra bits come out of the fraction.
    const int shift = 17 + m.bits - outBits;
    const int64_t mid = 1 << (m.bits - 1), max = (1 << outBits) - 1;
    // The table's offset is on the 8-bit scale, so 12-bit samples need it times 16. The last term
    // is half of the final divisor and makes the shift round to nearest. The sums are 64-bit, so
    // they cannot overflow before the clamp.
    const int64_t base = int64_t(c.yGain) * y + int64_t(c.offset) * (1 << (m.bits - 8)) + (int64_t(1) << (shift - 1));
    const int64_t cb = int64_t(c1) - mid, cr = int64_t(c2) - mid;
    // The order is G, B, R as in P2pRgb. Only G takes both chroma terms, and both are added, so a
    // negative weight has to carry its sign in the table.
    return {P2pClamp((base + c.cbToG * cb + c.crToG * cr) >> shift, 0, max),
            P2pClamp((base + c.cbToB * cb) >> shift, 0, max), P2pClamp((base + c.crToR * cr) >> shift, 0, max)};
  }
  const auto one = [&](int64_t v) -> int64_t {
    // With the flag at 0 an Expand member falls through to the plain depth change below.
    if (m.conversion == P2pConversion::Expand && parameter != 0) {
      const int s = m.bits - 8;
      // Maps 16..235, scaled to the source depth, onto 0..255. Samples outside that range leave
      // the 8-bit scale and are clamped: an 8-bit 3 gives -15 and ends as 0.
      return P2pClamp(((v - (16 << s)) * 152618 + (int64_t(1) << (16 + s))) >> (17 + s), 0, 255);
    }
    // A plain depth change neither rounds nor replicates bits: 12 to 8 bits truncates 0xABF to
    // 0xAB, and 8 to 10 bits turns 255 into 1020.
    return m.bits >= outBits ? v >> (m.bits - outBits) : v << (outBits - m.bits);
  };
  // For RGB sources the three planes hold G, B and R in that order, so they pass straight into the
  // struct.
  return {one(y), one(c1), one(c2)};
}

void P2pPut32(uint8_t* at, uint32_t w) {
  // Writes the lowest byte first by shifting, so the bytes do not depend on the host's byte order
  // or on the alignment of the target.
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(w >> (8 * i));
}

// The 12-bit field f (0 to 5) of an R12L pair, bit by bit.
void P2pPutR12L(uint8_t* pair, int field, int64_t value) {
  // Fields 0 to 2 belong to the pair's first pixel and 3 to 5 to its second. Field 3 starts at bit
  // 36, the high half of byte 4, so only the 12 addressed bits may change; a whole-byte write
  // would destroy the neighbouring pixel.
  for (int bit = 0; bit < 12; ++bit) {
    const int at = 12 * field + bit;
    pair[at / 8] = uint8_t((pair[at / 8] & ~(1 << (at % 8))) | (((value >> bit) & 1) << (at % 8)));
  }
}

template <typename In>
void P2pModel(const P2pMember& m, const p2p::PlanePointers& planes, const p2p::PictureSize& size, ptrdiff_t stride,
              uint32_t parameter) {
  // Only the overlap of source and target is converted, with no scaling; an empty or negative size
  // on either side leaves nothing to do.
  const int columns = std::max(0, std::min(size.width, size.targetWidth));
  const int rows = std::max(0, std::min(size.height, size.targetHeight));
  const In* y = static_cast<const In*>(planes.inputs[0]);
  const In* u = static_cast<const In*>(planes.inputs[1]);
  const In* v = static_cast<const In*>(planes.inputs[2]);
  auto* out = static_cast<uint8_t*>(planes.outputs[0]);
  // Source planes are tightly packed, so the chroma row length comes from the full source width
  // and not from the clipped column count.
  const ptrdiff_t cw = P2pChromaWidth(m.sampling, size.width);
  for (int r = 0; r < rows; ++r) {
    const int cr = m.sampling == 420 ? r / 2 : r;
    uint8_t* row = out + r * stride;
    for (int i = 0; i < columns; ++i) {
      const int k = m.sampling == 444 ? i : i / 2;
      const uint32_t ys = y[r * size.width + i], us = u[cr * cw + k], vs = v[cr * cw + k];
      if (m.target == P2pTarget::YcWord) {
        // 8-bit samples are widened to 12 by a shift of 4. Each pixel carries one chroma sample,
        // first plane on even columns and second plane on odd ones, so a pair of pixels shares one
        // Cb and one Cr.
        const uint32_t yy = m.bits == 8 ? ys << 4 : ys, kk = m.bits == 8 ? (i % 2 ? vs : us) << 4 : (i % 2 ? vs : us);
        // Byte 0 holds the low nibbles, luma below chroma; bytes 1 and 2 hold the upper eight bits
        // of luma and chroma, and byte 3 is always 255.
        P2pPut32(row + 4 * i, (yy & 15) | (kk & 15) << 4 | (yy >> 4) << 8 | (kk >> 4) << 16 | 0xFF000000u);
        continue;
      }
      const P2pRgb p = P2pPixel(m, ys, us, vs, parameter);
      switch (m.target) {
        case P2pTarget::Bgra:
          row[4 * i] = uint8_t(p.b), row[4 * i + 1] = uint8_t(p.g), row[4 * i + 2] = uint8_t(p.r), row[4 * i + 3] = 255;
          break;
        case P2pTarget::Rgba:
          row[4 * i] = uint8_t(p.r), row[4 * i + 1] = uint8_t(p.g), row[4 * i + 2] = uint8_t(p.b), row[4 * i + 3] = 255;
          break;
        case P2pTarget::Ab30:
          P2pPut32(row + 4 * i, uint32_t(p.r | p.g << 10 | p.b << 20) | 0xC0000000u);
          break;
        case P2pTarget::R10L:
          P2pPut32(row + 4 * i, uint32_t(p.b << 2 | p.g << 12 | p.r << 22));
          break;
        default: {
          // Pixels are addressed by pair, because the second one starts in the middle of a byte:
          // pixel 3 lies in the pair at byte 9 and uses fields 3 to 5.
          uint8_t* pair = row + 9 * (i / 2);
          const int first = 3 * (i % 2);
          P2pPutR12L(pair, first, p.r);
          P2pPutR12L(pair, first + 1, p.g);
          P2pPutR12L(pair, first + 2, p.b);
        }
      }
    }
  }
}

// An odd padding makes the stride of the four-byte targets odd, so their rows do not all start on
// a word boundary.
constexpr ptrdiff_t kP2pTargetPadding = 13;

p2p::PictureLayout P2pLayout(const P2pMember& m, const p2p::PictureSize& size) {
  const size_t element = m.bits == 8 ? 1 : 2;
  const uint32_t max = (1u << m.bits) - 1;
  // The listed values are the range ends, the narrow-range limits and the chroma midpoint; at 12
  // bits the limits are 16 and 235 times 16.
  const p2p::InputDomain samples =
      m.bits == 8 ? p2p::InputDomain{0, max, {0, 16, 128, 235, 255}} : p2p::InputDomain{0, max, {0, 256, 2048, 3760, max}};
  const int height = std::max(size.height, 0), width = std::max(size.width, 0);
  const ptrdiff_t cw = P2pChromaWidth(m.sampling, width);
  const int ch = P2pChromaRows(m.sampling, height);
  p2p::PictureLayout layout;
  layout.inputs = {p2p::InputPlane(element, height, width, width, samples),
                   p2p::InputPlane(element, ch, cw, cw, samples), p2p::InputPlane(element, ch, cw, cw, samples)};
  const int targetHeight = std::max(size.targetHeight, 0);
  // R12L rows get room for one more pixel, so an odd target width still has its whole last pair:
  // width 1 gets 9 bytes instead of 5.
  const ptrdiff_t rowBytes = P2pRowBytes(m.target, size.targetWidth + (m.target == P2pTarget::R12L ? 1 : 0));
  const int rows = std::max(0, std::min(size.height, size.targetHeight));
  // The writable footprint follows the clipped width, so a target wider than the source must keep
  // its bytes to the right, and the rows below the overlap must stay untouched.
  const ptrdiff_t written = P2pRowBytes(m.target, std::max(0, std::min(size.width, size.targetWidth)));
  layout.outputs = {p2p::OutputPlane(1, targetHeight, rowBytes, rowBytes + kP2pTargetPadding, [rows, written](int row) {
    return row < rows ? p2p::ElementRange{0, written} : p2p::ElementRange{};
  })};
  // An odd last R12L pixel shares byte 4 of its pair with a partner it must keep: the footprint
  // starts from known bytes, so that the partner's nibble shows.
  if (m.target == P2pTarget::R12L) layout.outputs[0].start = p2p::InputDomain{0, 255, {0, 0xF0, 0x0F}};
  return layout;
}

template <typename In, typename Kernel>
p2p::PictureCall P2pCallOf(Kernel kernel) {
  return [kernel](const p2p::PlanePointers& p, const p2p::PictureSize& size, const p2p::PictureLayout& layout,
                  uint32_t parameter) {
    const auto plane = [&p](int i) { return static_cast<const In*>(p.inputs[size_t(i)]); };
    auto* target = static_cast<uint8_t*>(p.outputs[0]);
    const int stride = int(layout.outputs[0].stride);
    // The kernel's pointer type selects the argument list, and the branches not taken are
    // discarded at compile time, since their calls would not fit the signature.
    if constexpr (std::is_same_v<Kernel, PlanarToPackedConverter<In>>) {
      kernel(plane(0), plane(1), plane(2), size.width, size.height, target, size.targetWidth, size.targetHeight,
             stride);
    } else if constexpr (std::is_same_v<Kernel, MatrixPlanarToPackedConverter<In>>) {
      kernel(plane(0), plane(1), plane(2), size.width, size.height, target, size.targetWidth, size.targetHeight,
             stride, parameter);
    } else {
      kernel(plane(0), plane(1), plane(2), size.width, size.height, target, size.targetWidth, size.targetHeight,
             stride, int(parameter));
    }
  };
}

// The cast gives P2pCallOf exactly the alias type it compares against. Two-byte samples are taken
// as 12-bit, which sets the shifts and the input range.
#define P2P_MATRIX(Name, In, Kind, S) \
  P2pMember{#Name, P2pTarget::Kind, P2pConversion::Matrix, S, sizeof(In) == 1 ? 8 : 12, \
            P2pCallOf<In>(MatrixPlanarToPackedConverter<In>(portable::Name))},
#define P2P_COPY(Name, In, Kind, S) \
  P2pMember{#Name, P2pTarget::Kind, P2pConversion::Copy, S, sizeof(In) == 1 ? 8 : 12, \
            P2pCallOf<In>(PlanarToPackedConverter<In>(portable::Name))},
#define P2P_EXPAND(Name, In, Kind, S) \
  P2pMember{#Name, P2pTarget::Kind, P2pConversion::Expand, S, sizeof(In) == 1 ? 8 : 12, \
            P2pCallOf<In>(ExpandingPlanarToPackedConverter<In>(portable::Name))},
std::vector<P2pMember> P2pMembers() { return {PLANAR_TO_PACKED_MEMBERS(P2P_MATRIX, P2P_COPY, P2P_EXPAND)}; }
#undef P2P_MATRIX
#undef P2P_COPY
#undef P2P_EXPAND

std::vector<p2p::PictureKernelCase> P2pCases() {
  std::vector<p2p::PictureKernelCase> cases;
  for (const P2pMember& m : P2pMembers()) {
    p2p::PictureContract contract;
    contract.sizes = p2p::PictureSizesPastBlock(4);
    // The lambdas copy the member, because the list it comes from is a temporary that ends with
    // the loop while the cases live on.
    contract.layout = [m](const p2p::PictureSize& size, ptrdiff_t, p2p::NullPlanes) { return P2pLayout(m, size); };
    // Matrix parameters stay within 0 to kXyzMatrixRow because both kernel and model use them as a
    // table index.
    contract.parameter = m.conversion == P2pConversion::Matrix   ? p2p::InputDomain{0, kXyzMatrixRow, {2, 3, 6, 10}}
                         : m.conversion == P2pConversion::Expand ? p2p::InputDomain{0, 1, {0, 1}}
                                                                 : p2p::InputDomain{};
    p2p::PictureCall model = [m](const p2p::PlanePointers& p, const p2p::PictureSize& size,
                                 const p2p::PictureLayout& layout, uint32_t parameter) {
      if (m.bits == 8) {
        P2pModel<uint8_t>(m, p, size, layout.outputs[0].stride, parameter);
      } else {
        P2pModel<uint16_t>(m, p, size, layout.outputs[0].stride, parameter);
      }
    };
    cases.push_back({m.name, "TableModel", SimdLevel::None, m.call, model, contract});
  }
  return cases;
}

class PlanarToPackedHarness : public testing::TestWithParam<p2p::PictureKernelCase> {};

TEST_P(PlanarToPackedHarness, MatchesTheModel) { p2p::CheckPictureKernel(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Members, PlanarToPackedHarness, testing::ValuesIn(P2pCases()),
                         p2p::HarnessCaseName<p2p::PictureKernelCase>);

// The top byte is widened to unsigned first, as shifting a promoted int by 24 could reach the sign
// bit.
uint32_t P2pWordAt(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24; }

TEST(PlanarToPackedValues, NarrowWhiteIsCode940InAb30) {
  // Chroma at the midpoint cancels both chroma terms, leaving R, G and B equal; narrow white then
  // scales by 4 from 235 to 940.
  const uint8_t y = 235, c = 128;
  uint8_t word[4] = {};
  portable::YCbCr444ToAb30Frame8(&y, &c, &c, 1, 1, word, 1, 1, 4, 3);
  EXPECT_EQ(P2pWordAt(word), 940u | 940u << 10 | 940u << 20 | 3u << 30);
}

TEST(PlanarToPackedValues, RangeExpansionRounds) {
  const uint16_t samples12[3] = {256, 3760, 2008};  // 2008: (1752 x 152618 + 2^20) >> 21 = 127
  uint8_t out[4];
  for (uint16_t v : samples12) {
    portable::PlanarRgb444ToBgraFrame12(&v, &v, &v, 1, 1, out, 1, 1, 4, 1);
    const int want = v == 256 ? 0 : v == 3760 ? 255 : 127;
    EXPECT_EQ(out[0], want) << v;
  }
  const uint8_t white = 235, black = 16, below = 3;
  for (uint8_t v : {white, black, below}) {
    portable::PlanarRgb444ToRgbaFrame8(&v, &v, &v, 1, 1, out, 1, 1, 4, 1);
    EXPECT_EQ(out[0], v == 235 ? 255 : 0);  // 219 x 152618 / 2^17 is just under 255: rounding reaches it
    portable::PlanarRgb444ToRgbaFrame8(&v, &v, &v, 1, 1, out, 1, 1, 4, 0);
    EXPECT_EQ(out[0], v);
  }
}

TEST(PlanarToPackedValues, YcWordBytes) {
  const uint16_t y[2] = {0xABC, 0x123}, cb = 0x456, cr = 0x789;
  uint8_t out[8];
  portable::YCbCr422ToYcWordFrame12(y, &cb, &cr, 2, 1, out, 2, 1, 8);
  const uint8_t want[8] = {0x6C, 0xAB, 0x45, 0xFF, 0x93, 0x12, 0x78, 0xFF};
  EXPECT_EQ(std::memcmp(out, want, 8), 0);
}

TEST(PlanarToPackedValues, OddLastR12LPixelKeepsItsPartnersBits) {
  const uint16_t g = 0x123, b = 0x456, r = 0x789;
  uint8_t out[9];
  std::memset(out, 0xEE, sizeof(out));
  portable::PlanarRgb444ToR12LFrame12(&g, &b, &r, 1, 1, out, 1, 1, 9);
  // The fields run R, G, B from the low bits: 0x789 and 0x123 share byte 1 as 0x37. Blue's top
  // nibble 4 goes into the low half of byte 4, whose high half keeps the E of the fill.
  const uint8_t want[9] = {0x89, 0x37, 0x12, 0x56, 0xE4, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(out, want, 9), 0);
}

// ---- Pointers: portable at start, and the probe installs no variant into them.

#define P2P_PROBED(Name, ...) PROBED_PORTABLE_ONLY(Name),
// Built from the same member list as the model cases, so a converter added there is covered by
// both.
const ProbedPointer kP2pPointers[] = {PLANAR_TO_PACKED_MEMBERS(P2P_PROBED, P2P_PROBED, P2P_PROBED)};
#undef P2P_PROBED
const bool kP2pRegistered = RegisterProbedFamily(kP2pPointers);
// Must stay below the pointer table: initialisation within a source file runs top to bottom, and
// this reads the table's entries.
const std::vector<const void*> kP2pValuesAtStart = CurrentValues(kP2pPointers);

TEST(PlanarToPackedProbe, PointersStartPortableAndStaySo) {
  // Pins the length of the member list, so adding or removing a converter means changing this
  // count too.
  ASSERT_EQ(std::size(kP2pPointers), 56u);
  for (size_t i = 0; i < std::size(kP2pPointers); ++i) {
    EXPECT_EQ(kP2pValuesAtStart[i], kP2pPointers[i].portableKernel) << kP2pPointers[i].name;
  }
  ExpectAvx2SelectsTheVariants(kP2pPointers);
}

}  // namespace
