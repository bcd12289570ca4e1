#include "frames/Preview.h"

#include <mutex>

#include "frames/VideoFrame.h"

namespace {

std::mutex g_mutex;
PreviewRecord g_last;

uint16_t FirstSample(const uint8_t* plane, const VideoFrameFormat& format) {
  if (!plane) return 0;
  return format.bits > 8 ? *reinterpret_cast<const uint16_t*>(plane) : *plane;
}

}  // namespace

void PreviewConfigureFor(const CVideoFrame* frame, double aspectRatio) {
  if (!frame) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_last.count += 1;
  g_last.format = frame->format;
  g_last.aspectRatio = aspectRatio;
  g_last.firstSamples[0] = FirstSample(frame->planeY, frame->format);
  g_last.firstSamples[1] = FirstSample(frame->planeU, frame->format);
  g_last.firstSamples[2] = FirstSample(frame->planeV, frame->format);
}

void PreviewFinish() {}

PreviewRecord PreviewLastConfigured() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_last;
}
