/*
 * Converts pixels between YCbCr and planar RGB one row at a time, leaving the arithmetic to row
 * kernels. ConvertFrame (which sizes or creates its target) and ConvertFrameTo (which keeps the
 * target as it is) check the frames, describe the work as a ConversionArea and pass it to
 * ConvertArea. That picks the sample types from the two bit depths and the direction from the
 * source's model, then copies alpha. The row loops do no checks of their own, so the entry points
 * must have accepted both frames first.
 */
#include "frames/FrameConversion.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "frames/VideoFrame.h"
#include "kernels/ColourMatrixKernels.h"
#include "kernels/ExactRowConversion.h"
#include "kernels/SampleKernels.h"

namespace {

// The result is multiplied by 4 in ConversionModeCode, so the mode runs from 0 to 11: each
// standard owns four consecutive rows, one per pair of ranges.
unsigned MatrixStandard(int colorimetry) {
  switch (colorimetry) {
    case 2:
      return 1;
    case 3:
    case 5:
    case 6:
      return 2;
    default:
      return 0;
  }
}

constexpr int kYCbCrModel = 0;
constexpr int kRgbModel = 1;

// These two depths are the ones ConvertArea can map to a sample type: 8 to bytes, 12 to 16-bit
// words. Another depth let through here would be read as bytes.
bool ConvertibleDepth(uint32_t bits) { return bits == 8 || bits == 12; }

// A frame the conversion reads or writes: 8 or 12 bits, a known model, RGB only as 4:4:4, and
// the three planes present.
bool Convertible(const CVideoFrame& frame) {
  const VideoFrameFormat& format = frame.format;
  if (!ConvertibleDepth(format.bits)) return false;
  if (format.model != kYCbCrModel && format.model != kRgbModel) return false;
  // Sampling 2 is 4:4:4. The RGB side of both row loops uses one row number and one width for all
  // three planes, which holds only without subsampling.
  if (format.model == kRgbModel && format.sampling != 2) return false;
  // Alpha is left out of this test because CopyAlphaRows checks it and skips it when absent.
  return frame.planeY && frame.planeU && frame.planeV;
}

// The colour-matrix kernels of one pair of depths, read from their pointers.
template <typename In, typename Out>
struct MatrixKernelSet {
  MatrixRowKernel<In, Out> toRgb444, toRgb422, toYCbCr444, toYCbCr422, toLuma;
};

// The four overloads are told apart by their pointer types alone; the arguments carry no data and
// are not read.
MatrixKernelSet<uint8_t, uint8_t> KernelsFor(const uint8_t*, uint8_t*) {
  return {YCbCrToRgb444Row8, YCbCrToRgb422Row8, RgbToYCbCr444Row8, RgbToYCbCr422Row8, RgbToLumaRow8};
}
MatrixKernelSet<uint8_t, uint16_t> KernelsFor(const uint8_t*, uint16_t*) {
  return {YCbCrToRgb444Row8To12, YCbCrToRgb422Row8To12, RgbToYCbCr444Row8To12, RgbToYCbCr422Row8To12,
          RgbToLumaRow8To12};
}
MatrixKernelSet<uint16_t, uint8_t> KernelsFor(const uint16_t*, uint8_t*) {
  return {YCbCrToRgb444Row12To8, YCbCrToRgb422Row12To8, RgbToYCbCr444Row12To8, RgbToYCbCr422Row12To8,
          RgbToLumaRow12To8};
}
MatrixKernelSet<uint16_t, uint16_t> KernelsFor(const uint16_t*, uint16_t*) {
  return {YCbCrToRgb444Row12, YCbCrToRgb422Row12, RgbToYCbCr444Row12, RgbToYCbCr422Row12, RgbToLumaRow12};
}

template <typename In, typename Out>
MatrixKernelSet<In, Out> KernelsFor() {
  // Typed null pointers select the overload, so a depth pair without a kernel set fails to
  // compile.
  return KernelsFor(static_cast<const In*>(nullptr), static_cast<Out*>(nullptr));
}

// Rows and samples of a frame's planes.
template <typename Sample>
struct FramePlanes {
  explicit FramePlanes(const CVideoFrame& frame)
      : planes{frame.planeY, frame.planeU, frame.planeV},
        stride(ptrdiff_t(frame.stride)),
        chromaStride(ptrdiff_t(frame.chromaStride)),
        chromaWidth(ChromaPlaneWidth(frame.format)),
        chromaRows(ChromaPlaneRows(frame.format)),
        halfHeight(ChromaHalfHeight(frame.format.sampling)) {}

