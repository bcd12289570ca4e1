/*
 * Turns a slice of a picture into a short list of plane scaler calls and runs them. Init fixes the
 * geometry of the luma and chroma scalers from the two formats; PlanePasses then maps a slice onto
 * those scalers, splitting planes into fields where the source is interlaced. Scale and
 * FixSliceSeams both build their work from PlanePasses, so the seam pass visits the same planes
 * and rows as the scaling before it. The sizes chosen in Init and the strides and rows chosen in
 * PlanePasses describe the same fields and must be changed together.
 */
#include "frames/FrameScaler.h"

#include <utility>

namespace {

bool Words(const VideoFrameFormat& format) { return format.bits > 8; }

int ChromaWidth(const VideoFrameFormat& format) { return int(ChromaPlaneWidth(format)); }
int ChromaHeight(const VideoFrameFormat& format) { return int(ChromaPlaneRows(format)); }

// What the scalers' set-up depends on, the height aside (a slice view's is its own).
bool SameLayout(const VideoFrameFormat& a, const VideoFrameFormat& b) {
  // Height is left out so that a view of a few rows still matches the full source format. Depth is
  // compared only as up to 8 bits or above.
  return a.width == b.width && a.sampling == b.sampling && Words(a) == Words(b) && a.interlaced == b.interlaced &&
         a.model == b.model;
}

bool SameGeometry(const VideoFrameFormat& a, const VideoFrameFormat& b) {
  return SameLayout(a, b) && a.height == b.height;
}

struct PlaneSizes {
  int sourceWidth, sourceHeight, targetWidth, targetHeight;
};

PlaneSizes LumaSizes(const VideoFrameFormat& source, const VideoFrameFormat& target) {
  // The source alone decides on field scaling, and the target height is halved along with it:
  // interlaced 1080 rows to 720 sets up a scaler from 540 to 360.
  const int fields = source.interlaced ? 2 : 1;
  return {int(source.width), int(source.height) / fields, int(target.width), int(target.height) / fields};
}

PlaneSizes ChromaSizes(const VideoFrameFormat& source, const VideoFrameFormat& target) {
  if (!source.interlaced) return {ChromaWidth(source), ChromaHeight(source), ChromaWidth(target), ChromaHeight(target)};
  // 4:2:0 chroma rows belong to both fields and are scaled whole, into the target's chroma
  // plane; other chroma is scaled by field, into each target field or, for a 4:2:0 target, into
  // the whole target chroma plane from the first field.
  const int targetRows = ChromaHalfHeight(source.sampling) ? ChromaHeight(target) : int(target.height) / 2;
  // Half the source height fits both cases: it is the whole chroma plane of a 4:2:0 source and one
  // field of any other. From 1080 to 720 rows, 4:2:2 into 4:2:2 scales 540 rows to 360 per field,
  // and 4:2:2 into 4:2:0 scales 540 rows of the first field to the whole plane of 360.
  return {ChromaWidth(source), int(source.height) / 2, ChromaWidth(target), targetRows};
}

bool InitPlaneScaler(CScaleLanc& scaler, const PlaneSizes& sizes, int bits, bool restore) {
  // Restore flag and quality are put on the line scaler first, so they are in place when Init
  // runs.
  scaler.LineScaler().SetRestore(restore);
  scaler.LineScaler().SetQuality(2);
  return scaler.Init(sizes.sourceWidth, sizes.sourceHeight, sizes.targetWidth, sizes.targetHeight, bits);
}

}  // namespace

bool CScaleFrame::Init(const VideoFrameFormat& source, const VideoFrameFormat& target, bool restore) {
  if (Words(source) != Words(target) || source.model != target.model) return false;
  // Repeated calls with an unchanged set-up return here without rebuilding the scalers. Here the
  // source height counts as well, because the vertical scaling depends on it.
  if (ready_ && restore == restore_ && SameGeometry(source, source_) && SameGeometry(target, target_)) return true;
  // Both set up apart and taken together, so that a refusal leaves the last set-up whole.
  CScaleLanc luma;
  CScaleLanc chroma;
  const int bits = int(source.bits);
  if (!InitPlaneScaler(luma, LumaSizes(source, target), bits, restore)) return false;
  if (!InitPlaneScaler(chroma, ChromaSizes(source, target), bits, restore)) return false;
  luma_ = std::move(luma);
  chroma_ = std::move(chroma);
  source_ = source;
  target_ = target;
  restore_ = restore;
  ready_ = true;
  return true;
}

bool CScaleFrame::MatchesSetUp(const CVideoFrameView& slice, const CVideoPlanes& target) const {
  // The slice may have any height, but the target must be the full target picture, so its height
  // is compared too.
  return ready_ && SameLayout(slice.format, source_) && SameGeometry(target.format, target_);
}

