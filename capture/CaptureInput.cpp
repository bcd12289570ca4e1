/*
 * Carries captured pictures from a device's thread into the encoder's queue, and stores caption
 * pairs in a ring. A device either passes pictures to OnVideoFrame, which queues lent records as
 * they are and converts the others, or, if it lends its buffers, takes a set with GetFreeFrameSet
 * and hands it back through PutFrameSet. Both ways advance the same frame count, which drives
 * decimation. The enabled flag is tested under the capture mutex before a set is queued, since
 * capture can be switched off between callbacks. A frame that finds no free set is dropped and
 * counted.
 */
#include "capture/CaptureInput.h"

#include "appliance/ApplianceControl.h"
#include "appliance/ClockRequests.h"
#include "appliance/CpuTopology.h"
#include "capture/CaptureDevice.h"
#include "capture/CaptureFront.h"
#include "capture/CapturePipeline.h"
#include "capture/ChainState.h"
#include "capture/FrameSetPool.h"
#include "capture/ProgressMarkers.h"
#include "capture/metadata/DolbyPick.h"
#include "framework/Logger.h"
#include "framework/system/SystemSync.h"

std::atomic<int> g_AudioVideoCheck{0};

namespace {

constexpr const char* kTag = "CAPT";
constexpr int kDecimateThreeOfFour = 34;

CInput g_Input;

void LeaveOpenedState(CaptureFrontState& state) {
  // Only -1, the value set at device opening, becomes 0; a value already raised by a signal loss
  // stays as it is.
  int opened = -1;
  state.inputState.compare_exchange_strong(opened, 0);
}

// Under the mutex: a queue longer than the sound needs and still growing asks for more clock.
void RequestSpeedWhenQueueGrows(CaptureFrontState& state) {
  // Both conditions must hold. With an audio delay of 1 and a previous length of 3, a length of 4
  // asks for more speed; a second 4 does not, because the queue has stopped growing. The length is
  // read before the current frame is queued.
  const unsigned length = state.queue.Count();
  if (length > state.audioDelay.load() && length > state.previousQueueLength) CpuRequestMoreSpeed("Queue grows");
  state.previousQueueLength = length;
}

// Under the mutex: no free set for a frame (drop reason 1); the encoder thread is woken.
void DropFrame(CaptureFrontState& state) {
  LogPrint(LOG_ERROR, LogTimer(), kTag, "DROP: Video CALL BACK: AV buffer [%i] overflow! CPUspeed %u%% VET-%i AET-%i PVD-%i NET-%i",
           int(state.maxSets.load()), unsigned(CpuGetSpeedPercent()), g_ProgressVET.load(), g_ProgressAET.load(),
           g_ProgressPVD.load(), g_ProgressNET.load());
  state.statisticsFrames.fetch_add(1);
  state.dropCount.fetch_add(1);
  state.newDropsReason1.fetch_add(1);
  SetEvent(state.frameEvent);
}

// The device's frame record in place of the set's; a block the set owned is freed first, so
// nothing leaks when a pool allocated for conversion meets a device that lends.
void CopyFrameRecord(CapFrame* target, const CVideoFrame& source) {
  CVideoFrame::FreeBuffer(target->field2);
  target->FreeBuffer();
  static_cast<CVideoFrame&>(*target) = source;
}

bool HasPlanes(const CVideoFrame& frame) { return frame.planeY && frame.planeU && frame.planeV; }

// Outside the mutex: the picture (and right eye) into the set's own planar buffers.
bool ConvertPicture(CapPoolSet* set, const CapFrame* frame, const CapFrame* right) {
  // The second frame's planes are required only when a right eye was passed and the set itself is
  // laid out for 3D.
  if (!HasPlanes(set->frames[0]) || (right && set->frames[0].format.mode3d != 0 && !HasPlanes(set->frames[1]))) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Frame set without picture buffers: picture not converted");
    return false;
  }
  // A local copy keeps one picture on one group of settings even if they are changed while it
  // converts.
  const ConvertBufferDesc convert = CaptureConversionNow();
  return ConvertBufferSmp(&convert, set, frame, right) != 0;
}

// Under the mutex: a set that carries only its frame time (no picture, or decimated).
int QueueWithoutPicture(CapPoolSet* set) {
  // Decimated frames get this state too; set->decimated is what tells them from frames that came
  // without a picture.
  set->state = kCapSetNoPicture;
  CapQueueFrameSet(set);
  g_ProgressVCB.store(7);
  return kCapFrameNoPicture;
}

