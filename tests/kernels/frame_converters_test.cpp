/*
 * Runs the portable converters from four packed pixel layouts to planar pictures against one plain
 * model, and an AVX2 converter against its portable form. A table describes each converter by
 * layout, conversion, chroma sampling and sample size; each entry becomes a harness case that
 * pairs the call with the model and with a contract for sizes, strides and source values. The
 * model paints the whole target first and converts the common top-left part over it, so margins
 * need no code of their own. Separate tests pin worked values and count the filled samples through
 * global fill pointers, which a fixture swaps for each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common/PlaneKernelHarness.h"
#include "kernels/ColourMatrixKernels.h"
#include "kernels/FrameConverters.h"
#include "kernels/PackedLineKernels.h"
#include "kernels/SampleKernels.h"
#include "kernels/simd/FrameConvertersSimd.h"

namespace {

using namespace kernel_harness;

enum class Layout { V210, Rgb32, R10L, R12L };
// LineKernel hands rows to a 10-bit line kernel, Matrix turns RGB into YCbCr, and Copy keeps RGB
// and writes G, B and R, in that order, to the three planes.
enum class Conversion { LineKernel, Matrix, Copy };

struct Member {
  std::string name;
  Layout layout;
  Conversion conversion;
  int sampling;    // 420, 422 or 444
  size_t element;  // of the target planes
  PictureCall call;
};

// ---- The model, from the frame procedure: paint the whole target black, then convert the
// common part row by row.

struct Rgb {
  uint32_t r, g, b;
};

int BitsOf(Layout layout) { return layout == Layout::Rgb32 ? 8 : layout == Layout::R10L ? 10 : 12; }

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// R12L: 36 bits per pixel of a 72-bit little-endian stream, R, G, B from the low end.
uint32_t StreamBits(const uint8_t* pair, int first) {
  uint32_t value = 0;
  // Stream bit n is bit n % 8 of byte n / 8, counted from the low end. A component starting at bit
  // 12 therefore begins in bit 4 of byte 1.
  for (int bit = 0; bit < 12; ++bit) value |= uint32_t((pair[(first + bit) / 8] >> ((first + bit) % 8)) & 1) << bit;
  return value;
}

Rgb PixelAt(Layout layout, const uint8_t* row, ptrdiff_t i) {
  switch (layout) {
    case Layout::Rgb32:
      return {row[4 * i + 2], row[4 * i + 1], row[4 * i]};
    case Layout::R10L: {
      // Red fills bits 22 to 31, green 12 to 21 and blue 2 to 11; the lowest two bits are ignored.
      const uint32_t word = Le32(row + 4 * i);
      return {word >> 22, (word >> 12) & 0x3FF, (word >> 2) & 0x3FF};
    }
    default: {
      // Two pixels share nine bytes, so the second of a pair starts in the middle of a byte, at
      // bit 36.
      const uint8_t* pair = row + 9 * (i / 2);
      const int base = 36 * int(i % 2);
      return {StreamBits(pair, base), StreamBits(pair, base + 12), StreamBits(pair, base + 24)};
    }
  }
}

// The matrix at the source depth: shift, rounding and luma offset factor by (source bits,
// target bits).
struct MatrixDepth {
  int shift;
  int64_t rounding, offsetFactor;
};

MatrixDepth DepthOf(int sourceBits, int targetBits) {
  // Two extra source bits make the sums four times as large, which two more bits of shift and a
  // fourfold offset make up for. A 12-bit target needs results 16 times as large as an 8-bit one,
  // so it shifts by 4 less: 12 bits to 12 gives 23 - 4 = 19, and 8 bits to 12 gives 15.
  const int offsetFactor = sourceBits == 8 ? 1 : sourceBits == 10 ? 4 : 16;
  const int shift = (sourceBits == 8 ? 19 : sourceBits == 10 ? 21 : 23) - (targetBits == 12 ? 4 : 0);
  return {shift, int64_t(1) << (shift - 1), offsetFactor};
}

int64_t ConverterClamp(int64_t value, int64_t low, int64_t high) { return std::min(std::max(value, low), high); }

// The sample type alone sets the depth: 16-bit samples hold 12 bits, so their maximum is 4095 and
// their middle 2048.
template <typename Out>
constexpr int kMax = sizeof(Out) == 1 ? 255 : 4095;
template <typename Out>
constexpr int kMid = sizeof(Out) == 1 ? 128 : 2048;

template <typename Out>
Out Luma(const RgbToYCbCrCoefficients& c, MatrixDepth d, Rgb p) {
  const int64_t sum =
      int64_t(c.rToY) * p.r + int64_t(c.gToY) * p.g + int64_t(c.bToY) * p.b + c.yOffset * d.offsetFactor;
  return Out(ConverterClamp((sum + d.rounding) >> d.shift, 0, kMax<Out>));
}

// The coefficients are widened to 64 bits first, since a negative 32-bit one multiplied by an
// unsigned component would wrap to a large positive number. The middle is added after the shift,
// and the lower limit is 1, so converted chroma is never 0.
template <typename Out>
Out Chroma(int32_t fromR, int32_t fromG, int32_t fromB, MatrixDepth d, Rgb p) {
  const int64_t sum = int64_t(fromR) * p.r + int64_t(fromG) * p.g + int64_t(fromB) * p.b;
  return Out(ConverterClamp(((sum + d.rounding) >> d.shift) + kMid<Out>, 1, kMax<Out>));
}

// A component of `bits` at the target depth without rounding.
template <typename Out>
Out Rescaled(uint32_t value, int bits) {
  // Low bits are cut off or filled with zeros: 10-bit 1023 becomes 255 at 8 bits, and 8-bit 255
  // becomes 4080, not 4095, at 12.
  const int outBits = sizeof(Out) == 1 ? 8 : 12;
  return Out(bits >= outBits ? value >> (bits - outBits) : value << (outBits - bits));
}

// Converts one row of the picture; a null u means that it brings no chroma. The last argument is a
// row of the coefficient table, not of the picture.
template <typename Out>
void ModelRow(const Member& m, const uint8_t* source, ptrdiff_t width, Out* y, Out* u, Out* v, unsigned row) {
  // The portable line kernel itself serves as the model for V210, so these cases check how the
  // frame converter handles rows, strides and margins, not how samples are unpacked.
  if (m.conversion == Conversion::LineKernel) {
    if constexpr (sizeof(Out) == 1) {
      portable::Pack10ToPlanar8(source, y, u, v, int(width));
    } else {
      portable::Pack10ToPlanar12(source, y, u, v, int(width));
    }
    return;
  }
  const int bits = BitsOf(m.layout);
  const RgbToYCbCrCoefficients& c = RgbToYCbCrCoeffTable[row];
  const MatrixDepth depth = DepthOf(bits, sizeof(Out) == 1 ? 8 : 12);
  for (ptrdiff_t i = 0; i < width; ++i) {
    const Rgb p = PixelAt(m.layout, source, i);
    y[i] = m.conversion == Conversion::Matrix ? Luma<Out>(c, depth, p) : Rescaled<Out>(p.g, bits);
  }
  if (!u) return;
  const ptrdiff_t chroma = m.sampling == 444 ? width : width / 2;
  for (ptrdiff_t k = 0; k < chroma; ++k) {
    const ptrdiff_t i = m.sampling == 444 ? k : 2 * k;
    Rgb p = PixelAt(m.layout, source, i);
    if (m.conversion == Conversion::Matrix) {
      u[k] = Chroma<Out>(c.rToCb, c.gToCb, c.bToCb, depth, p);
      v[k] = Chroma<Out>(c.rToCr, c.gToCr, c.bToCr, depth, p);
      continue;
    }
    // Subsampled chroma takes the even pixel alone, except here, where blue and red are averaged
    // with the half rounded up: 3 and 0 give 2. Pixel i + 1 exists because only whole pairs are
    // counted.
    if (m.layout == Layout::R10L && m.sampling != 444) {
      const Rgb next = PixelAt(m.layout, source, i + 1);
      p = {(p.r + next.r + 1) / 2, p.g, (p.b + next.b + 1) / 2};
    }
    u[k] = Rescaled<Out>(p.b, bits);
    v[k] = Rescaled<Out>(p.r, bits);
  }
}

template <typename Out>
void FrameModel(const Member& m, const PlanePointers& planes, const PictureSize& size, ptrdiff_t sourceStride,
                unsigned row) {
  const int width = size.targetWidth, height = size.targetHeight;
  if (width <= 0 || height <= 0) return;
  const int chromaWidth = m.sampling == 444 ? width : width / 2;
  const int chromaHeight = m.sampling == 420 ? height / 2 : height;
  // Black in YCbCr means luma 0 with chroma at its middle, while planar RGB is 0 in all three
  // planes.
  const bool black = m.conversion != Conversion::Copy;
  Out* y = static_cast<Out*>(planes.outputs[0]);
  Out* u = static_cast<Out*>(planes.outputs[1]);
  Out* v = static_cast<Out*>(planes.outputs[2]);
  std::fill_n(y, width * height, Out(0));
  std::fill_n(u, chromaWidth * chromaHeight, Out(black ? kMid<Out> : 0));
  std::fill_n(v, chromaWidth * chromaHeight, Out(black ? kMid<Out> : 0));
  // A source size below zero counts as zero, which leaves the target all black, and a source
  // larger than the target is cut to it.
  int columns = std::clamp(size.width, 0, width);
  if (m.layout == Layout::V210) columns -= columns % 2;  // the line kernel converts whole pairs
  const int rows = std::clamp(size.height, 0, height);
  const uint8_t* source = static_cast<const uint8_t*>(planes.inputs[0]);
  for (int r = 0; r < rows; ++r) {
    // 4:2:0: chroma from the first row of each whole pair of rows.
    const bool chroma = m.sampling != 420 || (r % 2 == 0 && r + 1 < rows);
    // With three source rows in 4:2:0, row 0 writes chroma row 0 and row 1 writes none. Row 2 has
    // no partner, so its luma is converted while chroma row 1, if the target has one, stays black.
    const int chromaRow = m.sampling == 420 ? r / 2 : r;
    ModelRow(m, source + r * sourceStride, columns, y + r * width, chroma ? u + chromaRow * chromaWidth : nullptr,
             chroma ? v + chromaRow * chromaWidth : nullptr, row);
  }
}

// ---- Members and contracts.

size_t SourceElement(Layout layout) { return layout == Layout::R12L ? 1 : 4; }

// Source elements of a row of `width` pixels: the words the V210 pairs occupy, whole R12L pairs.
ptrdiff_t SourceRowElements(Layout layout, int width) {
  if (width <= 0) return 0;
  if (layout == Layout::R12L) return 9 * ((width + 1) / 2);
  if (layout != Layout::V210) return width;
  // Six pixels fill four words. A rest of 2 pixels has four samples in two words and a rest of 4
  // has eight in three, so 10 pixels need 4 + 3 = 7 words. An odd pixel is dropped: 7 pixels need
  // just 4 words.
  constexpr ptrdiff_t kTail[3] = {0, 2, 3};
  return width / 6 * 4 + kTail[width % 6 / 2];
}

uint32_t V210Word(uint32_t low, uint32_t mid, uint32_t high) { return low | mid << 10 | high << 20; }
uint32_t R10LWord(uint32_t r, uint32_t g, uint32_t b) { return r << 22 | g << 12 | b << 2; }

InputDomain SourceDomain(Layout layout) {
  switch (layout) {
    case Layout::V210:
      return {0, 0xFFFFFFFF, {V210Word(1019, 1021, 1022), V210Word(1023, 1, 2), V210Word(514, 515, 64), 0x3FFFFFFF}};
    case Layout::Rgb32:
      // The fourth byte, in the top eight bits, is 7 in one of these and 255 in another, since it
      // must not affect the result.
      return {0, 0xFFFFFFFF, {0x07FF0000, 0x00FFFFFF, 0x0000FF00, 0x000000FF, 0xFF00FFFF}};
    case Layout::R10L:
      // The last value sets only the two unused bits, so it has to convert like black.
      return {0, 0xFFFFFFFF, {R10LWord(1023, 1023, 1023), R10LWord(1023, 0, 1021), R10LWord(0, 1023, 0), 3}};
    default:
      return {0, 255, {0x0F, 0xF0, 0x80, 0x7F}};
  }
}

PictureLayout FrameLayout(const Member& m, const PictureSize& size, ptrdiff_t padding) {
  PictureLayout layout;
  const ptrdiff_t sourceRow = SourceRowElements(m.layout, size.width);
  // Strides are counted in elements, words or single bytes by layout. Padding goes to the source
  // rows alone, as the targets are packed without gaps.
  layout.inputs.push_back(InputPlane(SourceElement(m.layout), std::max(size.height, 0), sourceRow, sourceRow + padding,
                                     SourceDomain(m.layout)));
  const int width = std::max(size.targetWidth, 0), height = std::max(size.targetHeight, 0);
  const int chromaWidth = m.sampling == 444 ? width : width / 2;
  const int chromaHeight = m.sampling == 420 ? height / 2 : height;
  // The whole target is written, margins included.
  const auto whole = [](ptrdiff_t elements) { return [elements](int) { return ElementRange{0, elements}; }; };
  layout.outputs.push_back(OutputPlane(m.element, height, width, width, whole(width)));
  for (int plane = 1; plane < 3; ++plane) {
    layout.outputs.push_back(OutputPlane(m.element, chromaHeight, chromaWidth, chromaWidth, whole(chromaWidth)));
  }
  return layout;
}

template <typename Out, typename Kernel>
PictureCall FrameCallOf(Kernel kernel) {
  return [kernel](const PlanePointers& p, const PictureSize& size, const PictureLayout& layout, uint32_t row) {
    const PicturePlane& source = layout.inputs[0];
    const auto* bytes = static_cast<const uint8_t*>(p.inputs[0]);
    // The converters take their stride in bytes, so the element count is scaled here.
    const int stride = int(source.stride * ptrdiff_t(source.element));
    Out* planes[3] = {static_cast<Out*>(p.outputs[0]), static_cast<Out*>(p.outputs[1]),
                      static_cast<Out*>(p.outputs[2])};
    // Just the matrix converters take a table row. The choice goes by the kernel's exact type, so
    // PLAIN and MATRIX convert the function name to that type before passing it on.
    if constexpr (std::is_same_v<Kernel, MatrixFrameConverter<Out>>) {
      kernel(bytes, size.width, size.height, stride, planes[0], planes[1], planes[2], size.targetWidth,
             size.targetHeight, row);
    } else {
      kernel(bytes, size.width, size.height, stride, planes[0], planes[1], planes[2], size.targetWidth,
             size.targetHeight);
    }
  };
}

template <typename Out, typename Kernel>
Member MemberOf(std::string name, Layout layout, Conversion conversion, int sampling, Kernel kernel) {
  return {std::move(name), layout, conversion, sampling, sizeof(Out), FrameCallOf<Out>(kernel)};
}

#define PLAIN(Name, Out, Layout_, Conversion_, S) \
  MemberOf<Out>(#Name, Layout::Layout_, Conversion::Conversion_, S, FrameConverter<Out>(portable::Name))
#define MATRIX(Name, Out, Layout_, S) \
  MemberOf<Out>(#Name, Layout::Layout_, Conversion::Matrix, S, MatrixFrameConverter<Out>(portable::Name))
// The six members of a pixel layout.
#define PIXEL_MEMBERS(L, Bits, Out)                                                                     \
  MATRIX(L##To420Frame##Bits, Out, L, 420), MATRIX(L##To422Frame##Bits, Out, L, 422),                   \
      MATRIX(L##To444Frame##Bits, Out, L, 444), PLAIN(L##ToPlanarRgb420Frame##Bits, Out, L, Copy, 420), \
      PLAIN(L##ToPlanarRgb422Frame##Bits, Out, L, Copy, 422), PLAIN(L##ToPlanarRgb444Frame##Bits, Out, L, Copy, 444)

// Names are pasted together: PIXEL_MEMBERS(R10L, 12, uint16_t) yields R10LTo420Frame12 and five
// more. With the four V210 entries that makes 40 members.
std::vector<Member> Members() {
  return {
      PLAIN(PackedToPlanar420Frame, uint8_t, V210, LineKernel, 420),
      PLAIN(PackedToPlanar422Frame, uint8_t, V210, LineKernel, 422),
      PLAIN(PackedToPlanar420Frame12, uint16_t, V210, LineKernel, 420),
      PLAIN(PackedToPlanar422Frame12, uint16_t, V210, LineKernel, 422),
      PIXEL_MEMBERS(Rgb32, 8, uint8_t),
      PIXEL_MEMBERS(Rgb32, 12, uint16_t),
      PIXEL_MEMBERS(R10L, 8, uint8_t),
      PIXEL_MEMBERS(R10L, 12, uint16_t),
      PIXEL_MEMBERS(R12L, 8, uint8_t),
      PIXEL_MEMBERS(R12L, 12, uint16_t),
  };
}

#undef PLAIN
#undef PIXEL_MEMBERS

PictureKernelCase CaseOf(const Member& member) {
  PictureContract contract;
  contract.sizes = PictureSizesPastBlock(6);
  // The member is captured by value because the case outlives the list it was taken from.
  contract.layout = [member](const PictureSize& size, ptrdiff_t padding, NullPlanes) {
    return FrameLayout(member, size, padding);
  };
  // The harness parameter is the row of the coefficient table, from 0 to kXyzMatrixRow; the other
  // conversions ignore it.
  contract.parameter =
      member.conversion == Conversion::Matrix ? InputDomain{0, kXyzMatrixRow, {2, 6, 10}} : InputDomain{};
  PictureCall model = [member](const PlanePointers& p, const PictureSize& size, const PictureLayout& layout,
                               uint32_t row) {
    const ptrdiff_t stride = layout.inputs[0].stride * ptrdiff_t(layout.inputs[0].element);
    if (member.element == 1) {
      FrameModel<uint8_t>(member, p, size, stride, row);
    } else {
      FrameModel<uint16_t>(member, p, size, stride, row);
    }
  };
  return {member.name, "FrameModel", SimdLevel::None, member.call, model, contract};
}

std::vector<PictureKernelCase> FrameCases() {
  std::vector<PictureKernelCase> cases;
  for (const Member& member : Members()) cases.push_back(CaseOf(member));
  // The AVX2 variant against its portable member.
  const Member avx2 = MATRIX(Rgb32To444Frame8, uint8_t, Rgb32, 444);
  // The AVX2 case keeps the sizes, source values and table rows of the portable one and replaces
  // both sides of the comparison: the reference is now the portable converter, not the model.
  PictureKernelCase variant = CaseOf(avx2);
  variant.variant = "Rgb32To444Frame8Avx2";
  variant.reference = "Rgb32To444Frame8";
  variant.level = SimdLevel::Avx2;
  variant.callVariant = FrameCallOf<uint8_t>(MatrixFrameConverter<uint8_t>(Rgb32To444Frame8Avx2));
  variant.callReference = avx2.call;
  cases.push_back(variant);
  return cases;
}

#undef MATRIX

class FrameConverterHarness : public testing::TestWithParam<PictureKernelCase> {};

TEST_P(FrameConverterHarness, MatchesTheModel) { CheckPictureKernel(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Members, FrameConverterHarness, testing::ValuesIn(FrameCases()),
                         HarnessCaseName<PictureKernelCase>);

// ---- The Part's cases.

TEST(FrameConverterValues, TheFourthRgb32ByteHasNoEffect) {
  // Both pixels are pure red and differ in nothing but the fourth byte, 7 against 0.
  const uint8_t pixels[8] = {0, 0, 255, 7, 0, 0, 255, 0};
  uint8_t y[2], cb[2], cr[2];
  portable::Rgb32To444Frame8(pixels, 2, 1, 8, y, cb, cr, 2, 1, 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(y[i], 54);
    EXPECT_EQ(cb[i], 99);
    EXPECT_EQ(cr[i], 255);
  }
}

TEST(FrameConverterValues, R10LPairsAverageTheirBlueAndRed) {
  // B 1023 and 1021, R 3 and 0, G 1023 and 0.
  uint8_t source[8];
  const uint32_t words[2] = {R10LWord(3, 1023, 1023), R10LWord(0, 0, 1021)};
  memcpy(source, words, sizeof(source));
  uint8_t g8[2], b8[1], r8[1];
  portable::R10LToPlanarRgb422Frame8(source, 2, 1, 8, g8, b8, r8, 2, 1);
  EXPECT_EQ(b8[0], 255);  // (1023 + 1021 + 1) >> 3
  EXPECT_EQ(r8[0], 0);    // (3 + 0 + 1) >> 3
  EXPECT_EQ(g8[0], 255);
  EXPECT_EQ(g8[1], 0);
  uint16_t g12[2], b12[1], r12[1];
  portable::R10LToPlanarRgb422Frame12(source, 2, 1, 8, g12, b12, r12, 2, 1);
  EXPECT_EQ(b12[0], 4088);  // ((1023 + 1021 + 1) >> 1) x 4
  // (3 + 0 + 1) >> 1 is 2, and times 4 that is 8; at 8 bits the same average is shifted down to 0.
  // Green is not averaged, so each pixel keeps its own.
  EXPECT_EQ(r12[0], 8);
  EXPECT_EQ(g12[0], 4092);
}

// Counting stand-ins for the fill pointers: the private ones count the samples they fill, the
// shared ones must stay unused.
int64_t g_filledSamples = 0;
int g_sharedFills = 0;
uint8_t* CountingFillBytes(uint8_t* destination, int value, int count) {
  g_filledSamples += std::max(count, 0);
  return portable::FillBytes(destination, value, count);
}
uint16_t* CountingFillWords(uint16_t* destination, uint16_t value, int count) {
  g_filledSamples += std::max(count, 0);
  return portable::FillWords(destination, value, count);
}
// The shared versions write nothing; a call shows in the counter, which the fixture checks after
// the test.
uint8_t* SharedFillBytes(uint8_t* destination, int, int) {
  ++g_sharedFills;
  return destination;
}
uint16_t* SharedFillWords(uint16_t* destination, uint16_t, int) {
  ++g_sharedFills;
  return destination;
}

class FillCount : public testing::Test {
 protected:
  FillCount() {
    FillBytesPrivate = CountingFillBytes;
    FillWordsPrivate = CountingFillWords;
    FillBytes = SharedFillBytes;
    FillWords = SharedFillWords;
    g_filledSamples = 0;
    g_sharedFills = 0;
  }
  ~FillCount() override { EXPECT_EQ(g_sharedFills, 0) << "the frame converters fill through the private pointers"; }
  // This member is constructed before the constructor's body replaces the pointers and destroyed
  // after the destructor's check, so it meets the original pointers first.
  ScopedKernelPointers<FillBytes, FillBytesPrivate, FillWords, FillWordsPrivate> saved_;
};

TEST_F(FillCount, EqualSizesFillNothing) {
  const std::vector<uint8_t> v210(16 * 3 * 4, 0x55);  // 18 pixels a row, 4 rows
  std::vector<uint8_t> y(18 * 4), u(9 * 2), v(9 * 2);
  portable::PackedToPlanar420Frame(v210.data(), 18, 4, 48, y.data(), u.data(), v.data(), 18, 4);
  std::vector<uint16_t> y12(18 * 4), u12(9 * 4), v12(9 * 4);
  portable::PackedToPlanar422Frame12(v210.data(), 18, 4, 48, y12.data(), u12.data(), v12.data(), 18, 4);
  const std::vector<uint8_t> rgb(4 * 6 * 2, 0x80);
  std::vector<uint16_t> g(6 * 2), b(6 * 2), r(6 * 2);
  portable::Rgb32To444Frame12(rgb.data(), 6, 2, 24, g.data(), b.data(), r.data(), 6, 2, 3);
  EXPECT_EQ(g_filledSamples, 0);
}

TEST_F(FillCount, ALargerTargetGetsBlackMarginsRightAndBelow) {
  // Rgb32 2 x 2 white into 4 x 3, 4:2:2 YCbCr (row 0) and G, B, R.
  const std::vector<uint8_t> white(4 * 2 * 2, 0xFF);
  std::vector<uint8_t> y(12, 9), u(6, 9), v(6, 9);
  portable::Rgb32To422Frame8(white.data(), 2, 2, 8, y.data(), u.data(), v.data(), 4, 3, 0);
  EXPECT_EQ(y, (std::vector<uint8_t>{255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(u, (std::vector<uint8_t>{128, 128, 128, 128, 128, 128}));
  // Luma lacks 2 samples on each of two rows and a whole row of 4, which makes 8. Each chroma
  // plane is 2 x 3 with one converted column in two rows, so 4 samples are left to fill in each of
  // the two.
  EXPECT_EQ(g_filledSamples, 8 + 2 * 4);
  std::vector<uint16_t> g(12, 9), b(6, 9), r(6, 9);
  portable::Rgb32ToPlanarRgb422Frame12(white.data(), 2, 2, 8, g.data(), b.data(), r.data(), 4, 3);
  EXPECT_EQ(g, (std::vector<uint16_t>{4080, 4080, 0, 0, 4080, 4080, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(b, (std::vector<uint16_t>{4080, 0, 4080, 0, 0, 0}));
  EXPECT_EQ(r, b);
}

TEST(FrameConverterValues, ASmallerTargetConvertsTheTopLeftPart) {
  // V210 rows of 12 pixels; the target takes 6 x 2 of 12 x 4.
  std::vector<uint32_t> words(8 * 4);
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = V210Word(uint32_t(i * 7 % 1024), uint32_t(i * 13 % 1024), uint32_t(i * 29 % 1024));
  const auto* source = reinterpret_cast<const uint8_t*>(words.data());
  std::vector<uint8_t> y(6 * 2), u(3), v(3);
  portable::PackedToPlanar420Frame(source, 12, 4, 32, y.data(), u.data(), v.data(), 6, 2);
  std::vector<uint8_t> lineY(12), lineU(6), lineV(6);
  portable::Pack10ToPlanar8(source, lineY.data(), lineU.data(), lineV.data(), 6);
  EXPECT_TRUE(std::equal(y.begin(), y.begin() + 6, lineY.begin()));
  EXPECT_TRUE(std::equal(u.begin(), u.end(), lineU.begin()));
  // The 4:2:0 chroma comes from the first row of the pair, so the second row, 32 bytes on, is
  // unpacked for luma alone with null chroma pointers.
  portable::Pack10ToPlanar8(source + 32, lineY.data(), nullptr, nullptr, 6);
  EXPECT_TRUE(std::equal(y.begin() + 6, y.end(), lineY.begin()));
}

}  // namespace
