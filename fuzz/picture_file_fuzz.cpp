// A picture file as the file source or the overlay finds it on disk, read from memory. The first
// byte picks the reader (0 TIFF, 1 PNG, 2 BMP, modulo 3), the rest is the file. Any bytes give a
// result code, or an RGB 4:4:4 frame no larger than the largest picture with every plane present.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "frames/PictureFile.h"
#include "frames/VideoFrame.h"

namespace {

void CheckPicture(const CVideoFrame& frame) {
  const VideoFrameFormat& format = frame.format;
  if (format.width == 0 || format.height == 0 || format.width > kPictureMaxWidth ||
      format.height > kPictureMaxHeight || format.sampling != 2 || format.model != 1 ||
      (format.bits != 8 && format.bits != 12) || !frame.planeY || !frame.planeU || !frame.planeV ||
      (format.alpha && !frame.planeA)) {
    std::abort();
  }
}

int ReadBmpBytes(const uint8_t* data, size_t size, CVideoFrame* frame) {
  if (size == 0) return -11;  // fmemopen refuses an empty buffer
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) std::abort();
  const int result = ReadBmpStream(file, frame);
  fclose(file);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int reader = data[0] % 3;
  ++data;
  --size;
  CVideoFrame frame;
  int result = 0;
  if (reader == 0) result = ReadTiffMemory(data, size, &frame);
  if (reader == 1) result = ReadPngMemory(data, size, &frame);
  if (reader == 2) result = ReadBmpBytes(data, size, &frame);
  if (result == 0) CheckPicture(frame);
  if (result != 0 && result != -5 && result != -10 && result != -11) std::abort();
  frame.FreeBuffer();
  return 0;
}
