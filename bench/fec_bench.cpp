// Error correction on the sending side: one erasure repair row (64 slots of 1400 bytes, the
// largest group of the standard modes) and one XOR parity over the same packets, against a
// memcpy of the same bytes; and the receiving side's restore of 10 lost packets of such a group.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/BenchRatios.h"
#include "transport/FecGroup.h"
#include "transport/FecRestore.h"
#include "transport/GaloisField.h"

namespace {

constexpr int kSlots = 64;
constexpr int kSlotLength = 1400;

// One group's packets, back to back in bytes, with slots[k] pointing at offset k * 1400. A copy of
// the struct would still point into the original's bytes.
struct FecBenchGroup {
  FecBenchGroup() : bytes(size_t(kSlots) * kSlotLength), output(kSlotLength) {
    // The fixed seed gives each benchmark the same packets.
    std::mt19937 random(1);
    for (auto& byte : bytes) byte = uint8_t(random());
    for (int k = 0; k < kSlots; ++k) slots[k] = bytes.data() + size_t(k) * kSlotLength;
    // Done here so that it comes before the row encoding and the decoding in each run.
    FecBuildGfTables();
  }
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> output;
  const uint8_t* slots[kSlots];
};

void BM_FecMemcpyYardstick(benchmark::State& state) {
  FecBenchGroup group;
  for (auto _ : state) {
    // Reads all 89,600 bytes but writes the same 1400 again and again, as the XOR parity does.
    for (int k = 0; k < kSlots; ++k) memcpy(group.output.data(), group.slots[k], kSlotLength);
    benchmark::DoNotOptimize(group.output.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSlots * kSlotLength);
}
BENCHMARK(BM_FecMemcpyYardstick);

void BM_FecXorParity(benchmark::State& state) {
  FecBenchGroup group;
  for (auto _ : state) {
    // The parity accumulates in the output, so each iteration has to clear it first, within the
    // timed part.
    memset(group.output.data(), 0, kSlotLength);
    for (int k = 0; k < kSlots; ++k) FecXorInto(group.output.data(), group.slots[k], kSlotLength);
    benchmark::DoNotOptimize(group.output.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSlots * kSlotLength);
}
BENCHMARK(BM_FecXorParity);

void BM_FecErasureRow(benchmark::State& state) {
  FecBenchGroup group;
  for (auto _ : state) {
    FecEncodeRow(group.slots, kSlots, kSlotLength, group.output.data(), 5);
    benchmark::DoNotOptimize(group.output.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSlots * kSlotLength);
}
BENCHMARK(BM_FecErasureRow);

// Ten of the 64 data packets lost, rebuilt from rows 0 to 9.
void BM_FecRestoreTenOfSixtyFour(benchmark::State& state) {
  FecBenchGroup group;
  std::vector<std::vector<uint8_t>> rows(10, std::vector<uint8_t>(kSlotLength + kFecErasureHeadSize));
  for (int j = 0; j < 10; ++j) {
    // The head holds the slot count at byte 2, the row at 3 and the slot length at 4 and 5, low
    // byte first: 1400 is 0x578, so 0x78 and 0x05. Its other bytes stay zero.
    rows[size_t(j)][2] = kSlots;
    rows[size_t(j)][3] = uint8_t(j);
    rows[size_t(j)][4] = uint8_t(kSlotLength & 0xFF);
    rows[size_t(j)][5] = uint8_t(kSlotLength >> 8);
    FecEncodeRow(group.slots, kSlots, kSlotLength, rows[size_t(j)].data() + kFecErasureHeadSize, j);
  }
  FecErasureDecoder decoder;
  for (auto _ : state) {
    // One decoder serves all iterations, so each begins by clearing it; feeding it is timed along
    // with Restore.
    decoder.Clear();
    // Slots 0 to 9 are held back as the lost ones. The others go in without their first two bytes,
    // so 1398 bytes each.
    for (int k = 10; k < kSlots; ++k) decoder.AddReceived(group.slots[k] + 2, kSlotLength - 2, k);
    for (const auto& row : rows) decoder.AddRepair(row.data(), int(row.size()));
    benchmark::DoNotOptimize(decoder.Restore(kSlots));
  }
  // Counts the whole group, not just the ten rebuilt slots.
  state.SetBytesProcessed(int64_t(state.iterations()) * kSlots * kSlotLength);
}
BENCHMARK(BM_FecRestoreTenOfSixtyFour);

// The initializer runs before main, so the ratios are declared before the benchmarks run. These
// runs have no arguments, so their full names are the bare function names.
const bool g_fecRatios = [] {
  DeclareTimeRatio("XOR parity/memcpy", "BM_FecXorParity", "BM_FecMemcpyYardstick");
  DeclareTimeRatio("erasure row/memcpy", "BM_FecErasureRow", "BM_FecMemcpyYardstick");
  DeclareTimeRatio("restore 10 of 64/memcpy", "BM_FecRestoreTenOfSixtyFour", "BM_FecMemcpyYardstick");
  return true;
}();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
