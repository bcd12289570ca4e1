/*
 * Keeps a ring of samples whose running peak is rescanned only if a lower sample replaces one
 * equal to that peak.
 */
#include "transport/ZarpRttWindow.h"

#include <algorithm>

void ZarpRttWindow::Clear() {
  std::fill(samples_, samples_ + kSamples, 0u);
  index_ = 0;
  peak_ = 0;
}

void ZarpRttWindow::Add(uint32_t sample) {
  const bool peakLeaves = sample < peak_ && samples_[index_] == peak_;
  if (sample >= peak_) peak_ = sample;
  samples_[index_] = sample;
  index_ = (index_ + 1) % kSamples;
  if (peakLeaves) peak_ = *std::max_element(samples_, samples_ + kSamples);
}
