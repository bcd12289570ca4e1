/*
 * Turns blocks of interleaved 16-bit sound into one level per channel, and finds the first loud
 * sample for a timing test. Readers and the measuring thread share only atomics, with no lock: a
 * read stamps the time and sets the flag, and Measure stores levels only while that flag holds. A
 * reader may therefore see levels of two neighbouring blocks side by side.
 */
#include "capture/AudioMeters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

int ChannelPeak(const int16_t* samples, int channels, int frames, int channel) {
  int peak = 0;
  // Widening to int first matters for -32768, whose magnitude 32768 does not fit in 16 bits.
  for (int i = 0; i < frames; ++i) peak = std::max(peak, std::abs(int(samples[size_t(i) * channels + channel])));
  return peak;
}

}  // namespace

uint8_t PeakMeterLevel(int peak) {
  if (peak < 1) return 0;
  // A peak of 3277 is about -20 dB, so (−20 + 50) x 128 / 27 gives 142. A peak of 1 comes out
  // negative and clamps to 0.
  const double level = (20.0 * std::log10(peak / 32767.0) + 50.0) * 128.0 / 27.0;
  return uint8_t(std::clamp(level, 0.0, 255.0));
}

unsigned AudioPeakMeters::ArmAndPeak(uint32_t nowMs) {
  // The time goes in before the flag; the other way round, Measure could pair a fresh flag with an
  // old time and disarm at once.
  armedAt_.store(nowMs);
  armed_.store(true);
  unsigned highest = 0;
  const int channels = std::min(channels_.load(), kChannels);
  for (int c = 0; c < channels; ++c) highest = std::max<unsigned>(highest, levels_[c].load());
  return highest;
}

int AudioPeakMeters::ArmAndCopy(uint8_t* levels, int n, uint32_t nowMs) {
  armedAt_.store(nowMs);
  armed_.store(true);
  if (!levels) return 0;
  const int count = std::max(0, std::min({n, kChannels, channels_.load()}));
  for (int c = 0; c < count; ++c) levels[c] = levels_[c].load();
  return count;
}

void AudioPeakMeters::Measure(const int16_t* samples, int channels, int frames, uint32_t nowMs) {
  if (!armed_.load() || !samples || channels <= 0) return;
  const int metered = std::min(channels, kChannels);
  // Unsigned subtraction survives the wrap of the millisecond counter: armed at 4294967000 and now
  // at 704 gives 1000. This test stands before the block length test, so short blocks can disarm
  // too.
  if (nowMs - armedAt_.load() > kArmedMs) {
    armed_.store(false);
    ClearLevels();
    channels_.store(metered);
    return;
  }
  if (frames < kMinBlockFrames) return;
  for (int c = 0; c < kChannels; ++c) {
    // Channels past the metered ones are set to 0, so no old level stays behind when the channel
    // count falls.
    levels_[c].store(c < metered ? PeakMeterLevel(ChannelPeak(samples, channels, frames, c)) : 0);
  }
  channels_.store(metered);
}

void AudioPeakMeters::Clear() {
  armed_.store(false);
  ClearLevels();
  channels_.store(0);
}

void AudioPeakMeters::ClearLevels() {
  for (auto& level : levels_) level.store(0);
}

bool AvClickDetector::Scan(const int16_t* samples, int channels, int frames, double time, uint32_t sampleRate,
                           uint32_t nowMs, double* markMs) {
  if (!started_) {
    started_ = true;
    lastClickAt_ = nowMs;
    return false;
  }
  if (nowMs - lastClickAt_ <= kQuietMs || !samples || channels <= 0 || sampleRate == 0) return false;
  for (int i = 0; i < frames; ++i) {
    if (std::abs(int(samples[size_t(i) * channels])) > kClickThreshold) {
      // With time 2.0 s, index 480 and 48000 samples per second, the mark is 2010 ms.
      if (markMs) *markMs = (time + double(i) / sampleRate) * 1000.0;
      lastClickAt_ = nowMs;
      return true;
    }
  }
  return false;
}