  // Strides are in bytes, so the row offset is added to the byte pointer before the cast. Adding
  // it after the cast would double the step for 16-bit samples.
  Sample* Luma(ptrdiff_t row) const { return reinterpret_cast<Sample*>(planes[0] + row * stride); }
  Sample* Chroma(int plane, ptrdiff_t chromaRow) const {
    return reinterpret_cast<Sample*>(planes[plane] + chromaRow * chromaStride);
  }

  uint8_t* planes[3];
  ptrdiff_t stride, chromaStride, chromaWidth, chromaRows;
  bool halfHeight;
};

// The area of a conversion: source rows [0, rows) into target rows from targetRow, width pixels.
struct ConversionArea {
  // Rows and columns of the source start at 0, and so do the target's columns; only the target's
  // first row can be moved.
  ptrdiff_t targetRow;
  ptrdiff_t rows;
  ptrdiff_t width;
  unsigned mode;
};

template <typename In, typename Out>
void YCbCrRowsToRgb(const CVideoFrame& source, const CVideoFrame& target, const ConversionArea& area) {
  const MatrixKernelSet<In, Out> kernels = KernelsFor<In, Out>();
  const FramePlanes<In> from(source);
  const FramePlanes<Out> to(target);
  // Without this return an empty chroma plane would make the clamps below yield index -1. With 5
  // luma rows and 2 chroma rows they give chroma rows 0, 0, 1, 1, 1.
  if (from.chromaRows == 0 || from.chromaWidth == 0) return;
  const bool fullChroma = source.format.sampling == 2;
  const ptrdiff_t width = area.width;
  // Clears the lowest bit, giving the even part of the width: 7 becomes 6. The 4:2:2 kernels take
  // that part, as one chroma sample there serves two pixels.
  const ptrdiff_t pairs = width & ~ptrdiff_t(1);
  for (ptrdiff_t row = 0; row < area.rows; ++row) {
    // An odd last row of a 4:2:0 source has no chroma row of its own: it shares the last one.
    const ptrdiff_t chromaRow = from.halfHeight ? std::min(row / 2, from.chromaRows - 1) : row;
    const In* y = from.Luma(row);
    const In* cb = from.Chroma(1, chromaRow);
    const In* cr = from.Chroma(2, chromaRow);
    // The target is RGB and so has full-size planes: the same row number serves G, B and R.
    const ptrdiff_t targetRow = area.targetRow + row;
    Out* g = to.Luma(targetRow);
    Out* b = to.Chroma(1, targetRow);
    Out* r = to.Chroma(2, targetRow);
    if (fullChroma) {
      kernels.toRgb444(y, cb, cr, int(width), g, b, r, area.mode);
      continue;
    }
    kernels.toRgb422(y, cb, cr, int(pairs), g, b, r, area.mode);
    if (pairs == width) continue;
    // The last pixel of an odd width: its pair's chroma, or the last chroma sample.
    const ptrdiff_t x = width - 1;
    // For width 7, x is 6 and k is 3. A chroma plane only 3 samples wide has no index 3, so the
    // clamp reuses sample 2.
    const ptrdiff_t k = std::min(x / 2, from.chromaWidth - 1);
    kernels.toRgb444(y + x, cb + k, cr + k, 1, g + x, b + x, r + x, area.mode);
  }
}

template <typename In, typename Out>
void RgbRowsToYCbCr(const CVideoFrame& source, const CVideoFrame& target, const ConversionArea& area) {
  const MatrixKernelSet<In, Out> kernels = KernelsFor<In, Out>();
  const FramePlanes<In> from(source);
  const FramePlanes<Out> to(target);
  const bool fullChroma = target.format.sampling == 2;
  const ptrdiff_t width = area.width;
  const ptrdiff_t pairs = width & ~ptrdiff_t(1);
  for (ptrdiff_t row = 0; row < area.rows; ++row) {
    const In* g = from.Luma(row);
    const In* b = from.Chroma(1, row);
    const In* r = from.Chroma(2, row);
    const ptrdiff_t targetRow = area.targetRow + row;
    Out* y = to.Luma(targetRow);
    // 4:2:0: chroma from the even rows that have a chroma row; the others give luma only.
    const ptrdiff_t chromaRow = to.halfHeight ? targetRow / 2 : targetRow;
    // Parity is that of the target row, not the source row, so chroma stays aligned with the
    // target's grid. With targetRow starting at 3, source row 0 lands on row 3 and gives luma
    // only, while source row 1 lands on row 4 and fills chroma row 2.
    const bool withChroma = !to.halfHeight || (targetRow % 2 == 0 && chromaRow < to.chromaRows);
    if (!withChroma) {
      kernels.toLuma(g, b, r, int(width), y, nullptr, nullptr, area.mode);
      continue;
    }
    Out* cb = to.Chroma(1, chromaRow);
    Out* cr = to.Chroma(2, chromaRow);
    if (fullChroma) {
      kernels.toYCbCr444(g, b, r, int(width), y, cb, cr, area.mode);
      continue;
    }
    kernels.toYCbCr422(g, b, r, int(pairs), y, cb, cr, area.mode);
    if (pairs == width) continue;
    // The last pixel of an odd width: with its chroma where the chroma row has a sample for it.
    const ptrdiff_t x = width - 1;
    const ptrdiff_t k = x / 2;
    // Unlike the reading direction, a missing sample is not replaced by its neighbour: writing to
    // the last one would overwrite the chroma of the pair before. For width 7 and 3 chroma
    // samples, k is 3 and only luma is written.
    if (k < to.chromaWidth) {
      kernels.toYCbCr444(g + x, b + x, r + x, 1, y + x, cb + k, cr + k, area.mode);
    } else {
      kernels.toLuma(g + x, b + x, r + x, 1, y + x, nullptr, nullptr, area.mode);
    }
  }
}

// Alpha rows copied, their depth changed when the frames' depths differ.
void CopyAlphaRows(const CVideoFrame& source, const CVideoFrame& target, const ConversionArea& area) {
  // Both the format flag and the plane itself are required on each side; otherwise the target's
  // alpha is left untouched.
  if (!source.format.alpha || !target.format.alpha || !source.planeA || !target.planeA) return;
  const uint32_t fromBits = source.format.bits, toBits = target.format.bits;
  const int count = int(area.width);
  for (ptrdiff_t row = 0; row < area.rows; ++row) {
    // Alpha rows are stepped with the luma stride, and every row has its own alpha even when
    // chroma is subsampled.
    const uint8_t* from = source.planeA + row * ptrdiff_t(source.stride);
    uint8_t* to = target.planeA + (area.targetRow + row) * ptrdiff_t(target.stride);
    if (fromBits == toBits) {
      // Only the converted width is copied, not the stride, so target pixels to the right keep
      // their alpha.
      memcpy(to, from, size_t(count) * SampleBytes(source.format));
    } else if (fromBits == 8) {
      ConvertRowExactly(BytesTo12Bit, reinterpret_cast<uint16_t*>(to), from, count);
    } else {
      // Reached only for 12 to 8 bits, since depths other than 8 and 12 were refused earlier.
      ConvertRowExactly(WordsTo8Bit, to, reinterpret_cast<const uint16_t*>(from), count);
    }
  }
}

template <typename In, typename Out>
void ConvertAreaAt(const CVideoFrame& source, const CVideoFrame& target, const ConversionArea& area) {
  // Only the source's model is looked at. The target must have the other one, or its planes would
  // be filled with the wrong components.
  if (source.format.model == kYCbCrModel) {
    YCbCrRowsToRgb<In, Out>(source, target, area);
  } else {
    RgbRowsToYCbCr<In, Out>(source, target, area);
  }
}

// Both frames convertible, of different models.
void ConvertArea(const CVideoFrame& source, const CVideoFrame& target, const ConversionArea& area) {
  // The four conditions exclude each other, so exactly one instantiation runs.
  const bool wideSource = source.format.bits == 12, wideTarget = target.format.bits == 12;
  if (wideSource && wideTarget) ConvertAreaAt<uint16_t, uint16_t>(source, target, area);
  if (wideSource && !wideTarget) ConvertAreaAt<uint16_t, uint8_t>(source, target, area);
  if (!wideSource && wideTarget) ConvertAreaAt<uint8_t, uint16_t>(source, target, area);
  if (!wideSource && !wideTarget) ConvertAreaAt<uint8_t, uint8_t>(source, target, area);
  CopyAlphaRows(source, target, area);
}

// The format a conversion of source into a frame of `format` produces.
VideoFrameFormat ConvertedFormat(const VideoFrameFormat& source, VideoFrameFormat format) {
  format.model = source.model == kRgbModel ? kYCbCrModel : kRgbModel;
  // The source's depth is a valid fallback because ConvertFrame has already checked it.
  if (!ConvertibleDepth(format.bits)) format.bits = source.bits;
  // Must follow the choice of model, since it depends on the new one. Width and height are never
  // changed here, so a given target keeps its size.
  if (format.model == kRgbModel) format.sampling = 2;
  return format;
}

// A new "PLAN" frame of the format, or null.
CVideoFrame* NewPlanarFrame(const VideoFrameFormat& format) {
  auto* frame = new (std::nothrow) CVideoFrame;
  if (!frame) return nullptr;
  // A failed allocation is cleaned up in the order the owner of a finished frame also follows:
  // buffer first, then the object.
  if (!frame->AllocPlanar(format, false)) {
    frame->FreeBuffer();
    delete frame;
    return nullptr;
  }
  return frame;
}

}  // namespace

