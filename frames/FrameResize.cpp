/*
 * Scales the planes of one frame into another, either in one pass or as slices run in parallel.
 * ResizeFrame decides the slice count and queues RunSlice tasks, which call ResizeFrameSlice;
 * ResizeFrameSlice16 takes an explicit window of target rows instead. Both slice functions go
 * through ScalePlanes, which checks the frames, lists the plane pairs and calls the given plane
 * scaler for each. Results are combined by OR at every level, so one failure shows in the final
 * code while the remaining planes are still scaled.
 */
#include "frames/FrameResize.h"

#include <algorithm>

#include "framework/SmpTaskPool.h"
#include "frames/CapFrame.h"
#include "frames/VideoFrame.h"
#include "kernels/scale/PlaneResize.h"

namespace {

// Sizes the task array on ResizeFrame's stack, so the slice count must be capped to it before the
// array is filled.
constexpr int kMostSlices = 64;

struct PlaneShape {
  int width;
  int height;
};

PlaneShape ChromaShape(const VideoFrameFormat& format) {
  return {int(ChromaPlaneWidth(format)), int(ChromaPlaneRows(format))};
}

bool IsEmpty(PlaneShape shape) { return shape.width <= 0 || shape.height <= 0; }

// One plane of both frames with its shapes and strides.
struct PlanePair {
  const uint8_t* source;
  PlaneShape sourceShape;
  ptrdiff_t sourceStride;
  uint8_t* target;
  PlaneShape targetShape;
  ptrdiff_t targetStride;
  // Tells ResizeFrameSlice16 that its row window, given in luma rows, may need halving for this
  // plane.
  bool chroma;
};

// The planes in scaling order: luma, alpha when both frames have one, Cb, Cr.
int PlanePairs(const CVideoFrame& source, CVideoFrame* target, PlanePair* pairs) {
  const PlaneShape sourceLuma{int(source.format.width), int(source.format.height)};
  const PlaneShape targetLuma{int(target->format.width), int(target->format.height)};
  const PlaneShape sourceChroma = ChromaShape(source.format);
  const PlaneShape targetChroma = ChromaShape(target->format);
  const ptrdiff_t sourceStride = ptrdiff_t(source.stride);
  const ptrdiff_t targetStride = ptrdiff_t(target->stride);
  const ptrdiff_t sourceChromaStride = ptrdiff_t(source.chromaStride);
  const ptrdiff_t targetChromaStride = ptrdiff_t(target->chromaStride);
  int count = 0;
  pairs[count++] = {source.planeY, sourceLuma, sourceStride, target->planeY, targetLuma, targetStride, false};
  // Alpha shares the luma shape and stride. If either frame lacks it, the pair is left out, so a
  // missing alpha plane is not counted as refused.
  if (source.planeA && target->planeA) {
    pairs[count++] = {source.planeA, sourceLuma, sourceStride, target->planeA, targetLuma, targetStride, false};
  }
  pairs[count++] = {source.planeU, sourceChroma, sourceChromaStride, target->planeU, targetChroma, targetChromaStride,
                    true};
  pairs[count++] = {source.planeV, sourceChroma, sourceChromaStride, target->planeV, targetChroma, targetChromaStride,
                    true};
  return count;
}

// Scales every plane through scale (pair) and ORs the results; a missing plane is refused. A pair
// of planes without samples (the chroma of a frame one pixel wide, or of a 4:2:0 frame one row
// high) has nothing to scale.
template <typename ScalePlane>
int ScalePlanes(const CVideoFrame* source, CVideoFrame* target, ScalePlane scale) {
  if (!source || !target) return kResizePlaneRefused;
  if (source->format.model != target->format.model) return kResizeModelMismatch;
  // Room for the most PlanePairs can write: luma, alpha, Cb and Cr.
  PlanePair pairs[4];
  const int count = PlanePairs(*source, target, pairs);
  int result = 0;
  for (int i = 0; i < count; ++i) {
    if (!pairs[i].source || !pairs[i].target) {
      result |= kResizePlaneRefused;
      continue;
    }
    // Skipped only when both sides are empty; if just one is, the pair still goes to the scaler,
    // whose answer decides.
    if (IsEmpty(pairs[i].sourceShape) && IsEmpty(pairs[i].targetShape)) continue;
    // Any non-zero answer becomes kResizePlaneRefused, so kResizeModelMismatch can come only from
    // the check on the colour models.
    if (scale(pairs[i]) != 0) result |= kResizePlaneRefused;
  }
  return result;
}

int RunSlice(intptr_t source, intptr_t target, intptr_t slice, intptr_t slices, intptr_t, intptr_t, intptr_t,
             intptr_t) {
  return ResizeFrameSlice(reinterpret_cast<const CVideoFrame*>(source), reinterpret_cast<CVideoFrame*>(target),
                          int(slice), int(slices));
}

}  // namespace

