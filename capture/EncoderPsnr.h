// The quality test of "-psnr": each coded frame's PSNR against its captured picture, kept as a
// running average over about two minutes of frames and a minimum that starts again every 240
// measurements.
#pragma once

class PsnrAccumulator {
 public:
  static constexpr int kAverageFrames = 3600;  // weight of the running average
  static constexpr int kMinimumPeriod = 240;   // measurements after which the minimum starts again
  static constexpr double kMinimumStart = 99.0;

  // One frame's PSNR in dB: the first sets the average, later ones move it by 1/3600.
  void Add(double psnr);
  bool Empty() const { return count_ == 0; }
  double Average() const { return average_; }
  double Minimum() const { return minimum_; }

 private:
  long count_ = 0;
  double average_ = 0.0;
  double minimum_ = kMinimumStart;
};
