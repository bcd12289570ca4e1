// ConvertBufferSemiPlanar: "NV12" (4:2:0) and "NV16" (4:2:2) pictures, a luma plane and a plane
// of interleaved Cb, Cr byte pairs, into 8-bit planar targets: the source cropped to its centre,
// reduced by the sub-resolution code's kernels, progressive or field by field.
#include <algorithm>

#include "framework/Logger.h"
#include "frames/CaptureConverters.h"
#include "frames/HdDownconversion.h"

namespace {

constexpr const char* kTag = "ICNV";

// The source width a code reads for a target width, its kernels, and the multiple of the target
// width for which every kernel reads and writes whole groups (luma and half-width chroma alike).
struct SemiPlanarCode {
  int sourceWidth;
  SemiPlanarKernels kernels;
  int widthMultiple;
};

int WidthMultipleOf(int32_t code) {
  switch (code) {
    case 1:
      return 4;
    case 2:
      return 6;
    case 5:
      return 8;
    default:
      return 2;
  }
}

bool CodeOf(int32_t code, int width, SemiPlanarCode* out) {
  if (!DownconvertKernelsOf(code, &out->kernels)) return false;
  const SubResRatio ratio = SubResRatioOf(code);
  out->sourceWidth = width * ratio.inputs / ratio.outputs;
  out->widthMultiple = WidthMultipleOf(code);
  return true;
}

}  // namespace

bool DownconvertKernelsOf(int32_t code, SemiPlanarKernels* kernels) {
  switch (code) {
    case 0:
    case 4:
      *kernels = {SubResRow8_1_2, SubResPlanar422_1_2, SubResPlanar420_1_2};
      return true;
    case 1:
      *kernels = {SubResRow8_2_3, SubResPlanar422_2_3, SubResPlanar420_2_3};
      return true;
    case 2:
      *kernels = {SubResRow8_3_4, SubResPlanar422_3_4, SubResPlanar420_3_4};
      return true;
    case 3:
    case 6:
      *kernels = {CopyRow8, SubResPlanar422_1_1, SubResPlanar420_1_1};
      return true;
    case 5:
      *kernels = {SubResRow8_4_9, SubResPlanar422_4_9, SubResPlanar420_4_9};
      return true;
    case 7:
      *kernels = {SubResTwoPassRow8_1_4, SubResPlanar422_1_4, SubResPlanar420_1_4};
      return true;
    default:
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Unsupported resolution index #%d", code);
      return false;
  }
}

namespace {

// A source line: the luma or interleaved chroma row, at the crop offset.
struct SourceLines {
  const uint8_t* luma;
  const uint8_t* chroma;
  int64_t lumaStride;
  int64_t chromaStride;
  int64_t lumaRows;
  int64_t chromaRows;
  const uint8_t* Luma(int64_t line) const { return line < lumaRows ? luma + line * lumaStride : nullptr; }
  const uint8_t* Chroma(int64_t line) const { return line < chromaRows ? chroma + line * chromaStride : nullptr; }
};

struct Target {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  uint64_t stride;
  uint64_t chromaStride;
  uint8_t* Y(int row) const { return y + uint64_t(row) * stride; }
  uint8_t* U(int row) const { return u + uint64_t(row) * chromaStride; }
  uint8_t* V(int row) const { return v + uint64_t(row) * chromaStride; }
};

// Progressive: target row r from source row r, or 2r for a half-height target of a progressive
// source; chroma from the source chroma row of the row, two rows of a 4:2:2 source making one of
// a 4:2:0 target.
void ConvertProgressive(const SemiPlanarKernels& kernels, int width, const SourceLines& source,
                        const Target& target, int first, int end, bool sourceHalfChroma, bool targetHalfChroma,
                        bool doubleRows) {
  const int step = doubleRows ? 2 : 1;
  for (int r = first; r < end; ++r) {
    const uint8_t* luma = source.Luma(int64_t(step) * r);
    if (luma) kernels.luma(target.Y(r), width, luma);
    if (targetHalfChroma && r % 2 != 0) continue;
    const int64_t chromaLine = int64_t(sourceHalfChroma ? r / 2 : r) * step;
    const int chromaRow = targetHalfChroma ? r / 2 : r;
    if (sourceHalfChroma == targetHalfChroma) {
      // A 4:2:0 target takes one source chroma row per pair of rows; a 4:2:2 one per row.
      const uint8_t* line = source.Chroma(chromaLine);
      if (line) kernels.split(target.U(chromaRow), target.V(chromaRow), line, width / 2);
    } else {
      const uint8_t* a = source.Chroma(chromaLine);
      const uint8_t* b = source.Chroma(chromaLine + step);
      if (a && b) kernels.pair(target.U(chromaRow), target.V(chromaRow), a, b, width / 2);
    }
  }
}

// Field by field: target row 2k from line k of the first field, 2k + 1 from line k of the second.
void ConvertFields(const SemiPlanarKernels& kernels, int width, const SourceLines (&fields)[2],
                   const Target& target, int first, int end, bool sourceHalfChroma, bool targetHalfChroma) {
  for (int r = first; r < end; ++r) {
    const SourceLines& field = fields[r % 2];
    const uint8_t* luma = field.Luma(r / 2);
    if (luma) kernels.luma(target.Y(r), width, luma);
  }
  const int chromaFirst = targetHalfChroma ? (first + 1) / 2 : first;
  const int chromaEnd = targetHalfChroma ? end / 2 : end;
  for (int c = chromaFirst; c < chromaEnd; ++c) {
    if (sourceHalfChroma == targetHalfChroma) {
      // Chroma rows alternate between the fields, as the luma rows do.
      const uint8_t* line = fields[c % 2].Chroma(c / 2);
      if (line) kernels.split(target.U(c), target.V(c), line, width / 2);
    } else {
      // One 4:2:0 chroma row of the target's rows 2c and 2c + 1, one line of each field.
      const uint8_t* a = fields[0].Chroma(c);
      const uint8_t* b = fields[1].Chroma(c);
      if (a && b) kernels.pair(target.U(c), target.V(c), a, b, width / 2);
    }
  }
}

}  // namespace