int ResizeFrameSlice(const CVideoFrame* source, CVideoFrame* target, int slice, int slices) {
  if (!source || !target) return kResizePlaneRefused;
  const int sourceBits = int(source->format.bits);
  const int targetBits = int(target->format.bits);
  return ScalePlanes(source, target, [&](const PlanePair& plane) {
    return ScalePlaneSlice8(plane.target, plane.targetShape.width, plane.targetShape.height, plane.targetStride,
                            targetBits, plane.source, plane.sourceShape.width, plane.sourceShape.height,
                            plane.sourceStride, sourceBits, slice, slices);
  });
}

int ResizeFrameSlice16(const CVideoFrame* source, CVideoFrame* target, uint64_t widthAndRows, uint64_t firstRow) {
  if (!source || !target) return kResizePlaneRefused;
  // The cast keeps the low 32 bits, the source width; the shift on the next line brings down the
  // row count.
  if (uint32_t(widthAndRows) != source->format.width) return kResizeModelMismatch;
  // Capped before the cast to int, since a larger count would turn negative: 0xFFFFFFFF becomes
  // 2147483647, which then stands for all the remaining rows.
  const int rows = int(std::min<uint32_t>(uint32_t(widthAndRows >> 32), INT32_MAX));
  const int first = int(std::min<uint32_t>(uint32_t(firstRow >> 32), INT32_MAX));
  // The window counts target rows, so the target's sampling decides the halving, whatever the
  // source has.
  const bool halfChromaRows = ChromaHalfHeight(target->format.sampling);
  const int sourceBits = int(source->format.bits);
  const int targetBits = int(target->format.bits);
  return ScalePlanes(source, target, [&](const PlanePair& plane) {
    const bool half = plane.chroma && halfChromaRows;
    // For a 4:2:0 target, first 16 and rows 8 mean luma rows 16 to 23 and chroma rows 8 to 11.
    return ScalePlaneSlice16(plane.target, plane.targetShape.width, plane.targetShape.height, plane.targetStride,
                             targetBits, half ? rows / 2 : rows, half ? first / 2 : first, plane.source,
                             plane.sourceShape.width, plane.sourceShape.height, plane.sourceStride, sourceBits);
  });
}

int ResizeFrame(const CVideoFrame* source, CVideoFrame* target, int slices) {
  // A pool without workers leaves the count at 0, which the next line turns into a single pass on
  // this thread.
  if (slices == 0) slices = int(std::min<uint32_t>(SmpWorkerCount(), kMostSlices));
  // Negative counts end here too; a slice count of 0 tells ResizeFrameSlice to take the whole
  // frame.
  if (slices <= 0) return ResizeFrameSlice(source, target, 0, 0);
  slices = std::min(slices, kMostSlices);
  SmpTask tasks[kMostSlices];
  for (int i = 0; i < slices; ++i) {
    tasks[i].priorityClass = SMP_CLASS_NORMAL;
    tasks[i].callback = RunSlice;
    tasks[i].args[0] = reinterpret_cast<intptr_t>(source);
    tasks[i].args[1] = reinterpret_cast<intptr_t>(target);
    tasks[i].args[2] = i;
    tasks[i].args[3] = slices;
  }
  // The tasks are on this stack frame and their results are read below, so the wait has to come
  // first.
  SmpRunAndWait(tasks, uint32_t(slices));
  int result = 0;
  // -1 has all bits set, so a refusal in any slice makes the total -1. A model mismatch is seen
  // alike by every slice, and -3 ORed with itself stays -3.
  for (int i = 0; i < slices; ++i) result |= tasks[i].result;
  return result;
}

int ResizeFramePair(const CapFrameSet* source, CapFrameSet* target, int slices) {
  if (!source || !target) return kResizePlaneRefused;
  int result = ResizeFrame(&source->frames[0], &target->frames[0], slices);
  // The second frames are resized even if the first resize failed, and its code is kept in the
  // result.
  if (source->frames[0].format.mode3d != 0 && target->frames[0].format.mode3d != 0) {
    result |= ResizeFrame(&source->frames[1], &target->frames[1], slices);
  }
  return result;
}
