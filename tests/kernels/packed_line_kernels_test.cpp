#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/PlaneKernelHarness.h"
#include "kernels/PackedLineKernels.h"
#include "kernels/simd/PackedLineKernelsSimd.h"

namespace {

using namespace kernel_harness;

// ---- Models, written from the layout tables.

constexpr int kUyvyBytes[4] = {1, 0, 3, 2};  // Y0, U, Y1, V within a pair
constexpr int kYuyvBytes[4] = {0, 1, 2, 3};

ptrdiff_t Pairs(int count) { return RoundUp(count, 2) / 2; }

template <const int* Bytes, int Shift, typename Out>
void PackedPairsModel(const void* source, Out* y, Out* u, Out* v, int count) {
  const uint8_t* s = static_cast<const uint8_t*>(source);
  for (ptrdiff_t k = 0; k < Pairs(count); ++k) {
    y[2 * k] = Out(s[4 * k + Bytes[0]] * (1 << Shift));
    y[2 * k + 1] = Out(s[4 * k + Bytes[2]] * (1 << Shift));
    if (u && v) {
      u[k] = Out(s[4 * k + Bytes[1]] * (1 << Shift));
      v[k] = Out(s[4 * k + Bytes[3]] * (1 << Shift));
    }
  }
}

// V210 as a stream of 10-bit fields, three to a word from bit 0: U0 Y0 V0 Y1 U1 Y2 V1 Y3 U2 Y4
// V2 Y5 per group of four words; pair k of a group is fields 4k to 4k + 3.
uint32_t V210Field(const uint8_t* group, int field) {
  uint32_t word;
  memcpy(&word, group + 4 * (field / 3), 4);
  return (word >> (10 * (field % 3))) & 0x3FF;
}

struct V210To8Model {
  using Out = uint8_t;
  static uint8_t Luma(uint32_t code) { return uint8_t(std::min<uint32_t>((code + 2) / 4, 255)); }
  static uint8_t Chroma(uint32_t code) { return uint8_t(code / 4); }
};

struct V210To12Model {
  using Out = uint16_t;
  static uint16_t Luma(uint32_t code) { return uint16_t(code * 4); }
  static uint16_t Chroma(uint32_t code) { return uint16_t(code * 4); }
};

// Whole groups of 6 pixels, then (n mod 6) / 2 pairs.
ptrdiff_t V210Pairs(int count) { return count <= 0 ? 0 : count / 6 * 3 + count % 6 / 2; }

template <typename Depth>
void V210Model(const void* source, typename Depth::Out* y, typename Depth::Out* u, typename Depth::Out* v,
               int count) {
  const uint8_t* s = static_cast<const uint8_t*>(source);
  for (ptrdiff_t pair = 0; pair < V210Pairs(count); ++pair) {
    const uint8_t* group = s + pair / 3 * 16;
    const int k = int(pair % 3);
    y[2 * pair] = Depth::Luma(V210Field(group, 4 * k + 1));
    y[2 * pair + 1] = Depth::Luma(V210Field(group, 4 * k + 3));
    if (u && v) {
      u[pair] = Depth::Chroma(V210Field(group, 4 * k));
      v[pair] = Depth::Chroma(V210Field(group, 4 * k + 2));
    }
  }
}

// ---- Contracts.

const NullPlanes kChromaNullForms[] = {NullPlane(1), NullPlane(2), NullPlane(1) | NullPlane(2)};

bool ChromaGiven(NullPlanes nulls) { return !IsNull(nulls, 1) && !IsNull(nulls, 2); }

// Y, U, V of `pairs` pairs; the chroma planes untouched when either is null.
std::vector<RowOutput> PairOutputs(size_t element, std::function<ptrdiff_t(int)> pairs) {
  auto luma = [pairs](int count, NullPlanes) { return ElementRange{0, 2 * pairs(count)}; };
  auto chroma = [pairs](int count, NullPlanes nulls) {
    return ElementRange{0, ChromaGiven(nulls) ? pairs(count) : 0};
  };
  return {{element, luma}, {element, chroma}, {element, chroma}};
}

PlaneContract PackedPairsContract(size_t element) {
  PlaneContract contract;
  contract.inputs = {{1, {0, 255, {1, 15, 16, 127, 128, 240, 254}},
                      [](int count, NullPlanes) { return 4 * Pairs(count); }}};
  contract.outputs = PairOutputs(element, Pairs);
  contract.nullForms.assign(std::begin(kChromaNullForms), std::end(kChromaNullForms));
  contract.block = 32;
  return contract;
}

uint32_t V210Word(uint32_t low, uint32_t mid, uint32_t high) { return low | mid << 10 | high << 20; }

// Words whose fields sit where the conversions change: rounding, the clamp, the ends.
InputDomain V210Words() {
  return {0,
          0xFFFFFFFF,
          {V210Word(1019, 1021, 1022), V210Word(1023, 1, 2), V210Word(514, 515, 64), V210Word(940, 0, 1020),
           V210Word(1023, 1023, 1023), 0xC0000000u | V210Word(1022, 3, 1023), 0x3FFFFFFF}};
}

// Words the pairs read: whole groups of 4, then 2 or 3 for one or two pairs.
ptrdiff_t V210Words(int count) {
  if (count <= 0) return 0;
  constexpr ptrdiff_t kTail[3] = {0, 2, 3};
  return count / 6 * 4 + kTail[count % 6 / 2];
}

PlaneContract V210Contract(size_t element) {
  PlaneContract contract;
  contract.inputs = {{4, V210Words(), [](int count, NullPlanes) { return V210Words(count); }}};
  contract.outputs = PairOutputs(element, V210Pairs);
  contract.nullForms.assign(std::begin(kChromaNullForms), std::end(kChromaNullForms));
  contract.block = 48;
  return contract;
}

PlaneKernelCase Case(std::string variant, SimdLevel level, PlaneCall call, std::string reference, PlaneCall model,
                     PlaneContract contract) {
  return {std::move(variant), std::move(reference), level, std::move(call), std::move(model), std::move(contract)};
}

std::vector<PlaneKernelCase> LineCases() {
  const SimdLevel none = SimdLevel::None;
  return {
      Case("UyvyToPlanar8", none, UnpackCallOf(portable::UyvyToPlanar8), "UyvyModel",
           UnpackCallOf(PackedPairsModel<kUyvyBytes, 0, uint8_t>), PackedPairsContract(1)),
      Case("UyvyToPlanar12", none, UnpackCallOf(portable::UyvyToPlanar12), "UyvyModel",
           UnpackCallOf(PackedPairsModel<kUyvyBytes, 4, uint16_t>), PackedPairsContract(2)),
      Case("YuyvToPlanar8", none, UnpackCallOf(portable::YuyvToPlanar8), "YuyvModel",
           UnpackCallOf(PackedPairsModel<kYuyvBytes, 0, uint8_t>), PackedPairsContract(1)),
      Case("YuyvToPlanar12", none, UnpackCallOf(portable::YuyvToPlanar12), "YuyvModel",
           UnpackCallOf(PackedPairsModel<kYuyvBytes, 4, uint16_t>), PackedPairsContract(2)),
      Case("Pack10ToPlanar8", none, UnpackCallOf(portable::Pack10ToPlanar8), "V210Model",
           UnpackCallOf(V210Model<V210To8Model>), V210Contract(1)),
      Case("Pack10ToPlanar12", none, UnpackCallOf(portable::Pack10ToPlanar12), "V210Model",
           UnpackCallOf(V210Model<V210To12Model>), V210Contract(2)),
  };
}

// UyvyRowToPlanar8: whole groups of 8 pairs, nothing below 2 pixels.
ptrdiff_t RowGroupPairs(int count) { return count < 2 ? 0 : RoundUp(count / 2, 8); }

void UyvyRowModel(const uint8_t* source, int count, uint8_t* y, uint8_t* u, uint8_t* v) {
  PackedPairsModel<kUyvyBytes, 0, uint8_t>(source, y, u, v, int(2 * RowGroupPairs(count)));
}

PlaneCall UyvyRowCall(UyvyRowKernel kernel) {
  return [kernel](const PlanePointers& p, int count, uint32_t) {
    kernel(static_cast<const uint8_t*>(p.inputs[0]), count, static_cast<uint8_t*>(p.outputs[0]),
           static_cast<uint8_t*>(p.outputs[1]), static_cast<uint8_t*>(p.outputs[2]));
  };
}

std::vector<PlaneKernelCase> RowCases() {
  PlaneContract contract = PackedPairsContract(1);
  contract.inputs[0].reads = [](int count, NullPlanes) { return 4 * RowGroupPairs(count); };
  contract.outputs = PairOutputs(1, RowGroupPairs);
  return {Case("UyvyRowToPlanar8", SimdLevel::None, UyvyRowCall(portable::UyvyRowToPlanar8), "UyvyGroupsModel",
               UyvyRowCall(UyvyRowModel), contract)};
}

class PackedLineHarness : public testing::TestWithParam<PlaneKernelCase> {};

TEST_P(PackedLineHarness, MatchesReference) { CheckPlaneKernel(GetParam()); }

std::vector<PlaneKernelCase> SimdLineCases() {
  return {
      Case("Pack10ToPlanar8Avx2", SimdLevel::Avx2, UnpackCallOf(Pack10ToPlanar8Avx2), "Pack10ToPlanar8",
           UnpackCallOf(portable::Pack10ToPlanar8), V210Contract(1)),
      Case("Pack10ToPlanar12Avx2", SimdLevel::Avx2, UnpackCallOf(Pack10ToPlanar12Avx2), "Pack10ToPlanar12",
           UnpackCallOf(portable::Pack10ToPlanar12), V210Contract(2)),
  };
}

INSTANTIATE_TEST_SUITE_P(SimdLines, PackedLineHarness, testing::ValuesIn(SimdLineCases()),
                         HarnessCaseName<PlaneKernelCase>);
INSTANTIATE_TEST_SUITE_P(Lines, PackedLineHarness, testing::ValuesIn(LineCases()), HarnessCaseName<PlaneKernelCase>);
INSTANTIATE_TEST_SUITE_P(GroupedRows, PackedLineHarness, testing::ValuesIn(RowCases()), HarnessCaseName<PlaneKernelCase>);

// ---- Pictures.

struct TargetGeometry {
  int width = 0;       // luma stride
  int rows = 0;        // luma rows
  int chromaRows = 0;  // rows of U and of V
  bool fills = false;
  ptrdiff_t pairs = 0;  // per converted line
  int lines = 0;        // converted
};

TargetGeometry GeometryOf(const PictureSize& size, bool quarterChroma) {
  TargetGeometry target;
  target.width = std::max(size.targetWidth, 0);
  target.rows = std::max(size.targetHeight, 0);
  target.chromaRows = quarterChroma ? target.rows / 2 : target.rows;
  if (target.width == 0 || target.rows == 0) return target;
  target.fills = size.width != size.targetWidth || size.height != size.targetHeight;
  if (size.width <= 0 || size.height <= 0) return target;
  target.pairs = std::min(size.width, size.targetWidth) / 2;
  target.lines = std::min(size.height, size.targetHeight);
  if (quarterChroma) target.lines -= target.lines % 2;
  return target;
}

// Chroma of a 4:2:0 target: the first line's of each pair (the portable kernel) or the
// rounded-up average of both lines' (its SSE2 variant).
enum class PairChroma { FirstLine, Averaged };

void PictureModel(const uint8_t* source, const PictureSize& size, int sourceStride, uint8_t* y, uint8_t* u,
                  uint8_t* v, bool quarterChroma, PairChroma pairChroma = PairChroma::FirstLine) {
  const TargetGeometry target = GeometryOf(size, quarterChroma);
  const int chromaWidth = target.width / 2;
  if (target.fills) {
    std::fill_n(y, target.width * target.rows, 0);
    std::fill_n(u, chromaWidth * target.chromaRows, 128);
    std::fill_n(v, chromaWidth * target.chromaRows, 128);
  }
  for (int line = 0; line < target.lines; ++line) {
    const uint8_t* s = source + ptrdiff_t(line) * sourceStride;
    const bool chromaLine = !quarterChroma || line % 2 == 0;
    const ptrdiff_t chromaRow = quarterChroma ? line / 2 : line;
    for (ptrdiff_t k = 0; k < target.pairs; ++k) {
      y[ptrdiff_t(line) * target.width + 2 * k] = s[4 * k + 1];
      y[ptrdiff_t(line) * target.width + 2 * k + 1] = s[4 * k + 3];
      if (!chromaLine) continue;
      const uint8_t* other = quarterChroma && pairChroma == PairChroma::Averaged ? s + sourceStride : s;
      u[chromaRow * chromaWidth + k] = uint8_t((s[4 * k] + other[4 * k] + 1) / 2);
      v[chromaRow * chromaWidth + k] = uint8_t((s[4 * k + 2] + other[4 * k + 2] + 1) / 2);
    }
  }
}

// Source: width x height UYVY (2 bytes a pixel) with `padding` bytes after each row. Planes:
// the target, luma stride target width, chroma half of it; the footprint is the whole plane
// when the sizes differ, else the converted pairs of the converted lines.
PictureLayout PictureLayoutOf(const PictureSize& size, ptrdiff_t padding, bool quarterChroma) {
  const TargetGeometry target = GeometryOf(size, quarterChroma);
  const ptrdiff_t rowBytes = 2 * ptrdiff_t(std::max(size.width, 0));
  const int chromaWidth = target.width / 2;
  PictureLayout layout;
  layout.inputs = {InputPlane(1, std::max(size.height, 0), rowBytes, rowBytes + padding, {0, 255, {}})};
  auto plane = [&target](int width, int rows, ptrdiff_t written, int convertedRows) {
    return OutputPlane(1, rows, width, width, [=](int row) {
      if (target.fills) return ElementRange{0, width};
      return row < convertedRows ? ElementRange{0, written} : ElementRange{};
    });
  };
  const int chromaLines = quarterChroma ? target.lines / 2 : target.lines;
  layout.outputs = {plane(target.width, target.rows, 2 * target.pairs, target.lines),
                    plane(chromaWidth, target.chromaRows, target.pairs, chromaLines),
                    plane(chromaWidth, target.chromaRows, target.pairs, chromaLines)};
  return layout;
}

PictureCall PictureCallOf(PackedPictureKernel kernel) {
  return [kernel](const PlanePointers& p, const PictureSize& size, const PictureLayout& layout, uint32_t) {
    kernel(static_cast<const uint8_t*>(p.inputs[0]), size.width, size.height, int(layout.inputs[0].stride),
           static_cast<uint8_t*>(p.outputs[0]), static_cast<uint8_t*>(p.outputs[1]),
           static_cast<uint8_t*>(p.outputs[2]), size.targetWidth, size.targetHeight);
  };
}

template <bool QuarterChroma, PairChroma Chroma = PairChroma::FirstLine>
void PictureModelOf(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                    uint8_t* v, int targetWidth, int targetHeight) {
  PictureModel(source, {width, height, targetWidth, targetHeight}, sourceStride, y, u, v, QuarterChroma, Chroma);
}

PictureContract PictureContractOf(bool quarterChroma, int block = 16) {
  PictureContract contract;
  contract.sizes = PictureSizesPastBlock(block);
  contract.layout = [quarterChroma](const PictureSize& size, ptrdiff_t padding, NullPlanes) {
    return PictureLayoutOf(size, padding, quarterChroma);
  };
  return contract;
}

// Two UYVY lines at a stride into two luma rows of stride `width` and one averaged chroma row.
void UyvyPairModel(const uint8_t* source, int width, int sourceStride, uint8_t* y, uint8_t* u, uint8_t* v) {
  const ptrdiff_t pairs = Pairs(width);
  for (int line = 0; line < 2; ++line) {
    const uint8_t* s = source + line * sourceStride;
    for (ptrdiff_t k = 0; k < pairs; ++k) {
      y[line * width + 2 * k] = s[4 * k + 1];
      y[line * width + 2 * k + 1] = s[4 * k + 3];
    }
  }
  for (ptrdiff_t k = 0; k < pairs; ++k) {
    u[k] = uint8_t((source[4 * k] + source[sourceStride + 4 * k] + 1) / 2);
    v[k] = uint8_t((source[4 * k + 2] + source[sourceStride + 4 * k + 2] + 1) / 2);
  }
}

PictureCall UyvyPairCall(UyvyPairKernel kernel) {
  return [kernel](const PlanePointers& p, const PictureSize& size, const PictureLayout& layout, uint32_t) {
    kernel(static_cast<const uint8_t*>(p.inputs[0]), size.width, int(layout.inputs[0].stride),
           static_cast<uint8_t*>(p.outputs[0]), static_cast<uint8_t*>(p.outputs[1]),
           static_cast<uint8_t*>(p.outputs[2]));
  };
}

PictureContract UyvyPairContract() {
  PictureContract contract;
  for (int width : CountsPastBlock(16)) contract.sizes.push_back({width, 2, width, 2});
  contract.layout = [](const PictureSize& size, ptrdiff_t padding, NullPlanes) {
    const ptrdiff_t pairs = Pairs(size.width);
    auto whole = [](ptrdiff_t elements) { return [elements](int) { return ElementRange{0, elements}; }; };
    PictureLayout layout;
    layout.inputs = {InputPlane(1, 2, 4 * pairs, 4 * pairs + padding, {0, 255, {1, 254}})};
    // The luma rows are `width` apart; for an odd width the first row's last sample meets the
    // second row's first.
    layout.outputs = {OutputPlane(1, 2, 2 * pairs, size.width, whole(2 * pairs)),
                      OutputPlane(1, 1, pairs, pairs, whole(pairs)), OutputPlane(1, 1, pairs, pairs, whole(pairs))};
    return layout;
  };
  return contract;
}

std::vector<PictureKernelCase> PictureCases() {
  const SimdLevel none = SimdLevel::None;
  return {
      {"Packed422ToPlanar8", "Planar422Model", none, PictureCallOf(portable::Packed422ToPlanar8),
       PictureCallOf(PictureModelOf<false>), PictureContractOf(false)},
      {"Packed422To420Picture", "Planar420Model", none, PictureCallOf(portable::Packed422To420Picture),
       PictureCallOf(PictureModelOf<true>), PictureContractOf(true)},
      {"UyvyPairToPlanar420", "AveragedPairModel", none, UyvyPairCall(portable::UyvyPairToPlanar420),
       UyvyPairCall(UyvyPairModel), UyvyPairContract()},
  };
}

class PackedPictureHarness : public testing::TestWithParam<PictureKernelCase> {};

TEST_P(PackedPictureHarness, MatchesReference) { CheckPictureKernel(GetParam()); }

// Besides the usual sizes, pictures narrower and wider than the target by a 16-pixel block.
PictureContract SimdPictureContract(bool quarterChroma) {
  PictureContract contract = PictureContractOf(quarterChroma, 32);
  const PictureSize blockOff[] = {{704, 2, 720, 2}, {720, 2, 736, 2}, {736, 3, 720, 3}, {48, 4, 32, 4}};
  contract.sizes.insert(contract.sizes.end(), std::begin(blockOff), std::end(blockOff));
  return contract;
}

std::vector<PictureKernelCase> SimdPictureCases() {
  return {
      {"Packed422ToPlanar8Sse2", "Packed422ToPlanar8", SimdLevel::Sse2, PictureCallOf(Packed422ToPlanar8Sse2),
       PictureCallOf(portable::Packed422ToPlanar8), SimdPictureContract(false)},
      {"Packed422To420PictureSse2", "AveragedChroma420Model", SimdLevel::Sse2,
       PictureCallOf(Packed422To420PictureSse2), PictureCallOf(PictureModelOf<true, PairChroma::Averaged>),
       SimdPictureContract(true)},
  };
}

INSTANTIATE_TEST_SUITE_P(Pictures, PackedPictureHarness, testing::ValuesIn(PictureCases()), HarnessCaseName<PictureKernelCase>);
INSTANTIATE_TEST_SUITE_P(SimdPictures, PackedPictureHarness, testing::ValuesIn(SimdPictureCases()),
                         HarnessCaseName<PictureKernelCase>);

// ---- The cases of the layout descriptions, through every implementation of each kernel.

template <typename Kernel>
struct Implementation {
  const char* name;
  SimdLevel level;
  Kernel kernel;
};

const Implementation<UnpackRow8Kernel> kV210To8[] = {{"portable", SimdLevel::None, portable::Pack10ToPlanar8},
                                                     {"AVX2", SimdLevel::Avx2, Pack10ToPlanar8Avx2}};
const Implementation<UnpackRow16Kernel> kV210To12[] = {{"portable", SimdLevel::None, portable::Pack10ToPlanar12},
                                                       {"AVX2", SimdLevel::Avx2, Pack10ToPlanar12Avx2}};

// A V210 line of `pairs` pairs whose codes, in stream order U Y V Y per pair, come from the
// tables in turn.
std::vector<uint32_t> V210Line(int pairs, const std::vector<uint32_t>& luma, const std::vector<uint32_t>& chroma) {
  std::vector<uint32_t> words(size_t(V210Words(2 * pairs)), 0);
  for (int pair = 0; pair < pairs; ++pair) {
    const uint32_t fields[4] = {chroma[size_t(2 * pair) % chroma.size()], luma[size_t(2 * pair) % luma.size()],
                                chroma[size_t(2 * pair + 1) % chroma.size()],
                                luma[size_t(2 * pair + 1) % luma.size()]};
    for (int i = 0; i < 4; ++i) {
      const int field = pair / 3 * 12 + pair % 3 * 4 + i;
      words[size_t(field / 3)] |= fields[i] << (10 * (field % 3));
    }
  }
  return words;
}

TEST(PackedLineValues, V210CodesTo8And12Bits) {
  const std::vector<uint32_t> luma = {1019, 1021, 1, 2, 64, 940, 1023, 1022};
  const std::vector<uint32_t> chroma = {514, 515, 64, 940, 0, 1023};
  const std::vector<uint32_t> luma8 = {255, 255, 0, 1, 16, 235, 255, 255};
  const std::vector<uint32_t> chroma8 = {128, 128, 16, 235, 0, 255};
  constexpr int kPairs = 48;  // long enough for the SIMD blocks
  const std::vector<uint32_t> line = V210Line(kPairs, luma, chroma);
  for (const auto& implementation : kV210To8) {
    if (!ProcessorSupports(implementation.level)) continue;
    SCOPED_TRACE(implementation.name);
    std::vector<uint8_t> y(2 * kPairs), u(kPairs), v(kPairs);
    implementation.kernel(line.data(), y.data(), u.data(), v.data(), 2 * kPairs);
    for (int i = 0; i < 2 * kPairs; ++i) EXPECT_EQ(y[size_t(i)], luma8[size_t(i) % luma8.size()]) << "luma " << i;
    for (int k = 0; k < kPairs; ++k) {
      EXPECT_EQ(u[size_t(k)], chroma8[size_t(2 * k) % chroma8.size()]) << "U " << k;
      EXPECT_EQ(v[size_t(k)], chroma8[size_t(2 * k + 1) % chroma8.size()]) << "V " << k;
    }
  }
  for (const auto& implementation : kV210To12) {
    if (!ProcessorSupports(implementation.level)) continue;
    SCOPED_TRACE(implementation.name);
    std::vector<uint16_t> y(2 * kPairs), u(kPairs), v(kPairs);
    implementation.kernel(line.data(), y.data(), u.data(), v.data(), 2 * kPairs);
    for (int i = 0; i < 2 * kPairs; ++i) EXPECT_EQ(y[size_t(i)], luma[size_t(i) % luma.size()] * 4) << "luma " << i;
    EXPECT_EQ(y[4], 256);
    EXPECT_EQ(y[5], 3760);
    for (int k = 0; k < kPairs; ++k) EXPECT_EQ(u[size_t(k)], chroma[size_t(2 * k) % chroma.size()] * 4) << "U " << k;
  }
}

TEST(PackedLineValues, V210ConvertsWholeGroupsThenPairs) {
  struct Count {
    int count;
    size_t luma;  // samples written
  };
  for (const Count& c : {Count{1280, 1280}, Count{5, 4}, Count{1, 0}, Count{31, 30}}) {
    const std::vector<uint32_t> line = V210Line(c.count / 2 + 1, {940}, {512});
    const std::vector<uint32_t> exact(line.begin(), line.begin() + V210Words(c.count));  // 213 x 4 + 2 for 1280
    for (const auto& implementation : kV210To8) {
      if (!ProcessorSupports(implementation.level)) continue;
      SCOPED_TRACE(std::string(implementation.name) + ", count " + std::to_string(c.count));
      std::vector<uint8_t> y(c.luma + 8, 7), u(c.luma / 2 + 8, 7), v(c.luma / 2 + 8, 7);
      implementation.kernel(exact.data(), y.data(), u.data(), v.data(), c.count);
      EXPECT_EQ(std::count(y.begin(), y.end(), 235), ptrdiff_t(c.luma));
      EXPECT_EQ(std::count(u.begin(), u.end(), 128), ptrdiff_t(c.luma / 2));
      EXPECT_EQ(std::count(v.begin(), v.end(), 128), ptrdiff_t(c.luma / 2));
      EXPECT_EQ(y[c.luma], 7);
    }
  }
}

TEST(PackedLineValues, UyvyOddCountWritesWholePairsAndNullChromaLeavesTheOtherAlone) {
  const uint8_t line[12] = {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
  std::vector<uint8_t> y(8, 0), u(4, 0), v(4, 0);
  portable::UyvyToPlanar8(line, y.data(), u.data(), v.data(), 5);
  EXPECT_EQ(y, (std::vector<uint8_t>{11, 13, 21, 23, 31, 33, 0, 0}));
  EXPECT_EQ(u, (std::vector<uint8_t>{10, 20, 30, 0}));
  EXPECT_EQ(v, (std::vector<uint8_t>{12, 22, 32, 0}));
  std::vector<uint8_t> untouched(4, 0x5A);
  std::fill(y.begin(), y.end(), 0);
  portable::UyvyToPlanar8(line, y.data(), nullptr, untouched.data(), 5);
  EXPECT_EQ(y, (std::vector<uint8_t>{11, 13, 21, 23, 31, 33, 0, 0}));
  EXPECT_EQ(untouched, std::vector<uint8_t>(4, 0x5A));
}

const Implementation<PackedPictureKernel> kPictureKernels[] = {
    {"Packed422ToPlanar8", SimdLevel::None, portable::Packed422ToPlanar8},
    {"Packed422To420Picture", SimdLevel::None, portable::Packed422To420Picture},
    {"Packed422ToPlanar8Sse2", SimdLevel::Sse2, Packed422ToPlanar8Sse2},
    {"Packed422To420PictureSse2", SimdLevel::Sse2, Packed422To420PictureSse2},
};

bool QuarterChroma(PackedPictureKernel kernel) {
  return kernel == portable::Packed422To420Picture || kernel == Packed422To420PictureSse2;
}

// A UYVY picture whose line j holds luma luma(j, x) and chroma U chromaU(j), V chromaV(j).
std::vector<uint8_t> UyvyPicture(int width, int height, int (*luma)(int line, int x), int (*chromaU)(int line),
                                 int (*chromaV)(int line)) {
  std::vector<uint8_t> picture;
  for (int line = 0; line < height; ++line) {
    for (int x = 0; x < width; x += 2) {
      picture.insert(picture.end(), {uint8_t(chromaU(line)), uint8_t(luma(line, x)), uint8_t(chromaV(line)),
                                     uint8_t(luma(line, x + 1))});
    }
  }
  return picture;
}

TEST(PackedLineValues, ALargerTargetKeepsBlackAroundThePicture) {
  // A 40 x 3 picture (a block of 32 and 8 more pixels) of luma 200 and chroma 50 / 60 into 64 x 4
  // planes; a 4:2:0 target takes one line pair of it.
  const std::vector<uint8_t> picture =
      UyvyPicture(40, 3, [](int, int) { return 200; }, [](int) { return 50; }, [](int) { return 60; });
  for (const auto& implementation : kPictureKernels) {
    if (!ProcessorSupports(implementation.level)) continue;
    SCOPED_TRACE(implementation.name);
    const bool quarter = QuarterChroma(implementation.kernel);
    const int chromaRows = quarter ? 2 : 4;
    std::vector<uint8_t> y(64 * 4, 0xEE), u(size_t(32 * chromaRows), 0xEE), v(size_t(32 * chromaRows), 0xEE);
    implementation.kernel(picture.data(), 40, 3, 80, y.data(), u.data(), v.data(), 64, 4);
    const int lumaRows = quarter ? 2 : 3;
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 64; ++column) {
        ASSERT_EQ(y[size_t(64 * row + column)], row < lumaRows && column < 40 ? 200 : 0) << row << ", " << column;
      }
    }
    for (int row = 0; row < chromaRows; ++row) {
      for (int column = 0; column < 32; ++column) {
        const bool inside = row < (quarter ? 1 : 3) && column < 20;
        ASSERT_EQ(u[size_t(32 * row + column)], inside ? 50 : 128) << row << ", " << column;
        ASSERT_EQ(v[size_t(32 * row + column)], inside ? 60 : 128) << row << ", " << column;
      }
    }
  }
}

