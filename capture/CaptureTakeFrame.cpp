#include "capture/CaptureTakeFrame.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "capture/CaptureFront.h"
#include "capture/FrameSetPool.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "frames/FrameOperations.h"
#include "frames/VideoPack.h"

namespace {

constexpr const char* kTag = "VENC";

std::atomic<CapFrameSet*> g_lastPicture{nullptr};
// The set whose picture the own set holds, so that the slices of one frame convert it once.
std::mutex g_conversionMutex;
const CapFrameSet* g_convertedFrom = nullptr;  // under g_conversionMutex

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

// The frame of the source that holds the view's picture: the source's own, or the own set's after
// converting it there. Null when the conversion failed.
CVideoFrame* PlanarFrame(CapFrameSet* source, int eye, const VideoFrameFormat& wanted) {
  CVideoFrame* frame = &source->frames[eye];
  if (IsPlanarFor(*frame, wanted)) return frame;
  CapFrameSet* own = EncoderOwnSet();
  std::lock_guard<std::mutex> held(g_conversionMutex);
  if (own && g_convertedFrom == source && IsPlanarFor(own->frames[eye], wanted)) return &own->frames[eye];
  if (!own || !IsPlanarFor(own->frames[eye], wanted) || !ConvertFrame(frame, &own->frames[eye])) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Error with Input Conversion");
    return nullptr;
  }
  RepeatLastRow(own->frames[eye], own->frames[eye].format.height, own->frames[eye].lines);
  g_convertedFrom = source;
  g_lastPicture.store(own);
  return &own->frames[eye];
}

}  // namespace

bool CaptureHasLastPicture() { return g_lastPicture.load() != nullptr; }

void CaptureForgetLastPicture() {
  std::lock_guard<std::mutex> held(g_conversionMutex);
  g_convertedFrom = nullptr;
  g_lastPicture.store(nullptr);
}

int CaptureTakeFrame(CVideoFrameView* view) {
  CaptureFrontState& front = CaptureFront();
  const int eye = view->format.mode3d == 1 ? 1 : 0;
  const uint64_t firstRow = view->originY;
  const uint64_t rows = view->lines;
  AcquireSRWLockShared(&front.headLock);
  CapFrameSet* source = CapQueueHead();
  if (!source || source->state == 0) source = g_lastPicture.load();
  CVideoFrame* frame = source ? PlanarFrame(source, eye, view->format) : nullptr;
  int result = -1;
  if (frame && firstRow + rows <= frame->lines) {
    if (source != EncoderOwnSet()) g_lastPicture.store(source);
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
