#include "common/CopyYardstick.h"

#include <cstdint>
#include <cstring>
#include <vector>

void TimeMemcpy(benchmark::State& state, size_t bytes) {
  const std::vector<uint8_t> source(bytes, 0x5A);
  std::vector<uint8_t> destination(bytes);
  for (auto _ : state) {
    memcpy(destination.data(), source.data(), bytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
}