int ConvertBufferSemiPlanar(const ConvertBufferDesc* desc, CVideoFrame* target, int first, int end,
                            const CVideoFrame* source) {
  SemiPlanarCode code;
  const int width = int(target->format.width);
  if (!CodeOf(desc->SubRes, width, &code) || IsWideTarget(*target)) return kMarkUnchanged;
  if (desc->Downconvert) return DownconvertSemiPlanar(*desc, code.kernels, target, first, end, *source);
  const bool sourceHalfChroma = ChromaHalfHeight(VideoPackSampling(source->pack));
  const bool targetHalfChroma = ChromaHalfHeight(target->format.sampling);
  // Neither a 4:2:0 source into 4:2:2 nor any source into 4:4:4 has chroma to give.
  if (target->format.sampling > 1 || (sourceHalfChroma && !targetHalfChroma)) return kMarkUnchanged;
  const int sourceWidth = int(source->format.width);
  // The crop would start before the row, or the kernels would not work in whole groups.
  if (code.sourceWidth > sourceWidth || width % code.widthMultiple != 0) return kMarkUnchanged;
  const int offset = (sourceWidth - code.sourceWidth) / 16 * 8;

  const auto linesOf = [&](const VideoPlaneSet& set, int64_t lineStep) {
    const uint64_t rows = set.lines;
    const int64_t lumaRows = int64_t(rows) / lineStep;
    // A 4:2:0 source in field mode keeps one chroma plane for both fields.
    const VideoPlaneSet& chroma = set.planeU ? set : static_cast<const VideoPlaneSet&>(*source);
    const int64_t chromaRows = int64_t(sourceHalfChroma ? chroma.lines / 2 : chroma.lines) / lineStep;
    return SourceLines{set.planeY + offset, chroma.planeU + offset, int64_t(set.stride) * lineStep,
                       int64_t(chroma.chromaStride) * lineStep, lumaRows, chromaRows};
  };
  const Target planes{target->planeY, target->planeU, target->planeV, target->stride, target->chromaStride};
  const uint32_t sourceHeight = source->format.height;
  const bool halfHeight = target->format.height == sourceHeight / 2;
  const bool interlaced = source->format.interlaced != 0;
  // Field by field only with a second field to read: an interlaced source whose fields are
  // interleaved in its planes is read row by row, and stays interlaced.
  const bool secondField = HasSecondField(*source);
  const bool fieldSeparated =
      !halfHeight && secondField && (interlaced || source->field2.lines == sourceHeight);
  const int from = std::max(first, 0);
  if (!fieldSeparated) {
    const bool doubleRows = halfHeight && !interlaced;
    const int64_t rows = int64_t(source->lines) / (halfHeight ? 2 : 1);
    const int to = int(std::min<int64_t>({int64_t(end), int64_t(target->format.height), rows}));
    ConvertProgressive(code.kernels, width, linesOf(*source, 1), planes, from, to, sourceHalfChroma,
                       targetHalfChroma, doubleRows);
    return interlaced && !halfHeight && !secondField ? 1 : 0;
  }
  // The lines of a field follow at the stride when the source is marked interlaced, two strides
  // apart otherwise.
  const int64_t lineStep = interlaced ? 1 : 2;
  const SourceLines fields[2] = {linesOf(*source, lineStep), linesOf(source->field2, lineStep)};
  const int64_t rows = interlaced ? 2 * int64_t(source->lines) : int64_t(source->lines);
  const int to = int(std::min<int64_t>({int64_t(end), int64_t(target->format.height), rows}));
  ConvertFields(code.kernels, width, fields, planes, from, to, sourceHalfChroma, targetHalfChroma);
  return 1;
}
