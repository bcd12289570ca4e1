/*
 * Keeps one process-wide PSNR state that the slice tasks and the encoder thread share. For each
 * frame the order is prepare, scale by each slice, seam repair, then measurement, and each step
 * builds on the one before. Two atomic flags gate the steps: one says that the picture sets exist,
 * the other that the scaler accepted the current picture format. Both sets live from open to close
 * and are reused from frame to frame.
 */
#include "capture/video/EncoderPsnr.h"

#include <atomic>

#include "capture/CaptureFront.h"
#include "capture/FrameSetPool.h"
#include "framework/Logger.h"
#include "frames/CapFrame.h"
#include "frames/CaptureConversion.h"
#include "frames/FramePsnr.h"
#include "frames/FrameScaler.h"
#include "frames/VideoFormat.h"

namespace {

constexpr const char* kTag = "ENCR";
constexpr int32_t kNoSubRes = 3;

struct PsnrState {
  CapFrameSet reference;  // "ResMedia": the captured picture converted
  CapFrameSet combine;    // the slices' rebuilt pictures scaled up
  ConvertBufferDesc converter;
  CScaleFrame scaler;
  std::atomic<bool> open{false};
  std::atomic<bool> scalerReady{false};  // written before the slices start, read by them
  PsnrAccumulator figures;
};

PsnrState& State() {
  static PsnrState* state = new PsnrState;  // never destroyed: slice threads may read it at exit
  return *state;
}

}  // namespace

void PsnrAccumulator::Add(double psnr) {
  // Each frame moves the average by 1/3600 of its distance: at 40 dB, a frame of 44 dB gives (40 *
  // 3599 + 44) / 3600, about 40.001.
  average_ = count_ == 0 ? psnr : (average_ * (kAverageFrames - 1) + psnr) / kAverageFrames;
  // Tested before this value is counted, so measurement 241 opens the second period and its own
  // value, if below 99, is the first minimum there.
  if (count_ > 0 && count_ % kMinimumPeriod == 0) minimum_ = kMinimumStart;
  if (psnr < minimum_) minimum_ = psnr;
  ++count_;
}

bool PsnrOpen(const VideoFrameFormat& stream, int bits, const ConvertBufferDesc& mainConverter) {
  PsnrClose();
  PsnrState& state = State();
  LogPrint(LOG_INFO, LogTimer(), kTag, "Alloc PSNR frames");
  VideoFrameFormat format = stream;
  format.bits = uint32_t(bits);
  if (!CapAllocFrameSet(&state.reference, format) || !CapAllocFrameSet(&state.combine, format)) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Insufficient memory for the PSNR frames: PSNR test off");
    PsnrClose();
    return false;
  }
  ConvertDescReset(&state.converter);
  ConvertDescSet(&state.converter, mainConverter.Downconvert, kNoSubRes);
  state.figures = PsnrAccumulator();
  LogPrint(LOG_INFO, LogTimer(), kTag, "PSNR ResMedia %s %p", VideoFormatText(format),
           static_cast<void*>(state.reference.frames[0].planeY));
  LogPrint(LOG_INFO, LogTimer(), kTag, "PSNR  Combine %s %p", VideoFormatText(format),
           static_cast<void*>(state.combine.frames[0].planeY));
  // Raised last, so that a thread that sees the flag finds both sets and the converter ready.
  state.open.store(true);
  return true;
}

void PsnrClose() {
  PsnrState& state = State();
  // The flags fall before the buffers go, but a slice already past its check is not waited for, so
  // no slice task may run during this call.
  state.open.store(false);
  state.scalerReady.store(false);
  CapFrameSetRelease(&state.reference);
  CapFrameSetRelease(&state.combine);
}

bool PsnrModeOn() { return State().open.load(); }

void PsnrPrepareFrame(const VideoFrameFormat& picture) {
  PsnrState& state = State();
  if (!state.open.load()) return;
  const bool ready = state.scaler.Init(picture, state.combine.frames[0].format, true);
  state.scalerReady.store(ready);
  if (!ready) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "ERRRRRRRRRRRRRRRRRRRRRR VideoProcess incomaptible w FullCombine");
  }
}

void PsnrScaleSlice(const CVideoFrameView& slice, int eye) {
  PsnrState& state = State();
  if (!state.open.load() || !state.scalerReady.load() || eye < 0 || eye > 1) return;
  state.scaler.Scale(slice, state.combine.frames[eye]);
}

void PsnrFixSeams(const CVideoFrameView& slice, int eye) {
  PsnrState& state = State();
  if (!state.open.load() || !state.scalerReady.load() || eye < 0 || eye > 1) return;
  state.scaler.FixSliceSeams(slice, state.combine.frames[eye]);
}

void PsnrMeasureHead() {
  PsnrState& state = State();
  if (!state.open.load()) return;
  CaptureFrontState& front = CaptureFront();
  AcquireSRWLockShared(&front.headLock);
  const CapFrameSet* head = CapQueueHead();
  // Stays 0 when nothing could be measured, and the test at the end then keeps it out of the
  // figures.
  double psnr = 0.0;
  if (head && head->state == kCapSetReady) {
    // The second eye is converted only when mode3d is 1; the PSNR itself compares just the frames
    // at index 0.
    const CVideoFrame* right = state.reference.frames[0].format.mode3d == 1 ? &head->frames[1] : nullptr;
    if (ConvertBufferSmp(&state.converter, &state.reference, &head->frames[0], right) == 1) {
      double luma = 0, chroma = 0, lumaPeak = 0, chromaPeak = 0;
      psnr = FramePsnr(&state.reference.frames[0], &state.combine.frames[0], &luma, &chroma, &lumaPeak, &chromaPeak);
    }
  }
  ReleaseSRWLockShared(&front.headLock);
  if (psnr > 0) state.figures.Add(psnr);
}

const PsnrAccumulator& PsnrFigures() { return State().figures; }
