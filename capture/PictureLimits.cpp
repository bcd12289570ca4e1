/*
 * Checks picture formats against the codec's limits in layers, with each check returning the first
 * fault it meets or zero. The innermost one asks the codec for a coded width and the slice layout
 * for a fit; the process and input checks build on it and add their own rules for rate, exact
 * width and even rows. The nearest-format search probes with that same innermost check, so the
 * height it proposes follows the same slice limits.
 */
#include "capture/PictureLimits.h"

#include <algorithm>

#include "capture/video/SliceLayout.h"
#include "codec/coding/CodecLibrary.h"

namespace {

// Rows come in pairs for 4:2:0 chroma.
constexpr uint32_t kRowStep = 2;
constexpr int32_t kLowestRate = 1000;
constexpr int32_t kHighestRate = 240000;

}  // namespace

const char* PictureFaultText(int fault) {
  switch (fault) {
    case kPictureCoded: return "coded";
    case kPictureTooNarrow: return "narrower than 16 pixels";
    case kPictureTooWide: return "wider than 4096 pixels";
    case kPictureWidthCut: return "a width the codec codes only cut (its widths are multiples of 16 from its table)";
    case kPictureNoRows: return "no rows";
    case kPictureOddRows: return "an odd number of rows";
    case kPictureTooManySlices: return "more rows than the codec's 8 slices hold at its width";
    case kPictureTooManyEyes: return "more than two eyes";
    case kPictureRateTooLow: return "frame rate below 1 fps";
    case kPictureRateTooHigh: return "frame rate above 240 fps";
  }
  return "unknown";
}

PictureBounds EncoderPictureBounds() {
  PictureBounds bounds;
  bounds.minWidth = uint32_t(CodecLibNearestSizeUp(1, 0));
  bounds.maxWidth = uint32_t(CodecLibMaxWidth());
  // The narrowest coded width is also the block size that coded widths are multiples of, so it
  // serves as the step.
  bounds.widthStep = bounds.minWidth;
  bounds.minHeight = kRowStep;
  bounds.maxHeight = uint32_t(CodecLibMaxSlices() * CodecLibMaxHeight());
  bounds.heightStep = kRowStep;
  bounds.minRate = kLowestRate;
  bounds.maxRate = kHighestRate;
  return bounds;
}

int CodedPictureFault(uint32_t width, uint32_t height, int mode3d) {
  if (mode3d > 1) return kPictureTooManyEyes;
  if (height == 0) return kPictureNoRows;
  // Far beyond every limit: no arithmetic on such numbers below.
  if (width > 0xFFFFu) return kPictureTooWide;
  if (height > 0xFFFFu) return kPictureTooManySlices;
  const int coded = CodecLibQuery(int(width), 0);
  if (coded <= 0) return kPictureTooNarrow;
  if (coded > CodecLibMaxWidth()) return kPictureTooWide;
  const SliceLayout layout = ComputeSliceLayout(int(width), int(height), mode3d);
  // Any layout fault is reported as too many slices, whichever slice limit was passed.
  return SliceLayoutFault(layout, mode3d) == 0 ? kPictureCoded : kPictureTooManySlices;
}

int ProcessFormatFault(const VideoFrameFormat& process) {
  const int fault = CodedPictureFault(process.width, process.height, process.mode3d);
  if (fault != kPictureCoded) return fault;
  if (process.rate <= 0) return kPictureRateTooLow;
  if (process.rate > kHighestRate) return kPictureRateTooHigh;
  return kPictureCoded;
}

int InputPictureFault(uint32_t width, uint32_t height, int mode3d) {
  // A width the codec would cut to its widest is too wide, not cut.
  if (width > uint32_t(CodecLibMaxWidth())) return kPictureTooWide;
  const int fault = CodedPictureFault(width, height, mode3d);
  if (fault != kPictureCoded) return fault;
  // The codec answers with the table width at or below the one asked, so a difference means
  // columns would be lost.
  if (uint32_t(CodecLibQuery(int(width), 0)) != width) return kPictureWidthCut;
  if (height % kRowStep != 0) return kPictureOddRows;
  return kPictureCoded;
}

int InputFormatFault(uint32_t width, uint32_t height, int mode3d, int32_t rate) {
  const int fault = InputPictureFault(width, height, mode3d);
  if (fault != kPictureCoded) return fault;
  if (rate < kLowestRate) return kPictureRateTooLow;
  if (rate > kHighestRate) return kPictureRateTooHigh;
  return kPictureCoded;
}

InputPicture NearestInputFormat(uint32_t width, uint32_t height, int32_t rate) {
  const PictureBounds bounds = EncoderPictureBounds();
  InputPicture nearest;
  // Clamping first keeps the conversion to int and the table lookup within the codec's range, even
  // for a width of 0.
  const int coded = CodecLibQuery(int(std::clamp(width, bounds.minWidth, bounds.maxWidth)), 0);
  nearest.width = coded > 0 ? uint32_t(coded) : bounds.minWidth;
  // More rows never need fewer slices: the most that fit are found by halving the range.
  uint32_t fits = kRowStep;
  // Starts one step above the wanted rows, so the request itself can win: 1081 rows give 1080 + 2
  // = 1082. For 0 rows it is 4, the loop is skipped and 2 rows result.
  uint32_t tooMany = std::max(std::min(height, bounds.maxHeight) / kRowStep * kRowStep, kRowStep) + kRowStep;
  while (tooMany - fits > kRowStep) {
    // The gap is at least 4 here, so the even middle lies strictly between both ends and the loop
    // terminates: 2 and 1082 give 542.
    const uint32_t middle = (fits + tooMany) / 2 / kRowStep * kRowStep;
    (CodedPictureFault(nearest.width, middle, 0) == kPictureCoded ? fits : tooMany) = middle;
  }
  nearest.height = fits;
  nearest.rate = std::clamp(rate, kLowestRate, kHighestRate);
  return nearest;
}
