#include "capture/CaptureTakeFrame.h"

#include <atomic>
#include <cstring>
#include <algorithm>

#include "capture/CaptureFront.h"
#include "capture/CapturePipeline.h"
#include "capture/FrameSetPool.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "frames/CaptureConversion.h"
#include "frames/VideoPack.h"

namespace {

constexpr const char* kTag = "VENC";

// The picture a head without one repeats: the own set, once a head's picture was converted into
// it. Never a queue set: once coded, that goes back to the pool and its lent frames to the device,
// which refill it with later pictures while older sets may still wait in the queue.
std::atomic<CapFrameSet*> g_lastPicture{nullptr};

bool IsPlanarFor(const CVideoFrame& frame, const VideoFrameFormat& wanted) {
  return frame.pack == kVideoPackPLAN && frame.format.sampling == wanted.sampling &&
         frame.format.width == wanted.width && frame.format.height == wanted.height && frame.format.bits == wanted.bits;
}

// Copies the picture's last row into the rows below it, down to the rows laid out; these rows
// are coded as the last slice's padding and must not show stale memory.
void RepeatLastRow(CVideoFrame& frame, uint64_t firstRow, uint64_t endRow) {
  const uint64_t height = frame.format.height;
  if (height == 0 || endRow <= height) return;
  const bool halfHeight = ChromaHalfHeight(frame.format.sampling);
  const uint64_t chromaBytes = frame.chromaStride;
  for (uint64_t row = firstRow > height ? firstRow : height; row < endRow && row < frame.lines; ++row) {
    memcpy(frame.planeY + row * frame.stride, frame.planeY + (height - 1) * frame.stride, frame.rowBytes);
    const uint64_t chromaRow = halfHeight ? row / 2 : row;
    const uint64_t lastChroma = halfHeight ? (height - 1) / 2 : height - 1;
    if (chromaRow == lastChroma) continue;
    memmove(frame.planeU + chromaRow * chromaBytes, frame.planeU + lastChroma * chromaBytes, chromaBytes);
    memmove(frame.planeV + chromaRow * chromaBytes, frame.planeV + lastChroma * chromaBytes, chromaBytes);
  }
}

// The frame that holds the view's rows: the source's own when it is planar in the view's format,
// else the own set's after converting the view's rows into it (each slice its own rows). Null
// when the conversion failed.
CVideoFrame* PlanarFrame(CapFrameSet* source, int eye, const CVideoFrameView& view) {
  CVideoFrame* frame = &source->frames[eye];
  if (IsPlanarFor(*frame, view.format)) return frame;
  CapFrameSet* own = EncoderOwnSet();
  CVideoFrame* target = own ? &own->frames[eye] : nullptr;
  const int first = int(view.originY);
  const int end = std::min(int(view.originY + view.lines), int(view.format.height));
  const ConvertBufferDesc convert = CaptureConversionNow();
  if (!target || !IsPlanarFor(*target, view.format) ||
      (first < end && !ConvertBuffer(&convert, target, first, end, frame))) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Error with Input Conversion");
    return nullptr;
  }
  g_lastPicture.store(own);
  return target;
}

}  // namespace

bool CaptureHasLastPicture() { return g_lastPicture.load() != nullptr; }

void CaptureForgetLastPicture() { g_lastPicture.store(nullptr); }

int CaptureTakeFrame(CVideoFrameView* view) {
  CaptureFrontState& front = CaptureFront();
  const int eye = view->format.mode3d == 1 ? 1 : 0;
  const uint64_t firstRow = view->originY;
  const uint64_t rows = view->lines;
  AcquireSRWLockShared(&front.headLock);
  CapFrameSet* source = CapQueueHead();
  if (!source || source->state == 0) source = g_lastPicture.load();
  CVideoFrame* frame = source ? PlanarFrame(source, eye, *view) : nullptr;
  int result = -1;
  if (frame && firstRow + rows <= frame->lines) {
    RepeatLastRow(*frame, firstRow, firstRow + rows);
    view->stride = frame->stride;
    view->chromaStride = frame->chromaStride;
    view->rowBytes = frame->rowBytes;
    const uint64_t chromaRow = ChromaHalfHeight(frame->format.sampling) ? firstRow / 2 : firstRow;
    view->planeY = frame->planeY + firstRow * frame->stride;
    view->planeU = frame->planeU + chromaRow * frame->chromaStride;
    view->planeV = frame->planeV + chromaRow * frame->chromaStride;
    view->planeA = nullptr;
    result = 0;
  }
  ReleaseSRWLockShared(&front.headLock);
  return result;
}
