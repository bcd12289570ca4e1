// Sound measurements of the capture front: the peak meters the control socket reads, and the
// click detector of the audio/video test ("avcheck").
//
// Meters run only while someone reads them: a read arms them, and the first sound block more
// than 5000 ms after the last read clears and disarms them. Blocks are measured on the capture
// device's thread; reads come from the control socket's thread.
#pragma once

#include <atomic>
#include <cstdint>

// Level of a peak sample magnitude: 0 below 1, else (20 log10 (peak / 32767) + 50) x 128 / 27
// clamped to 0..255: 237 at full scale, 0 at -50 dBFS and below.
uint8_t PeakMeterLevel(int peak);

class AudioPeakMeters {
 public:
  static constexpr int kChannels = 16;
  static constexpr uint32_t kArmedMs = 5000;
  static constexpr int kMinBlockFrames = 257;

  // Arms the meters and returns the highest held level (0 when none).
  unsigned ArmAndPeak(uint32_t nowMs);
  // Arms the meters and copies min(n, 16, metered channels) levels; returns the count.
  int ArmAndCopy(uint8_t* levels, int n, uint32_t nowMs);
  // Measures one block of interleaved samples while armed: blocks of 256 frames or fewer change
  // nothing; a block after the armed time clears and disarms.
  void Measure(const int16_t* samples, int channels, int frames, uint32_t nowMs);
  // Clears the levels and the channel count and disarms (capture opened or stopped).
  void Clear();
  int Channels() const { return channels_.load(); }

 private:
  void ClearLevels();

  std::atomic<uint8_t> levels_[kChannels] = {};
  std::atomic<int> channels_{0};
  std::atomic<uint32_t> armedAt_{0};
  std::atomic<bool> armed_{false};
};

// The audio side of the audio/video test: the time of the first loud sample (magnitude above
// 16) of channel 0, looked for once more than 100 ms have passed since the last one found (the
// first block only starts that clock). Used on one thread, the device's.
class AvClickDetector {
 public:
  static constexpr uint32_t kQuietMs = 100;
  static constexpr int kClickThreshold = 16;

  // True with the click's time in milliseconds (time + index / rate) when one was found.
  bool Scan(const int16_t* samples, int channels, int frames, double time, uint32_t sampleRate, uint32_t nowMs,
            double* markMs);
  // The next block starts the clock again (a device was opened).
  void Restart() { started_ = false; }

 private:
  bool started_ = false;
  uint32_t lastClickAt_ = 0;
};
