/*
 * Codes a stream picture by picture: the send buffer's state sets the slice rates, the result is
 * booked, and its bytes go back into the buffer, so one picture's size affects the next one's
 * rates.
 */
#include "common/BenchZemlStream.h"

#include "codec/coding/ZemlInit.h"
#include "common/BenchCpu.h"
#include "common/BenchSmpPool.h"
#include "framework/SmpTaskPool.h"

namespace {

// The pixel kernels too, as the encoder sets them at start-up: the motion search packs its
// planes to 8 bits through them.
const char* StartCodecAndPool(BenchPoolScheduling scheduling) {
  SelectKernelsOnce();
  ZemlInit();
  return StartBenchSmpPool(scheduling);
}

zemlcode::StreamOptions OptionsOnPool(int searchComplexity) {
  zemlcode::StreamOptions options;
  options.searchComplexity = searchComplexity;
  options.sliceThreads = true;
  options.pool = true;
  options.workers = int(SmpWorkerCount());
  return options;
}

}  // namespace

// scheduling_ is declared first in the class, so the kernels are installed and the pool is running
// before OptionsOnPool reads the worker count.
BenchZemlStream::BenchZemlStream(int searchComplexity, BenchPoolScheduling scheduling)
    : scheduling_(StartCodecAndPool(scheduling)),
      encoders_(OptionsOnPool(searchComplexity)),
      buffer_(kBenchStreamMbps, kBenchStreamFps, kBenchStreamBufferSeconds) {}

zemlcode::PictureResult BenchZemlStream::Code(zemlcode::SequencePicture& picture) {
  encoders_.SetSliceRates(buffer_.Bitrate(), buffer_.Free(), kBenchStreamFps, kBenchStreamBufferSeconds);
  // Numbers advance by kSlices per picture, starting at 0.
  const zemlcode::PictureResult result = encoders_.Code(picture, pictures_ * zemlcode::kSlices);
  encoders_.Book();
  buffer_.Add(result.bytes);
  ++pictures_;
  return result;
}
