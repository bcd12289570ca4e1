// Frames loaded from files carry the geometry their headers give: whatever the sizes, samplings,
// depths and models of two planar frames, the frame conversion, the resize and the PSNR read and
// write only the planes of the two frames (each plane in a block of its exact size, so the
// sanitizer sees any step outside).
//
// Input: 10 bytes of formats and a position, then the sample bytes (repeated to fill the planes).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "frames/FrameConversion.h"
#include "frames/FramePsnr.h"
#include "frames/FrameResize.h"
#include "frames/VideoFrame.h"

namespace {

constexpr uint32_t kBits[] = {8, 12, 10, 16};

VideoFrameFormat FormatOf(const uint8_t* bytes) {
  VideoFrameFormat format;
  format.width = 1 + bytes[0] % 40;
  format.height = 1 + bytes[1] % 24;
  format.sampling = bytes[2] % 4;
  format.bits = kBits[bytes[2] >> 2 & 3];
  format.model = bytes[2] >> 4 & 1;
  format.alpha = bytes[2] >> 5 & 1;
  format.colorimetry = bytes[3] % 10;
  format.range = int(bytes[3] >> 4 & 3) - 1;
  return format;
}

// A planar frame whose every plane is a block of its own, exactly as large as its rows.
class ExactFrame {
 public:
  ExactFrame(const VideoFrameFormat& format, const uint8_t* data, size_t size) {
    frame.format = format;
    frame.pack = kVideoPackPLAN;
    const uint64_t bytes = SampleBytes(format);
    const uint64_t chromaWidth = ChromaPlaneWidth(format);
    const uint64_t chromaRows = ChromaPlaneRows(format);
    frame.stride = frame.rowBytes = format.width * bytes;
    frame.chromaStride = chromaWidth * bytes;
    frame.lines = format.height;
    frame.planeY = Plane(frame.stride * format.height, data, size);
    frame.planeU = Plane(frame.chromaStride * chromaRows, data, size);
    frame.planeV = Plane(frame.chromaStride * chromaRows, data, size);
    if (format.alpha) frame.planeA = Plane(frame.stride * format.height, data, size);
  }

  CVideoFrame frame;

 private:
  uint8_t* Plane(uint64_t bytes, const uint8_t* data, size_t size) {
    planes_.push_back(std::make_unique<uint8_t[]>(bytes ? bytes : 1));
    uint8_t* plane = planes_.back().get();
    for (uint64_t i = 0; i < bytes; ++i) plane[i] = size ? data[(i + planes_.size()) % size] : uint8_t(i);
    return plane;
  }
  std::vector<std::unique_ptr<uint8_t[]>> planes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  const VideoFrameFormat in = FormatOf(data);
  const VideoFrameFormat out = FormatOf(data + 4);
  const uint32_t row = data[8] % 26;
  const int slices = int(data[9] % 6) - 1;
  data += 10;
  size -= 10;
  ExactFrame source(in, data, size);
  ExactFrame target(out, data, size);
  ConvertFrameTo(&source.frame, FramePoint(0, row), &target.frame);
  ResizeFrame(&source.frame, &target.frame, slices);
  double luma, chroma, lumaPeak, chromaPeak;
  FramePsnr(&source.frame, &target.frame, &luma, &chroma, &lumaPeak, &chromaPeak);
  int peak = 0;
  PlaneSquaredError(&source.frame, &target.frame, int(row) - 4, int(row), &luma, &chroma, &peak, &peak);
  // Into a frame of the target's format, and into a new one.
  CVideoFrame converted;
  converted.format = out;
  ConvertFrame(&source.frame, &converted);
  converted.FreeBuffer();
  if (CVideoFrame* made = ConvertFrame(&source.frame, nullptr)) {
    made->FreeBuffer();
    delete made;
  }
  return 0;
}