// One plane scaler call. The first row and row count are source rows in the numbering of that
// pass: field rows when the stride is doubled, chroma rows for a subsampled plane.
struct CScaleFrame::PlanePass {
  CScaleLanc* scaler;
  const uint8_t* source;
  ptrdiff_t sourceStride;
  int first;
  int rows;
  uint8_t* target;
  ptrdiff_t targetStride;
};

int CScaleFrame::PlanePasses(const CVideoFrameView& slice, const CVideoPlanes& target, PlanePass* passes) {
  // With no passes, Scale and FixSliceSeams run their loops zero times, so a view that does not
  // match writes nothing.
  if (!MatchesSetUp(slice, target)) return 0;
  const int y = int(slice.originY);
  const int h = int(slice.format.height);
  int count = 0;
  auto add = [&](CScaleLanc& scaler, const uint8_t* from, ptrdiff_t fromStride, int first, int rows, uint8_t* to,
                 ptrdiff_t toStride) {
    // A plane missing on either side adds no pass, so the count may be lower than the layout would
    // suggest.
    if (from && to) passes[count++] = {&scaler, from, fromStride, first, rows, to, toStride};
  };
  // Each field alone: every other row from the field's first.
  auto byField = [&](CScaleLanc& scaler, const uint8_t* from, ptrdiff_t fromStride, uint8_t* to, ptrdiff_t toStride) {
    if (!from || !to) return;
    // For a slice at row 16 with 16 rows, each field gets rows 8 to 15 of its own numbering. The
    // second field starts one stride further down, in source and target alike.
    add(scaler, from, 2 * fromStride, y / 2, h / 2, to, 2 * toStride);
    add(scaler, from + fromStride, 2 * fromStride, y / 2, h / 2, to + toStride, 2 * toStride);
  };
  const ptrdiff_t stride = ptrdiff_t(slice.stride);
  const ptrdiff_t targetStride = ptrdiff_t(target.stride);
  const ptrdiff_t chromaStride = ptrdiff_t(slice.chromaStride);
  const ptrdiff_t targetChromaStride = ptrdiff_t(target.chromaStride);
  const bool alpha = slice.planeA && target.planeA;
  const bool halfChromaRows = ChromaHalfHeight(source_.sampling);
  const std::pair<const uint8_t*, uint8_t*> chromaPlanes[] = {{slice.planeU, target.planeU},
                                                              {slice.planeV, target.planeV}};
  if (!source_.interlaced) {
    add(luma_, slice.planeY, stride, y, h, target.planeY, targetStride);
    if (alpha) add(luma_, slice.planeA, stride, y, h, target.planeA, targetStride);
    for (const auto& [from, to] : chromaPlanes) {
      // The slice is given in luma rows, so 4:2:0 chroma takes half of both numbers: rows 16 to 31
      // become chroma rows 8 to 15.
      add(chroma_, from, chromaStride, halfChromaRows ? y / 2 : y, halfChromaRows ? h / 2 : h, to, targetChromaStride);
    }
    return count;
  }
  byField(luma_, slice.planeY, stride, target.planeY, targetStride);
  if (alpha) byField(luma_, slice.planeA, stride, target.planeA, targetStride);
  for (const auto& [from, to] : chromaPlanes) {
    if (halfChromaRows) {
      // The fields share these rows, so the stride is not doubled and one pass covers the plane.
      add(chroma_, from, chromaStride, y / 2, h / 2, to, targetChromaStride);
    } else if (ChromaHalfHeight(target_.sampling)) {
      add(chroma_, from, 2 * chromaStride, y / 2, h / 2, to, targetChromaStride);  // the first field's rows
    } else {
      byField(chroma_, from, chromaStride, to, targetChromaStride);
    }
  }
  return count;
}

void CScaleFrame::Scale(const CVideoFrameView& slice, const CVideoPlanes& target) {
  // Eight entries cover the largest case: an interlaced picture with alpha has four planes of two
  // fields each.
  PlanePass passes[kMaxPasses];
  const int count = PlanePasses(slice, target, passes);
  for (int i = 0; i < count; ++i) {
    const PlanePass& pass = passes[i];
    pass.scaler->ScalePlane(pass.source, pass.sourceStride, pass.first, pass.rows, pass.target, pass.targetStride);
  }
}

void CScaleFrame::FixSliceSeams(const CVideoFrameView& slice, const CVideoPlanes& target) {
  PlanePass passes[kMaxPasses];
  const int count = PlanePasses(slice, target, passes);
  // The passes are worked out afresh from the view, so it must be the same view that was given to
  // Scale for the seam to fall on the right row.
  for (int i = 0; i < count; ++i) passes[i].scaler->FixSliceSeam(passes[i].first, passes[i].target, passes[i].targetStride);
}
