/*
 * Checks the packed 4:2:2 line and picture kernels, UYVY, YUYV and V210 in both directions,
 * against plain scalar models and hand-worked values. A case pairs a kernel with a model, or a
 * SIMD form with its portable kernel, and adds a contract that says for a given size what is read
 * and what may be written. The case lists feed two parameterised suites, one for lines and one for
 * pictures. Models and contracts share their geometry helpers, so changing a helper moves both the
 * expected samples and the expected footprint. The value tests run fixed inputs and pass over
 * implementations the processor lacks.
 */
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
// Entries are in the same order as above: Y0, U, Y1, V. Both tables stand at namespace scope
// because their addresses serve as template arguments.
constexpr int kYuyvBytes[4] = {0, 1, 2, 3};

// An odd count rounds up, so 5 pixels are 3 pairs. V210Pairs below rounds the other way.
ptrdiff_t PackedLineKernelsPairs(int count) { return RoundUp(count, 2) / 2; }

// Shift lifts the 8-bit samples to the output depth: with 4, luma 235 becomes 3760. An odd count
// still writes both luma samples of its last pair, so the output needs room for one more.
template <const int* Bytes, int Shift, typename Out>
void PackedPairsModel(const void* source, Out* y, Out* u, Out* v, int count) {
  const uint8_t* s = static_cast<const uint8_t*>(source);
  for (ptrdiff_t k = 0; k < PackedLineKernelsPairs(count); ++k) {
    y[2 * k] = Out(s[4 * k + Bytes[0]] * (1 << Shift));
    y[2 * k + 1] = Out(s[4 * k + Bytes[2]] * (1 << Shift));
    // Chroma is written when both planes are given; with one of them null, the other stays
    // untouched.
    if (u && v) {
      u[k] = Out(s[4 * k + Bytes[1]] * (1 << Shift));
      v[k] = Out(s[4 * k + Bytes[3]] * (1 << Shift));
    }
  }
}

// V210 as a stream of 10-bit fields, three to a word from bit 0: U0 Y0 V0 Y1 U1 Y2 V1 Y3 U2 Y4
// V2 Y5 per group of four words; pair k of a group is fields 4k to 4k + 3.
uint32_t V210Field(const uint8_t* group, int field) {
  // The copy makes no demand on the alignment of `group`. Field 5 is in word 1 at bits 20 to 29;
  // bits 30 and 31 of a word belong to no field.
  uint32_t word;
  memcpy(&word, group + 4 * (field / 3), 4);
  return (word >> (10 * (field % 3))) & 0x3FF;
}

// Luma is rounded and chroma is cut off, so the same code can give different bytes: 514 is 129 as
// luma but 128 as chroma.
struct V210To8Model {
  using Out = uint8_t;
  // Without the clamp the two highest codes would wrap: (1022 + 2) / 4 is 256, which does not fit
  // a byte.
  static uint8_t Luma(uint32_t code) { return uint8_t(std::min<uint32_t>((code + 2) / 4, 255)); }
  static uint8_t Chroma(uint32_t code) { return uint8_t(code / 4); }
};

// Both kinds of sample are multiplied by 4 with no clamp, since 1023 gives 4092 and stays within
// 12 bits.
struct V210To12Model {
  using Out = uint16_t;
  static uint16_t Luma(uint32_t code) { return uint16_t(code * 4); }
  static uint16_t Chroma(uint32_t code) { return uint16_t(code * 4); }
};

// Whole groups of 6 pixels, then (n mod 6) / 2 pairs.
ptrdiff_t V210Pairs(int count) { return count <= 0 ? 0 : count / 6 * 3 + count % 6 / 2; }