// Under the mutex: the device's records go into the set; its buffers come back at release.
int QueueLentPicture(CapPoolSet* set, const CapFrame& frame, const CapFrame* right) {
  CopyFrameRecord(&set->frames[0], frame);
  if (right) CopyFrameRecord(&set->frames[1], *right);
  g_ProgressVCB.store(9);
  set->state = kCapSetReady;
  CapQueueFrameSet(set);
  g_ProgressVCB.store(15);
  return kCapFrameQueued;
}

// Entered and left with the mutex held once: converting takes a while, so the mutex is given up
// meanwhile and taken again for the queue, which capture may have left in the meantime.
int ConvertAndQueue(CaptureFrontState& state, CapPoolSet* set, const CapFrame* frame, const CapFrame* right) {
  // Raised before the mutex is given up and cleared only once the set is in a list again, so other
  // threads can tell that a set is still out for conversion.
  state.converting.store(1);
  g_ProgressVCB.store(10);
  // The mutex is recursive, so this frees it only because it is held exactly once. It must be
  // entered again before returning, as the caller's CriticalSectionHold still releases it.
  LeaveCriticalSection(&state.mutex);
  const bool converted = ConvertPicture(set, frame, right);
  g_ProgressVCB.store(11);
  set->state = converted ? kCapSetReady : kCapSetNoPicture;
  EnterCriticalSection(&state.mutex);
  g_ProgressVCB.store(12);
  bool queued = false;
  // Capture may have been switched off during the conversion; the set then goes back to the free
  // list, since nothing may be queued after that.
  if (state.enabled.load()) {
    CapQueueFrameSet(set);
    queued = true;
    g_ProgressVCB.store(13);
  } else {
    set->state = kCapSetNoPicture;
    CapReturnFreeSet(set);
    g_ProgressVCB.store(14);
  }
  state.converting.store(0);
  g_ProgressVCB.store(15);
  // A failed conversion is still queued, with state 0, so its frame time reaches the encoder, but
  // the device is told that no picture was taken.
  return converted && queued ? kCapFrameQueued : kCapFrameNoPicture;
}

}  // namespace

CInput* CaptureInput() { return &g_Input; }

bool CapFrameIsDecimated(int c, uint32_t n) {
  if (c <= 0 || n <= 1) return false;
  // Tested before the general rule, which would otherwise keep one frame in 35. Here frames 4, 8
  // and 12 are skipped.
  if (c == kDecimateThreeOfFour) return n % 4 == 0;
  // With c 1, frames 1, 3 and 5 are kept; with c 2, frames 1, 4 and 7.
  return (n - 1) % (uint32_t(c) + 1) != 0;
}

int CInput::OnVideoFrame(CapFrame* frame, CapFrame* right, double time) {
  CaptureFrontState& state = CaptureFront();
  g_ProgressVCB.store(1);
  LeaveOpenedState(state);
  // A quick refusal without waiting for the mutex; the second test below, made under it, is the
  // one that counts.
  if (!state.enabled.load()) return kCapFrameRefused;
  g_ProgressVCB.store(2);
  const bool stereo = frame && frame->format.mode3d != 0;
  // A stereo frame whose right eye is missing or empty counts as having no picture at all.
  const bool picture = frame && frame->pack != 0 && (!stereo || (right && right->pack != 0));

  CriticalSectionHold held(&state.mutex);
  g_ProgressVCB.store(3);
  if (!state.enabled.load()) return kCapFrameRefused;
  g_ProgressVCB.store(4);
  if (!picture && Offline.load() == 0) state.noPictureCount.fetch_add(1);
  // Counted before a free set is sought, so a dropped frame still advances the decimation pattern.
  const uint32_t n = state.frameCount.fetch_add(1) + 1;
  RequestSpeedWhenQueueGrows(state);
  CapPoolSet* set = CapTakeFreeSet();
  g_ProgressVCB.store(5);
  if (!set) {
    DropFrame(state);
    g_ProgressVCB.store(6);
    return kCapFrameDropped;
  }
  state.lastFrameTime.store(time);
  set->rawData.Reset();  // raw data belongs to this frame's picture, never to an earlier one
  set->captureTime = time;
  const bool decimated = CapFrameIsDecimated(state.decimation.load(), n);
  set->decimated = decimated ? 1 : 0;
  // A skipped picture is neither copied nor converted, so a lent record never enters the set here.
  if (decimated || !picture) return QueueWithoutPicture(set);
  // Read from the device's own frame, before conversion can change the samples.
  if (state.dolbyMode.load() != 0) CapPickDolbyMetadata(frame, &set->rawData);
  g_ProgressVCB.store(8);
  const CapFrame* rightEye = stereo ? right : nullptr;
  if (CapDeviceLendsFrames()) return QueueLentPicture(set, *frame, rightEye);
  return ConvertAndQueue(state, set, frame, rightEye);
}