unsigned ConversionModeCode(int colorimetry, int sourceRange, int targetRange) {
  // Colorimetry 3 from a narrow to a full range gives 4 x 2 + 2 x 1 + 0 = 10.
  return 4 * MatrixStandard(colorimetry) + 2 * unsigned(IsNarrowRange(sourceRange)) +
         unsigned(IsNarrowRange(targetRange));
}

CVideoFrame* ConvertFrame(const CVideoFrame* source, CVideoFrame* target) {
  if (!source || !Convertible(*source)) return nullptr;
  const VideoFrameFormat& from = source->format;
  // The format is a copy made before Realloc, so the later steps do not depend on what the target
  // held.
  const VideoFrameFormat format = ConvertedFormat(from, target ? target->format : from);
  CVideoFrame* result = target;
  if (target) {
    // A larger target has a border that the conversion does not reach. A 1280 x 720 source in a
    // 1920 x 1080 target covers only the top-left part, so the rest has to be filled.
    const bool fill = target->format.width > from.width || target->format.height > from.height;
    if (!target->Realloc(format, fill)) return nullptr;
  } else {
    result = NewPlanarFrame(format);
    if (!result) return nullptr;
  }
  // The smaller of each dimension keeps the loops inside both frames. The standard comes from the
  // produced format's colorimetry, whereas ConvertFrameTo uses the source's.
  const ConversionArea area{0, std::min<ptrdiff_t>(from.height, format.height),
                            std::min<ptrdiff_t>(from.width, format.width),
                            ConversionModeCode(format.colorimetry, from.range, format.range)};
  ConvertArea(*source, *result, area);
  return result;
}

int ConvertFrameTo(const CVideoFrame* source, uint64_t position, CVideoFrame* target) {
  if (!source || !target || !Convertible(*source) || !Convertible(*target)) return 0;
  if (source->format.model == target->format.model) return 0;
  // Only the high half of the position is used; the low half has no effect, and columns start at
  // 0.
  const ptrdiff_t targetRow = ptrdiff_t(position >> 32);
  const ptrdiff_t targetHeight = target->format.height;
  // For a height of 1080, row 1078 is accepted and 1079 refused. Targets of height 0 or 1 are
  // refused for every position.
  if (targetRow >= targetHeight - 1) return 0;
  const VideoFrameFormat& from = source->format;
  // A 720-row source placed at row 500 of a 1080-row target converts min(720, 580) = 580 rows.
  // Passing the source range twice limits the mode to 4 x standard + 0 or + 3.
  const ConversionArea area{targetRow, std::min<ptrdiff_t>(from.height, targetHeight - targetRow),
                            std::min<ptrdiff_t>(from.width, target->format.width),
                            ConversionModeCode(from.colorimetry, from.range, from.range)};
  ConvertArea(*source, *target, area);
  return 1;
}
