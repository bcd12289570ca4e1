/*
 * Times a memcpy between two buffers made before the loop; the source is filled with 0x5A, so its
 * pages are written before timing.
 */
#include "common/BenchYardsticks.h"

#include <cstdint>
#include <cstring>
#include <vector>

void TimePlainCopy(benchmark::State& state, size_t bytes) {
  const std::vector<uint8_t> source(bytes, 0x5A);
  std::vector<uint8_t> destination(bytes);
  for (auto _ : state) {
    memcpy(destination.data(), source.data(), bytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
