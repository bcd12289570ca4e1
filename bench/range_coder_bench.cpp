// Throughput of the range coder: millions of bins per second for bin sections (random contexts,
// or an AC section's bins), megabytes per second for byte sections and the byte-block pair, for
// encoder and decoder.
//
// The yardstick is a plain multiply-split binary arithmetic coder (11-bit probabilities, 32-bit
// range, carry propagation, as in LZMA) over the same bins and contexts. It is not compatible
// with our format and exists only to time: the ratio lines give our bins per second over its.
// A second yardstick is our own decoder on three sections decoded one after another: the ratio
// line gives the time of the same three decoded side by side, a decision of each in turn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/sections/AcCoding.h"
#include "codec/coding/sections/SectionWriter.h"
#include "codec/coding/sections/ZigZagScan.h"
#include "codec/kernels/RangeCoder.h"
#include "common/BenchRatios.h"

namespace {

constexpr int32_t kBinCount = 1 << 20;
constexpr int32_t kByteCount = 1 << 18;

// Stream kinds, passed as the benchmark argument: a one's chance of 1/2 in every context, or of
// 1/20 as in coefficient and map sections; or the bins of an AC section, from quantised blocks
// whose levels shrink and thin out along the scan.
enum StreamKind { kUniform = 0, kSkewed = 1, kAcBlocks = 2 };

double OneProbability(int64_t kind) { return kind == kUniform ? 0.5 : 0.05; }

// Lets the section writer code blocks of random levels and keeps its pending buffer of bins; the
// coded section itself is not used. The fixed seed makes each call return the same bins, so the
// yardstick and our coder are timed on equal input.
std::vector<uint16_t> MakeAcBins() {
  zeml5::InitInverseScan();
  std::mt19937 random(3);
  // The loop below looks at the count once per block, so the last block can run past kBinCount;
  // the extra room takes that overshoot.
  std::vector<uint16_t> pending(kBinCount + 4 * zeml5::kAcFlushAt);
  std::vector<uint8_t> section(64);
  zeml5::BinSectionWriter writer;
  writer.Init(section.data(), 0, pending.data(), int(pending.size()), int(pending.size()));
  const std::vector<int16_t> map(64, -1);
  int16_t levels[64];
  while (writer.PendingBins() < kBinCount) {
    for (int s = 0; s < 64; ++s) {
      // A level's chance and size fall off along the scan, as in a 100 Mbit/s picture.
      const double scale = 40.0 / (1.0 + s);
      // At s = 0 the scale is 40 and the sum 4.2, which the cap brings down to 0.9, since a
      // Bernoulli chance may not exceed 1. At s = 63 the scale is 0.625 and the chance 0.2625.
      std::bernoulli_distribution present(std::min(0.9, 0.2 + scale / 10));
      // The mean of this distribution equals scale, so sizes average 40 at the first position and
      // 0.625 at the last; the 1 added below keeps a present level from being zero.
      std::geometric_distribution<int> size(1.0 / (1.0 + scale));
      const int magnitude = present(random) ? 1 + size(random) : 0;
      levels[zeml5::ZigZagOrder[s]] = int16_t(random() % 2 ? magnitude : -magnitude);
    }
    zeml5::PutAcBlock(writer, levels, map.data(), 64, int(random() % 32));
  }
  // Cuts off the overshoot: BM_EncodeBins codes exactly kBinCount bins, and the rates are worked
  // out from that number.
  pending.resize(kBinCount);
  return pending;
}

// An entry holds the context above bit 0 and the bin's value in bit 0, as the loops below take
// them apart with bin >> 1 and bin & 1.
std::vector<uint16_t> MakeBins(int64_t kind) {
  if (kind == kAcBlocks) return MakeAcBins();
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
    // Eight independent bits, so with a one's chance of 0.05 about two bytes in three are zero
    // (0.95 to the eighth power is 0.66).
    for (int b = 0; b < 8; ++b) byte = static_cast<uint8_t>(byte << 1 | (bit(random) ? 1 : 0));
  }
  return bytes;
}

void SetRate(benchmark::State& state, const char* name, double unitsPerIteration) {
  // kIsRate divides the total by the elapsed time, so the total has to cover all iterations and
  // this must be called after the timing loop. 100 iterations of 1048576 bins in one second show
  // as 104.9.
  state.counters[name] = benchmark::Counter(unitsPerIteration * 1e-6 * state.iterations(),
                                            benchmark::Counter::kIsRate);
}

// --- The yardstick ------------------------------------------------------------------------------

