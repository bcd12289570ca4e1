// The views of CVideoFrame (declared in VideoFrame.h): bands and rectangles of a parent frame.
#include <algorithm>

#include "frames/VideoFrame.h"

namespace {

// The part of an extent that lies inside the parent: nothing from an origin at or past its edge.
uint32_t Inside(uint32_t extent, uint32_t origin, uint32_t parentExtent) {
  // The comparison comes first so the subtraction cannot wrap. An extent of 100 at origin 1900 in
  // a parent of 1920 gives 20.
  return origin >= parentExtent ? 0 : std::min(extent, parentExtent - origin);
}

}  // namespace

void CVideoFrame::MakeView(CVideoFrameView* view, const CVideoPlanes& parent, uint64_t size, uint64_t origin) {
  const uint32_t x = uint32_t(origin);
  const uint32_t y = uint32_t(origin >> 32);
  uint32_t width = Inside(uint32_t(size), x, parent.format.width);
  uint32_t height = Inside(uint32_t(size >> 32), y, parent.format.height);
  // A view empty in one direction is made empty in both, so testing the height alone is enough in
  // MakeSliceView.
  if (width == 0 || height == 0) width = height = 0;
  view->format = parent.format;
  view->format.width = width;
  view->format.height = height;
  view->parentWidth = parent.format.width;
  view->parentHeight = parent.format.height;
  // The origin is stored as given, even past the edge; ClampView relies on it to cut the size
  // again later.
  view->originX = x;
  view->originY = y;
}

void CVideoFrame::MakeSliceView(CVideoFrameView* view, const CVideoPlanes& parent, uint64_t size, uint64_t origin) {
  MakeView(view, parent, size, origin);
  const uint64_t bytes = SampleBytes(parent.format);
  view->lines = view->format.height;
  view->stride = parent.stride;
  view->chromaStride = parent.chromaStride;
  view->rowBytes = view->format.width * bytes;
  view->buffer = nullptr;
  view->bufferSize = 0;
  // Cleared before the early return, so a reused view that comes out empty keeps no pointers from
  // its former parent.
  view->planeY = view->planeU = view->planeV = view->planeA = nullptr;
  if (view->format.height == 0) return;

  const uint64_t x = view->originX;
  const uint64_t y = view->originY;
  // Halves round down, so luma rows 2 and 3 start at the same chroma row 1. This is why
  // SplitSlices uses bands of at least 2 rows for 4:2:0.
  const uint64_t chromaRow = ChromaHalfHeight(parent.format.sampling) ? y / 2 : y;
  const uint64_t chromaColumn = ChromaHalfWidth(parent.format.sampling) ? x / 2 : x;
  view->planeY = PlaneOffset(parent.planeY, y * parent.stride + x * bytes);
  view->planeU = PlaneOffset(parent.planeU, chromaRow * parent.chromaStride + chromaColumn * bytes);
  view->planeV = PlaneOffset(parent.planeV, chromaRow * parent.chromaStride + chromaColumn * bytes);
  view->planeA = PlaneOffset(parent.planeA, y * parent.stride + x * bytes);
}

void CVideoFrame::ClampView(CVideoFrameView* view) {
  uint32_t width = Inside(view->format.width, view->originX, view->parentWidth);
  uint32_t height = Inside(view->format.height, view->originY, view->parentHeight);
  if (width == 0 || height == 0) width = height = 0;
  view->format.width = width;
  // lines is rewritten only when the height really changes; otherwise it keeps its value. The
  // plane pointers stay as they are.
  if (height != view->format.height) view->format.height = uint32_t(view->lines = height);
}

int CVideoFrame::DescribeView(const CVideoFrameView& view, char* buffer, size_t size) {
  const int place = SafeSnprintf(buffer, size, "[%ux%u/%u:%u]-", view.parentWidth, view.parentHeight, view.originX,
                                 view.originY);
  // A negative result must not be used as an offset into the buffer below.
  if (place < 0) return place;
  return place + view.format.ModeText(buffer + place, size - size_t(place));
}

int CVideoFrame::SplitSlices(const CVideoPlanes& parent, CVideoFrameView* views, int count, int alignment) {
  if (count <= 0) return count;
  const uint64_t height = parent.format.height;
  if (height == 0) return 0;
  uint64_t step = uint64_t(std::max(alignment, 1));
  if (ChromaHalfHeight(parent.format.sampling)) step = std::max<uint64_t>(step, 2);
  const uint64_t even = (height + uint64_t(count) - 1) / uint64_t(count);
  // Rounding up twice keeps the number of bands within count. For 1080 rows, 8 views and alignment
  // 16, an even share of 135 becomes 144: seven full bands and a last one of 72. With 16 views the
  // band is 80 and only 14 are made. The minimum turns an alignment above the height into one
  // band.
  const uint64_t band = std::min(height, (even + step - 1) / step * step);
  const int bands = int((height + band - 1) / band);
  for (int i = 0; i < bands; ++i) {
    // Each band asks for the full height; MakeView cuts the last one at the parent's edge.
    MakeSliceView(&views[i], parent, FrameSize(parent.format.width, uint32_t(band)), FramePoint(0, uint32_t(i * band)));
  }
  return bands;
}
