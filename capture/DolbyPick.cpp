#include "capture/DolbyPick.h"

#include "capture/CaptureFrameSet.h"
#include "capture/CaptureFront.h"
#include "capture/CapturePipeline.h"
#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "CAPT";

// Mode 1: the first line of the first plane, when it fits whole.
void PickFirstLine(const CapFrame& frame, CRawData* raw) {
  if (frame.planeY && frame.rowBytes > 0) raw->Put(frame.planeY, frame.rowBytes);
  raw->rawKind = kRawKindPictureLine;
}

}  // namespace

void CapPickDolbyMetadata(const CapFrame* frame, CRawData* raw) {
  CaptureFrontState& state = CaptureFront();
  raw->Reset();
  // No reader finds a tunnelled packet yet, so the conversion never decodes a tunnel.
  {
    std::lock_guard<std::mutex> hold(ChainFormatsLock());
    state.convert.Tunnel = 0;
  }
  if (!frame) return;
  switch (state.dolbyMode.load()) {
    case 1:
      PickFirstLine(*frame, raw);
      break;
    case 3:
      if (frame->format.bits != 10) LogPrint(LOG_WARNING, LogTimer(), kTag, "Unsupported scrambling format");
      break;
    default:
      break;
  }
}
