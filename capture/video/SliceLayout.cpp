/*
 * Pure arithmetic that cuts a picture into horizontal slices, tests the cut against the codec's
 * limits, and picks packet types and metadata timing. ComputeSliceLayout gives a result even for a
 * picture the codec cannot code, so a caller must pass it through SliceLayoutFault or
 * CheckSliceLayout before setting slices up from it. Nothing here keeps state between calls.
 */
#include "capture/video/SliceLayout.h"

#include "codec/coding/packets/FrameHeader.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"

namespace {

constexpr const char* kTag = "VENC";
constexpr int kMaxStereoPlanes = 2;

// Rounds up for a of 0 or more and b above 0; 64-bit operands keep width times height from
// overflowing.
int CeilDiv(int64_t a, int64_t b) { return int((a + b - 1) / b); }

}  // namespace

int SlicesPerEye(int width, int height) {
  // An empty picture still counts as one slice, which keeps the division by perEye in
  // ComputeSliceLayout defined.
  if (width <= 0 || height <= 0) return 1;
  const int64_t budget = (height > 1080 || width > 2048) ? 1114112 : 557056;
  const int byPixels = CeilDiv(int64_t(width) * height, budget);
  const int byRows = CeilDiv(height, kMaxSliceRows);
  const int n = byPixels > byRows ? byPixels : byRows;
  if (n <= 1) return 1;
  // For 3840x1600, 6144000 pixels over 1114112 needs 6 slices and the rows need 3, so 6 is taken
  // and rounded up to 8.
  int power = 2;
  while (power < n) power *= 2;
  return power;
}

SliceLayout ComputeSliceLayout(int width, int height, int mode3d) {
  SliceLayout layout;
  layout.perEye = SlicesPerEye(width, height);
  layout.numSlices = layout.perEye * (mode3d > 0 ? mode3d + 1 : 1);
  layout.sliceHeight = zeml5::NearestSliceSizeUp(height / layout.perEye, 1);
  layout.codedWidth = zeml5::NearestSliceSizeDown(width, 0);
  const int above = layout.sliceHeight * (layout.perEye - 1);
  // Measured from the rows left over, so it absorbs both the truncated division and the rounding
  // of the slices above it; it can be shorter or taller than they are.
  layout.lastHeight = layout.perEye == 1 ? layout.sliceHeight : zeml5::NearestSliceSizeUp(height - above, 1);
  layout.codedHeight = above + layout.lastHeight;
  return layout;
}

int SliceLayoutFault(const SliceLayout& layout, int mode3d) {
  // Tested first, so a layout with both kinds of fault reports -2.
  if (mode3d > 1 || layout.numSlices > kMaxEncoderSlices) return -2;
  const int tallest = layout.sliceHeight > layout.lastHeight ? layout.sliceHeight : layout.lastHeight;
  if (int64_t(tallest) * layout.codedWidth > kMaxSlicePixels || layout.codedWidth < 1 ||
      layout.codedWidth > kMaxSliceWidth || layout.sliceHeight < 1 || tallest > kMaxSliceRows) {
    return -5;
  }
  return 0;
}

int CheckSliceLayout(const SliceLayout& layout, int mode3d, const char* caller) {
  const int fault = SliceLayoutFault(layout, mode3d);
  if (fault == 0) return 0;
  // Code -2 has two causes, so the mode is tested again to choose the message.
  if (mode3d > 1) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Required Stereo planes (%i) more than ZEML limit (%i)", mode3d + 1,
             kMaxStereoPlanes);
  } else if (fault == -2) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Required number of slices (%i) more than ZEML limit (%i)", layout.perEye,
             kMaxEncoderSlices);
  } else {
    LogPrint(LOG_ERROR, LogTimer(), kTag,
             "%s : The resolution is incompatible with current build (%dx%dx%d) limit is (%dx%dx%d)", caller,
             layout.codedWidth, layout.sliceHeight, layout.perEye, kMaxSliceWidth, kMaxSliceRows, kMaxEncoderSlices);
  }
  return fault;
}

int VideoPacketTypeBase(int sampling, int numSlices) {
  static constexpr int kBases[3][4] = {{50, 72, 64, 80}, {51, 74, 68, 88}, {52, 76, 96, 100}};
  if (sampling < 0 || sampling > 2) return 1;
  // Columns stand for 1, 2, 3 to 4, and 5 or more slices: sampling 1 with 4 slices gives 68.
  const int column = numSlices <= 1 ? 0 : numSlices == 2 ? 1 : numSlices <= 4 ? 2 : 3;
  return kBases[sampling][column];
}

bool MetadataDue(int codedKbps, uint32_t elapsedMs) {
  const int c = codedKbps;
  const uint32_t e = elapsedMs;
  // Both comparisons are strict: at exactly 50000 kbps the next step applies, and the packet is
  // due from 101 ms.
  if (c > 50000) return true;
  if (c > 25000) return e > 100;
  if (c > 10000) return e > 300;
  if (c > 4000) return e > 500;
  if (c > 3000) return e > 1000;
  if (c > 2000) return e > 2000;
  return e > 10000;
}
