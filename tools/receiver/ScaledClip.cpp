/*
 * Builds the reference picture for a scaled mode: an 8-bit clip plane is widened to 12 bits, run
 * through the capture conversion and rounded back to 8 bits. The mode helpers are plain arithmetic
 * on the clip's size, while Scale does the pixel work in two planar buffers that the destructor
 * frees.
 */
#include "ScaledClip.h"

#include <algorithm>

#include "codec/coding/CodecLibrary.h"
#include "frames/CaptureConversion.h"
#include "frames/VideoFormat.h"

namespace {

constexpr int kPictureBits = 12;
constexpr uint16_t kMidChroma = 1u << (kPictureBits - 1);
constexpr int kSampling420 = 0;
constexpr int kSampling422 = 1;

// The stride counts bytes, so the row offset is added before the cast to 16-bit samples.
uint16_t* Row(uint8_t* plane, uint64_t stride, uint32_t y) {
  return reinterpret_cast<uint16_t*>(plane + uint64_t(y) * stride);
}

VideoFrameFormat PlanarFormat(uint32_t width, uint32_t height, int sampling) {
  VideoFrameFormat format;
  format.width = width;
  format.height = height;
  format.sampling = sampling;
  format.bits = kPictureBits;
  format.range = 1;
  return format;
}

}  // namespace

ClipScale ResolutionScale(int mode) {
  switch (mode) {
    case 0: return {1, 2, 1};
    case 1: return {2, 3, 1};
    case 2: return {3, 4, 1};
    case 4: return {1, 2, 2};
    case 5: return {4, 9, 2};
    case 6: return {1, 1, 2};
    case 7: return {1, 4, 2};
    default: return {};
  }
}

uint32_t ResolutionWidth(int mode, const ClipShape& clip) {
  const ClipScale share = ResolutionScale(mode);
  // Multiplying before dividing keeps the precision: a 1280 wide clip in mode 1 gives 2560 / 3 =
  // 853, which the next line cuts to 53 * 16 = 848.
  const uint32_t kept = clip.width * uint32_t(share.widthNumerator) / uint32_t(share.widthDenominator);
  return uint32_t(CodecLibQuery(int(kept / 16 * 16), 0));
}

int CodedResolution(int mode, const ClipShape& clip) {
  return mode == 5 && ResolutionClass(clip.width, clip.height) != 0 ? 4 : mode;
}

ScaledClipPlane::~ScaledClipPlane() {
  source_.FreeBuffer();
  target_.FreeBuffer();
}

bool ScaledClipPlane::Scale(const uint8_t* plane, const ClipShape& clip, int mode, uint32_t width, uint32_t height,
                            uint8_t* scaled) {
  // The file source hands the encoder the clip as 12-bit 4:2:2 planes; the chroma does not
  // touch the luma, which alone is measured.
  if (!source_.AllocPlanar(PlanarFormat(clip.width, clip.height, kSampling422), false) ||
      !target_.AllocPlanar(PlanarFormat(width, height, kSampling420), false)) {
    return false;
  }
  for (uint32_t y = 0; y < clip.height; ++y) {
    uint16_t* row = Row(source_.planeY, source_.stride, y);
    for (uint32_t x = 0; x < clip.width; ++x) row[x] = uint16_t(plane[size_t(y) * clip.width + x] << 4);
  }
  const uint32_t chromaWidth = ChromaPlaneWidth(source_.format);
  // 4:2:2 halves the chroma only across, so both chroma planes have as many rows as the luma.
  for (uint32_t y = 0; y < clip.height; ++y) {
    for (uint8_t* chroma : {source_.planeU, source_.planeV}) {
      uint16_t* row = Row(chroma, source_.chromaStride, y);
      std::fill(row, row + chromaWidth, kMidChroma);
    }
  }
  ConvertBufferDesc convert;
  ConvertDescReset(&convert);
  ConvertDescSet(&convert, 0, mode);
  // Any result but 1 is a failure and leaves the caller's plane unwritten.
  if (ConvertBuffer(&convert, &target_, 0, int(height), &source_) != 1) return false;
  for (uint32_t y = 0; y < height; ++y) {
    const uint16_t* row = Row(target_.planeY, target_.stride, y);
    // Adding 8 rounds to the nearest 8-bit value. At the top, (4095 + 8) >> 4 is 256, which would
    // wrap to 0 in a byte without the limit.
    for (uint32_t x = 0; x < width; ++x) scaled[size_t(y) * width + x] = uint8_t(std::min(255, (row[x] + 8) >> 4));
  }
  return true;
}
