// The sub-resolution kernels against models written from their formulas, in the kernel harness:
// row, depth, split, pair and interleaved kernels on random and extreme samples over every count
// from -6 to past a few groups and the picture widths, exact footprints; the in-place forms;
// the documented cases; the composed kernels' stack lines at their capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "SubResModels.h"
#include "common/PlaneKernelHarness.h"
#include "kernels/scale/SubResKernels.h"

namespace {

using namespace kernel_harness;
using subres_model::Footprint;

// Each domain goes to the kernels whose samples it fits: bytes to the 8-bit row and chroma
// kernels, twelve bits to the 16-bit row kernels, ten bits to the first depth kernel. The second
// depth kernel gets the full 16-bit range, so it is also checked on samples above 4095.
const InputDomain kSubResBytes{0, 255, {1, 2, 127, 128, 253, 254}};
const InputDomain kTwelveBit{0, 4095, {1, 255, 256, 2047, 2048, 4094}};
const InputDomain kTenBit{0, 1023, {1, 3, 4, 1020, 1022}};
const InputDomain kWords{0, 65535, {4087, 4088, 4095, 32759, 32760}};

// ---- Adapters: the family's argument orders as plane calls.

template <typename Out, typename In>
PlaneCall SubResRowCall(void (*kernel)(Out*, int, const In*)) {
  // The kernel pointer is captured by value, so the call stays valid after the entry it came from
  // is gone. The third argument of a plane call has no counterpart in this family and is ignored.
  return [kernel](const PlanePointers& p, int count, uint32_t) {
    kernel(static_cast<Out*>(p.outputs[0]), count, static_cast<const In*>(p.inputs[0]));
  };
}

// Here the count comes last, after the source, while the row kernels take it second.
PlaneCall SplitCall(SubResSplitKernel kernel) {
  return [kernel](const PlanePointers& p, int count, uint32_t) {
    kernel(static_cast<uint8_t*>(p.outputs[0]), static_cast<uint8_t*>(p.outputs[1]),
           static_cast<const uint8_t*>(p.inputs[0]), count);
  };
}

// Both destinations come first, then both source rows. Sources and destinations are all byte
// pointers, so a swapped pair would still compile.
PlaneCall PairCall(SubResPairKernel kernel) {
  return [kernel](const PlanePointers& p, int count, uint32_t) {
    kernel(static_cast<uint8_t*>(p.outputs[0]), static_cast<uint8_t*>(p.outputs[1]),
           static_cast<const uint8_t*>(p.inputs[0]), static_cast<const uint8_t*>(p.inputs[1]), count);
  };
}

PlaneCall InterleavedCall(SubResInterleavedKernel kernel) {
  return [kernel](const PlanePointers& p, int count, uint32_t) {
    kernel(static_cast<uint8_t*>(p.outputs[0]), static_cast<const uint8_t*>(p.inputs[0]), count);
  };
}

// ---- Contracts from the models' footprints.

RowInput Input(size_t element, const InputDomain& domain, Footprint (*footprint)(int), ptrdiff_t perRead) {
  // The footprint counts reads in the kernel's own units and perRead turns them into elements. A
  // 3/4 split kernel at count 3 reads 4 chroma pairs, so with perRead 2 its input is 8 bytes.
  return {element, domain, [footprint, perRead](int count, NullPlanes) { return perRead * footprint(count).reads; }};
}

// The range comes from the footprint and not from the count, because kernels that work in whole
// groups write past the count: 3/4 at count 4 writes 6 outputs.
RowOutput SubresKernelsOutput(size_t element, Footprint (*footprint)(int), ptrdiff_t perWrite = 1) {
  return {element, [footprint, perWrite](int count, NullPlanes) {
            return ElementRange{0, perWrite * footprint(count).writes};
          }};
}

PlaneContract Contract(std::vector<RowInput> inputs, std::vector<RowOutput> outputs) {
  PlaneContract contract;
  contract.inputs = std::move(inputs);
  contract.outputs = std::move(outputs);
  contract.block = 16;
  return contract;
}

// Kernel and model are both plane calls built by the same adapter, so an argument order cannot
// differ between the two sides.
PlaneKernelCase SubresKernelsCase(const std::string& name, PlaneCall kernel, PlaneCall model, PlaneContract contract) {
  return {name, "Model", SimdLevel::None, std::move(kernel), std::move(model), std::move(contract)};
}

// Out and In are separate because the depth kernels read 16-bit samples and write bytes. Each side
// of the contract takes its element size from its own type.
template <typename Out, typename In>
void AddRowCases(std::vector<PlaneKernelCase>& cases, const std::vector<subres_model::RowEntry<Out, In>>& entries,
                 const InputDomain& domain) {
  for (const auto& entry : entries) {
    cases.push_back(
        SubresKernelsCase(entry.name, SubResRowCall(entry.kernel), SubResRowCall(entry.model),
             Contract({Input(sizeof(In), domain, entry.footprint, 1)}, {SubresKernelsOutput(sizeof(Out), entry.footprint)})));
  }
}

std::vector<PlaneKernelCase> SubresKernelsRowCases() {
  std::vector<PlaneKernelCase> cases;
  AddRowCases(cases, subres_model::ByteRowEntries(), kSubResBytes);
  AddRowCases(cases, subres_model::WordRowEntries(), kTwelveBit);
  // The two depth entries need different domains, so they are picked by position. Reordering
  // DepthRowEntries would swap their domains without a compile error.
  const auto depth = subres_model::DepthRowEntries();
  AddRowCases(cases, std::vector{depth[0]}, kTenBit);
  AddRowCases(cases, std::vector{depth[1]}, kWords);
  return cases;
}

std::vector<PlaneKernelCase> ChromaCases() {
  std::vector<PlaneKernelCase> cases;
  // A split kernel has one input of interleaved pairs, hence two bytes per read, and two outputs
  // that each receive the full number of writes.
  for (const auto& entry : subres_model::SplitEntries()) {
    cases.push_back(SubresKernelsCase(
        entry.name, SplitCall(entry.kernel), SplitCall(entry.model),
        Contract({Input(1, kSubResBytes, entry.footprint, 2)}, {SubresKernelsOutput(1, entry.footprint), SubresKernelsOutput(1, entry.footprint)})));
  }
  // A pair kernel reads two rows of interleaved pairs with the same footprint, so one input
  // description serves for both.
  for (const auto& entry : subres_model::PairEntries()) {
    const RowInput row = Input(1, kSubResBytes, entry.footprint, 2);
    cases.push_back(SubresKernelsCase(entry.name, PairCall(entry.kernel), PairCall(entry.model),
                         Contract({row, row}, {SubresKernelsOutput(1, entry.footprint), SubresKernelsOutput(1, entry.footprint)})));
  }
  // For these kernels the footprint already counts bytes on both sides, so nothing is doubled.
  for (const auto& entry : subres_model::InterleavedEntries()) {
    cases.push_back(SubresKernelsCase(entry.name, InterleavedCall(entry.kernel), InterleavedCall(entry.model),
                         Contract({Input(1, kSubResBytes, entry.footprint, 1)}, {SubresKernelsOutput(1, entry.footprint)})));
  }
  return cases;
}

class SubResHarness : public testing::TestWithParam<PlaneKernelCase> {};

TEST_P(SubResHarness, MatchesModel) { CheckPlaneKernel(GetParam()); }

// Rows and chroma kernels are registered under separate prefixes, so a test filter can run either
// group alone.
INSTANTIATE_TEST_SUITE_P(Rows, SubResHarness, testing::ValuesIn(SubresKernelsRowCases()), HarnessCaseName<PlaneKernelCase>);
INSTANTIATE_TEST_SUITE_P(Chroma, SubResHarness, testing::ValuesIn(ChromaCases()), HarnessCaseName<PlaneKernelCase>);

// ---- In place: the destination at the source gives the model's outputs over the footprint and
// leaves the rest of the row as it was.

template <typename Sample, typename Kernel, typename Model>
void CheckInPlace(const std::string& name, Kernel kernel, Model model, Footprint (*footprint)(int), int domainMax) {
  // The guard is counted in samples, so it is 32 bytes on each side for 16-bit rows.
  constexpr ptrdiff_t kGuard = 16;
  // The fixed seed gives the same rows on each run, so a failing count can be reproduced.
  std::mt19937 random(7);
  std::vector<int> counts;
  for (int count = 1; count <= 72; ++count) counts.push_back(count);
  counts.insert(counts.end(), {720, 1280, 1920, 4096});
  for (int count : counts) {
    const Footprint print = footprint(count);
    // The row must hold whichever is larger, reads or writes, because source and destination share
    // it. With 4 reads and 3 writes it is 4 + 32 = 36 samples.
    const ptrdiff_t length = std::max(print.reads, print.writes) + 2 * kGuard;
    std::vector<Sample> row(static_cast<size_t>(length));
    // Samples are drawn as int and then narrowed, since the standard distribution does not accept
    // 8-bit types.
    for (Sample& sample : row) sample = Sample(std::uniform_int_distribution<int>(0, domainMax)(random));
    // The expected row starts as a copy of the input, so everything the model leaves alone, guards
    // included, must come back unchanged from the kernel.
    std::vector<Sample> expected = row;
    // The model reads from a separate copy, so it never sees its own outputs and does not have to
    // support running in place.
    const std::vector<Sample> source(row.begin() + kGuard, row.end() - kGuard);
    model(expected.data() + kGuard, count, source.data());
    kernel(row.data() + kGuard, count, row.data() + kGuard);
    ASSERT_EQ(row, expected) << name << " in place, count " << count;
  }
}

// Only entries marked inPlace run. Sharing one row needs the same sample type on both sides, which
// the single Sample parameter enforces.
template <typename Sample>
void CheckRowsInPlace(const std::vector<subres_model::RowEntry<Sample, Sample>>& entries, int domainMax) {
  for (const auto& entry : entries) {
    if (entry.inPlace) CheckInPlace<Sample>(entry.name, entry.kernel, entry.model, entry.footprint, domainMax);
  }
}

TEST(SubResInPlace, HalvingAndHorizontalPassesRunInPlace) {
  CheckRowsInPlace(subres_model::ByteRowEntries(), 255);
  CheckRowsInPlace(subres_model::WordRowEntries(), 4095);
  for (const auto& entry : subres_model::InterleavedEntries()) {
    if (entry.name == "SubResInterleaved2_3") continue;  // no caller runs it in place
    // CheckInPlace calls with destination, count, source, while these kernels take destination,
    // source, count, so the lambdas swap the last two.
    const auto kernel = [&entry](uint8_t* d, int n, const uint8_t* s) { entry.kernel(d, s, n); };
    const auto model = [&entry](uint8_t* d, int n, const uint8_t* s) { entry.model(d, s, n); };
    CheckInPlace<uint8_t>(entry.name, kernel, model, entry.footprint, 255);
  }
}

// ---- The documented cases.

template <typename Sample>
std::vector<Sample> RunKernel(void (*kernel)(Sample*, int, const Sample*), std::vector<Sample> source, int count,
                              size_t outputs) {
  // Four extra samples hold the fill value, so a write just past the expected outputs shows up in
  // the comparison.
  std::vector<Sample> out(outputs + 4, Sample(0xAB));
  kernel(out.data(), count, source.data());
  return out;
}

TEST(SubResCases, ThreeQuartersOfFourWritesTwoGroupsFromEightSamples) {
  // n = 4 is two whole groups: 6 outputs from 8 samples, sized exactly for AddressSanitizer.
  ExactBuffer source(8, 0);
  // With weights 3:1, 1:1 and 1:3, the first group gives (0 + 100 + 2) / 4 = 25, (100 + 200 + 1) /
  // 2 = 150 and (200 + 765 + 2) / 4 = 241, each rounded down after the bias. The second gives 10,
  // 20 and 30 in the same way.
  const uint8_t samples[8] = {0, 100, 200, 255, 8, 16, 24, 32};
  memcpy(source.Data(), samples, 8);
  std::vector<uint8_t> out(10, 0xAB);
  portable::SubResRow8_3_4(out.data(), 4, source.Data());
  EXPECT_EQ(out, (std::vector<uint8_t>{25, 150, 241, 10, 20, 30, 0xAB, 0xAB, 0xAB, 0xAB}));
}

TEST(SubResCases, FormulasOnKnownSamples) {
  using V8 = std::vector<uint8_t>;
  // The first output has no left neighbour and comes from (3 * 10 + 20 + 2) / 4 = 13. The next is
  // centred on 30: (20 + 2 * 30 + 40 + 2) / 4 = 30.
  EXPECT_EQ(RunKernel(portable::SubResDecRow8_1_2, {10, 20, 30, 40, 50}, 2, 2), (V8{13, 30, 0xAB, 0xAB, 0xAB, 0xAB}));
  // The result is 80, where an exact third of 255 would be 85, so the weights only approximate
  // thirds and the expectation must not be computed from the ideal ratio.
  EXPECT_EQ(RunKernel(portable::SubResRow8_2_3, {0, 255, 0}, 2, 2), (V8{80, 80, 0xAB, 0xAB, 0xAB, 0xAB}));
  EXPECT_EQ(RunKernel(portable::SubResRow8_3_4, {0, 100, 200, 255}, 3, 3), (V8{25, 150, 241, 0xAB, 0xAB, 0xAB, 0xAB}));
  // The split kernel truncates where the row kernel rounds: 2, 1 gives 2 rounded, 1 truncated.
  EXPECT_EQ(RunKernel(portable::SubResRow8_3_4, {2, 1, 1, 2}, 3, 3), (V8{2, 1, 2, 0xAB, 0xAB, 0xAB, 0xAB}));
  uint8_t cb[3], cr[3];
  // Both bytes of a pair are equal, so each plane sees 2, 1, 1, 2. The outer outputs are 7 / 4,
  // truncated to 1.
  const uint8_t pairs[8] = {2, 2, 1, 1, 1, 1, 2, 2};
  portable::SubResPlanar422_3_4(cb, cr, pairs, 3);
  EXPECT_EQ(V8(cb, cb + 3), (V8{1, 1, 1}));
  EXPECT_EQ(V8(cr, cr + 3), (V8{1, 1, 1}));
}

TEST(SubResCases, CountsOfZeroAndBelowWriteNothing) {
  // Also the kernels whose first output has a formula of its own.
  const uint8_t bytes[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  const uint16_t words[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // The last value is the smallest int, written as a subtraction because the plain literal would
  // be a wider type and the list would not deduce. It catches count arithmetic done before the
  // sign test.
  for (int count : {0, -1, -8, -2147483647 - 1}) {
    std::vector<uint8_t> out8(4, 0xAB);
    std::vector<uint16_t> out16(4, 0xABCD);
    for (auto kernel : {portable::SubResDecRow8_1_2, portable::SubResRow8_1_4, portable::SubResTwoPassRow8_1_4,
                        portable::SubResRow8_4_9}) {
      kernel(out8.data(), count, bytes);
    }
    for (auto kernel : {portable::SubResDecRow16_1_2, portable::SubResRow16_1_4, portable::SubResRow16_4_9}) {
      kernel(out16.data(), count, words);
    }
    EXPECT_EQ(out8, std::vector<uint8_t>(4, 0xAB)) << count;
    EXPECT_EQ(out16, std::vector<uint16_t>(4, 0xABCD)) << count;
  }
}

// ---- Stack lines: the last count that fits runs, one group past it writes nothing.

struct ComposedCase {
  // One call signature covers all composed kernels: row kernels ignore out1, and 16-bit kernels
  // receive their rows as bytes.
  std::string name;
  Footprint (*footprint)(int);
  int group;       // outputs of the kernel's last stage group
  int widestNeed;  // the count an 8192-sample picture row asks for
  std::function<void(uint8_t* out0, uint8_t* out1, const uint8_t* in, int count)> call;
};

std::vector<ComposedCase> ComposedCases() {
  std::vector<ComposedCase> cases;
  for (const auto& entry : subres_model::ByteRowEntries()) {
    if (entry.name == "SubResRow8_4_9" || entry.name == "SubResTwoPassRow8_1_4") {
      // For an 8192-sample row the needs are 32768 / 9 = 3640 outputs at 4/9 and 2048 at 1/4.
      const bool nine = entry.name == "SubResRow8_4_9";
      cases.push_back(
          {entry.name, entry.footprint, nine ? 2 : 1, nine ? 8192 * 4 / 9 : 8192 / 4,
           [kernel = entry.kernel](uint8_t* out, uint8_t*, const uint8_t* in, int n) { kernel(out, n, in); }});
    }
  }
  for (const auto& entry : subres_model::WordRowEntries()) {
    if (entry.name != "SubResRow16_4_9") continue;
    cases.push_back({entry.name, entry.footprint, 2, 8192 * 4 / 9,
                     [kernel = entry.kernel](uint8_t* out, uint8_t*, const uint8_t* in, int n) {
                       kernel(reinterpret_cast<uint16_t*>(out), n, reinterpret_cast<const uint16_t*>(in));
                     }});
  }
  for (const auto& entry : subres_model::SplitEntries()) {
    if (entry.name != "SubResPlanar422_4_9" && entry.name != "SubResPlanar422_1_4") continue;
    // Chroma has 4096 pairs in an 8192-sample row, so the needs are 1820 and 1024 outputs per
    // plane.
    const bool nine = entry.name == "SubResPlanar422_4_9";
    cases.push_back(
        {entry.name, entry.footprint, nine ? 2 : 1, nine ? 4096 * 4 / 9 : 4096 / 4,
         [kernel = entry.kernel](uint8_t* cb, uint8_t* cr, const uint8_t* in, int n) { kernel(cb, cr, in, n); }});
  }
  for (const auto& entry : subres_model::PairEntries()) {
    if (entry.name != "SubResPlanar420_4_9" && entry.name != "SubResPlanar420_1_4") continue;
    const bool nine = entry.name == "SubResPlanar420_4_9";
    // The same row serves as both sources, since only the capacity is checked here and not the
    // output values.
    cases.push_back(
        {entry.name, entry.footprint, nine ? 2 : 1, nine ? 4096 * 4 / 9 : 4096 / 4,
         [kernel = entry.kernel](uint8_t* cb, uint8_t* cr, const uint8_t* in, int n) { kernel(cb, cr, in, in, n); }});
  }
  return cases;
}

TEST(SubResComposed, LinesHoldTheWidestPictureAndRefuseOneGroupMore) {
  for (const ComposedCase& c : ComposedCases()) {
    SCOPED_TRACE(c.name);
    // The capacity is found by probing: the footprint reports no writes once a count no longer
    // fits. An entry whose footprint had no such limit would never leave the loop.
    int fits = 0;
    while (c.footprint(fits + 1).writes > 0) ++fits;
    EXPECT_GE(fits, c.widestNeed);
    // Sized for the larger count as if it ran: only the kernel's own stack line is at stake.
    const size_t sourceBytes = size_t(c.footprint(fits).reads) * 2 * 4 + 64;
    std::vector<uint8_t> source(sourceBytes);
    std::mt19937 random(3);
    // Random bytes make it practically impossible for a real output to equal the 0xAB fill
    // throughout and pass for untouched.
    for (uint8_t& byte : source) byte = uint8_t(random() % 256);
    for (int count : {fits, fits + c.group}) {
      // Two bytes per output leave room for the 16-bit kernel, which writes through the same byte
      // buffers.
      const size_t bytes = size_t(fits + c.group) * 2 + 64;
      std::vector<uint8_t> out0(bytes, 0xAB), out1(bytes, 0xAB);
      c.call(out0.data(), out1.data(), source.data(), count);
      const bool untouched = out0 == std::vector<uint8_t>(bytes, 0xAB) && out1 == std::vector<uint8_t>(bytes, 0xAB);
      // One check covers both counts: at the capacity something must have been written, and one
      // group above it both buffers must still hold only the fill.
      EXPECT_EQ(untouched, count > fits) << "count " << count << " of " << fits << " that fit";
    }
  }
}

}  // namespace
