/*
 * Times memcpy between two buffers at chosen offsets from a 64-byte boundary; MemcpyYardstick
 * takes the size from the run's argument and adds the byte count.
 */
#include "common/CopyYardstick.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/OffsetBuffer.h"

void TimeMemcpy(benchmark::State& state, size_t bytes, size_t destinationOffset, size_t sourceOffset) {
  OffsetBuffer<uint8_t> source(bytes, sourceOffset);
  OffsetBuffer<uint8_t> destination(bytes, destinationOffset);
  std::fill_n(source.data(), bytes, uint8_t(0x5A));
  for (auto _ : state) {
    memcpy(destination.data(), source.data(), bytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
}

void MemcpyYardstick(benchmark::State& state, size_t bytesPerUnit) {
  // Argument 1080 with 3840 bytes per unit copies 4,147,200 bytes.
  const size_t bytes = size_t(state.range(0)) * bytesPerUnit;
  TimeMemcpy(state, bytes);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
