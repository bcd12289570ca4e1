/*
 * Checks the cubic and half-pel byte-row resamplers against plain scalar models that work out each
 * position from the lengths and keep no tables. A list of length ratios is turned into harness
 * cases, each pairing the real call with its model and a contract of what is read and written, and
 * one parameterised test runs them. The tests after that call the resamplers directly, for results
 * that depend on the order of calls, such as a row taking over the tables of the row before, and
 * for limits such as the switch to nearest sampling above 720 outputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/KernelHarness.h"
#include "kernels/ByteResamplers.h"

namespace {

// ---- Models written from the rules: tables built afresh on every call, for the lengths whose
// tables the resampler is expected to use.

void ByteResamplersCubicModel(uint8_t* destination, const uint8_t* source, int n, int a, int tableInput,
                              int tableOutput) {
  if (a <= 0 || n <= 0) return;
  for (int i = 0; i < n; ++i) {
    // Positions are fractions over tableOutput, centred on the middle of the row. When enlarging,
    // c starts below zero: 720 to 1280 gives -280, which truncates to index 0 with d = -0.21875,
    // so the first outputs extrapolate to the left of source[0].
    const long long c = (tableInput - tableOutput) / 2 + (long long)i * tableInput;
    const int index = int(c / tableOutput);
    const double d = double(c % tableOutput) / tableOutput;
    const int w1 = int(d * 2184);
    const int w2 = int(d * d * 6553);
    const int w3 = int(d * d * d * 10922);
    const int f = std::min(index, a - 1);
    // The switch rests on the output length n, not on the table's: a row of 640 outputs on tables
    // made for 1280 is still cubic.
    if (n > 720) {
      destination[i] = source[f];
      continue;
    }
    const int p0 = source[f];
    // Differences that would reach outside the row count as zero, as if the edge sample were
    // repeated. With a = 1 all three vanish and the output is p0.
    const int cm = f > 0 ? p0 - source[f - 1] : 0;
    const int dd = f + 1 < a ? source[f + 1] - p0 : 0;
    const int p1 = f + 1 < a ? source[f + 1] : p0;
    const int m = f + 2 < a ? source[f + 2] - p1 : 0;
    // At d = 0 the sum is 0. As d nears 1 the factors add up to about -2 for cm, 32761 for dd and
    // 1 for m, so with 32768 as one whole step the curve arrives at source[f + 1].
    const int s = w1 * (7 * cm + 10 * dd - 2 * m) + w2 * (5 * dd - 4 * cm - m) + w3 * (cm - 2 * dd + m);
    // Halves round away from zero on both sides: s = 16384 gives 1 and s = -16384 gives -1. The
    // curve can overshoot its samples, hence the clamp before narrowing to a byte.
    const int q = s >= 0 ? (s + 16384) / 32768 : -((16384 - s) / 32768);
    destination[i] = uint8_t(std::clamp(p0 + q, 0, 255));
  }
}

// Reads the row as if doubled to 2a samples: odd positions are source samples, even ones the
// rounded-up mean with the sample before. For {10, 20} positions 0 to 3 give 10, 10, 15, 20. Needs
// a >= 1, or the clamp bounds cross.
uint8_t ByteResamplersDoubledAt(const uint8_t* source, int a, long long position) {
  position = std::clamp<long long>(position, 0, 2LL * a - 1);
  const int k = int(position / 2);
  if (position % 2 == 1) return source[k];
  const int before = k > 0 ? source[k - 1] : source[0];
  return uint8_t((before + source[k] + 1) / 2);
}

// One plane of the half-pel resampler, with the positions of the luma lengths (a, n).
void ByteResamplersHalfPelPlaneModel(uint8_t* destination, const uint8_t* source, int planeInput, int planeOutput,
                                     int a, int n) {
  if (planeInput <= 0) return;
  for (int k = 0; k < planeOutput; ++k) {
    // The luma input length picks the kind for the chroma planes too: up to 720, positions count
    // half samples, above it whole ones. Equal lengths of 4 give positions 0, 2, 4, 6, which are
    // midpoints, so this is not a copy.
    if (a <= 720) {
      destination[k] = ByteResamplersDoubledAt(source, planeInput, (n / 2 - 1 + 2LL * k * a) / n);
    } else {
      const long long position = (n / 2 - 1 + (long long)k * a) / n;
      destination[k] = source[std::clamp<long long>(position, 0, planeInput - 1)];
    }
  }
}

// ---- Harness cases: the count is the output length, the input length a function of it.

struct ByteResamplersRatio {
  const char* name;
  // Called for positive outputs only, and must then give at least 1. Enlarging needs its + 1 for
  // that, since 9 / 16 is 0.
  int (*input)(int output);
};

const ByteResamplersRatio kByteResamplersRatios[] = {
    {"Equal", [](int n) { return n; }},
    {"Halving", [](int n) { return 2 * n; }},
    {"ThreeToTwo", [](int n) { return n * 3 / 2; }},
    {"EightToFive", [](int n) { return n * 8 / 5 + 1; }},
    {"Enlarging", [](int n) { return n * 9 / 16 + 1; }},
    {"OneSample", [](int) { return 1; }},
    {"From720", [](int) { return 720; }},
    {"From1920", [](int) { return 1920; }},
};

kernel_harness::RowKernelCase ByteResamplersCubicCase(const ByteResamplersRatio& ratio) {
  kernel_harness::RowKernelCase kernelCase;
  kernelCase.variant = std::string("CubicResampleRow8") + ratio.name;
  kernelCase.reference = "CubicModel";
  auto inputOf = ratio.input;
  kernelCase.callVariant = [inputOf](void* destination, const void* source, int count, uint32_t) -> const void* {
    CubicResampleRow8(static_cast<uint8_t*>(destination), static_cast<const uint8_t*>(source), count,
                      count > 0 ? inputOf(count) : 0);
    return destination;
  };
  kernelCase.callReference = [inputOf](void* destination, const void* source, int count, uint32_t) -> const void* {
    const int a = count > 0 ? inputOf(count) : 0;
    ByteResamplersCubicModel(static_cast<uint8_t*>(destination), static_cast<const uint8_t*>(source), count, a, a,
                             count);
    return destination;
  };
  auto& contract = kernelCase.contract;
  contract.destinationElement = 1;
  contract.sourceElement = 1;
  contract.domain = {0, 255, {0, 1, 127, 128, 254, 255}};
  contract.block = 16;
  contract.reads = [inputOf](int count) -> ptrdiff_t { return count > 0 ? inputOf(count) : 0; };
  contract.writes = [](int count, uintptr_t) { return kernel_harness::ElementRange{0, count}; };
  contract.returns = [](int, uintptr_t) -> ptrdiff_t { return 0; };
  return kernelCase;
}

// The three planes side by side in one source and one destination: Y, then U, then V. The
// harness's count is twice the luma output length n, so that the three outputs fit its area.
kernel_harness::RowKernelCase ByteResamplersHalfPelCase(const ByteResamplersRatio& ratio) {
  kernel_harness::RowKernelCase kernelCase;
  kernelCase.variant = std::string("HalfPelResamplePlanes8") + ratio.name;
  kernelCase.reference = "HalfPelModel";
  auto inputOf = ratio.input;
  kernelCase.callVariant = [inputOf](void* destination, const void* source, int count, uint32_t) -> const void* {
    // For n = 5 the output planes start at 0, 5 and 7 and take 9 of the 10 bytes; an odd count
    // leaves one more unused.
    const int n = count / 2;
    const int a = n > 0 ? inputOf(n) : 0;
    auto* out = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(source);
    HalfPelResamplePlanes8(in, in + a, in + a + a / 2, out, out + n, out + n + n / 2, a, n);
    return destination;
  };
  kernelCase.callReference = [inputOf](void* destination, const void* source, int count, uint32_t) -> const void* {
    const int n = count / 2;
    const int a = n > 0 ? inputOf(n) : 0;
    if (a <= 0 || n <= 0) return destination;
    auto* out = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(source);
    ByteResamplersHalfPelPlaneModel(out, in, a, n, a, n);
    ByteResamplersHalfPelPlaneModel(out + n, in + a, a / 2, n / 2, a, n);
    ByteResamplersHalfPelPlaneModel(out + n + n / 2, in + a + a / 2, a / 2, n / 2, a, n);
    return destination;
  };
  auto& contract = kernelCase.contract;
  contract.destinationElement = 1;
  contract.sourceElement = 1;
  contract.domain = {0, 255, {0, 1, 254, 255}};
  contract.block = 32;
  contract.reads = [inputOf](int count) -> ptrdiff_t {
    const int a = count / 2 > 0 ? inputOf(count / 2) : 0;
    return a + 2 * (a / 2);
  };
  contract.writes = [inputOf](int count, uintptr_t) {
    const int n = count / 2;
    if (n <= 0) return kernel_harness::ElementRange{0, 0};
    // One luma input sample leaves the chroma inputs empty. The model then writes no chroma, so
    // only n bytes count as written.
    const bool chroma = inputOf(n) / 2 > 0;
    return kernel_harness::ElementRange{0, n + (chroma ? 2 * (n / 2) : 0)};
  };
  contract.returns = [](int, uintptr_t) -> ptrdiff_t { return 0; };
  return kernelCase;
}

std::vector<kernel_harness::RowKernelCase> ByteResamplersCases() {
  std::vector<kernel_harness::RowKernelCase> cases;
  for (const auto& ratio : kByteResamplersRatios) cases.push_back(ByteResamplersCubicCase(ratio));
  for (const auto& ratio : kByteResamplersRatios) cases.push_back(ByteResamplersHalfPelCase(ratio));
  return cases;
}

class ByteResamplersHarness : public testing::TestWithParam<kernel_harness::RowKernelCase> {};

TEST_P(ByteResamplersHarness, MatchesModel) { kernel_harness::CheckRowKernel(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Resamplers, ByteResamplersHarness, testing::ValuesIn(ByteResamplersCases()),
                         kernel_harness::RowKernelCaseName);

// Repeatable rows with uneven steps, wrapped to a byte: seed 1 starts with 11, 49, 89.
std::vector<uint8_t> ByteResamplersRamp(int length, int seed) {
  std::vector<uint8_t> row(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) row[size_t(i)] = uint8_t((i * 37 + seed * 11 + (i * i) % 53) & 0xFF);
  return row;
}

// Equal lengths put each position on a sample with d = 0, so both kinds return the row: 720 is
// still cubic, 1920 is nearest. The 0xAA filler helps to expose samples left unwritten.
TEST(CubicResampleRow8, EqualLengthsCopyTheRow) {
  for (int n : {1, 2, 17, 720, 1920}) {
    const auto source = ByteResamplersRamp(n, n);
    std::vector<uint8_t> out(static_cast<size_t>(n), 0xAA);
    CubicResampleRow8(out.data(), source.data(), n, n);
    EXPECT_EQ(out, source) << n;
  }
}

TEST(CubicResampleRow8, OneSampleFillsTheOutput) {
  const uint8_t source = 201;
  std::vector<uint8_t> out(640, 0);
  CubicResampleRow8(out.data(), &source, 640, 1);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 201; }));
}

TEST(CubicResampleRow8, HalfLengthsReuseTheTablesOfTheFullRow) {
  const auto luma = ByteResamplersRamp(720, 1);
  const auto chroma = ByteResamplersRamp(360, 2);
  std::vector<uint8_t> lumaOut(1280);
  std::vector<uint8_t> out(640);
  std::vector<uint8_t> expected(640);
  // The luma call must come first: its tables are the ones the chroma call is expected to take
  // over. Its own output is not checked.
  CubicResampleRow8(lumaOut.data(), luma.data(), 1280, 720);
  CubicResampleRow8(out.data(), chroma.data(), 640, 360);
  ByteResamplersCubicModel(expected.data(), chroma.data(), 640, 360, 720, 1280);
  EXPECT_EQ(out, expected);
  // With (a - n) / 2 odd, fresh tables for the halves start half a sample elsewhere: the reuse
  // is visible.
  const auto oddLuma = ByteResamplersRamp(722, 3);
  const auto oddChroma = ByteResamplersRamp(361, 4);
  // These tables start at -279 / 1280, while fresh ones for 361 and 640 would start at -139 / 640,
  // which is -278 / 1280.
  CubicResampleRow8(lumaOut.data(), oddLuma.data(), 1280, 722);
  CubicResampleRow8(out.data(), oddChroma.data(), 640, 361);
  ByteResamplersCubicModel(expected.data(), oddChroma.data(), 640, 361, 722, 1280);
  EXPECT_EQ(out, expected);
  std::vector<uint8_t> fresh(640);
  ByteResamplersCubicModel(fresh.data(), oddChroma.data(), 640, 361, 361, 640);
  EXPECT_NE(out, fresh);
}

TEST(CubicResampleRow8, NearestAbove720Outputs) {
  const auto source = ByteResamplersRamp(500, 3);
  for (int n : {720, 721}) {
    std::vector<uint8_t> out(static_cast<size_t>(n));
    std::vector<uint8_t> nearest(static_cast<size_t>(n));
    CubicResampleRow8(out.data(), source.data(), n, 500);
    for (int i = 0; i < n; ++i) nearest[size_t(i)] = source[size_t(((500LL - n) / 2 + 500LL * i) / n)];
    if (n == 721) {
      EXPECT_EQ(out, nearest);
    } else {
      EXPECT_NE(out, nearest);
    }
  }
}

TEST(HalfPelResamplePlanes8, OneSampleOutputStaysInsideTheRow) {
  const auto y = ByteResamplersRamp(720, 4);
  const auto u = ByteResamplersRamp(360, 5);
  uint8_t outY = 0;
  // One luma output means n / 2 = 0 chroma outputs, so the chroma destinations can be null.
  HalfPelResamplePlanes8(y.data(), u.data(), u.data(), &outY, nullptr, nullptr, 720, 1);
  EXPECT_EQ(outY, y[0]);  // position -1 is the first midpoint, source[-1] taken as source[0]
}

TEST(HalfPelResamplePlanes8, TableOfTheOtherKindIsNotReused) {
  const auto y = ByteResamplersRamp(1440, 6);
  const auto y2 = ByteResamplersRamp(720, 7);
  const auto u = ByteResamplersRamp(360, 8);
  std::vector<uint8_t> outY(1280), outU(640), outV(640);
  // With 1440 inputs this call works in whole-sample positions. The next has exactly half its
  // lengths but needs half-sample ones: output 1 is the mean of source[0] and source[1] there,
  // where whole-sample positions would give source[1].
  HalfPelResamplePlanes8(y.data(), y2.data(), y2.data(), outY.data(), outU.data(), outV.data(), 1440, 1280);
  std::vector<uint8_t> halfY(640), halfU(320), halfV(320);
  HalfPelResamplePlanes8(y2.data(), u.data(), u.data(), halfY.data(), halfU.data(), halfV.data(), 720, 640);
  std::vector<uint8_t> expected(640);
  ByteResamplersHalfPelPlaneModel(expected.data(), y2.data(), 720, 640, 720, 640);
  EXPECT_EQ(halfY, expected);
}

}  // namespace
