// The vertical kernels and the HD frame drivers against models written row by row from the
// vertical formulas, the horizontal passes and the final kernel: in the picture harness (guard
// rows under the last output row, exact sources, padded strides), on whole 1280x720 and
// 1920x1080 planes laid out as the capture conversion hands them, and the documented cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "SubResModels.h"
#include "common/PlaneKernelHarness.h"
#include "kernels/scale/SubResDrivers.h"

namespace {

using namespace kernel_harness;
using subres_model::DriverEntry;
using subres_model::DriverShape;

const InputDomain kBytes{0, 255, {1, 2, 127, 128, 253, 254}};

// ---- Vertical kernels.

template <int WeightA, int WeightB, int Shift>
void MixModel(uint8_t* destination, const uint8_t* a, const uint8_t* b, int count) {
  // Moves the weights and the shift into template arguments, so that the model has the plain
  // RowMixKernel signature. In the cases below the weights add up to 1 << Shift, as in 171 + 85 =
  // 256.
  subres_model::RowMixModel(destination, a, b, count, WeightA, WeightB, Shift);
}

// Input plane 0 becomes row a and plane 1 row b. The order matters for the uneven mixes, where a
// carries the larger weight.
PlaneCall MixCall(RowMixKernel kernel) {
  return [kernel](const PlanePointers& p, int count, uint32_t) {
    kernel(static_cast<uint8_t*>(p.outputs[0]), static_cast<const uint8_t*>(p.inputs[0]),
           static_cast<const uint8_t*>(p.inputs[1]), count);
  };
}

std::vector<PlaneKernelCase> MixCases() {
  PlaneContract contract;
  // No rounding up to a group: a mix kernel reads and writes exactly count bytes, and a negative
  // count is an empty row.
  const auto exactly = [](int count, NullPlanes) { return ptrdiff_t(std::max(count, 0)); };
  contract.inputs = {{1, kBytes, exactly}, {1, kBytes, exactly}};
  contract.outputs = {{1, [](int count, NullPlanes) { return ElementRange{0, std::max(count, 0)}; }}};
  // The lambda refers to the contract but copies it into the case it returns, so the contract must
  // be complete before the first call.
  const auto row = [&contract](const char* name, RowMixKernel kernel, RowMixKernel model) {
    return PlaneKernelCase{name, "Model", SimdLevel::None, MixCall(kernel), MixCall(model), contract};
  };
  return {row("RowMixAvg", portable::RowMixAvg, MixModel<1, 1, 1>),
          row("RowMix171_85", portable::RowMix171_85, MixModel<171, 85, 8>),
          row("RowMix154_102", portable::RowMix154_102, MixModel<154, 102, 8>),
          row("RowMix205_51", portable::RowMix205_51, MixModel<205, 51, 8>),
          row("RowMix3_1", portable::RowMix3_1, MixModel<3, 1, 2>)};
}

// Rows9To4 and Rows15To8: `in` rows at a padded stride into `out` rows `width` apart, a guard
// row under them.
PictureKernelCase GroupMixCase(const char* name, RowGroupMixKernel kernel, RowGroupMixKernel model, int in, int out) {
  PictureContract contract;
  // The small widths lie around 8, 16 and 32, where a block loop hands over to its remainder. For
  // 0 and -3 the layout below declares empty rows, so nothing may be written.
  for (int width : {0, 1, 2, 3, 7, 8, 15, 16, 17, 31, 33, 64, 720, 1280, 1920, -3}) {
    contract.sizes.push_back({width, in, width, out});
  }
  contract.layout = [](const PictureSize& size, ptrdiff_t padding, NullPlanes) {
    const ptrdiff_t width = std::max(size.width, 0);
    PictureLayout layout;
    layout.inputs = {InputPlane(1, size.height, width, width + padding, kBytes)};
    const int rows = size.targetHeight;
    // The extra row has an empty range, so a fifth or ninth output row would show up as a stray
    // write. The lambda captures by value because the layout outlives this call.
    layout.outputs = {OutputPlane(1, rows + 1, width, width, [rows, width](int row) {
      return row < rows ? ElementRange{0, width} : ElementRange{};
    })};
    return layout;
  };
  const auto call = [](RowGroupMixKernel k) -> PictureCall {
    return [k](const PlanePointers& p, const PictureSize& size, const PictureLayout& layout, uint32_t) {
      // Only the source stride is passed on. The padding applies to the input alone, and the
      // output rows lie size.width apart.
      k(static_cast<uint8_t*>(p.outputs[0]), static_cast<const uint8_t*>(p.inputs[0]), size.width,
        int(layout.inputs[0].stride));
    };
  };
  return {name, "Model", SimdLevel::None, call(kernel), call(model), std::move(contract)};
}

// A fixture has a single parameter type, so single rows run here as plane cases and the row groups
// below in a second fixture as picture cases.
class VerticalMixHarness : public testing::TestWithParam<PlaneKernelCase> {};
TEST_P(VerticalMixHarness, MatchesModel) { CheckPlaneKernel(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Rows, VerticalMixHarness, testing::ValuesIn(MixCases()), HarnessCaseName<PlaneKernelCase>);

class GroupMixHarness : public testing::TestWithParam<PictureKernelCase> {};
TEST_P(GroupMixHarness, MatchesModel) { CheckPictureKernel(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Groups, GroupMixHarness,
    testing::Values(GroupMixCase("SubResRows9To4", portable::SubResRows9To4, subres_model::Rows9To4Model, 9, 4),
                    GroupMixCase("SubResRows15To8", portable::SubResRows15To8, subres_model::Rows15To8Model, 15, 8)),
    HarnessCaseName<PictureKernelCase>);

// Row `row` of `rows` holds `value`, the others 0.
std::vector<uint8_t> GroupOf(int rows, int width, int row, uint8_t value) {
  std::vector<uint8_t> group(size_t(rows * width), 0);
  std::fill_n(group.begin() + row * width, width, value);
  return group;
}

TEST(SubResVerticalCases, NineToFourWeights) {
  constexpr int kWidth = 5;
  std::vector<uint8_t> out(4 * kWidth);
  // With only the middle source row lit, an output row shows that row's weight alone: 56 in output
  // row 2, nothing in the others. The temporary vector lives until the call returns, so its data
  // pointer stays valid.
  portable::SubResRows9To4(out.data(), GroupOf(9, kWidth, 4, 255).data(), kWidth, kWidth);
  for (int o = 0; o < 4; ++o) EXPECT_EQ(out[o * kWidth + 2], o == 2 ? 56 : 0) << "row " << o;
  // The weights add up to 65520: a flat field loses a step.
  for (const auto& [flat, expected] : {std::pair{255, 254}, std::pair{128, 127}, std::pair{0, 0}}) {
    const std::vector<uint8_t> field(9 * kWidth, uint8_t(flat));
    portable::SubResRows9To4(out.data(), field.data(), kWidth, kWidth);
    EXPECT_EQ(out, std::vector<uint8_t>(4 * kWidth, uint8_t(expected))) << "flat " << flat;
  }
}

TEST(SubResVerticalCases, FifteenToEightKeepsFlatFields) {
  constexpr int kWidth = 3;
  std::vector<uint8_t> out(8 * kWidth);
  // In contrast to the nine-to-four reduction no step may be lost here, not even at 255.
  for (int flat : {0, 1, 128, 200, 255}) {
    const std::vector<uint8_t> field(15 * kWidth, uint8_t(flat));
    portable::SubResRows15To8(out.data(), field.data(), kWidth, kWidth);
    EXPECT_EQ(out, std::vector<uint8_t>(8 * kWidth, uint8_t(flat))) << "flat " << flat;
  }
}

// ---- Frame drivers in the picture harness.

// A final kernel the drivers do not know: it counts as 1/1.
void ReversedCopy(uint8_t* destination, int count, const uint8_t* source) {
  // Reversal makes the count visible: destination[0] is source[count - 1], so a driver that passes
  // another count than the model differs from the first sample on. A plain copy would give the
  // same leading samples.
  for (int i = 0; i < count; ++i) destination[i] = source[count - 1 - i];
}

// The kernel is held untyped because luma, split and pair kernels have different signatures. The
// table an entry sits in fixes its real type, which As later restores.
struct FinalKernel {
  const char* name;
  const void* kernel;
};

// The one table with a null and an unknown kernel. DriverCases walks the tables in order, so
// inserting or moving an entry changes which driver meets which kernel.
const FinalKernel kLumaKernels[] = {
    {"None", nullptr},
    {"SubResRow8_3_4", reinterpret_cast<const void*>(portable::SubResRow8_3_4)},
    {"SubResRow8_2_3", reinterpret_cast<const void*>(portable::SubResRow8_2_3)},
    {"SubResRow8_1_2", reinterpret_cast<const void*>(portable::SubResRow8_1_2)},
    {"SubResRow8_4_9", reinterpret_cast<const void*>(portable::SubResRow8_4_9)},
    {"SubResTwoPassRow8_1_4", reinterpret_cast<const void*>(portable::SubResTwoPassRow8_1_4)},
    {"CopyRow8", reinterpret_cast<const void*>(portable::CopyRow8)},
    {"Unknown", reinterpret_cast<const void*>(ReversedCopy)},
};
const FinalKernel kSplitKernels[] = {
    {"SubResPlanar422_1_1", reinterpret_cast<const void*>(portable::SubResPlanar422_1_1)},
    {"SubResPlanar422_3_4", reinterpret_cast<const void*>(portable::SubResPlanar422_3_4)},
    {"SubResPlanar422_2_3", reinterpret_cast<const void*>(portable::SubResPlanar422_2_3)},
    {"SubResPlanar422_1_2", reinterpret_cast<const void*>(portable::SubResPlanar422_1_2)},
    {"SubResPlanar422_4_9", reinterpret_cast<const void*>(portable::SubResPlanar422_4_9)},
    {"SubResPlanar422_1_4", reinterpret_cast<const void*>(portable::SubResPlanar422_1_4)},
    {"SubResPlanar422_3_8", reinterpret_cast<const void*>(portable::SubResPlanar422_3_8)},
};
const FinalKernel kPairKernels[] = {
    {"SubResPlanar420_1_1", reinterpret_cast<const void*>(portable::SubResPlanar420_1_1)},
    {"SubResPlanar420_3_4", reinterpret_cast<const void*>(portable::SubResPlanar420_3_4)},
    {"SubResPlanar420_2_3", reinterpret_cast<const void*>(portable::SubResPlanar420_2_3)},
    {"SubResPlanar420_1_2", reinterpret_cast<const void*>(portable::SubResPlanar420_1_2)},
    {"SubResPlanar420_4_9", reinterpret_cast<const void*>(portable::SubResPlanar420_4_9)},
    {"SubResPlanar420_1_4", reinterpret_cast<const void*>(portable::SubResPlanar420_1_4)},
};

template <typename Kernel>
Kernel As(const void* kernel) {
  // Kernel must be the type the pointer was made from, since calling through another function type
  // is undefined. Null stays null.
  return reinterpret_cast<Kernel>(const_cast<void*>(kernel));
}

// Calls the driver (or its model) with the planes of the layout.
struct DriverCall {
  DriverEntry entry;
  // True for two sources. For a single field the driver receives a null second source, and the
  // layout has one input plane.
  bool frame;
  const void* kernel;
  // Selects the model instead of the driver. Both get the same arguments; the model also needs the
  // geometry, which the driver has built in.
  bool model;

  void operator()(const PlanePointers& p, const PictureSize& size, const PictureLayout& layout, uint32_t) const {
    const auto* source = static_cast<const uint8_t*>(p.inputs[0]);
    const auto* second = frame ? static_cast<const uint8_t*>(p.inputs[1]) : nullptr;
    // One stride serves both sources, so a layout must give its two input planes the same one.
    const int stride = int(layout.inputs[0].stride);
    auto* out0 = static_cast<uint8_t*>(p.outputs[0]);
    auto* out1 = static_cast<uint8_t*>(p.outputs[1]);
    const int width = size.targetWidth, rows = size.targetHeight;
    const subres_model::DriverGeometry& g = entry.geometry;
    // The shape picks the function, the number of outputs and the cast together. A kernel from
    // another shape's table would be called through the wrong type here.
    switch (entry.shape) {
      case DriverShape::Luma:
        if (model)
          return subres_model::LumaDriverModel(g, out0, width, rows, source, second, stride,
                                               As<SubResRow8Kernel>(kernel));
        return entry.luma(out0, width, rows, source, second, stride, As<SubResRow8Kernel>(kernel));
      case DriverShape::Split:
        if (model)
          return subres_model::SplitDriverModel(g, out0, out1, width, rows, source, second, stride,
                                                As<SubResSplitKernel>(kernel));
        return entry.split(out0, out1, width, rows, source, second, stride, As<SubResSplitKernel>(kernel));
      case DriverShape::Pair:
        if (model)
          return subres_model::PairDriverModel(g, out0, out1, width, rows, source, second, stride,
                                               As<SubResPairKernel>(kernel));
        return entry.pair(out0, out1, width, rows, source, second, stride, As<SubResPairKernel>(kernel));
    }
  }
};

// Rows past the last written one that must keep their poison (room for a final kernel's
// whole group reaching into them).
constexpr int kGuardRows = 3;

// Sizes the planes by what the driver is expected to touch rather than by what is asked for. The
// source rows follow from the geometry and the requested rows, and the output has the rows really
// written, which whole steps can raise above targetHeight, plus the guard rows.
PictureLayout DriverLayout(const DriverEntry& entry, bool frame, const void* kernel, const PictureSize& size,
                           ptrdiff_t padding) {
  const int width = size.targetWidth, rows = size.targetHeight;
  const int sourceWidth = entry.geometry.sourceWidth;
  const int sourceRows = int(subres_model::DriverSourceRows(entry, frame, rows));
  PictureLayout layout;
  for (int i = 0; i < (frame ? 2 : 1); ++i) {
    layout.inputs.push_back(InputPlane(1, sourceRows, sourceWidth, sourceWidth + padding, kBytes));
  }
  const ptrdiff_t written = subres_model::DriverRowsWritten(entry, frame, rows);
  const int samples = subres_model::DriverRowSamples(entry, width, kernel);
  // Output rows lie the clamped width apart, without padding. The samples written per row can be
  // fewer, where the kernel's reach cuts them, or more, where a whole group runs over into the row
  // below.
  const ptrdiff_t rowElements = std::max(width, 0);
  const auto writes = [written, samples](int row) { return row < written ? ElementRange{0, samples} : ElementRange{}; };
  const int planeRows = int(written) + kGuardRows;
  layout.outputs.push_back(OutputPlane(1, planeRows, rowElements, rowElements, writes));
  if (entry.shape != DriverShape::Luma)
    layout.outputs.push_back(OutputPlane(1, planeRows, rowElements, rowElements, writes));
  return layout;
}

// Widths at the reduced size, at the kernel's reach and one past it, odd and tiny ones, over
// one step; rows one past a step (two steps, the second rounded up); nothing to do.
std::vector<PictureSize> DriverSizes(const DriverEntry& entry, bool frame, const void* kernel) {
  const int full = entry.shape == DriverShape::Luma ? 720 : 360;
  // A width of 4000 lies beyond the reach of the kernels, so the answer is the cap itself. A
  // halving kernel on 720 reduced samples, for example, can deliver 360.
  const int reach = subres_model::DriverRowSamples(entry, 4000, kernel);
  // A driver works in whole steps, so the rows written for a single requested row are the size of
  // a step.
  const int step = int(subres_model::DriverRowsWritten(entry, frame, 1));
  std::vector<PictureSize> sizes;
  // The first two fields stay 0 because DriverLayout takes the source size from the driver's
  // geometry.
  for (int width : {full, reach, reach + 1, 7, 1}) sizes.push_back({0, 0, width, 1});
  for (const auto& [width, rows] :
       {std::pair{full, step + 1}, {reach - 1, step + 1}, {0, 2}, {-5, 2}, {full, 0}, {full, -1}}) {
    sizes.push_back({0, 0, width, rows});
  }
  return sizes;
}

PictureKernelCase DriverCase(const DriverEntry& entry, bool frame, const FinalKernel& final) {
  PictureContract contract;
  contract.sizes = DriverSizes(entry, frame, final.kernel);
  // The entry and the kernel are copied into the closure, which is called after the reference
  // parameters are gone.
  contract.layout = [entry, frame, kernel = final.kernel](const PictureSize& size, ptrdiff_t padding, NullPlanes) {
    return DriverLayout(entry, frame, kernel, size, padding);
  };
  const std::string name = entry.name + (frame ? "Frame" : "Field") + "_" + final.name;
  return {name,
          "Model",
          SimdLevel::None,
          DriverCall{entry, frame, final.kernel, false},
          DriverCall{entry, frame, final.kernel, true},
          std::move(contract)};
}

// Every driver with both sources and with one, the final kernels taken in turn, so that each
// meets drivers of both source heights.
std::vector<PictureKernelCase> DriverCases() {
  std::vector<PictureKernelCase> cases;
  // One counter per shape, indexed by the enum value, so a further shape needs a longer array. A
  // driver takes two turns, frame first: the first luma driver gets None as frame and
  // SubResRow8_3_4 as field. In the tables of 8 and 6 kernels frames therefore meet the even
  // positions and fields the odd ones; with 7 split kernels the pairing shifts at each wrap.
  size_t turns[3] = {0, 0, 0};
  for (const DriverEntry& entry : subres_model::HdDriverEntries()) {
    const FinalKernel* kernels = entry.shape == DriverShape::Luma    ? kLumaKernels
                                 : entry.shape == DriverShape::Split ? kSplitKernels
                                                                     : kPairKernels;
    const size_t count = entry.shape == DriverShape::Luma    ? std::size(kLumaKernels)
                         : entry.shape == DriverShape::Split ? std::size(kSplitKernels)
                                                             : std::size(kPairKernels);
    size_t& turn = turns[int(entry.shape)];
    for (bool frame : {true, false}) cases.push_back(DriverCase(entry, frame, kernels[turn++ % count]));
  }
  return cases;
}

class SubResDriverHarness : public testing::TestWithParam<PictureKernelCase> {};
TEST_P(SubResDriverHarness, MatchesModel) { CheckPictureKernel(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Drivers, SubResDriverHarness, testing::ValuesIn(DriverCases()),
                         HarnessCaseName<PictureKernelCase>);

// ---- Documented cases.

int g_rowKernelCalls = 0;

void CountingCopy(uint8_t* destination, int count, const uint8_t* source) {
  ++g_rowKernelCalls;
  memcpy(destination, source, size_t(count));
}

TEST(SubResDriverCases, SevenTwentyLineLumaCallsItsRowKernelOnlyBelow720) {
  constexpr int kRows = 12;
  const std::vector<uint8_t> source(1280 * 36, 77);  // one field of 12 rows reads 36
  std::vector<uint8_t> out(720 * (kRows + 1));
  for (SubResLumaDriver driver : {portable::SubResHdDriver1, portable::SubResHdDriver4}) {
    for (const uint8_t* second : {source.data(), static_cast<const uint8_t*>(nullptr)}) {
      // Reset once per driver and source choice. The 720 call has to leave it at 0, so after the
      // 704 call it holds that call's count alone: one per output row, 12.
      g_rowKernelCalls = 0;
      driver(out.data(), 720, kRows, source.data(), second, 1280, CountingCopy);
      EXPECT_EQ(g_rowKernelCalls, 0);
      driver(out.data(), 704, kRows, source.data(), second, 1280, CountingCopy);
      EXPECT_EQ(g_rowKernelCalls, kRows);
    }
  }
}

TEST(SubResDriverCases, PairDriverMakesThreeChromaRowsFromNineRowsOfEachSource) {
  // Sources of exactly 9 rows, so that AddressSanitizer catches a tenth; a guard row below.
  constexpr int kWidth = 360;
  std::mt19937 random(11);
  ExactBuffer first(9 * 1280, 0), second(9 * 1280, 0);
  // The fixed seed repeats the same bytes on every run. Drawing for both buffers in turn makes
  // them differ, so a driver that read one source twice would not match the model.
  for (size_t i = 0; i < 9 * 1280; ++i) {
    first.Data()[i] = uint8_t(random());
    second.Data()[i] = uint8_t(random());
  }
  std::vector<uint8_t> cb(kWidth * 4, 0xAB), cr(kWidth * 4, 0xAB);
  std::vector<uint8_t> modelCb = cb, modelCr = cr;
  portable::SubResHdDriver3(cb.data(), cr.data(), kWidth, 3, first.Data(), second.Data(), 1280,
                            portable::SubResPlanar420_1_1);
  // Index 2 has to be the entry of SubResHdDriver3: the model's geometry depends on the order of
  // HdDriverEntries.
  subres_model::PairDriverModel(subres_model::HdDriverEntries()[2].geometry, modelCb.data(), modelCr.data(), kWidth, 3,
                                first.Data(), second.Data(), 1280, portable::SubResPlanar420_1_1);
  EXPECT_EQ(cb, modelCb);
  EXPECT_EQ(cr, modelCr);
  EXPECT_EQ(std::vector<uint8_t>(cb.end() - kWidth, cb.end()), std::vector<uint8_t>(kWidth, 0xAB));
  // Rules out a pass with too little written: the third row must differ from its fill, while the
  // fourth, checked just before, must have kept it.
  EXPECT_NE(std::vector<uint8_t>(cb.end() - 2 * kWidth, cb.end() - kWidth), std::vector<uint8_t>(kWidth, 0xAB));
}

// ---- Whole planes as the capture conversion lays them out: a 720-line picture as both sources
// at its own stride, a 1080-line picture's rows D and D + 1 at twice its stride; one field
// without a second source. Every output row of the height class is written, nothing below.

void CheckWholePlane(const DriverEntry& entry, bool frame, const void* kernel, int width) {
  const subres_model::DriverGeometry& g = entry.geometry;
  const int sourceWidth = g.sourceWidth;
  std::vector<uint8_t> picture(size_t(sourceWidth) * size_t(g.sourceLines));
  std::mt19937 random(uint32_t(g.sourceLines + g.outputLines));
  for (uint8_t& byte : picture) byte = uint8_t(random());
  const bool wide = g.sourceLines == 1080;
  const uint8_t* source = picture.data();
  // For 1080 lines the two sources are the even and the odd rows of one picture: the second starts
  // a row further down and both advance by two rows, which leaves 540 rows for each. For 720 lines
  // both pointers name the same rows.
  const uint8_t* second = frame ? (wide ? source + sourceWidth : source) : nullptr;
  const int stride = wide ? 2 * sourceWidth : sourceWidth;
  const int lines = frame ? g.outputLines : g.outputLines / 2;
  // A field yields half the lines, and the pair form halves again because one chroma row covers
  // two lines. 480 output lines would mean 480 luma rows for a frame, 240 for a field and 120 pair
  // rows for a field.
  const int rows = entry.shape == DriverShape::Pair ? lines / 2 : lines;
  // Checks the test's own arithmetic before a driver runs: the rows read per source, doubled where
  // the stride skips alternate rows, must make up the picture. With a larger number the driver
  // would read outside the buffer. A failure returns from this helper only.
  ASSERT_EQ(subres_model::DriverSourceRows(entry, frame, rows) * (wide ? 2 : 1), g.sourceLines)
      << "the height class reads the whole picture";

  const size_t written = size_t(width) * size_t(rows);
  const size_t planeBytes = written + size_t(width) * kGuardRows;
  std::vector<uint8_t> out0(planeBytes, 0xAB), out1(planeBytes, 0xAB);
  std::vector<uint8_t> model0 = out0, model1 = out1;
  PlanePointers planes;
  planes.inputs = {source, second};
  PictureLayout layout;
  // DriverCall takes nothing but the stride from this layout, so the plane can be declared with 0
  // rows.
  layout.inputs = {InputPlane(1, 0, sourceWidth, stride, kBytes)};
  const PictureSize size{0, 0, width, rows};
  planes.outputs = {out0.data(), out1.data()};
  DriverCall{entry, frame, kernel, false}(planes, size, layout, 0);
  planes.outputs = {model0.data(), model1.data()};
  DriverCall{entry, frame, kernel, true}(planes, size, layout, 0);
  EXPECT_EQ(out0, model0);
  EXPECT_EQ(out1, model1);
  // The comparison with the model would miss a write that both make below the last row; this one,
  // against the poison itself, does not.
  const std::vector<uint8_t> guard(planeBytes - written, 0xAB);
  EXPECT_EQ(std::vector<uint8_t>(out0.begin() + ptrdiff_t(written), out0.end()), guard);
  if (entry.shape != DriverShape::Luma) {
    EXPECT_EQ(std::vector<uint8_t>(out1.begin() + ptrdiff_t(written), out1.end()), guard);
  }
}

class SubResDriverPlanes : public testing::TestWithParam<DriverEntry> {};

TEST_P(SubResDriverPlanes, WholePicturesToTheirHeightClass) {
  const DriverEntry& entry = GetParam();
  for (bool frame : {true, false}) {
    SCOPED_TRACE(frame ? "frame" : "field");
    // Luma runs at the full 720 with a null kernel. The chroma shapes pass their 1/1 kernels at
    // 360 samples, half of 720, because Cb and Cr still have to be separated.
    switch (entry.shape) {
      case DriverShape::Luma:
        CheckWholePlane(entry, frame, nullptr, 720);
        break;
      case DriverShape::Split:
        CheckWholePlane(entry, frame, reinterpret_cast<const void*>(portable::SubResPlanar422_1_1), 360);
        break;
      case DriverShape::Pair:
        CheckWholePlane(entry, frame, reinterpret_cast<const void*>(portable::SubResPlanar420_1_1), 360);
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HdDrivers, SubResDriverPlanes, testing::ValuesIn(subres_model::HdDriverEntries()),
                         [](const testing::TestParamInfo<DriverEntry>& info) { return info.param.name; });

// ---- The final kernel never reads past the 720 reduced samples.

// One step of the first driver of the shape, a width far past any kernel's reach, against the
// model, which cuts by the kernel's footprint.
void CheckCut(const DriverEntry& entry, const void* kernel) {
  // Twice the 720 reduced samples and more, so an uncut kernel would read past them. Both output
  // pairs start as 0xAB and samples beyond the cut keep it, so equal planes mean that driver and
  // model cut at the same place.
  constexpr int kWidth = 1500;
  const int sourceRows = int(subres_model::DriverSourceRows(entry, true, 1));
  // Holds exactly the rows that one step reads and serves as both sources. The 1280 is fixed here
  // and in the layout, so the entry must be a driver with that source width.
  ExactBuffer source(size_t(sourceRows) * 1280, 0);
  std::mt19937 random(5);
  for (size_t i = 0; i < source.Size(); ++i) source.Data()[i] = uint8_t(random());
  const ptrdiff_t rows = subres_model::DriverRowsWritten(entry, true, 1);
  const size_t bytes = size_t(kWidth) * size_t(rows + 1);
  std::vector<uint8_t> out0(bytes, 0xAB), out1(bytes, 0xAB), model0 = out0, model1 = out1;
  PlanePointers planes;
  planes.inputs = {source.Data(), source.Data()};
  PictureLayout layout;
  layout.inputs = {InputPlane(1, 0, 1280, 1280, kBytes)};
  planes.outputs = {out0.data(), out1.data()};
  DriverCall{entry, true, kernel, false}(planes, {0, 0, kWidth, 1}, layout, 0);
  planes.outputs = {model0.data(), model1.data()};
  DriverCall{entry, true, kernel, true}(planes, {0, 0, kWidth, 1}, layout, 0);
  EXPECT_EQ(out0, model0);
  EXPECT_EQ(out1, model1);
}

TEST(SubResDriverCut, EveryKnownFinalKernelIsCutToItsReach) {
  const std::vector<DriverEntry> drivers = subres_model::HdDriverEntries();
  for (const auto& entry : subres_model::ByteRowEntries()) {
    SCOPED_TRACE(entry.name);
    // Positions 0, 1 and 2 must be a luma, a split and a pair driver. DriverCall casts by the
    // driver's shape, so a reordered entry list would call these kernels through the wrong type.
    CheckCut(drivers[0], reinterpret_cast<const void*>(entry.kernel));
  }
  for (const auto& entry : subres_model::SplitEntries()) {
    SCOPED_TRACE(entry.name);
    CheckCut(drivers[1], reinterpret_cast<const void*>(entry.kernel));
  }
  for (const auto& entry : subres_model::PairEntries()) {
    SCOPED_TRACE(entry.name);
    CheckCut(drivers[2], reinterpret_cast<const void*>(entry.kernel));
  }
}

int g_halvingCalls = 0;
int g_halvingCount = 0;

void HalvingWrapper(uint8_t* destination, int count, const uint8_t* source) {
  ++g_halvingCalls;
  // Keeps the count of the latest call, which tells where the driver cut the row.
  g_halvingCount = count;
  portable::SubResRow8_1_2(destination, count, source);
}

TEST(SubResDriverCut, KernelsAreKnownByTheValueTheirPointerHolds) {
  // Puts the global kernel pointer back when the test ends, so that the wrapper does not stay
  // installed for later tests.
  ScopedKernelPointers<SubResRow8_1_2> saved;
  SubResRow8_1_2 = HalvingWrapper;
  const std::vector<uint8_t> source(1280 * 3, 9);
  std::vector<uint8_t> out(400 * 3, 0xAB);
  // The wrapper is recognised as the halving kernel only if the driver compares it with what the
  // pointer holds now. It then gets 720 / 2 = 360 of the 400 samples asked for; taken for an
  // unknown 1/1 kernel it would get all 400. One requested row makes a step of two, hence two
  // calls.
  portable::SubResHdDriver1(out.data(), 400, 1, source.data(), source.data(), 1280, SubResRow8_1_2);
  EXPECT_EQ(g_halvingCalls, 2);
  EXPECT_EQ(g_halvingCount, 360);
}

// ---- Field drivers.

TEST(SubResFieldDrivers, InterleaveTheTwoSourcesRowByRow) {
  // A chroma row takes 8 pairs, or 16 bytes, and the 3 further bytes make the stride 19. A driver
  // that advanced by the row length instead of the stride would read the wrong bytes.
  constexpr int kWidth = 8, kRows = 5, kStride = 2 * kWidth + 3;
  std::vector<uint8_t> source(size_t(kStride * 12)), second(size_t(kStride * 12));
  for (size_t i = 0; i < source.size(); ++i) {
    source[i] = uint8_t(i);
    second[i] = uint8_t(200 + i);
  }
  const auto sourceRow = [&](const std::vector<uint8_t>& plane, int row) { return plane.data() + row * kStride; };
  // With a second source, row 2k is the first source's row k and row 2k + 1 the second's; without
  // one, rows 2k and 2k + 1 are the source's rows 2k and 2k + 1. Five rows round up to six.
  for (bool withSecond : {true, false}) {
    SCOPED_TRACE(withSecond ? "second source" : "one source");
    // Seven rows: five are asked for, six are written, and the seventh must keep its fill.
    std::vector<uint8_t> out(kWidth * 7, 0xAB);
    portable::SubResFieldDriver(out.data(), kWidth, kRows, source.data(), withSecond ? second.data() : nullptr, kStride,
                                portable::CopyRow8);
    std::vector<uint8_t> cb(kWidth * 7, 0xAB), cr(kWidth * 7, 0xAB);
    portable::SubResFieldDriverSplit(cb.data(), cr.data(), kWidth, kRows, source.data(),
                                     withSecond ? second.data() : nullptr, kStride, portable::SubResPlanar422_1_1);
    std::vector<uint8_t> pairCb(kWidth * 4, 0xAB), pairCr(kWidth * 4, 0xAB);
    // Three chroma rows consume the same six source rows as above, two for each; the fourth row of
    // the buffers is the guard.
    portable::SubResFieldDriverPair(pairCb.data(), pairCr.data(), kWidth, 3, source.data(),
                                    withSecond ? second.data() : nullptr, kStride, portable::SubResPlanar420_1_1);
    for (int row = 0; row < 6; ++row) {
      const int k = row / 2;
      // For row 3, k is 1: with two sources that is row 1 of the second, with one source it is row
      // 3 of the first.
      const uint8_t* from = withSecond ? sourceRow(row % 2 ? second : source, k) : sourceRow(source, row);
      EXPECT_EQ(0, memcmp(out.data() + row * kWidth, from, kWidth)) << "row " << row;
      for (int i = 0; i < kWidth; ++i) {
        // The split form separates one interleaved row: even bytes go to the first plane, odd
        // bytes to the second.
        EXPECT_EQ(cb[size_t(row * kWidth + i)], from[2 * i]) << "row " << row;
        EXPECT_EQ(cr[size_t(row * kWidth + i)], from[2 * i + 1]) << "row " << row;
      }
    }
    EXPECT_EQ(std::vector<uint8_t>(out.end() - kWidth, out.end()), std::vector<uint8_t>(kWidth, 0xAB));
    EXPECT_EQ(std::vector<uint8_t>(cb.end() - kWidth, cb.end()), std::vector<uint8_t>(kWidth, 0xAB));
    // The pair form: chroma row k from the two rows of pair k.
    for (int k = 0; k < 3; ++k) {
      const uint8_t* a = withSecond ? sourceRow(source, k) : sourceRow(source, 2 * k);
      const uint8_t* b = withSecond ? sourceRow(second, k) : sourceRow(source, 2 * k + 1);
      for (int i = 0; i < kWidth; ++i) {
        // The average is cut, not rounded. With one source the first two samples are 0 and 19, one
        // stride apart, and 19 >> 1 is 9; with two sources they are 0 and 200, which gives 100.
        EXPECT_EQ(pairCb[size_t(k * kWidth + i)], (a[2 * i] + b[2 * i]) >> 1) << "chroma row " << k;
        EXPECT_EQ(pairCr[size_t(k * kWidth + i)], (a[2 * i + 1] + b[2 * i + 1]) >> 1) << "chroma row " << k;
      }
    }
    EXPECT_EQ(std::vector<uint8_t>(pairCb.end() - kWidth, pairCb.end()), std::vector<uint8_t>(kWidth, 0xAB));
  }
}

}  // namespace
