// Throughput of the range coder: millions of bins per second for bin sections, megabytes per
// second for byte sections and the byte-block pair, for encoder and decoder.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "codec/kernels/RangeCoder.h"

namespace {

constexpr int32_t kBinCount = 1 << 20;
constexpr int32_t kByteCount = 1 << 18;

// Stream kinds, passed as the benchmark argument: a one's chance of 1/2 in every context, or of
// about 1/20 as in coefficient and map sections.
enum StreamKind { kUniform = 0, kSkewed = 1 };

double OneProbability(int64_t kind) { return kind == kUniform ? 0.5 : 0.05; }

std::vector<uint16_t> MakeBins(int64_t kind) {
  std::mt19937 random(1);
  std::uniform_int_distribution<uint32_t> context(0, kRangeContextCount - 1);
  std::bernoulli_distribution one(OneProbability(kind));
  std::vector<uint16_t> bins(kBinCount);
  for (uint16_t& bin : bins) bin = MakeBin(context(random), one(random) ? 1 : 0);
  return bins;
}

// Skewed bytes: mostly zero with a few set bits, like the presence and quantiser maps.
std::vector<uint8_t> MakeBytes(int64_t kind) {
  std::mt19937 random(2);
  std::uniform_int_distribution<int> any(0, 255);
  std::bernoulli_distribution bit(OneProbability(kind));
  std::vector<uint8_t> bytes(kByteCount);
  for (uint8_t& byte : bytes) {
    if (kind == kUniform) {
      byte = static_cast<uint8_t>(any(random));
      continue;
    }
    byte = 0;
    for (int b = 0; b < 8; ++b) byte = static_cast<uint8_t>(byte << 1 | (bit(random) ? 1 : 0));
  }
  return bytes;
}

void SetRate(benchmark::State& state, const char* name, double unitsPerIteration) {
  state.counters[name] = benchmark::Counter(unitsPerIteration * 1e-6 * state.iterations(),
                                            benchmark::Counter::kIsRate);
}

std::vector<uint8_t> EncodeBins(const std::vector<uint16_t>& bins) {
  std::vector<uint8_t> coded(bins.size() / 4 + 64);
  CBinEncoder encoder;
  encoder.Init(coded.data(), static_cast<int32_t>(coded.size()), 1);
  encoder.EncodeBins(bins.data(), static_cast<int32_t>(bins.size()));
  encoder.Flush();
  coded.resize(encoder.position);
  return coded;
}

std::vector<uint8_t> EncodeBytes(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> coded(bytes.size() * 2 + 64);
  coded.resize(portable::RangeEncodeByteBlock(bytes.data(), static_cast<int32_t>(bytes.size()), coded.data(),
                                              static_cast<int32_t>(coded.size())));
  return coded;
}

void BM_EncodeBins(benchmark::State& state) {
  const std::vector<uint16_t> bins = MakeBins(state.range(0));
  std::vector<uint8_t> coded(bins.size() / 4 + 64);
  auto encoder = std::make_unique<CBinEncoder>();
  for (auto _ : state) {
    encoder->Init(coded.data(), static_cast<int32_t>(coded.size()), 1);
    encoder->EncodeBins(bins.data(), kBinCount);
    encoder->Flush();
    benchmark::DoNotOptimize(coded.data());
  }
  SetRate(state, "Mbins", kBinCount);
}

void BM_DecodeBins(benchmark::State& state) {
  const std::vector<uint16_t> bins = MakeBins(state.range(0));
  const std::vector<uint8_t> coded = EncodeBins(bins);
  auto decoder = std::make_unique<CBinDecoder>();
  for (auto _ : state) {
    decoder->Init(coded.data(), static_cast<int32_t>(coded.size()), 1);
    uint32_t ones = 0;
    for (const uint16_t bin : bins) ones += decoder->DecodeBin(bin >> 1);
    benchmark::DoNotOptimize(ones);
  }
  SetRate(state, "Mbins", kBinCount);
}

void BM_EncodeBytes(benchmark::State& state) {
  const std::vector<uint8_t> bytes = MakeBytes(state.range(0));
  std::vector<uint8_t> coded(bytes.size() * 2 + 64);
  auto encoder = std::make_unique<CBinEncoder>();
  for (auto _ : state) {
    encoder->Init(coded.data(), static_cast<int32_t>(coded.size()), 0);
    encoder->EncodeBytes(bytes.data(), kByteCount);
    encoder->Flush();
    benchmark::DoNotOptimize(coded.data());
  }
  SetRate(state, "MB", kByteCount);
}

void BM_DecodeBytes(benchmark::State& state) {
  const std::vector<uint8_t> coded = EncodeBytes(MakeBytes(state.range(0)));
  std::vector<uint8_t> decoded(kByteCount);
  auto decoder = std::make_unique<CBinDecoder>();
  for (auto _ : state) {
    decoder->Init(coded.data(), static_cast<int32_t>(coded.size()), 0);
    BinSink sink{decoded.data(), 0, kByteCount};
    benchmark::DoNotOptimize(decoder->DecodeBytes(sink, kByteCount));
  }
  SetRate(state, "MB", kByteCount);
}

void BM_EncodeByteBlock(benchmark::State& state) {
  const std::vector<uint8_t> bytes = MakeBytes(state.range(0));
  std::vector<uint8_t> coded(bytes.size() * 2 + 64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        portable::RangeEncodeByteBlock(bytes.data(), kByteCount, coded.data(), static_cast<int32_t>(coded.size())));
  }
  SetRate(state, "MB", kByteCount);
}

void BM_DecodeByteBlock(benchmark::State& state) {
  const std::vector<uint8_t> coded = EncodeBytes(MakeBytes(state.range(0)));
  std::vector<uint8_t> decoded(kByteCount);
  for (auto _ : state) {
    benchmark::DoNotOptimize(portable::RangeDecodeByteBlock(coded.data(), static_cast<int32_t>(coded.size()),
                                                            kByteCount, decoded.data()));
  }
  SetRate(state, "MB", kByteCount);
}

}  // namespace

BENCHMARK(BM_EncodeBins)->ArgName("skewed")->Arg(kUniform)->Arg(kSkewed);
BENCHMARK(BM_DecodeBins)->ArgName("skewed")->Arg(kUniform)->Arg(kSkewed);
BENCHMARK(BM_EncodeBytes)->ArgName("skewed")->Arg(kUniform)->Arg(kSkewed);
BENCHMARK(BM_DecodeBytes)->ArgName("skewed")->Arg(kUniform)->Arg(kSkewed);
BENCHMARK(BM_EncodeByteBlock)->ArgName("skewed")->Arg(kUniform)->Arg(kSkewed);
BENCHMARK(BM_DecodeByteBlock)->ArgName("skewed")->Arg(kUniform)->Arg(kSkewed);
