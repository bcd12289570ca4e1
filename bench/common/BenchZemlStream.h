// zemlcode's 1080p 4:2:2 12-bit stream as the stream benchmarks code it: four 1920x272 slice
// encoders, each on its own thread, band work on the program's task pool (BenchSmpPool), rate
// control at 100 Mbit/s and 50 pictures per second with a one-second send buffer.
#pragma once

#include "common/BenchSmpPool.h"
#include "tools/zemlcode/IntraSequence.h"
#include "tools/zemlcode/SliceStream.h"

constexpr double kBenchStreamMbps = 100;  // 1 Mbit = 2^20 bits, as zemlcode counts
constexpr double kBenchStreamFps = 50;
constexpr double kBenchStreamBufferSeconds = 1;
// Pictures coded before the timing starts: the I frame and the rate control's settling.
constexpr int kBenchStreamWarmUpPictures = 4;

class BenchZemlStream {
 public:
  // Installs the codec's and the pixel kernels and starts the task pool first (scheduled as
  // asked when this is the process's first pool start).
  explicit BenchZemlStream(int searchComplexity,
                           BenchPoolScheduling scheduling = BenchPoolScheduling::kRealTimeWhenAllowed);

  // How the pool's workers are scheduled, for the benchmark's label.
  const char* Scheduling() const { return scheduling_; }
  // Codes picture as the stream's next one and books it in the rate control.
  zemlcode::PictureResult Code(zemlcode::SequencePicture& picture);
  // Pictures coded so far.
  int Pictures() const { return pictures_; }

 private:
  const char* scheduling_;
  zemlcode::SliceEncoders encoders_;
  zemlcode::SendBuffer buffer_;
  int pictures_ = 0;
};
