// A flow's last 2048 round-trip samples (ms, written round-robin) and their peak. The peak is kept
// incrementally and recomputed over the window only when the peak sample is overwritten.
#pragma once

#include <cstdint>

class ZarpRttWindow {
 public:
  static constexpr int kSamples = 2048;
  // All samples 0, index 0, peak 0.
  void Clear();
  void Add(uint32_t sample);
  uint32_t Peak() const { return peak_; }

 private:
  uint32_t samples_[kSamples] = {};
  int index_ = 0;
  uint32_t peak_ = 0;
};
