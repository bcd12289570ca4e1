#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/KernelHarness.h"
#include "kernels/scale/LineKernels.h"

namespace {

using namespace kernel_harness;

// ---- Models of the line kernels, written from their rules.

template <typename Sample>
Sample* NearestModel(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  if (destinationLength <= 0 || sourceLength <= 0) return destination;
  const int64_t step = int64_t(sourceLength) * 65536 / destinationLength;
  if (step == 0) return destination;
  for (int i = 0; i < destinationLength; ++i) destination[i] = source[(step / 2 + i * step) / 65536];
  return destination + destinationLength;
}

int CopyCount(int destinationLength, int sourceLength) {
  if (destinationLength > 0 && sourceLength > 0) return std::min(destinationLength, sourceLength);
  return std::max({destinationLength, sourceLength, 0});
}

template <typename Sample>
Sample* CopyModel(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  const int count = CopyCount(destinationLength, sourceLength);
  std::copy(source, source + count, destination);
  return destination + count;
}

// ---- Footprints: the source samples a kernel uses and the destination samples it writes, from
// the two lengths.

struct LineFootprint {
  ptrdiff_t (*reads)(int destinationLength, int sourceLength);
  ptrdiff_t (*writes)(int destinationLength, int sourceLength);
};

ptrdiff_t NearestWrites(int destinationLength, int sourceLength) {
  const bool steps = sourceLength > 0 && destinationLength > 0 && int64_t(sourceLength) * 65536 >= destinationLength;
  return steps ? destinationLength : 0;
}

const LineFootprint kNearestFootprint{[](int, int sourceLength) -> ptrdiff_t { return std::max(sourceLength, 0); },
                                      NearestWrites};
const LineFootprint kCopyFootprint{[](int d, int s) -> ptrdiff_t { return CopyCount(d, s); },
                                   [](int d, int s) -> ptrdiff_t { return CopyCount(d, s); }};

// How the source length follows the destination length (the harness's count), so that each
// kernel meets both lengths varied: equal, shorter, longer, far longer, a single sample, none.
struct LengthRule {
  const char* name;
  int (*sourceLength)(int destinationLength);
};

const LengthRule kLengthRules[] = {
    {"SameLength", [](int n) { return n; }},
    {"HalfSource", [](int n) { return n / 2; }},
    {"DoubleSource", [](int n) { return 2 * n; }},
    {"ThreeQuarterSource", [](int n) { return 3 * n / 4; }},
    {"FourThirdsSource", [](int n) { return 4 * n / 3; }},
    {"OneMoreSample", [](int n) { return n + 1; }},
    {"OneSampleLess", [](int n) { return n - 1; }},
    {"OneSample", [](int) { return 1; }},
    {"NoSource", [](int) { return 0; }},
    {"WideSource", [](int n) { return 21 * n + 5; }},
};

template <typename Sample>
RowCall LineCallOf(LineKernel<Sample> kernel, int (*sourceLength)(int)) {
  return [kernel, sourceLength](void* destination, const void* source, int count, uint32_t) -> const void* {
    return kernel(static_cast<Sample*>(destination), count, static_cast<const Sample*>(source), sourceLength(count));
  };
}

template <typename Sample>
InputDomain SampleDomain() {
  if (sizeof(Sample) == 1) return {0, 255, {1, 127, 128, 254}};
  return {0, 65535, {1, 2047, 2048, 4094, 4095, 4096, 32767, 32768, 65534}};
}

template <typename Sample>
RowKernelCase LineCase(const std::string& name, LineKernel<Sample> kernel, const std::string& modelName,
                       LineKernel<Sample> model, const LineFootprint& footprint, const LengthRule& rule) {
  RowContract contract;
  contract.destinationElement = sizeof(Sample);
  contract.sourceElement = sizeof(Sample);
  contract.domain = SampleDomain<Sample>();
  contract.block = 32;
  const auto sourceLength = rule.sourceLength;
  contract.reads = [footprint, sourceLength](int count) { return footprint.reads(count, sourceLength(count)); };
  contract.writes = [footprint, sourceLength](int count, uintptr_t) {
    return ElementRange{0, footprint.writes(count, sourceLength(count))};
  };
  contract.returns = [footprint, sourceLength](int count, uintptr_t) {
    return footprint.writes(count, sourceLength(count));
  };
  return {name + "_" + rule.name, modelName, SimdLevel::None, LineCallOf(kernel, sourceLength),
          LineCallOf(model, sourceLength), contract};
}

struct LineKernelEntry {
  std::string name;
  LineKernel<uint8_t> bytes;
  LineKernel<uint16_t> words;
  std::string modelName;
  LineKernel<uint8_t> bytesModel;
  LineKernel<uint16_t> wordsModel;
  LineFootprint footprint;
};

std::vector<RowKernelCase> PortableCases() {
  const LineKernelEntry entries[] = {
      {"NearestLine", portable::NearestLine8, portable::NearestLine16, "NearestModel", NearestModel<uint8_t>,
       NearestModel<uint16_t>, kNearestFootprint},
      {"CopyLine", portable::CopyLine8, portable::CopyLine16, "CopyModel", CopyModel<uint8_t>, CopyModel<uint16_t>,
       kCopyFootprint},
  };
  std::vector<RowKernelCase> cases;
  for (const LineKernelEntry& entry : entries) {
    for (const LengthRule& rule : kLengthRules) {
      cases.push_back(LineCase(entry.name + "8", entry.bytes, entry.modelName, entry.bytesModel, entry.footprint, rule));
      cases.push_back(LineCase(entry.name + "16", entry.words, entry.modelName, entry.wordsModel, entry.footprint, rule));
    }
  }
  return cases;
}

class LineKernelHarness : public testing::TestWithParam<RowKernelCase> {};

TEST_P(LineKernelHarness, MatchesModel) { CheckRowKernel(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Portable, LineKernelHarness, testing::ValuesIn(PortableCases()), RowKernelCaseName);

// ---- The rules' own examples.

constexpr int kWholeSource = INT32_MIN;

template <typename Sample>
std::vector<Sample> ScaleWith(LineKernel<Sample> kernel, const std::vector<Sample>& source, int destinationLength,
                        int sourceLength = kWholeSource) {
  std::vector<Sample> destination(std::max(size_t(std::max(destinationLength, 0)), source.size()) + 4, Sample(0xA5));
  const Sample* end = kernel(destination.data(), destinationLength, source.data(),
                             sourceLength == kWholeSource ? int(source.size()) : sourceLength);
  destination.resize(size_t(end - destination.data()));
  return destination;
}

using Bytes = std::vector<uint8_t>;

TEST(LineKernelValues, NearestLineDoublesAndPicksCentredSamples) {
  EXPECT_EQ(ScaleWith(NearestLine8, Bytes{10, 20, 30, 40}, 8), (Bytes{10, 10, 20, 20, 30, 30, 40, 40}));
  EXPECT_EQ(ScaleWith(NearestLine8, Bytes{0, 1, 2, 3, 4, 5, 6, 7}, 3), (Bytes{1, 3, 6}));
  EXPECT_EQ(ScaleWith(NearestLine8, Bytes{1, 2}, 0), Bytes{});
  EXPECT_EQ(ScaleWith(NearestLine8, Bytes{1, 2}, 3, 0), Bytes{});
}

TEST(LineKernelValues, NearestLineStepsIn64BitsOnWideRows) {
  // 40000 samples to 1920: a 32-bit 16.16 step wraps (40000 << 16 > 2^31).
  std::vector<uint16_t> source(40000);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint16_t(i);
  const std::vector<uint16_t> line = ScaleWith(NearestLine16, source, 1920);
  ASSERT_EQ(line.size(), 1920u);
  const int64_t step = (int64_t(40000) << 16) / 1920;
  for (int i = 0; i < 1920; i += 97) EXPECT_EQ(line[size_t(i)], (step / 2 + i * step) >> 16) << "output " << i;
  EXPECT_EQ(line.back(), 39989);
}

TEST(LineKernelValues, CopyLineCopiesTheShorterOrThePositiveLength) {
  const Bytes source{1, 2, 3, 4, 5};
  EXPECT_EQ(ScaleWith(CopyLine8, source, 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(ScaleWith(CopyLine8, source, 9, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(ScaleWith(CopyLine8, source, 0, 5), source);
  EXPECT_EQ(ScaleWith(CopyLine8, source, 2, 0), (Bytes{1, 2}));
  EXPECT_EQ(ScaleWith(CopyLine8, source, -1, -3), Bytes{});
}

}  // namespace