TEST(PackedLineValues, Sse2PicturesConvertWholeWidthsOf720) {
  // 720 pixels: 22 blocks of 32 and one of 16, every column as the portable kernel gives it.
  const std::vector<uint8_t> picture = UyvyPicture(
      720, 4, [](int line, int x) { return 20 + (7 * x + line) % 200; }, [](int line) { return 16 + line; },
      [](int line) { return 230 - line; });  // no sample is the poison, 0xEE
  const std::pair<PackedPictureKernel, PackedPictureKernel> pairs[] = {
      {Packed422ToPlanar8Sse2, portable::Packed422ToPlanar8},
      {Packed422To420PictureSse2, portable::Packed422To420Picture}};
  if (!ProcessorSupports(SimdLevel::Sse2)) GTEST_SKIP() << "the processor lacks SSE2";
  for (const auto& [variant, portableKernel] : pairs) {
    const size_t chroma = QuarterChroma(variant) ? 360 * 2 : 360 * 4;
    std::vector<uint8_t> y(720 * 4, 0xEE), u(chroma, 0xEE), v(chroma, 0xEE);
    std::vector<uint8_t> yp = y, up = u, vp = v;
    variant(picture.data(), 720, 4, 1440, y.data(), u.data(), v.data(), 720, 4);
    portableKernel(picture.data(), 720, 4, 1440, yp.data(), up.data(), vp.data(), 720, 4);
    EXPECT_EQ(y, yp);
    EXPECT_EQ(std::count(y.begin(), y.end(), 0xEE), 0);
    EXPECT_EQ(std::count(u.begin(), u.end(), 0xEE), 0);
    EXPECT_EQ(std::count(v.begin(), v.end(), 0xEE), 0);
    if (variant == Packed422ToPlanar8Sse2) {
      EXPECT_EQ(u, up);
      EXPECT_EQ(v, vp);
    }
  }
}

TEST(PackedLineValues, Sse2420PictureAveragesTheChromaOfEachLinePair) {
  if (!ProcessorSupports(SimdLevel::Sse2)) GTEST_SKIP() << "the processor lacks SSE2";
  // Chroma 10 in the first line of a pair and 11 in the second give 11; the fifth line is left.
  const std::vector<uint8_t> picture = UyvyPicture(
      36, 5, [](int line, int) { return 100 + line; }, [](int line) { return line < 4 ? 10 + line % 2 : 99; },
      [](int line) { return line < 4 ? 20 - line % 2 : 99; });
  std::vector<uint8_t> y(36 * 5, 0xEE), u(18 * 2, 0xEE), v(18 * 2, 0xEE);
  Packed422To420PictureSse2(picture.data(), 36, 5, 72, y.data(), u.data(), v.data(), 36, 5);
  EXPECT_EQ(u, std::vector<uint8_t>(36, 11));
  EXPECT_EQ(v, std::vector<uint8_t>(36, 20));  // (20 + 19 + 1) / 2
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(std::count(y.begin() + 36 * row, y.begin() + 36 * (row + 1), row < 4 ? 100 + row : 0xEE), 36)
        << "row " << row;
  }
}

}  // namespace
