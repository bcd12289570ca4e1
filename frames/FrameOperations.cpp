/*
 * Resizes a planar frame in one pass, luma first, then alpha if both frames carry it, then the two
 * chroma planes. Each plane reaches ScalePlaneSlice8 through ScalePlane with the shape, stride and
 * bit depth of its own frame, so size, sampling and depth can all change in one call. The colour
 * models have to match, and that is settled before a plane is touched.
 */
#include "frames/FrameOperations.h"

#include "frames/VideoFrame.h"
#include "kernels/scale/PlaneResize.h"

namespace {

struct PlaneShape {
  int width;
  int height;
};

PlaneShape ChromaShape(const VideoFrameFormat& format) {
  // The halves round down: a 4:2:0 frame of 7x5 gives a chroma shape of 3x2.
  return {int(ChromaHalfWidth(format.sampling) ? format.width / 2 : format.width),
          int(ChromaHalfHeight(format.sampling) ? format.height / 2 : format.height)};
}

int ScalePlane(uint8_t* target, PlaneShape targetShape, uint64_t targetStride, int targetBits, const uint8_t* source,
               PlaneShape sourceShape, uint64_t sourceStride, int sourceBits) {
  return ScalePlaneSlice8(target, targetShape.width, targetShape.height, ptrdiff_t(targetStride), targetBits, source,
                          sourceShape.width, sourceShape.height, ptrdiff_t(sourceStride), sourceBits, 0, 0);
}

}  // namespace

CVideoFrame* ConvertFrame(const CVideoFrame*, CVideoFrame*) { return nullptr; }

int ResizeFrame(const CVideoFrame* source, CVideoFrame* target, int) {
  if (source->format.model != target->format.model) return -3;
  const VideoFrameFormat& from = source->format;
  const VideoFrameFormat& to = target->format;
  const PlaneShape lumaFrom{int(from.width), int(from.height)};
  const PlaneShape lumaTo{int(to.width), int(to.height)};
  int result = ScalePlane(target->planeY, lumaTo, target->stride, int(to.bits), source->planeY, lumaFrom,
                          source->stride, int(from.bits));
  // Alpha has the luma plane's shape and stride, so it reuses both; with alpha on one side only it
  // is skipped without an error.
  if (source->planeA && target->planeA) {
    result |= ScalePlane(target->planeA, lumaTo, target->stride, int(to.bits), source->planeA, lumaFrom,
                         source->stride, int(from.bits));
  }
  const PlaneShape chromaFrom = ChromaShape(from);
  const PlaneShape chromaTo = ChromaShape(to);
  // A failed plane does not stop the later ones; its code stays in the ORed result.
  result |= ScalePlane(target->planeU, chromaTo, target->chromaStride, int(to.bits), source->planeU, chromaFrom,
                       source->chromaStride, int(from.bits));
  result |= ScalePlane(target->planeV, chromaTo, target->chromaStride, int(to.bits), source->planeV, chromaFrom,
                       source->chromaStride, int(from.bits));
  return result;
}