// Depth supplies the output type and the two conversions, and the walk over the fields is the same
// for 8 and 12 bits. An odd last pixel is not converted: 5 pixels give 2 pairs.
template <typename Depth>
void V210Model(const void* source, typename Depth::Out* y, typename Depth::Out* u, typename Depth::Out* v,
               int count) {
  const uint8_t* s = static_cast<const uint8_t*>(source);
  for (ptrdiff_t pair = 0; pair < V210Pairs(count); ++pair) {
    // Three pairs share 16 bytes. Pair 4 is the second of group 1, so its fields are 4 to 7: U, Y,
    // V, Y.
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

// Planes 1 and 2 are U and V. The models apply the same rule through their `u && v` test.
bool PackedLineKernelsChromaGiven(NullPlanes nulls) { return !IsNull(nulls, 1) && !IsNull(nulls, 2); }

// Y, U, V of `pairs` pairs; the chroma planes untouched when either is null.
std::vector<RowOutput> PairOutputs(size_t element, std::function<ptrdiff_t(int)> pairs) {
  // Luma does not depend on the null planes. The range is in whole pairs, so with a rule that
  // rounds up, 5 pixels allow 6 luma samples.
  auto luma = [pairs](int count, NullPlanes) { return ElementRange{0, 2 * pairs(count)}; };
  auto chroma = [pairs](int count, NullPlanes nulls) {
    return ElementRange{0, PackedLineKernelsChromaGiven(nulls) ? pairs(count) : 0};
  };
  return {{element, luma}, {element, chroma}, {element, chroma}};
}

// Reads and writes both follow the rounded-up pair count: 5 pixels read 12 bytes. The null forms
// leave out U, V or both.
PlaneContract PackedPairsContract(size_t element) {
  PlaneContract contract;
  contract.inputs = {{1, {0, 255, {1, 15, 16, 127, 128, 240, 254}},
                      [](int count, NullPlanes) { return 4 * PackedLineKernelsPairs(count); }}};
  contract.outputs = PairOutputs(element, PackedLineKernelsPairs);
  contract.nullForms.assign(std::begin(kChromaNullForms), std::end(kChromaNullForms));
  contract.block = 32;
  return contract;
}

// The first field of the stream goes into the lowest bits, matching V210Field.
uint32_t PackedLineKernelsV210Word(uint32_t low, uint32_t mid, uint32_t high) { return low | mid << 10 | high << 20; }

// Words whose fields sit where the conversions change: rounding, the clamp, the ends.
InputDomain V210Words() {
  // 1019, 1021 and 1022 stand around the luma clamp, and 514 and 515 separate rounding from
  // cutting off. One word has its top two bits set, which must not leak into a field.
  return {0,
          0xFFFFFFFF,
          {PackedLineKernelsV210Word(1019, 1021, 1022), PackedLineKernelsV210Word(1023, 1, 2), PackedLineKernelsV210Word(514, 515, 64), PackedLineKernelsV210Word(940, 0, 1020),
           PackedLineKernelsV210Word(1023, 1023, 1023), 0xC0000000u | PackedLineKernelsV210Word(1022, 3, 1023), 0x3FFFFFFF}};
}

// Words the pairs read: whole groups of 4, then 2 or 3 for one or two pairs.
ptrdiff_t V210Words(int count) {
  if (count <= 0) return 0;
  // One pair is 4 fields and needs 2 words; two pairs are 8 fields and need 3. So 1280 pixels take
  // 213 * 4 + 2 = 854 words.
  constexpr ptrdiff_t kTail[3] = {0, 2, 3};
  return count / 6 * 4 + kTail[count % 6 / 2];
}

// The input is counted in 32-bit words, not bytes. A tail reads just the words its pairs touch, so
// a kernel may not load the whole last group.
PlaneContract V210Contract(size_t element) {
  PlaneContract contract;
  contract.inputs = {{4, V210Words(), [](int count, NullPlanes) { return V210Words(count); }}};
  contract.outputs = PairOutputs(element, V210Pairs);
  contract.nullForms.assign(std::begin(kChromaNullForms), std::end(kChromaNullForms));
  // 48 pixels are eight whole groups of six.
  contract.block = 48;
  return contract;
}

// Takes the arguments in reading order, kernel before reference. The struct has the reference
// ahead of the level, so the two orders must not be confused.
PlaneKernelCase Case(std::string variant, SimdLevel level, PlaneCall call, std::string reference, PlaneCall model,
                     PlaneContract contract) {
  return {std::move(variant), std::move(reference), level, std::move(call), std::move(model), std::move(contract)};
}

// Kernel and model go through the same adapter and so get the same pointers and count.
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

// The pairs model run over the rounded-up count: 18 pixels are 9 pairs, which become 16 pairs or
// 32 pixels. Counts below 2 give 0 and write nothing.
void UyvyRowModel(const uint8_t* source, int count, uint8_t* y, uint8_t* u, uint8_t* v) {
  PackedPairsModel<kUyvyBytes, 0, uint8_t>(source, y, u, v, int(2 * RowGroupPairs(count)));
}

// These kernels take the count as their second argument, so the adapter used for the other line
// kernels does not fit.
PlaneCall UyvyRowCall(UyvyRowKernel kernel) {
  return [kernel](const PlanePointers& p, int count, uint32_t) {
    kernel(static_cast<const uint8_t*>(p.inputs[0]), count, static_cast<uint8_t*>(p.outputs[0]),
           static_cast<uint8_t*>(p.outputs[1]), static_cast<uint8_t*>(p.outputs[2]));
  };
}

// Starts from the pair contract and widens reads and writes to whole groups. Even 2 pixels read 32
// bytes, so a caller's line must extend to the end of the group.
std::vector<PlaneKernelCase> RowCases() {
  PlaneContract contract = PackedPairsContract(1);
  contract.inputs[0].reads = [](int count, NullPlanes) { return 4 * RowGroupPairs(count); };
  contract.outputs = PairOutputs(1, RowGroupPairs);
  return {Case("UyvyRowToPlanar8", SimdLevel::None, UyvyRowCall(portable::UyvyRowToPlanar8), "UyvyGroupsModel",
               UyvyRowCall(UyvyRowModel), contract)};
}

class PackedLineHarness : public testing::TestWithParam<PlaneKernelCase> {};

TEST_P(PackedLineHarness, MatchesReference) { CheckPlaneKernel(GetParam()); }

// The reference is the portable kernel, which LineCases holds against the model; a fault shared by
// both forms would show there.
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
  // True when the target is cleared before the conversion; full rows then count as written, not
  // just the converted part.
  bool fills = false;
  ptrdiff_t pairs = 0;  // per converted line
  int lines = 0;        // converted
};

// When a picture kernel first fills its target: whenever the sizes differ, or only when the
// picture is narrower or lower than the target (YuyvToPlanar422Picture).
enum class FillRule { SizesDiffer, SmallerPicture };

// The one place that decides clearing, pairs and lines, used by the models and by the layouts. For
// 720 x 3 into 736 x 4 at 4:2:0 it gives a cleared target, 360 pairs and 2 lines.
TargetGeometry GeometryOf(const PictureSize& size, bool quarterChroma, FillRule rule = FillRule::SizesDiffer) {
  TargetGeometry target;
  target.width = std::max(size.targetWidth, 0);
  target.rows = std::max(size.targetHeight, 0);
  // Chroma rows round down, so a 4:2:0 target of 5 rows has 2.
  target.chromaRows = quarterChroma ? target.rows / 2 : target.rows;
  // With an empty target there is nothing to clear, so this return comes before the fill decision.
  if (target.width == 0 || target.rows == 0) return target;
  target.fills = rule == FillRule::SizesDiffer
                     ? size.width != size.targetWidth || size.height != size.targetHeight
                     : size.width < size.targetWidth || size.height < size.targetHeight;
  // An empty source returns after the fill decision, so a non-empty target is still cleared.
  if (size.width <= 0 || size.height <= 0) return target;
  // An odd width loses its last pixel here, unlike in the line kernels: 7 pixels are 3 pairs.
  target.pairs = std::min(size.width, size.targetWidth) / 2;
  target.lines = std::min(size.height, size.targetHeight);
  // A 4:2:0 target takes whole line pairs. An odd last line is dropped, its luma included.
  if (quarterChroma) target.lines -= target.lines % 2;
  return target;
}

// Chroma of a 4:2:0 target: the first line's of each pair (the portable kernel) or the
// rounded-up average of both lines' (its SSE2 variant).
enum class PairChroma { FirstLine, Averaged };

// A target cleared before the conversion: luma 0, chroma 128.
void FillTargetModel(uint8_t* y, uint8_t* u, uint8_t* v, int width, int rows, int chromaRows) {
  // The chroma planes are half the width rounded down, the same figure the models use as chroma
  // stride.
  std::fill_n(y, width * rows, 0);
  std::fill_n(u, width / 2 * chromaRows, 128);
  std::fill_n(v, width / 2 * chromaRows, 128);
}

// Target planes have no row padding: the luma stride is the target width and the chroma stride
// half of it. Only the source stride is a parameter.
void PictureModel(const uint8_t* source, const PictureSize& size, int sourceStride, uint8_t* y, uint8_t* u,
                  uint8_t* v, bool quarterChroma, PairChroma pairChroma = PairChroma::FirstLine,
                  FillRule rule = FillRule::SizesDiffer) {
  const TargetGeometry target = GeometryOf(size, quarterChroma, rule);
  const int chromaWidth = target.width / 2;
  // Clearing comes first because the conversion writes over it; the other order would erase the
  // picture.
  if (target.fills) FillTargetModel(y, u, v, target.width, target.rows, target.chromaRows);
  for (int line = 0; line < target.lines; ++line) {
    const uint8_t* s = source + ptrdiff_t(line) * sourceStride;
    const bool chromaLine = !quarterChroma || line % 2 == 0;
    const ptrdiff_t chromaRow = quarterChroma ? line / 2 : line;
    for (ptrdiff_t k = 0; k < target.pairs; ++k) {
      y[ptrdiff_t(line) * target.width + 2 * k] = s[4 * k + 1];
      y[ptrdiff_t(line) * target.width + 2 * k + 1] = s[4 * k + 3];
      if (!chromaLine) continue;
      // The next line exists here because the line count was made even for 4:2:0. Otherwise
      // `other` is the line itself.
      const uint8_t* other = quarterChroma && pairChroma == PairChroma::Averaged ? s + sourceStride : s;
      // With both pointers on the same line the formula returns the sample unchanged, since (a + a
      // + 1) / 2 is a. For two lines with 10 and 11 it gives 11.
      u[chromaRow * chromaWidth + k] = uint8_t((s[4 * k] + other[4 * k] + 1) / 2);
      v[chromaRow * chromaWidth + k] = uint8_t((s[4 * k + 2] + other[4 * k + 2] + 1) / 2);
    }
  }
}

// Source: width x height UYVY (2 bytes a pixel) with `padding` bytes after each row. Planes:
// the target, luma stride target width, chroma half of it; the footprint is the whole plane
// when the sizes differ, else the converted pairs of the converted lines.
PictureLayout PictureLayoutOf(const PictureSize& size, ptrdiff_t padding, bool quarterChroma,
                              FillRule rule = FillRule::SizesDiffer) {
  // For 40 x 3 into 40 x 3 at 4:2:0 nothing is cleared: luma rows 0 and 1 have 40 samples written,
  // luma row 2 has none, and the one chroma row has 20.
  const TargetGeometry target = GeometryOf(size, quarterChroma, rule);
  const ptrdiff_t rowBytes = 2 * ptrdiff_t(std::max(size.width, 0));
  const int chromaWidth = target.width / 2;
  PictureLayout layout;
  layout.inputs = {InputPlane(1, std::max(size.height, 0), rowBytes, rowBytes + padding, {0, 255, {}})};
  auto plane = [&target](int width, int rows, ptrdiff_t written, int convertedRows) {
    // The row callback copies the geometry and its numbers, since the harness calls it after this
    // function has ended.
    return OutputPlane(1, rows, width, width, [=](int row) {
      if (target.fills) return ElementRange{0, width};
      return row < convertedRows ? ElementRange{0, written} : ElementRange{};
    });
  };
  // The line count is already even for 4:2:0, so the halving loses nothing.
  const int chromaLines = quarterChroma ? target.lines / 2 : target.lines;
  layout.outputs = {plane(target.width, target.rows, 2 * target.pairs, target.lines),
                    plane(chromaWidth, target.chromaRows, target.pairs, chromaLines),
                    plane(chromaWidth, target.chromaRows, target.pairs, chromaLines)};
  return layout;
}

// The layout's stride is in elements, and the input element is one byte, so it passes as a byte
// stride unchanged.
PictureCall PictureCallOf(PackedPictureKernel kernel) {
  return [kernel](const PlanePointers& p, const PictureSize& size, const PictureLayout& layout, uint32_t) {
    kernel(static_cast<const uint8_t*>(p.inputs[0]), size.width, size.height, int(layout.inputs[0].stride),
           static_cast<uint8_t*>(p.outputs[0]), static_cast<uint8_t*>(p.outputs[1]),
           static_cast<uint8_t*>(p.outputs[2]), size.targetWidth, size.targetHeight);
  };
}

// Gives the model the kernels' own signature, so PictureCallOf wraps either of them. The fill rule
// stays the default, a target cleared when the sizes differ.
template <bool QuarterChroma, PairChroma Chroma = PairChroma::FirstLine>
void PictureModelOf(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                    uint8_t* v, int targetWidth, int targetHeight) {
  PictureModel(source, {width, height, targetWidth, targetHeight}, sourceStride, y, u, v, QuarterChroma, Chroma);
}

PictureContract PictureContractOf(bool quarterChroma, int block = 16) {
  PictureContract contract;
  contract.sizes = PictureSizesPastBlock(block);
  // Keeps just the flag by value; the layout is computed anew for each size the harness tries.
  contract.layout = [quarterChroma](const PictureSize& size, ptrdiff_t padding, NullPlanes) {
    return PictureLayoutOf(size, padding, quarterChroma);
  };
  return contract;
}

// Two UYVY lines at a stride into two luma rows of stride `width` and one averaged chroma row.
void UyvyPairModel(const uint8_t* source, int width, int sourceStride, uint8_t* y, uint8_t* u, uint8_t* v) {
  // Rounds an odd width up, unlike the picture model, so a pair kernel writes one luma sample more
  // than `width` per line.
  const ptrdiff_t pairs = PackedLineKernelsPairs(width);
  // The lines must go in order. With width 5 the first line writes samples 0 to 5 and the second
  // starts at 5, so the shared sample ends up as the second line's.
  for (int line = 0; line < 2; ++line) {
    const uint8_t* s = source + line * sourceStride;
    for (ptrdiff_t k = 0; k < pairs; ++k) {
      y[line * width + 2 * k] = s[4 * k + 1];
      y[line * width + 2 * k + 1] = s[4 * k + 3];
    }
  }
  // Chroma is the mean of both lines, rounded up at a half, with the second line found through the
  // source stride.
  for (ptrdiff_t k = 0; k < pairs; ++k) {
    u[k] = uint8_t((source[4 * k] + source[sourceStride + 4 * k] + 1) / 2);
    v[k] = uint8_t((source[4 * k + 2] + source[sourceStride + 4 * k + 2] + 1) / 2);
  }
}

// The kernel is given neither a height nor a target size: it handles two lines, and its luma rows
// are `width` apart.
PictureCall UyvyPairCall(UyvyPairKernel kernel) {
  return [kernel](const PlanePointers& p, const PictureSize& size, const PictureLayout& layout, uint32_t) {
    kernel(static_cast<const uint8_t*>(p.inputs[0]), size.width, int(layout.inputs[0].stride),
           static_cast<uint8_t*>(p.outputs[0]), static_cast<uint8_t*>(p.outputs[1]),
           static_cast<uint8_t*>(p.outputs[2]));
  };
}

PictureContract UyvyPairContract() {
  PictureContract contract;
  // The height is fixed at 2, and the target repeats the source size because the kernel has no
  // target of its own.
  for (int width : CountsPastBlock(16)) contract.sizes.push_back({width, 2, width, 2});
  contract.layout = [](const PictureSize& size, ptrdiff_t padding, NullPlanes) {
    const ptrdiff_t pairs = PackedLineKernelsPairs(size.width);
    // Gives the same full range for any row; these kernels have no untouched rows.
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

// Two 4:2:0 rules are at work here: the portable picture kernel takes the first line's chroma,
// while the line pair kernel averages both lines.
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
  // The base sizes are built around 32 pixels here instead of the default 16.
  PictureContract contract = PictureContractOf(quarterChroma, 32);
  const PictureSize blockOff[] = {{704, 2, 720, 2}, {720, 2, 736, 2}, {736, 3, 720, 3}, {48, 4, 32, 4}};
  contract.sizes.insert(contract.sizes.end(), std::begin(blockOff), std::end(blockOff));
  return contract;
}

// The SSE2 4:2:0 kernel averages chroma and its portable form does not, so it is held against the
// averaging model. The 4:2:2 kernel can be held against its portable form.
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
  // The loops below ask ProcessorSupports for this level first, because running an instruction the
  // processor lacks would end the whole test program.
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
  // The buffer starts at zero because the fields are put in with OR. Its length is the exact word
  // count the kernels may read.
  std::vector<uint32_t> words(size_t(V210Words(2 * pairs)), 0);
  for (int pair = 0; pair < pairs; ++pair) {
    // Both tables advance by two per pair. U gets the even entries of the chroma table and V the
    // odd ones, and a table shorter than the line starts again.
    const uint32_t fields[4] = {chroma[size_t(2 * pair) % chroma.size()], luma[size_t(2 * pair) % luma.size()],
                                chroma[size_t(2 * pair + 1) % chroma.size()],
                                luma[size_t(2 * pair + 1) % luma.size()]};
    for (int i = 0; i < 4; ++i) {
      // Position in the stream of 10-bit fields, 12 to a group. Pair 4 starts at field 12 + 4 =
      // 16, which is word 5, bits 10 to 19.
      const int field = pair / 3 * 12 + pair % 3 * 4 + i;
      words[size_t(field / 3)] |= fields[i] << (10 * (field % 3));
    }
  }
  return words;
}

TEST(PackedLineValues, V210CodesTo8And12Bits) {
  // The codes cover both sides of the rounding and the clamp: 1 rounds to 0, 2 rounds to 1, and
  // 1019 to 1023 end at 255.
  const std::vector<uint32_t> luma = {1019, 1021, 1, 2, 64, 940, 1023, 1022};
  const std::vector<uint32_t> chroma = {514, 515, 64, 940, 0, 1023};
  const std::vector<uint32_t> luma8 = {255, 255, 0, 1, 16, 235, 255, 255};
  // Chroma is cut off, not rounded, so 515 gives 128 like 514.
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
      // U takes entries 0, 2, 4 of the table in turn, so for k = 1 it expects code 64, which is
      // 16.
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
    // Two results as literal numbers, 64 * 4 and 940 * 4, so the check does not rest on the table
    // arithmetic alone.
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
  // 5 pixels are two pairs, so 4 luma samples; 1 pixel is none; 31 is five groups and a lone
  // pixel, so 30.
  for (const Count& c : {Count{1280, 1280}, Count{5, 4}, Count{1, 0}, Count{31, 30}}) {
    // Built one pair longer than needed, then cut to the exact length on the next line, so a
    // kernel that reads too far leaves the buffer.
    const std::vector<uint32_t> line = V210Line(c.count / 2 + 1, {940}, {512});
    const std::vector<uint32_t> exact(line.begin(), line.begin() + V210Words(c.count));  // 213 x 4 + 2 for 1280
    for (const auto& implementation : kV210To8) {
      if (!ProcessorSupports(implementation.level)) continue;
      SCOPED_TRACE(std::string(implementation.name) + ", count " + std::to_string(c.count));
      // The filler 7 is neither expected value, so counting 235 and 128 gives the number of
      // samples written.
      std::vector<uint8_t> y(c.luma + 8, 7), u(c.luma / 2 + 8, 7), v(c.luma / 2 + 8, 7);
      implementation.kernel(exact.data(), y.data(), u.data(), v.data(), c.count);
      EXPECT_EQ(std::count(y.begin(), y.end(), 235), ptrdiff_t(c.luma));
      EXPECT_EQ(std::count(u.begin(), u.end(), 128), ptrdiff_t(c.luma / 2));
      EXPECT_EQ(std::count(v.begin(), v.end(), 128), ptrdiff_t(c.luma / 2));
      // The first sample after the converted ones must still be the filler.
      EXPECT_EQ(y[c.luma], 7);
    }
  }
}

TEST(PackedLineValues, UyvyOddCountWritesWholePairsAndNullChromaLeavesTheOtherAlone) {
  // Three pairs in UYVY order whose values name their places: tens for the pair, units for the
  // byte.
  const uint8_t line[12] = {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
  std::vector<uint8_t> y(8, 0), u(4, 0), v(4, 0);
  portable::UyvyToPlanar8(line, y.data(), u.data(), v.data(), 5);
  // A count of 5 gives 6 luma samples, since the last pair is converted whole; the two zeros after
  // them stay.
  EXPECT_EQ(y, (std::vector<uint8_t>{11, 13, 21, 23, 31, 33, 0, 0}));
  EXPECT_EQ(u, (std::vector<uint8_t>{10, 20, 30, 0}));
  EXPECT_EQ(v, (std::vector<uint8_t>{12, 22, 32, 0}));
  std::vector<uint8_t> untouched(4, 0x5A);
  std::fill(y.begin(), y.end(), 0);
  // U is null and V is given: luma must still be converted and V must be left as it was.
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

// Tells the target format by the kernel's address. A 4:2:0 kernel added to the table above must be
// added here too, or the tests will size its planes as 4:2:2.
bool QuarterChroma(PackedPictureKernel kernel) {
  return kernel == portable::Packed422To420Picture || kernel == Packed422To420PictureSse2;
}

// A UYVY picture whose line j holds luma luma(j, x) and chroma U chromaU(j), V chromaV(j).
std::vector<uint8_t> UyvyPicture(int width, int height, int (*luma)(int line, int x), int (*chromaU)(int line),
                                 int (*chromaV)(int line)) {
  // Rows follow one another without padding, 2 * width bytes each.
  std::vector<uint8_t> picture;
  for (int line = 0; line < height; ++line) {
    // Steps by a pair, so the width should be even; an odd one would append an extra pixel and
    // shift the rows after it.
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
    // 0xEE is neither a picture value nor a black one, so a sample that was neither cleared nor
    // converted is seen.
    std::vector<uint8_t> y(64 * 4, 0xEE), u(size_t(32 * chromaRows), 0xEE), v(size_t(32 * chromaRows), 0xEE);
    implementation.kernel(picture.data(), 40, 3, 80, y.data(), u.data(), v.data(), 64, 4);
    // The third line has no partner at 4:2:0. It is left out, and its luma row shows the clear
    // value 0.
    const int lumaRows = quarter ? 2 : 3;
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 64; ++column) {
        ASSERT_EQ(y[size_t(64 * row + column)], row < lumaRows && column < 40 ? 200 : 0) << row << ", " << column;
      }
    }
    for (int row = 0; row < chromaRows; ++row) {
      for (int column = 0; column < 32; ++column) {
        // 40 pixels are 20 chroma samples. At 4:2:0 the one line pair fills one chroma row.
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
  // Each SSE2 kernel with its portable form. The loop compares luma for both pairs but chroma for
  // the 4:2:2 pair alone.
  const std::pair<PackedPictureKernel, PackedPictureKernel> pairs[] = {
      {Packed422ToPlanar8Sse2, portable::Packed422ToPlanar8},
      {Packed422To420PictureSse2, portable::Packed422To420Picture}};
  if (!ProcessorSupports(SimdLevel::Sse2)) GTEST_SKIP() << "the processor lacks SSE2";
  for (const auto& [variant, portableKernel] : pairs) {
    // 360 samples a row, with two rows at 4:2:0 and four at 4:2:2.
    const size_t chroma = QuarterChroma(variant) ? 360 * 2 : 360 * 4;
    std::vector<uint8_t> y(720 * 4, 0xEE), u(chroma, 0xEE), v(chroma, 0xEE);
    std::vector<uint8_t> yp = y, up = u, vp = v;
    variant(picture.data(), 720, 4, 1440, y.data(), u.data(), v.data(), 720, 4);
    portableKernel(picture.data(), 720, 4, 1440, yp.data(), up.data(), vp.data(), 720, 4);
    EXPECT_EQ(y, yp);
    // The inputs avoid 0xEE, so a count of 0 shows that no column was skipped, even in the planes
    // that are not compared.
    EXPECT_EQ(std::count(y.begin(), y.end(), 0xEE), 0);
    EXPECT_EQ(std::count(u.begin(), u.end(), 0xEE), 0);
    EXPECT_EQ(std::count(v.begin(), v.end(), 0xEE), 0);
    // At 4:2:0 the two kernels differ in chroma by design, average against first line, so an
    // equality check would fail.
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
  // Room for 5 luma rows but 2 chroma rows, since 5 / 2 rounds down.
  std::vector<uint8_t> y(36 * 5, 0xEE), u(18 * 2, 0xEE), v(18 * 2, 0xEE);
  Packed422To420PictureSse2(picture.data(), 36, 5, 72, y.data(), u.data(), v.data(), 36, 5);
  EXPECT_EQ(u, std::vector<uint8_t>(36, 11));
  EXPECT_EQ(v, std::vector<uint8_t>(36, 20));  // (20 + 19 + 1) / 2
  for (int row = 0; row < 5; ++row) {
    // Source and target sizes are equal, so nothing is cleared and the fifth row still holds 0xEE.
    EXPECT_EQ(std::count(y.begin() + 36 * row, y.begin() + 36 * (row + 1), row < 4 ? 100 + row : 0xEE), 36)
        << "row " << row;
  }
}


// ---- Writers: planar lines and pictures into packed ones.

// A planar line into pairs in the byte order of the layout, samples shifted right by Shift.
template <const int* Bytes, int Shift, typename In>
void PlanarPairsModel(uint8_t* destination, const In* y, const In* u, const In* v, int count) {
  // Reads both luma samples of the last pair, so an odd count needs one luma sample beyond it. The
  // division cuts off: 12-bit 4095 becomes 255.
  for (ptrdiff_t k = 0; k < PackedLineKernelsPairs(count); ++k) {
    destination[4 * k + Bytes[0]] = uint8_t(y[2 * k] / (1 << Shift));
    destination[4 * k + Bytes[1]] = uint8_t(u[k] / (1 << Shift));
    destination[4 * k + Bytes[2]] = uint8_t(y[2 * k + 1] / (1 << Shift));
    destination[4 * k + Bytes[3]] = uint8_t(v[k] / (1 << Shift));
  }
}

// The overload follows the sample type. 8-bit 255 becomes 1020, and 12-bit 4095 becomes 1023 with
// its two low bits dropped.
uint32_t TenBitsOf(uint8_t sample) { return sample * 4u; }
uint32_t TenBitsOf(uint16_t sample) { return sample / 4u; }

// V210 words of `pairs` pairs, codes from the callable code(plane, index) in stream order
// U Y V Y per pair; a partial group fills its first words, the rest of their fields 0.
template <typename CodeOf>
std::vector<uint32_t> V210WordsOf(ptrdiff_t pairs, CodeOf code) {
  // The same word count as V210Words, here from pairs: 20 pairs are 6 groups and two pairs, so 6 *
  // 4 + 3 = 27.
  std::vector<uint32_t> words(size_t(pairs / 3 * 4 + std::array<ptrdiff_t, 3>{0, 2, 3}[size_t(pairs % 3)]), 0);
  for (ptrdiff_t pair = 0; pair < pairs; ++pair) {
    // Plane 0 is luma with two indices per pair; planes 1 and 2 have one.
    const uint32_t fields[4] = {code(1, pair), code(0, 2 * pair), code(2, pair), code(0, 2 * pair + 1)};
    for (int i = 0; i < 4; ++i) {
      const ptrdiff_t field = pair / 3 * 12 + pair % 3 * 4 + i;
      // The words start at zero, so OR is enough and fields past the last pair remain 0.
      words[size_t(field / 3)] |= fields[i] << (10 * (field % 3));
    }
  }
  return words;
}

// Builds the words aside and copies that many, so nothing after the last partial group is touched.
template <typename In>
void PlanarV210Model(uint32_t* destination, const In* y, const In* u, const In* v, int count) {
  const In* planes[3] = {y, u, v};
  const std::vector<uint32_t> words =
      V210WordsOf(V210Pairs(count), [&](int plane, ptrdiff_t index) { return TenBitsOf(planes[plane][index]); });
  std::copy(words.begin(), words.end(), destination);
}

PlaneContract PlanarPairsContract(size_t inputElement, uint32_t inputMax) {
  const InputDomain samples{0, inputMax, {1, 15, 16, 127, 128, 255, 256, 4095}};
  PlaneContract contract;
  // Luma is read in whole pairs, so 5 pixels read 6 luma samples and 3 of each chroma plane.
  contract.inputs = {{inputElement, samples, [](int count, NullPlanes) { return 2 * PackedLineKernelsPairs(count); }},
                     {inputElement, samples, [](int count, NullPlanes) { return PackedLineKernelsPairs(count); }},
                     {inputElement, samples, [](int count, NullPlanes) { return PackedLineKernelsPairs(count); }}};
  contract.outputs = {{1, [](int count, NullPlanes) { return ElementRange{0, 4 * PackedLineKernelsPairs(count)}; }}};
  contract.block = 32;
  return contract;
}

// Takes the sample domains of the pair contract and replaces the counts, because V210 drops an odd
// pixel where the pair layouts round up.
PlaneContract PlanarV210Contract(size_t inputElement, uint32_t inputMax) {
  PlaneContract contract = PlanarPairsContract(inputElement, inputMax);
  contract.inputs[0].reads = [](int count, NullPlanes) { return 2 * V210Pairs(count); };
  contract.inputs[1].reads = [](int count, NullPlanes) { return V210Pairs(count); };
  contract.inputs[2].reads = contract.inputs[1].reads;
  contract.outputs = {{4, [](int count, NullPlanes) { return ElementRange{0, V210Words(count)}; }}};
  contract.block = 48;
  return contract;
}

// The source's bytes swapped in pairs, as the model of SwapBytePairs: ceil(n / 4) words.
void SwapPairsModel(uint8_t* destination, const uint8_t* source, int count) {
  // `i ^ 1` swaps neighbours: 0 with 1, 2 with 3. The length goes up to a multiple of 4, so a
  // count of 5 handles 8 bytes.
  for (ptrdiff_t i = 0; i < RoundUp(count, 4); ++i) destination[i] = source[i ^ 1];
}

// The kernel takes source before destination, the reverse of SwapPairsModel, so each has an
// adapter of its own.
PlaneCall SwapCall(SwapBytePairsKernel kernel) {
  return [kernel](const PlanePointers& p, int count, uint32_t) { kernel(p.inputs[0], p.outputs[0], count); };
}

PlaneCall SwapModelCall() {
  return [](const PlanePointers& p, int count, uint32_t) {
    SwapPairsModel(static_cast<uint8_t*>(p.outputs[0]), static_cast<const uint8_t*>(p.inputs[0]), count);
  };
}

// Reads and writes are both rounded up to whole 4-byte words, so a buffer must have room past a
// count that is no multiple of 4.
PlaneContract SwapContract() {
  PlaneContract contract;
  contract.inputs = {{1, {0, 255, {}}, [](int count, NullPlanes) { return RoundUp(count, 4); }}};
  contract.outputs = {{1, [](int count, NullPlanes) { return ElementRange{0, RoundUp(count, 4)}; }}};
  contract.block = 32;
  return contract;
}

// The reference for a kernel that must leave its planes as they were.
void NothingModel(const void*, uint8_t*, uint8_t*, uint8_t*, int) {}

// The writers turned round: planes go in and packed bytes or words come out. The 12-bit forms pass
// 4095 as the largest sample, which keeps the ten-bit codes within their fields.
std::vector<PlaneKernelCase> WriterLineCases() {
  const SimdLevel none = SimdLevel::None;
  // Keeps the planes and null forms of the pair contract but empties the reads and writes, so a
  // read or write by EmptyRowKernel breaks the contract.
  PlaneContract nothing = PackedPairsContract(1);
  nothing.inputs[0].reads = [](int, NullPlanes) -> ptrdiff_t { return 0; };
  for (RowOutput& output : nothing.outputs) output.writes = [](int, NullPlanes) { return ElementRange{}; };
  return {
      Case("PlanarToUyvy8", none, PackCallOf(portable::PlanarToUyvy8), "UyvyPairsModel",
           PackCallOf(PlanarPairsModel<kUyvyBytes, 0, uint8_t>), PlanarPairsContract(1, 255)),
      Case("Planar12ToUyvy8", none, PackCallOf(portable::Planar12ToUyvy8), "UyvyPairsModel",
           PackCallOf(PlanarPairsModel<kUyvyBytes, 4, uint16_t>), PlanarPairsContract(2, 4095)),
      Case("PlanarToYuyv8", none, PackCallOf(portable::PlanarToYuyv8), "YuyvPairsModel",
           PackCallOf(PlanarPairsModel<kYuyvBytes, 0, uint8_t>), PlanarPairsContract(1, 255)),
      Case("Planar12ToYuyv8", none, PackCallOf(portable::Planar12ToYuyv8), "YuyvPairsModel",
           PackCallOf(PlanarPairsModel<kYuyvBytes, 4, uint16_t>), PlanarPairsContract(2, 4095)),
      Case("PlanarToPack10", none, PackCallOf(portable::PlanarToPack10), "V210WriterModel",
           PackCallOf(PlanarV210Model<uint8_t>), PlanarV210Contract(1, 255)),
      Case("Planar12ToPack10", none, PackCallOf(portable::Planar12ToPack10), "V210WriterModel",
           PackCallOf(PlanarV210Model<uint16_t>), PlanarV210Contract(2, 4095)),
      Case("SwapBytePairs", none, SwapCall(portable::SwapBytePairs), "SwappedPairsModel", SwapModelCall(),
           SwapContract()),
      Case("EmptyRowKernel", none, UnpackCallOf(portable::EmptyRowKernel), "NothingModel",
           UnpackCallOf(NothingModel), nothing),
  };
}

INSTANTIATE_TEST_SUITE_P(WriterLines, PackedLineHarness, testing::ValuesIn(WriterLineCases()),
                         HarnessCaseName<PlaneKernelCase>);

// Planar pictures. The harness's picture size stands for (luma stride, source height, width,
// height): the source planes are luma stride wide, the destination rows width pixels.
constexpr ptrdiff_t kDestinationPadding = 12;

// What a planar source and a packed target share, used by the models and the contracts. Unlike
// TargetGeometry it has no fill flag, as these pictures leave the uncovered part of the target
// alone.
struct PlanarPictureGeometry {
  ptrdiff_t lumaStride = 0;
  int sourceRows = 0;
  int chromaRows = 0;
  int destinationRows = 0;
  // Converted pairs per line, rounded down, so an odd last pixel is left out.
  ptrdiff_t pairs = 0;
  int lines = 0;
};

PlanarPictureGeometry PlanarGeometryOf(const PictureSize& size, bool quarterChroma) {
  PlanarPictureGeometry g;
  g.lumaStride = std::max(size.width, 0);
  g.sourceRows = std::max(size.height, 0);
  g.chromaRows = quarterChroma ? (g.sourceRows + 1) / 2 : g.sourceRows;
  g.destinationRows = std::max(size.targetHeight, 0);
  // If one size is zero or negative, pairs and lines stay 0 and nothing is converted. The line
  // count is not made even, so an odd last line is converted at 4:2:0 too.
  if (size.width > 0 && size.height > 0 && size.targetWidth > 0 && size.targetHeight > 0) {
    g.pairs = std::min(size.width, size.targetWidth) / 2;
    g.lines = std::min(size.height, size.targetHeight);
  }
  return g;
}

// The chroma stride is half the luma stride rounded down, and the models must step through the
// planes by the same figure.
std::vector<PicturePlane> PlanarInputs(const PlanarPictureGeometry& g, size_t element, uint32_t max) {
  const InputDomain samples{0, max, {1, 127, 128, 254}};
  return {InputPlane(element, g.sourceRows, g.lumaStride, g.lumaStride, samples),
          InputPlane(element, g.chromaRows, g.lumaStride / 2, g.lumaStride / 2, samples),
          InputPlane(element, g.chromaRows, g.lumaStride / 2, g.lumaStride / 2, samples)};
}

PictureContract PlanarToPackedContract(bool quarterChroma) {
  PictureContract contract;
  contract.sizes = PictureSizesPastBlock(32);
  // The harness's padding is left out here, since the destination has a fixed padding instead.
  contract.layout = [quarterChroma](const PictureSize& size, ptrdiff_t, NullPlanes) {
    const PlanarPictureGeometry g = PlanarGeometryOf(size, quarterChroma);
    const ptrdiff_t rowBytes = 2 * ptrdiff_t(std::max(size.targetWidth, 0));
    PictureLayout layout;
    layout.inputs = PlanarInputs(g, 1, 255);
    // Rows below the picture and bytes after the last pair, including the padding, are expected to
    // stay as they were.
    layout.outputs = {OutputPlane(1, g.destinationRows, rowBytes, rowBytes + kDestinationPadding, [g](int row) {
      return row < g.lines ? ElementRange{0, 4 * g.pairs} : ElementRange{};
    })};
    return layout;
  };
  return contract;
}

using PlanarPictureModel = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, const PictureSize& size,
                                    uint8_t* destination, ptrdiff_t destinationStride);

// The harness's source width goes in as the luma stride, and the number of pixels comes from the
// target width.
PictureCall PlanarPictureCall(PlanarPictureKernel kernel) {
  return [kernel](const PlanePointers& p, const PictureSize& size, const PictureLayout& layout, uint32_t) {
    kernel(static_cast<const uint8_t*>(p.inputs[0]), static_cast<const uint8_t*>(p.inputs[1]),
           static_cast<const uint8_t*>(p.inputs[2]), size.width, size.height, static_cast<uint8_t*>(p.outputs[0]),
           size.targetWidth, size.targetHeight, int(layout.outputs[0].stride));
  };
}

// Hands the model the whole size object, so it can take its geometry from the helper the contract
// uses.
PictureCall PlanarPictureModelCall(PlanarPictureModel model) {
  return [model](const PlanePointers& p, const PictureSize& size, const PictureLayout& layout, uint32_t) {
    model(static_cast<const uint8_t*>(p.inputs[0]), static_cast<const uint8_t*>(p.inputs[1]),
          static_cast<const uint8_t*>(p.inputs[2]), size, static_cast<uint8_t*>(p.outputs[0]),
          layout.outputs[0].stride);
  };
}

template <const int* Bytes, bool QuarterChroma>
void PlanarPictureToPackedModel(const uint8_t* y, const uint8_t* u, const uint8_t* v, const PictureSize& size,
                                uint8_t* destination, ptrdiff_t destinationStride) {
  const PlanarPictureGeometry g = PlanarGeometryOf(size, QuarterChroma);
  for (int line = 0; line < g.lines; ++line) {
    const ptrdiff_t chromaRow = QuarterChroma ? line / 2 : line;
    // The pixel count passed on is even, so the pair model does not round up and read past the
    // row.
    PlanarPairsModel<Bytes, 0, uint8_t>(destination + line * destinationStride, y + line * g.lumaStride,
                                        u + chromaRow * (g.lumaStride / 2), v + chromaRow * (g.lumaStride / 2),
                                        int(2 * g.pairs));
  }
}

// Chroma rows shared by a line pair, even samples the first line's and odd the second's.
void InterleavedChromaModel(const uint8_t* y, const uint8_t* u, const uint8_t* v, const PictureSize& size,
                            uint8_t* destination, ptrdiff_t destinationStride) {
  const PlanarPictureGeometry g = PlanarGeometryOf(size, true);
  const ptrdiff_t rowLength = g.lumaStride / 2;
  for (int line = 0; line < g.lines; ++line) {
    for (int plane = 0; plane < 2; ++plane) {
      const uint8_t* row = (plane == 0 ? u : v) + line / 2 * rowLength;
      std::vector<int> own;  // the line's samples s(m), the row's last past its end
      for (ptrdiff_t m = 0; m < (g.pairs + 1) / 2; ++m) own.push_back(row[std::min(2 * m + line % 2, rowLength - 1)]);
      for (ptrdiff_t pair = 0; pair < g.pairs; ++pair) {
        const ptrdiff_t m = pair / 2;
        // Two pairs share one own sample, and an even pair after the first takes the rounded mean
        // with the sample before it. Own samples 10 and 20 give pairs 10, 10, 15, 20.
        const int value = pair % 2 == 1 || m == 0 ? own[size_t(m)] : (own[size_t(m - 1)] + own[size_t(m)] + 1) / 2;
        destination[line * destinationStride + 4 * pair + (plane == 0 ? 1 : 3)] = uint8_t(value);
      }
    }
    // Luma goes to the even bytes and the chroma above to bytes 1 and 3 of each pair, which is
    // YUYV order.
    for (ptrdiff_t x = 0; x < 2 * g.pairs; ++x) destination[line * destinationStride + 2 * x] = y[line * g.lumaStride + x];
  }
}

// The 4:2:0 flag appears in both the model and the contract of a case, and the two must agree or
// the chroma planes would have the wrong number of rows.
std::vector<PictureKernelCase> PlanarPictureCases() {
  const SimdLevel none = SimdLevel::None;
  return {
      {"Planar420ToYuyvPicture", "Planar420ToYuyvModel", none, PlanarPictureCall(portable::Planar420ToYuyvPicture),
       PlanarPictureModelCall(PlanarPictureToPackedModel<kYuyvBytes, true>), PlanarToPackedContract(true)},
      {"Planar422ToYuyvPicture", "Planar422ToYuyvModel", none, PlanarPictureCall(portable::Planar422ToYuyvPicture),
       PlanarPictureModelCall(PlanarPictureToPackedModel<kYuyvBytes, false>), PlanarToPackedContract(false)},
      {"Planar422ToUyvyPicture", "Planar422ToUyvyModel", none, PlanarPictureCall(portable::Planar422ToUyvyPicture),
       PlanarPictureModelCall(PlanarPictureToPackedModel<kUyvyBytes, false>), PlanarToPackedContract(false)},
      {"Planar420ToUyvyPicture", "Planar420ToUyvyModel", none, PlanarPictureCall(portable::Planar420ToUyvyPicture),
       PlanarPictureModelCall(PlanarPictureToPackedModel<kUyvyBytes, true>), PlanarToPackedContract(true)},
      {"InterleavedChromaToYuyvPicture", "InterleavedChromaModel", none,
       PlanarPictureCall(portable::InterleavedChromaToYuyvPicture), PlanarPictureModelCall(InterleavedChromaModel),
       PlanarToPackedContract(true)},
  };
}

INSTANTIATE_TEST_SUITE_P(PlanarPictures, PackedPictureHarness, testing::ValuesIn(PlanarPictureCases()),
                         HarnessCaseName<PictureKernelCase>);

// V210 pictures: whole groups of 6 over min(luma stride, width) pixels, the last pixel repeated.
ptrdiff_t V210PictureGroups(const PictureSize& size) {
  // A stride below 2 leaves the chroma rows empty, so there would be no sample to repeat.
  if (size.width < 2 || size.targetWidth <= 0) return 0;
  // Rounds up: 7 pixels fill two groups. The line kernels instead end with a partial group.
  return (std::min(size.width, size.targetWidth) + 5) / 6;
}

template <typename In>
PictureContract PlanarToV210Contract(bool quarterChroma) {
  PictureContract contract;
  contract.sizes = PictureSizesPastBlock(24);
  contract.layout = [quarterChroma](const PictureSize& size, ptrdiff_t, NullPlanes) {
    const PlanarPictureGeometry g = PlanarGeometryOf(size, quarterChroma);
    // Row length in 32-bit words, four for each group of six pixels, taken from the target width.
    const ptrdiff_t rowWords = 4 * ((std::max(size.targetWidth, 0) + 5) / 6);
    const ptrdiff_t written = 4 * V210PictureGroups(size);
    PictureLayout layout;
    layout.inputs = PlanarInputs(g, sizeof(In), sizeof(In) == 1 ? 255 : 4095);
    // The padding constant is in bytes and this plane is in words, hence the division by 4.
    layout.outputs = {OutputPlane(4, g.destinationRows, rowWords, rowWords + kDestinationPadding / 4,
                                  [g, written](int row) { return row < g.lines ? ElementRange{0, written} : ElementRange{}; })};
    return layout;
  };
  return contract;
}

// mode 0: plain codes; otherwise luma x 4 + 2, chroma 1023 on a pair's first line and
// x 4 + 1 on its second.
template <typename In, bool QuarterChroma>
void PlanarToV210Model(const In* y, const In* u, const In* v, const PictureSize& size, uint8_t* destination,
                       ptrdiff_t destinationStride, uint32_t mode) {
  const PlanarPictureGeometry g = PlanarGeometryOf(size, QuarterChroma);
  const ptrdiff_t pixels = std::min(size.width, size.targetWidth);
  // Without any groups the loop is skipped, since the index of the last sample would be negative.
  for (int line = 0; line < (V210PictureGroups(size) > 0 ? g.lines : 0); ++line) {
    const ptrdiff_t chromaRow = QuarterChroma ? line / 2 : line;
    const In* rows[3] = {y + line * g.lumaStride, u + chromaRow * (g.lumaStride / 2), v + chromaRow * (g.lumaStride / 2)};
    // Always asks for three pairs per group, so the last group is complete and indices may run
    // past the picture.
    const std::vector<uint32_t> words = V210WordsOf(3 * V210PictureGroups(size), [&](int plane, ptrdiff_t index) {
      // The last index that may be read. With an odd stride of 7 the last pixel would want chroma
      // sample 3, but the row holds just 0 to 2, so 2 is repeated.
      const ptrdiff_t last = plane == 0 ? pixels - 1 : std::min((pixels - 1) / 2, g.lumaStride / 2 - 1);
      const In sample = rows[plane][std::min(index, last)];
      if (mode == 0) return TenBitsOf(sample);
      // Luma 255 gives 1022, and on a second line chroma 255 gives 1021, so both stay within ten
      // bits.
      if (plane == 0) return uint32_t(sample) * 4 + 2;
      return line % 2 == 0 ? 1023u : uint32_t(sample) * 4 + 1;
    });
    memcpy(destination + line * destinationStride, words.data(), words.size() * 4);
  }
}

// In is given by the caller and Kernel is deduced. The layout counts words, so the stride is
// multiplied by 4 to get bytes.
template <typename In, typename Kernel>
PictureCall V210PictureCall(Kernel kernel) {
  return [kernel](const PlanePointers& p, const PictureSize& size, const PictureLayout& layout, uint32_t) {
    kernel(static_cast<const In*>(p.inputs[0]), static_cast<const In*>(p.inputs[1]),
           static_cast<const In*>(p.inputs[2]), size.width, size.height, static_cast<uint8_t*>(p.outputs[0]),
           size.targetWidth, size.targetHeight, int(layout.outputs[0].stride * 4));
  };
}

// The harness parameter reaches the kernel as its last argument, and V210ModelCall passes the same
// value to the model.
PictureCall MarkedPictureCall(Pack10MarkedPictureKernel kernel) {
  return [kernel](const PlanePointers& p, const PictureSize& size, const PictureLayout& layout, uint32_t mode) {
    kernel(static_cast<const uint8_t*>(p.inputs[0]), static_cast<const uint8_t*>(p.inputs[1]),
           static_cast<const uint8_t*>(p.inputs[2]), size.width, size.height, static_cast<uint8_t*>(p.outputs[0]),
           size.targetWidth, size.targetHeight, int(layout.outputs[0].stride * 4), int(mode));
  };
}

template <typename In, bool QuarterChroma>
PictureCall V210ModelCall() {
  return [](const PlanePointers& p, const PictureSize& size, const PictureLayout& layout, uint32_t mode) {
    PlanarToV210Model<In, QuarterChroma>(static_cast<const In*>(p.inputs[0]), static_cast<const In*>(p.inputs[1]),
                                         static_cast<const In*>(p.inputs[2]), size, static_cast<uint8_t*>(p.outputs[0]),
                                         layout.outputs[0].stride * 4, mode);
  };
}

PictureContract MarkedContract() {
  PictureContract contract = PlanarToV210Contract<uint8_t>(false);
  // Modes 0 to 3. The model treats the nonzero ones alike, so the kernel must give the same words
  // for 1, 2 and 3.
  contract.parameter = {0, 3, {0, 1}};
  return contract;
}

std::vector<PictureKernelCase> V210PictureCases() {
  const SimdLevel none = SimdLevel::None;
  return {
      {"Planar420ToPack10Picture", "V210PictureModel", none,
       V210PictureCall<uint8_t>(portable::Planar420ToPack10Picture), V210ModelCall<uint8_t, true>(),
       PlanarToV210Contract<uint8_t>(true)},
      {"Planar422ToPack10Picture", "V210PictureModel", none,
       V210PictureCall<uint8_t>(portable::Planar422ToPack10Picture), V210ModelCall<uint8_t, false>(),
       PlanarToV210Contract<uint8_t>(false)},
      {"Planar420x12ToPack10Picture", "V210PictureModel", none,
       V210PictureCall<uint16_t>(portable::Planar420x12ToPack10Picture), V210ModelCall<uint16_t, true>(),
       PlanarToV210Contract<uint16_t>(true)},
      {"Planar422x12ToPack10Picture", "V210PictureModel", none,
       V210PictureCall<uint16_t>(portable::Planar422x12ToPack10Picture), V210ModelCall<uint16_t, false>(),
       PlanarToV210Contract<uint16_t>(false)},
      {"Planar422ToPack10PictureMarked", "MarkedV210PictureModel", none,
       MarkedPictureCall(portable::Planar422ToPack10PictureMarked), V210ModelCall<uint8_t, false>(),
       MarkedContract()},
  };
}

INSTANTIATE_TEST_SUITE_P(V210Pictures, PackedPictureHarness, testing::ValuesIn(V210PictureCases()),
                         HarnessCaseName<PictureKernelCase>);

// Packed pictures into planes. YUY2 is held against the UYVY models on the source with its
// bytes swapped in pairs.
template <bool QuarterChroma, FillRule Rule>
void YuyvPictureModel(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                      uint8_t* v, int targetWidth, int targetHeight) {
  const ptrdiff_t rowBytes = 2 * ptrdiff_t(std::max(width, 0));
  // The copy keeps the source stride so that PictureModel finds its rows at the same offsets;
  // bytes after the row stay 0 and are not read as picture.
  std::vector<uint8_t> uyvy(static_cast<size_t>(std::max(height, 0)) * size_t(sourceStride));
  for (ptrdiff_t row = 0; row < height; ++row) {
    // `i ^ 1` turns Y U Y V into U Y V Y. The row length is even, so the swap stays inside the
    // row.
    for (ptrdiff_t i = 0; i < rowBytes; ++i) uyvy[size_t(row * sourceStride + i)] = source[row * sourceStride + (i ^ 1)];
  }
  // The chroma rule is the first line's, and the fill rule comes from the template, because the
  // 4:2:2 kernel clears in fewer cases than the 4:2:0 one.
  PictureModel(uyvy.data(), {width, height, targetWidth, targetHeight}, sourceStride, y, u, v, QuarterChroma,
               PairChroma::FirstLine, Rule);
}

// Under this rule a picture larger than the target clears nothing, so the layout expects just the
// converted pairs to be written.
PictureContract SmallerPictureFillContract() {
  PictureContract contract = PictureContractOf(false);
  contract.layout = [](const PictureSize& size, ptrdiff_t padding, NullPlanes) {
    return PictureLayoutOf(size, padding, false, FillRule::SmallerPicture);
  };
  return contract;
}

// Footprints of the kernels that scatter lines: per plane, the elements written in each row,
// or the whole plane when the target is filled.
struct ScatteredRows {
  std::vector<ptrdiff_t> luma;
  std::vector<ptrdiff_t> chroma;
};

// A row with no entry in the lists counts as untouched, so a caller may list the converted rows
// alone. The chroma planes have half the target rows.
PictureLayout ScatteredLayout(const PictureSize& size, ptrdiff_t padding, bool fills, const ScatteredRows& rows) {
  const int targetWidth = std::max(size.targetWidth, 0);
  const int targetRows = std::max(size.targetHeight, 0);
  const ptrdiff_t rowBytes = 2 * ptrdiff_t(std::max(size.width, 0));
  PictureLayout layout;
  layout.inputs = {InputPlane(1, std::max(size.height, 0), rowBytes, rowBytes + padding, {0, 255, {}})};
  // The lists are copied into the row callback, which outlives the caller's ScatteredRows.
  auto plane = [fills](int width, int planeRows, const std::vector<ptrdiff_t>& written) {
    return OutputPlane(1, planeRows, width, width, [=](int row) {
      if (fills) return ElementRange{0, width};
      return ElementRange{0, size_t(row) < written.size() ? written[size_t(row)] : 0};
    });
  };
  layout.outputs = {plane(targetWidth, targetRows, rows.luma), plane(targetWidth / 2, targetRows / 2, rows.chroma),
                    plane(targetWidth / 2, targetRows / 2, rows.chroma)};
  return layout;
}

// Where a field picture puts source line `line`: luma row and chroma row, or -1 when skipped.
struct FieldPlace {
  ptrdiff_t row = -1;
  ptrdiff_t chromaRow = -1;
};

FieldPlace FieldPlaceOf(int line, int height, int targetHeight, bool halfWidth) {
  const int field = line % 2;
  const int fieldLine = line / 2;
  const bool bothFields = !halfWidth || height == targetHeight;
  if (field == 1 && !bothFields) return {};
  const ptrdiff_t row = ptrdiff_t(field) * (targetHeight / 2) + fieldLine;
  if (row >= targetHeight) return {};
  const ptrdiff_t chromaRow = ptrdiff_t(field) * (targetHeight / 4) + fieldLine / 2;
  return {row, chromaRow < targetHeight / 2 ? chromaRow : -1};
}

// At half width the source is compared after halving, so 64 pixels into 32 count as equal and need
// no clearing.
bool FieldFills(const PictureSize& size, bool halfWidth) {
  if (size.targetWidth <= 0 || size.targetHeight <= 0) return false;
  const int width = halfWidth ? size.width / 2 : size.width;
  return width != size.targetWidth || size.height != size.targetHeight;
}

// Lines taken, and units (pairs, or groups of 4 pixels at half width) per line.
int FieldLines(const PictureSize& size, bool halfWidth) {
  if (size.width <= 0 || size.height <= 0 || size.targetWidth <= 0 || size.targetHeight <= 0) return 0;
  // At half width the whole source height is walked, because skipped lines do not use up target
  // rows; FieldPlaceOf rejects what does not fit.
  return halfWidth ? size.height : std::min(size.height, size.targetHeight);
}

// A unit yields two luma samples and one of each chroma in both modes. At half width it uses four
// source pixels, so 66 pixels give 16 units.
ptrdiff_t FieldUnits(const PictureSize& size, bool halfWidth) {
  if (FieldLines(size, halfWidth) == 0) return 0;
  return halfWidth ? std::min(size.width / 4, size.targetWidth / 2) : std::min(size.width, size.targetWidth) / 2;
}

template <bool HalfWidth>
void FieldPictureModel(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                       uint8_t* v, int targetWidth, int targetHeight) {
  const PictureSize size{width, height, targetWidth, targetHeight};
  if (FieldFills(size, HalfWidth)) FillTargetModel(y, u, v, targetWidth, targetHeight, targetHeight / 2);
  const ptrdiff_t units = FieldUnits(size, HalfWidth);
  // Lines must go in ascending order, as the kernels' result in a shared chroma row is the last
  // line's.
  for (int line = 0; line < FieldLines(size, HalfWidth); ++line) {
    const FieldPlace place = FieldPlaceOf(line, height, targetHeight, HalfWidth);
    if (place.row < 0) continue;
    const uint8_t* s = source + ptrdiff_t(line) * sourceStride;
    // A unit is a pair, or at half width pixels 4j and 4j + 2 with pair 2j's chroma.
    const ptrdiff_t step = HalfWidth ? 8 : 4;
    for (ptrdiff_t j = 0; j < units; ++j) {
      y[place.row * targetWidth + 2 * j] = s[step * j + 1];
      // Byte 5 is the luma of pixel 2 in the unit and byte 3 that of pixel 1. Half width drops
      // every second pixel without averaging.
      y[place.row * targetWidth + 2 * j + 1] = s[step * j + (HalfWidth ? 5 : 3)];
      if (place.chromaRow < 0) continue;
      u[place.chromaRow * (targetWidth / 2) + j] = s[step * j];
      v[place.chromaRow * (targetWidth / 2) + j] = s[step * j + 2];
    }
  }
}

template <bool HalfWidth>
PictureContract FieldContract() {
  PictureContract contract = PictureContractOf(true);
  // Sizes at which the halved width meets the target, with equal heights and with halved ones, so
  // both field rules are reached, with and without clearing.
  const PictureSize halves[] = {{64, 4, 32, 4}, {66, 5, 32, 5}, {64, 8, 32, 4}, {64, 7, 32, 3}, {40, 6, 20, 6}};
  if (HalfWidth) contract.sizes.insert(contract.sizes.end(), std::begin(halves), std::end(halves));
  contract.layout = [](const PictureSize& size, ptrdiff_t padding, NullPlanes) {
    ScatteredRows rows;
    rows.luma.assign(size_t(std::max(size.targetHeight, 0)), 0);
    rows.chroma.assign(size_t(std::max(size.targetHeight, 0) / 2), 0);
    const ptrdiff_t units = FieldUnits(size, HalfWidth);
    // Walks the lines through the same placement as the model, so rows that no line reaches keep a
    // length of 0.
    for (int line = 0; line < FieldLines(size, HalfWidth); ++line) {
      const FieldPlace place = FieldPlaceOf(line, size.height, size.targetHeight, HalfWidth);
      if (place.row >= 0) rows.luma[size_t(place.row)] = 2 * units;
      if (place.row >= 0 && place.chromaRow >= 0) rows.chroma[size_t(place.chromaRow)] = units;
    }
    return ScatteredLayout(size, padding, FieldFills(size, HalfWidth), rows);
  };
  return contract;
}

// UYVY into interleaved chroma rows: sample 2j + (line mod 2) of chroma row line / 2 is the
// rounded average of pairs 2j and 2j + 1 of the line.
void InterleavedRowsModel(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                          uint8_t* v, int targetWidth, int targetHeight) {
  // The 4:2:0 geometry gives an even number of lines, so a chroma row that gets even samples also
  // gets its odd ones.
  const TargetGeometry target = GeometryOf({width, height, targetWidth, targetHeight}, true);
  const int chromaWidth = target.width / 2;
  if (target.fills) FillTargetModel(y, u, v, target.width, target.rows, target.chromaRows);
  for (int line = 0; line < target.lines; ++line) {
    const uint8_t* s = source + ptrdiff_t(line) * sourceStride;
    for (ptrdiff_t x = 0; x < 2 * target.pairs; ++x) y[ptrdiff_t(line) * target.width + x] = s[2 * x + 1];
    // Takes pairs two at a time. With 5 pairs, samples 0 to 3 of a chroma row are written and the
    // fifth is left alone.
    for (ptrdiff_t j = 0; j < target.pairs / 2; ++j) {
      const ptrdiff_t at = line / 2 * chromaWidth + 2 * j + line % 2;
      // Bytes 8j and 8j + 4 are the U of two neighbouring pairs on the same line. The average is
      // across the line, not between lines.
      u[at] = uint8_t((s[8 * j] + s[8 * j + 4] + 1) / 2);
      v[at] = uint8_t((s[8 * j + 2] + s[8 * j + 6] + 1) / 2);
    }
  }
}

PictureContract InterleavedRowsContract() {
  PictureContract contract = PictureContractOf(true);
  contract.layout = [](const PictureSize& size, ptrdiff_t padding, NullPlanes) {
    const TargetGeometry target = GeometryOf(size, true);
    ScatteredRows rows;
    rows.luma.assign(size_t(target.lines), 2 * target.pairs);
    // Rounded down to an even number, since an odd last pair writes no chroma though its luma is
    // written.
    rows.chroma.assign(size_t(target.lines / 2), target.pairs / 2 * 2);
    return ScatteredLayout(size, padding, target.fills, rows);
  };
  return contract;
}

// The YUYV 4:2:2 kernel is the one here that clears just for a smaller picture, so its model and
// its contract both name that rule.
std::vector<PictureKernelCase> PackedToPlanarPictureCases() {
  const SimdLevel none = SimdLevel::None;
  return {
      {"YuyvToPlanar420Picture", "SwappedPlanar420Model", none, PictureCallOf(portable::YuyvToPlanar420Picture),
       PictureCallOf(YuyvPictureModel<true, FillRule::SizesDiffer>), PictureContractOf(true)},
      {"YuyvToPlanar422Picture", "SwappedPlanar422Model", none, PictureCallOf(portable::YuyvToPlanar422Picture),
       PictureCallOf(YuyvPictureModel<false, FillRule::SmallerPicture>), SmallerPictureFillContract()},
      {"UyvyToInterleavedChromaPicture", "InterleavedRowsModel", none,
       PictureCallOf(portable::UyvyToInterleavedChromaPicture), PictureCallOf(InterleavedRowsModel),
       InterleavedRowsContract()},
      {"UyvyToFieldPlanar420Picture", "FieldModel", none, PictureCallOf(portable::UyvyToFieldPlanar420Picture),
       PictureCallOf(FieldPictureModel<false>), FieldContract<false>()},
      {"UyvyToHalfWidthFieldPicture", "HalfWidthFieldModel", none,
       PictureCallOf(portable::UyvyToHalfWidthFieldPicture), PictureCallOf(FieldPictureModel<true>),
       FieldContract<true>()},
  };
}

INSTANTIATE_TEST_SUITE_P(PackedToPlanarPictures, PackedPictureHarness, testing::ValuesIn(PackedToPlanarPictureCases()),
                         HarnessCaseName<PictureKernelCase>);

TEST(PackedLineValues, SwapBytePairsTakesUyvyToYuy2AndBack) {
  // Each pixel has its own luma, and U and V differ, so swapped neighbours or exchanged chroma
  // would show.
  const std::vector<uint8_t> picture = UyvyPicture(
      36, 1, [](int, int x) { return 16 + 6 * x; }, [](int) { return 90; }, [](int) { return 200; });
  std::vector<uint8_t> yuy2(picture.size());
  portable::SwapBytePairs(picture.data(), yuy2.data(), int(picture.size()));
  std::vector<uint8_t> y(36), u(18), v(18);
  portable::YuyvToPlanar8(yuy2.data(), y.data(), u.data(), v.data(), 36);
  for (int x = 0; x < 36; ++x) EXPECT_EQ(y[size_t(x)], 16 + 6 * x) << x;
  EXPECT_EQ(u, std::vector<uint8_t>(18, 90));
  EXPECT_EQ(v, std::vector<uint8_t>(18, 200));
  // Back, in place.
  portable::SwapBytePairs(yuy2.data(), yuy2.data(), int(yuy2.size()));
  EXPECT_EQ(yuy2, picture);
}

TEST(PackedLineValues, V210WritersAndReadersMeet) {
  // 40 pixels leave a partial last group, so the tail of both the writers and the readers is used.
  constexpr int kPixels = 40;  // 6 groups and two more pairs
  std::vector<uint8_t> y8(kPixels), u8(kPixels / 2), v8(kPixels / 2);
  std::vector<uint16_t> y12(kPixels), u12(kPixels / 2), v12(kPixels / 2);
  for (int i = 0; i < kPixels; ++i) {
    y8[size_t(i)] = uint8_t(i * 37 + 3);
    y12[size_t(i)] = uint16_t(i * 101 + 7);
  }
  for (int k = 0; k < kPixels / 2; ++k) {
    u8[size_t(k)] = uint8_t(255 - 11 * k);
    v8[size_t(k)] = uint8_t(k * 13);
    u12[size_t(k)] = uint16_t(4095 - 199 * k);
    v12[size_t(k)] = uint16_t(k * 211 + 1);
  }
  // 6 groups and two pairs make 6 * 4 + 3 = 27 words, with no spare room behind them.
  const size_t words = size_t(V210Words(kPixels));  // exactly what the writers write
  std::vector<uint32_t> line(words);
  portable::PlanarToPack10(line.data(), y8.data(), u8.data(), v8.data(), kPixels);
  std::vector<uint8_t> y(kPixels), u(kPixels / 2), v(kPixels / 2);
  portable::Pack10ToPlanar8(line.data(), y.data(), u.data(), v.data(), kPixels);
  // 8-bit samples survive: a value v is stored as 4v, and the reader gives (4v + 2) / 4 = v for
  // luma and 4v / 4 = v for chroma.
  EXPECT_EQ(y, y8);
  EXPECT_EQ(u, u8);
  EXPECT_EQ(v, v8);

  portable::Planar12ToPack10(line.data(), y12.data(), u12.data(), v12.data(), kPixels);
  std::vector<uint16_t> yw(kPixels), uw(kPixels / 2), vw(kPixels / 2);
  portable::Pack10ToPlanar12(line.data(), yw.data(), uw.data(), vw.data(), kPixels);
  // 12-bit samples lose their two low bits on the way through ten: 7 is stored as 1 and read back
  // as 4.
  for (int i = 0; i < kPixels; ++i) EXPECT_EQ(yw[size_t(i)], y12[size_t(i)] & ~3) << "luma " << i;
  for (int k = 0; k < kPixels / 2; ++k) {
    EXPECT_EQ(uw[size_t(k)], u12[size_t(k)] & ~3) << "U " << k;
    EXPECT_EQ(vw[size_t(k)], v12[size_t(k)] & ~3) << "V " << k;
  }
}


// ---- The SSE and SSE2 forms of this family against their portable kernels.

PlaneContract GroupedRowContract() { return RowCases().front().contract; }

// The SIMD forms run under the portable kernels' contracts, so they may not read or write beyond
// the same rounded-up groups.
std::vector<PlaneKernelCase> SimdWriterLineCases() {
  return {
      Case("UyvyRowToPlanar8Sse", SimdLevel::Sse, UyvyRowCall(UyvyRowToPlanar8Sse), "UyvyRowToPlanar8",
           UyvyRowCall(portable::UyvyRowToPlanar8), GroupedRowContract()),
      Case("UyvyRowToPlanar8Sse2", SimdLevel::Sse2, UyvyRowCall(UyvyRowToPlanar8Sse2), "UyvyRowToPlanar8",
           UyvyRowCall(portable::UyvyRowToPlanar8), GroupedRowContract()),
      Case("SwapBytePairsSse2", SimdLevel::Sse2, SwapCall(SwapBytePairsSse2), "SwapBytePairs",
           SwapCall(portable::SwapBytePairs), SwapContract()),
  };
}

INSTANTIATE_TEST_SUITE_P(SimdWriterLines, PackedLineHarness, testing::ValuesIn(SimdWriterLineCases()),
                         HarnessCaseName<PlaneKernelCase>);

// The YUY2 line pair: the UYVY model on the lines with their bytes swapped in pairs.
void YuyvPairModel(const uint8_t* source, int width, int sourceStride, uint8_t* y, uint8_t* u, uint8_t* v) {
  // Rounds up like the UYVY pair model, so both bytes of the last pixel's partner are swapped too.
  const ptrdiff_t rowBytes = 4 * PackedLineKernelsPairs(width);
  // Room for the second row's start plus one full row; the larger of stride and row length keeps
  // the buffer big enough for a short stride.
  std::vector<uint8_t> uyvy(static_cast<size_t>(rowBytes + std::max<ptrdiff_t>(sourceStride, rowBytes)));
  for (ptrdiff_t row = 0; row < 2; ++row) {
    for (ptrdiff_t i = 0; i < rowBytes; ++i) uyvy[size_t(row * sourceStride + i)] = source[row * sourceStride + (i ^ 1)];
  }
  UyvyPairModel(uyvy.data(), width, sourceStride, y, u, v);
}

// Besides the usual sizes, pictures a block narrower and wider than the target.
PictureContract WithBlockOffSizes(PictureContract contract) {
  // With 66 pixels on both sides nothing is cleared and two pixels remain after 64, which uses the
  // code for the rest of a line.
  const PictureSize blockOff[] = {{704, 2, 720, 2}, {720, 2, 736, 2}, {736, 3, 720, 3}, {48, 4, 32, 4}, {66, 3, 66, 3}};
  contract.sizes.insert(contract.sizes.end(), std::begin(blockOff), std::end(blockOff));
  return contract;
}

// A SIMD kernel is held against its portable form where the two agree exactly. The 4:2:0 UYVY
// kernel averages chroma, so it gets the averaging model, as its sibling above does.
std::vector<PictureKernelCase> SimdWriterPictureCases() {
  const SimdLevel sse2 = SimdLevel::Sse2;
  return {
      {"Packed422To420PictureSse2B", "AveragedChroma420Model", sse2, PictureCallOf(Packed422To420PictureSse2B),
       PictureCallOf(PictureModelOf<true, PairChroma::Averaged>), SimdPictureContract(true)},
      {"YuyvToPlanar420PictureSse2", "YuyvToPlanar420Picture", sse2, PictureCallOf(YuyvToPlanar420PictureSse2),
       PictureCallOf(portable::YuyvToPlanar420Picture), WithBlockOffSizes(PictureContractOf(true, 32))},
      {"YuyvToPlanar422PictureSse2", "YuyvToPlanar422Picture", sse2, PictureCallOf(YuyvToPlanar422PictureSse2),
       PictureCallOf(portable::YuyvToPlanar422Picture), WithBlockOffSizes(SmallerPictureFillContract())},
      {"UyvyPairToPlanar420Sse2", "UyvyPairToPlanar420", sse2, UyvyPairCall(UyvyPairToPlanar420Sse2),
       UyvyPairCall(portable::UyvyPairToPlanar420), UyvyPairContract()},
      {"YuyvPairToPlanar420Sse2", "SwappedAveragedPairModel", sse2, UyvyPairCall(YuyvPairToPlanar420Sse2),
       UyvyPairCall(YuyvPairModel), UyvyPairContract()},
      {"UyvyToInterleavedChromaPictureSse2", "UyvyToInterleavedChromaPicture", sse2,
       PictureCallOf(UyvyToInterleavedChromaPictureSse2), PictureCallOf(portable::UyvyToInterleavedChromaPicture),
       WithBlockOffSizes(InterleavedRowsContract())},
      {"Planar420ToUyvyPictureSse", "Planar420ToUyvyPicture", SimdLevel::Sse,
       PlanarPictureCall(Planar420ToUyvyPictureSse), PlanarPictureCall(portable::Planar420ToUyvyPicture),
       WithBlockOffSizes(PlanarToPackedContract(true))},
      {"Planar420ToYuyvPictureSse2", "Planar420ToYuyvPicture", sse2, PlanarPictureCall(Planar420ToYuyvPictureSse2),
       PlanarPictureCall(portable::Planar420ToYuyvPicture), WithBlockOffSizes(PlanarToPackedContract(true))},
      {"Planar422ToYuyvPictureSse2", "Planar422ToYuyvPicture", sse2, PlanarPictureCall(Planar422ToYuyvPictureSse2),
       PlanarPictureCall(portable::Planar422ToYuyvPicture), WithBlockOffSizes(PlanarToPackedContract(false))},
      {"Planar422ToUyvyPictureSse2", "Planar422ToUyvyPicture", sse2, PlanarPictureCall(Planar422ToUyvyPictureSse2),
       PlanarPictureCall(portable::Planar422ToUyvyPicture), WithBlockOffSizes(PlanarToPackedContract(false))},
      {"InterleavedChromaToYuyvPictureSse2", "InterleavedChromaToYuyvPicture", sse2,
       PlanarPictureCall(InterleavedChromaToYuyvPictureSse2), PlanarPictureCall(portable::InterleavedChromaToYuyvPicture),
       WithBlockOffSizes(PlanarToPackedContract(true))},
  };
}

INSTANTIATE_TEST_SUITE_P(SimdWriterPictures, PackedPictureHarness, testing::ValuesIn(SimdWriterPictureCases()),
                         HarnessCaseName<PictureKernelCase>);

TEST(PackedLineValues, GroupedRowsOf48PixelsWriteWholeGroupsOnly) {
  // 48 pixels are 3 groups of 8 pairs: 48 luma and 24 of each chroma, nothing after.
  const std::vector<uint8_t> line =
      UyvyPicture(48, 1, [](int, int x) { return 100 + x; }, [](int) { return 40; }, [](int) { return 50; });
  // The portable kernel stands in the same table, so the expected numbers bind it as well as the
  // SIMD forms.
  const Implementation<UyvyRowKernel> rows[] = {{"portable", SimdLevel::None, portable::UyvyRowToPlanar8},
                                                {"SSE", SimdLevel::Sse, UyvyRowToPlanar8Sse},
                                                {"SSE2", SimdLevel::Sse2, UyvyRowToPlanar8Sse2}};
  for (const auto& implementation : rows) {
    if (!ProcessorSupports(implementation.level)) continue;
    SCOPED_TRACE(implementation.name);
    // 16 luma and 8 chroma samples beyond the three groups, set to a value the line does not hold,
    // show a fourth group being written.
    std::vector<uint8_t> y(64, 0xEE), u(32, 0xEE), v(32, 0xEE);
    implementation.kernel(line.data(), 48, y.data(), u.data(), v.data());
    for (int x = 0; x < 64; ++x) EXPECT_EQ(y[size_t(x)], x < 48 ? 100 + x : 0xEE) << x;
    EXPECT_EQ(std::count(u.begin(), u.end(), 40), 24);
    EXPECT_EQ(std::count(v.begin(), v.end(), 50), 24);
    // The first chroma sample after the 24 converted ones.
    EXPECT_EQ(u[24], 0xEE);
    EXPECT_EQ(v[24], 0xEE);
  }
}

}  // namespace