CapFrameSet* CInput::GetFreeFrameSet() {
  CaptureFrontState& state = CaptureFront();
  g_ProgressVCB.store(1);
  if (!state.enabled.load()) return nullptr;
  CriticalSectionHold held(&state.mutex);
  g_ProgressVCB.store(2);
  // Devices that do not lend buffers are refused here and have to go through OnVideoFrame. The
  // frame is not counted until PutFrameSet.
  if (!state.enabled.load() || !CapDeviceLendsFrames()) return nullptr;
  g_ProgressVCB.store(3);
  CapPoolSet* set = CapTakeFreeSet();
  if (!set) {
    DropFrame(state);
    g_ProgressVCB.store(4);
    return nullptr;
  }
  set->rawData.Reset();
  set->decimated = 0;
  g_ProgressVCB.store(5);
  return set;
}

void CInput::PutFrameSet(CapFrameSet* given) {
  if (!given) return;
  CaptureFrontState& state = CaptureFront();
  g_ProgressVCB.store(6);
  CapPoolSet* set = CapPoolSetOf(given);
  if (!set) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "PutFrameSet: %p is not a frame set of the pool", static_cast<void*>(given));
    return;
  }
  LeaveOpenedState(state);
  CriticalSectionHold held(&state.mutex);
  g_ProgressVCB.store(7);
  const uint32_t n = state.frameCount.fetch_add(1) + 1;
  // The device filled nothing in, so the set is cleared and freed even when capture is enabled.
  if (set->state == kCapSetEmpty) {
    CapFrameSetReset(set);
    set->rawData.Reset();
    CapReturnFreeSet(set);
    g_ProgressVCB.store(8);
    return;
  }
  if (!state.enabled.load()) {
    // The device's buffers must go back before the set reaches the free list, where the next user
    // would overwrite the records.
    if (CapDeviceLendsFrames() && CapSetHoldsLentFrames(set->state)) CapGiveBackLentFrames(set);
    CapReturnFreeSet(set);
    g_ProgressVCB.store(8);
    return;
  }
  if (set->state == kCapSetNoPicture && Offline.load() == 0) state.noPictureCount.fetch_add(1);
  // The set becomes decimated rather than pictureless because it still holds lent frames, and
  // states 1 to 3 mark those for return. Banner sets are not decimated.
  if (set->state == kCapSetReady && CapFrameIsDecimated(state.decimation.load(), n)) set->state = kCapSetDecimated;
  RequestSpeedWhenQueueGrows(state);
  state.lastFrameTime.store(set->captureTime);
  if (set->state == kCapSetReady && state.dolbyMode.load() != 0) CapPickDolbyMetadata(&set->frames[0], &set->rawData);
  g_ProgressVCB.store(9);
  CapQueueFrameSet(set);
  g_ProgressVCB.store(8);
}

int CInput::OnCaptionData(const uint8_t* pair, double time) {
  CaptureFrontState& state = CaptureFront();
  if (!pair || !state.enabled.load()) return 0;
  CriticalSectionHold held(&state.mutex);
  if (!state.enabled.load()) return 0;
  if (!state.captionHasFirst) {
    state.captionHasFirst = true;
    state.captionFirstMs = time * 1000.0;
  }
  // Pairs fill the ring from 0 to 1022; at position 1024 writing starts over and the oldest pairs
  // are overwritten.
  if (state.captionPosition + 2 > kCaptionRingBytes) state.captionPosition = 0;
  state.captionRing[state.captionPosition] = pair[0];
  state.captionRing[state.captionPosition + 1] = pair[1];
  state.captionPosition += 2;
  return 0;
}

unsigned CInput::GetVideoBufferCount() { return CaptureFront().maxSets.load(); }
unsigned CInput::TrimVideoBuffers(unsigned n) { return CapTrimFrameSets(n); }
unsigned CInput::GetQueueLength() { return CaptureFront().queueLength.load(); }
void CInput::FlushQueuedBuffers() { CapFlushQueuedFrames(); }
int CInput::IsStreaming() { return Offline.load() == 0 ? 1 : 0; }
int CInput::RestartOnSyncLoss() { return CaptureFront().restartOnSyncLoss.load() != 0 ? 1 : 0; }
// The text is passed as an argument, so percent signs in it are not taken as format codes.
void CInput::ShowPanelText(const char* text) { LcdPrintLine1("%s", text ? text : ""); }
