// Threads resampling rows of different lengths at the same time, each against the results of the
// same calls made on one thread: every thread keeps its own tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "kernels/ByteResamplers.h"
#include "kernels/simd/ByteResamplersSimd.h"

namespace {

struct ResamplerMtJob {
  int input;
  int output;
};

// The cubic row, then the three half-pel planes, then the SSE2 row the width pair chooses for a
// row and its half, in one output.
std::vector<uint8_t> ResamplerMtRun(const std::vector<uint8_t>& source, const ResamplerMtJob& job) {
  const int a = job.input;
  const int n = job.output;
  std::vector<uint8_t> out(static_cast<size_t>(3 * n + 3 * (n / 2)));
  CubicResampleRow8(out.data(), source.data(), n, a);
  uint8_t* halfPel = out.data() + n;
  HalfPelResamplePlanes8(source.data(), source.data() + a, source.data() + a + a / 2, halfPel, halfPel + n,
                         halfPel + n + n / 2, a, n);
  uint8_t* simd = halfPel + n + 2 * (n / 2);
  const ScaledRowSse2Routine row = ScaledRowSse2For(a, n);
  row(simd, source.data(), n, a);
  row(simd + n, source.data(), n / 2, a / 2);
  return out;
}

TEST(ByteResamplersMt, ThreadsKeepTheirOwnTables) {
  const ResamplerMtJob jobs[] = {{720, 1280}, {1920, 704}, {360, 352}, {1280, 720}, {1920, 1280}, {1926, 963}};
  std::vector<uint8_t> source(4096);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t((i * 131 + (i * i) % 97) & 0xFF);
  std::vector<std::vector<uint8_t>> expected;
  for (const auto& job : jobs) expected.push_back(ResamplerMtRun(source, job));

  constexpr int kRounds = 40;
  std::vector<int> mismatches(std::size(jobs), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::size(jobs); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        if (ResamplerMtRun(source, jobs[t]) != expected[t]) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < std::size(jobs); ++t) EXPECT_EQ(mismatches[t], 0) << jobs[t].input << " to " << jobs[t].output;
}

}  // namespace