constexpr int kProbabilityBits = 11;
constexpr uint32_t kProbabilityOne = 1u << kProbabilityBits;
// A step moves a probability (of a zero, in 2048ths) 1/32 of the way to its limit: from 1024 to
// 1056 after a zero, to 992 after a one. The shift rounds down, so the value stays between 31 and
// 2017 and both parts of the range keep a width above zero.
constexpr int kAdaptShift = 5;
constexpr uint32_t kTopValue = 1u << 24;

// Keeps an interval given by low_ and range_: a zero takes the lower part, a one the upper.
// MultiplySplitDecoder repeats the same splits and adaptation, so a change to either must be made
// in both. The output buffer is the caller's and its end is not checked; YardstickCapacity sizes
// it.
class MultiplySplitEncoder {
 public:
  explicit MultiplySplitEncoder(uint8_t* output) : output_(output) {
    for (uint16_t& p : probabilities_) p = kProbabilityOne / 2;
  }

  void Encode(uint32_t context, uint32_t bit) {
    uint16_t& p = probabilities_[context];
    // At the start this is (0xFFFFFFFF >> 11) * 1024 = 0x7FFFFC00, close to half the range.
    // Shifting before multiplying keeps the product within 32 bits.
    const uint32_t bound = (range_ >> kProbabilityBits) * p;
    if (bit == 0) {
      range_ = bound;
      p = uint16_t(p + ((kProbabilityOne - p) >> kAdaptShift));
    } else {
      low_ += bound;
      range_ -= bound;
      p = uint16_t(p - (p >> kAdaptShift));
    }
    // One byte is enough. The range was at least 2^24 before the split, so either part is at least
    // 8192 * 31 = 253952, and shifting that left by 8 gives more than 2^24.
    if (range_ < kTopValue) {
      range_ <<= 8;
      ShiftLow();
    }
  }

  // Returns the coded length.
  size_t Flush() {
    // Five shifts push out the held byte and the four bytes of low_; fewer would leave the tail of
    // the code in the encoder.
    for (int i = 0; i < 5; ++i) ShiftLow();
    return size_t(output_ - start_);
  }

 private:
  // Holds back a byte and any run of 0xFF after it until a carry can no longer change them.
  void ShiftLow() {
    // A top byte of 0xFF without a carry cannot go out yet, as a later carry would turn it to 0x00
    // and raise the byte before it; such bytes are just counted. With 0x12 held, cacheSize_ at 3
    // and a carry, the loop writes 0x13 0x00 0x00.
    if (uint32_t(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const uint8_t carry = uint8_t(low_ >> 32);
      uint8_t pending = cache_;
      do {
        *output_++ = uint8_t(pending + carry);
        pending = 0xFF;
      } while (--cacheSize_ != 0);
      cache_ = uint8_t(low_ >> 24);
    }
    ++cacheSize_;
    low_ = (low_ & 0x00FFFFFF) << 8;
  }

  uint16_t probabilities_[kRangeContextCount];
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
  uint8_t cache_ = 0;
  // Bytes held back: cache_ and the run of 0xFF after it. Starting at 1 with cache_ at 0 makes the
  // first byte written a zero, which the decoder expects.
  uint64_t cacheSize_ = 1;
  uint8_t* output_;
  // Initialised from output_, so it must stay declared after it: members are set up in order of
  // declaration.
  uint8_t* const start_ = output_;
};

class MultiplySplitDecoder {
 public:
  explicit MultiplySplitDecoder(const uint8_t* input) : input_(input) {
    for (uint16_t& p : probabilities_) p = kProbabilityOne / 2;
    // Five bytes go into a 32-bit value, so the encoder's leading zero byte falls off the top and
    // the next four remain.
    for (int i = 0; i < 5; ++i) code_ = (code_ << 8) | *input_++;
  }

  uint32_t Decode(uint32_t context) {
    uint16_t& p = probabilities_[context];
    const uint32_t bound = (range_ >> kProbabilityBits) * p;
    uint32_t bit;
    // code_ is the coded value's distance from the bottom of the current range, so no low_ is
    // needed here: below bound means a zero, otherwise bound is taken off to move the bottom up.
    if (code_ < bound) {
      range_ = bound;
      p = uint16_t(p + ((kProbabilityOne - p) >> kAdaptShift));
      bit = 0;
    } else {
      code_ -= bound;
      range_ -= bound;
      p = uint16_t(p - (p >> kAdaptShift));
      bit = 1;
    }
    if (range_ < kTopValue) {
      range_ <<= 8;
      code_ = (code_ << 8) | *input_++;
    }
    return bit;
  }

