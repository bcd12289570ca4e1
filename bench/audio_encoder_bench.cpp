// AAC coding speed as a multiple of real time: "realtime" is seconds of sound coded per second of
// coding (the bar: stereo at 48 kHz at least 10, sixteen channels at least 2). Beside it, the
// same sound copied gives the yardstick of moving its bytes at all. The counter is taken over
// processor time, since the machines these run on are shared.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "capture/audio/AacEncoder.h"
#include "capture/audio/AudioCodecRules.h"
#include "common/BenchRatios.h"

namespace {

constexpr int kRate = 48000;

// Programme-like sound: a tone per channel over noise 20 dB below it.
std::vector<int16_t> Tone(int channels) {
  std::vector<int16_t> sound(size_t(kRate) * channels);
  uint32_t seed = 1;
  for (int i = 0; i < kRate; ++i) {
    for (int c = 0; c < channels; ++c) {
      seed = seed * 1103515245u + 12345u;
      const double noise = double((seed >> 16) % 1601) - 800;
      sound[size_t(i) * channels + c] = int16_t(8000 * std::sin(2 * M_PI * (440 + 110 * c) * i / kRate) + noise);
    }
  }
  return sound;
}

// One iteration codes one second of sound.
void CodeAac(benchmark::State& state) {
  const int channels = int(state.range(0));
  AacConfig config;
  config.rate = kRate;
  config.channels = channels;
  config.perChannelRate = 128000;
  config.bandwidth = kRate / 2;
  AacEncoder encoder;
  if (!encoder.Open(config)) {
    state.SkipWithError("AAC encoder did not open");
    return;
  }
  const std::vector<int16_t> sound = Tone(channels);
  std::vector<uint8_t> output(size_t(encoder.MaxOutputBytes()) * 2);
  for (auto _ : state) {
    for (int frame = 0; frame + kAacFrameSamples <= kRate; frame += kAacFrameSamples) {
      benchmark::DoNotOptimize(
          encoder.Encode(sound.data() + size_t(frame) * channels, output.data(), int(output.size())));
    }
  }
  state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void CopySound(benchmark::State& state) {
  const int channels = int(state.range(0));
  const std::vector<int16_t> sound = Tone(channels);
  std::vector<int16_t> copy(sound.size());
  for (auto _ : state) {
    std::copy(sound.begin(), sound.end(), copy.begin());
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

const bool kRegistered = [] {
  for (int channels : {2, 16}) {
    benchmark::RegisterBenchmark("CodeAac", CodeAac)->Arg(channels)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CopySound", CopySound)->Arg(channels);
    const std::string suffix = '/' + std::to_string(channels);
    DeclareTimeRatio("AAC / copy of the sound, " + std::to_string(channels) + " channels", "CodeAac" + suffix,
                     "CopySound" + suffix);
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
