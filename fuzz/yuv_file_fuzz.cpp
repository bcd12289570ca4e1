// A raw ".yuv" clip as the file source finds it on disk, read from memory: its first two frames
// are loaded. Any bytes give a result code or a frame whose size, sampling and rate lie inside
// the header's ranges, its planes read only from the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "frames/VideoFrame.h"
#include "frames/YuvFile.h"

namespace {

void CheckLoaded(const CVideoFrame& frame) {
  const VideoFrameFormat& format = frame.format;
  if (format.width < 320 || format.width > 1920 || format.height < 240 || format.height > 1080 ||
      format.sampling < 0 || format.sampling > 1 || format.rate < 0 || format.rate > 60000 || format.bits != 8 ||
      !frame.planeY || !frame.planeU || !frame.planeV) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) std::abort();
  for (int index = 0; index < 2; ++index) {
    CVideoFrame frame;
    const int result = ReadYuvFrame(file, &frame, index);
    if (result == 0) CheckLoaded(frame);
    if (result < -1 || result > 4) std::abort();
    frame.FreeBuffer();
  }
  fclose(file);
  return 0;
}
