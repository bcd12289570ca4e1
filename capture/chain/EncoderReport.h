// The statistics report of the "VideoEncoder" thread: frame times, queue lengths and latency
// summed per frame, and every 300 frames a block of lines (tags "STRM", "NETW", "DROP", "TIME")
// after which the sums start again.
#pragma once

#include <cstdint>

#include "capture/video/VideoEncoder.h"

class EncoderReport {
 public:
  static constexpr int kInterval = 300;

  // One frame: its encode time in seconds, the queue length and the motion-search level.
  void AddFrame(double elapsedSeconds, int queueLength, int searchComplexity);
  bool Due() const { return frames_ >= kInterval; }
  // Writes the report, adds the new drops to the totals and clears the sums.
  void Write();

 private:
  int frames_ = 0;
  int64_t timeSumMs_ = 0;
  double maxElapsed_ = 0;
  int64_t queueSum_ = 0;
  int queueMax_ = 0;
  double latencySum_ = 0;
  double latencyMax_ = 0;
  int searchLevels_[5] = {};  // 0, 1, 2 to 3, 4 to 8, above 8
  uint64_t dropTotals_[kDropReasons] = {};
  uint32_t droppedAtLastReport_ = 0;
};