 private:
  uint16_t probabilities_[kRangeContextCount];
  uint32_t range_ = 0xFFFFFFFF;
  uint32_t code_ = 0;
  const uint8_t* input_;
};

// Room for incompressible bins, the flush, and the decoder's read-ahead past the last byte.
size_t YardstickCapacity(size_t bins) { return bins / 4 + 64; }

// Hands back the whole buffer, 262208 bytes for 1048576 bins, and not just the coded length; the
// bytes after the coded ones are zero.
std::vector<uint8_t> YardstickEncode(const std::vector<uint16_t>& bins) {
  std::vector<uint8_t> coded(YardstickCapacity(bins.size()));
  MultiplySplitEncoder encoder(coded.data());
  for (const uint16_t bin : bins) encoder.Encode(bin >> 1, bin & 1);
  encoder.Flush();
  return coded;
}

void BM_YardstickEncodeBins(benchmark::State& state) {
  const std::vector<uint16_t> bins = MakeBins(state.range(0));
  std::vector<uint8_t> coded(YardstickCapacity(bins.size()));
  for (auto _ : state) {
    // A new encoder per pass, since the class has no way to reset its probabilities and position.
    // Its construction is therefore part of the time, as Init is for our coder.
    auto encoder = std::make_unique<MultiplySplitEncoder>(coded.data());
    for (const uint16_t bin : bins) encoder->Encode(bin >> 1, bin & 1);
    benchmark::DoNotOptimize(encoder->Flush());
    benchmark::ClobberMemory();
  }
  SetRate(state, "Mbins", kBinCount);
}

void BM_YardstickDecodeBins(benchmark::State& state) {
  const std::vector<uint16_t> bins = MakeBins(state.range(0));
  const std::vector<uint8_t> coded = YardstickEncode(bins);
  for (auto _ : state) {
    auto decoder = std::make_unique<MultiplySplitDecoder>(coded.data());
    uint32_t ones = 0;
    // The decoder must be told the contexts, so they come from the original bins. Adding up the
    // results keeps the decoding from being optimised away; they are not compared with the bins.
    for (const uint16_t bin : bins) ones += decoder->Decode(bin >> 1);
    benchmark::DoNotOptimize(ones);
  }
  SetRate(state, "Mbins", kBinCount);
}

// --- Our coder ----------------------------------------------------------------------------------

std::vector<uint8_t> EncodeBins(const std::vector<uint16_t>& bins) {
  std::vector<uint8_t> coded(bins.size() / 4 + 64);
  CBinEncoder encoder;
  encoder.Init(coded.data(), static_cast<int32_t>(coded.size()), 1);
  encoder.EncodeBins(bins.data(), static_cast<int32_t>(bins.size()));
  encoder.Flush();
  coded.resize(encoder.position);
  return coded;
}

// The byte-block encoder supplies the input of both BM_DecodeBytes and BM_DecodeByteBlock, so this
// relies on its output being readable as a byte section by CBinDecoder.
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
    benchmark::ClobberMemory();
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

// The same bins as three sections of a third each, decoded one after another or side by side
// (one decision of each in turn): what overlapping independent decision chains gains.
constexpr int kSideBySideSections = 3;

struct ThirdsOfBins {
  std::vector<uint16_t> bins[kSideBySideSections];
  std::vector<uint8_t> coded[kSideBySideSections];
};

ThirdsOfBins SplitInThirds(const std::vector<uint16_t>& bins) {
  ThirdsOfBins thirds;
  // Equal parts, 349525 bins each from 1048576, with the one left over dropped. The side-by-side
  // loop uses a single index for all three and needs the lengths equal.
  const size_t third = bins.size() / kSideBySideSections;
  for (int k = 0; k < kSideBySideSections; ++k) {
    thirds.bins[k].assign(bins.begin() + long(third * size_t(k)), bins.begin() + long(third * size_t(k + 1)));
    // Coded apart, with an encoder of its own, so that no section depends on the state another
    // leaves behind.
    thirds.coded[k] = EncodeBins(thirds.bins[k]);
  }
  return thirds;
}

void BM_DecodeThirdsInTurn(benchmark::State& state) {
  const ThirdsOfBins thirds = SplitInThirds(MakeBins(state.range(0)));
  auto decoders = std::make_unique<CBinDecoder[]>(kSideBySideSections);
  for (auto _ : state) {
    uint32_t ones = 0;
    for (int k = 0; k < kSideBySideSections; ++k) {
      decoders[k].Init(thirds.coded[k].data(), static_cast<int32_t>(thirds.coded[k].size()), 1);
      LocalBinDecoder local(decoders[k]);
      for (const uint16_t bin : thirds.bins[k]) ones += local.DecodeBin(bin >> 1);
    }
    benchmark::DoNotOptimize(ones);
  }
  SetRate(state, "Mbins", double(thirds.bins[0].size() * kSideBySideSections));
}

void BM_DecodeThirdsSideBySide(benchmark::State& state) {
  const ThirdsOfBins thirds = SplitInThirds(MakeBins(state.range(0)));
  auto decoders = std::make_unique<CBinDecoder[]>(kSideBySideSections);
  for (auto _ : state) {
    // All three are set up before the local decoders are made from them, as those take over
    // decoders that are ready to decode.
    for (int k = 0; k < kSideBySideSections; ++k) {
      decoders[k].Init(thirds.coded[k].data(), static_cast<int32_t>(thirds.coded[k].size()), 1);
    }
    LocalBinDecoder a(decoders[0]);
    LocalBinDecoder b(decoders[1]);
    LocalBinDecoder c(decoders[2]);
    uint32_t ones = 0;
    for (size_t i = 0; i < thirds.bins[0].size(); ++i) {
      ones += a.DecodeBin(thirds.bins[0][i] >> 1);
      ones += b.DecodeBin(thirds.bins[1][i] >> 1);
      ones += c.DecodeBin(thirds.bins[2][i] >> 1);
    }
    benchmark::DoNotOptimize(ones);
  }
  SetRate(state, "Mbins", double(thirds.bins[0].size() * kSideBySideSections));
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
    benchmark::ClobberMemory();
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

// Our bins per second over the yardstick's: its time over ours on the same bins.
bool DeclareRatios() {
  for (const char* direction : {"Encode", "Decode"}) {
    for (const auto& [kind, name] :
         {std::pair{kUniform, "uniform"}, std::pair{kSkewed, "skewed"}, std::pair{kAcBlocks, "AC section"}}) {
      // Google Benchmark builds a run's name from the function, the ArgName and the value, such as
      // BM_EncodeBins/skewed:2. Renaming a function or the argument therefore has to be followed
      // here.
      const std::string argument = "/skewed:" + std::to_string(kind);
      DeclareTimeRatio(std::string(direction) + " " + name + " bins, ours/yardstick",
                       std::string("BM_Yardstick") + direction + "Bins" + argument,
                       std::string("BM_") + direction + "Bins" + argument);
    }
  }
  for (const auto& [kind, name] : {std::pair{kUniform, "uniform"}, std::pair{kSkewed, "skewed"}}) {
    const std::string argument = "/skewed:" + std::to_string(kind);
    // The new way's time is on top here, so a value below 1 means that decoding side by side is
    // faster. The AC kind is left out because the thirds are not registered for it.
    DeclareTimeRatio(std::string("Three ") + name + " sections side by side / one after another",
                     "BM_DecodeThirdsSideBySide" + argument, "BM_DecodeThirdsInTurn" + argument);
  }
  return true;
}

// The initialiser runs before main, so the ratios are declared by the time BenchRatiosMain starts.
const bool ratiosDeclared = DeclareRatios();

}  // namespace

BENCHMARK(BM_YardstickEncodeBins)->ArgName("skewed")->Arg(kUniform)->Arg(kSkewed)->Arg(kAcBlocks);
BENCHMARK(BM_EncodeBins)->ArgName("skewed")->Arg(kUniform)->Arg(kSkewed)->Arg(kAcBlocks);
BENCHMARK(BM_YardstickDecodeBins)->ArgName("skewed")->Arg(kUniform)->Arg(kSkewed)->Arg(kAcBlocks);
BENCHMARK(BM_DecodeBins)->ArgName("skewed")->Arg(kUniform)->Arg(kSkewed)->Arg(kAcBlocks);
BENCHMARK(BM_DecodeThirdsInTurn)->ArgName("skewed")->Arg(kUniform)->Arg(kSkewed);
BENCHMARK(BM_DecodeThirdsSideBySide)->ArgName("skewed")->Arg(kUniform)->Arg(kSkewed);
BENCHMARK(BM_EncodeBytes)->ArgName("skewed")->Arg(kUniform)->Arg(kSkewed);
BENCHMARK(BM_DecodeBytes)->ArgName("skewed")->Arg(kUniform)->Arg(kSkewed);
BENCHMARK(BM_EncodeByteBlock)->ArgName("skewed")->Arg(kUniform)->Arg(kSkewed);
BENCHMARK(BM_DecodeByteBlock)->ArgName("skewed")->Arg(kUniform)->Arg(kSkewed);

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
