/*
 * Runs the two threads behind the stream. The encoder thread waits until enough frame sets are
 * queued, then stamps, codes and sends the head set and releases it; the observer wakes once a
 * second to log progress, send a meta packet and read console commands. They and the control
 * functions meet in the shared thread state: requests are left there as atomics, and the encoder
 * thread carries out stops and resolution steps between frames. Turning capture off happens under
 * the capture mutex, which a stopping thread gives up while it waits.
 */
#include "capture/chain/EncoderThreads.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "appliance/ClockRequests.h"
#include "appliance/CpuTopology.h"
#include "capture/CaptureChainSettings.h"
#include "capture/CaptureFront.h"
#include "capture/CaptureInput.h"
#include "capture/CapturePipeline.h"
#include "capture/CaptureTakeFrame.h"
#include "capture/ChainState.h"
#include "capture/FrameSetPool.h"
#include "capture/ProgressMarkers.h"
#include "capture/audio/AudioEncoder.h"
#include "capture/chain/EncoderReport.h"
#include "capture/chain/EncoderThreadRules.h"
#include "capture/chain/TimeSync.h"
#include "capture/video/EncoderPsnr.h"
#include "capture/video/VideoEncoder.h"
#include "frames/AncPacket.h"
#include "frames/Preview.h"
#include "frames/Timecode.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemStrings.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"
#include "framework/xml/Profile.h"
#include "transport/MetaPacket.h"
#include "transport/SendLayer.h"

namespace {

constexpr DWORD kFrameWaitMs = 1000;
constexpr DWORD kObserverPeriodMs = 1000;
constexpr uint8_t kRawDataType = 35;
constexpr uint8_t kAncillaryType = 36;
constexpr int kAncBodyBytes = kAncPacketMaxWireSize;

// What "VideoEncoder" keeps from frame to frame; only that thread touches it.
struct EncoderThreadLocal {
  double firstFrameTime = 0.0;
  bool hasStamp = false;
  uint32_t stamp = 0;
  uint32_t videoMarkMs = 0;
  EncoderReport report;
};

// An empty queue counts as too short even when the audio delay is 0, so EncodeHead is not entered
// without a set.
bool QueueShorterThanDelay(const CaptureFrontState& front) {
  const unsigned queued = front.queueLength.load();
  return queued == 0 || queued < front.audioDelay.load();
}

// Stop request: capture off, the queue emptied, the stopping thread told.
void CarryOutStop(EncoderThreadState& threads, CaptureFrontState& front) {
  g_ProgressVET.store(3);
  {
    CriticalSectionHold held(&front.mutex);
    front.enabled.store(0);
    g_ProgressVET.store(4);
    threads.stopRequest.store(0);
  }
  g_ProgressVET.store(5);
  CapReleaseAllFrames();
  SetEvent(front.idleEvent);
}

// The stream's first-frame time and the stamp of the head set.
void StampFrame(EncoderThreadState& threads, EncoderThreadLocal& local, const CapFrameSet& head) {
  if (threads.firstFrame.load() != 0) {
    local.firstFrameTime = head.captureTime;
    const double oldestSound = AudioQueueTime();
    // Sound older than the first picture moves the start back, so that it does not get a negative
    // time: with sound from 10.000 and the picture at 10.040, the picture is stamped 40.
    if (oldestSound > 0 && oldestSound < local.firstFrameTime) local.firstFrameTime = oldestSound;
    threads.firstFrame.store(0);
    SendMetaPacket();
  }
  // Time sync puts the stream on the master's clock; else epoch time or time since the first frame.
  double shift = -local.firstFrameTime;
  // Time sync outranks the epoch setting when both are on.
  if (GetTimeSyncMode() != 0) {
    shift = GetTimeSyncShift();
  } else if (ChainCodecSettings().useEpochTs != 0) {
    shift = 0.0;
  }
  // Sound gets the same shift as the picture stamp below, which keeps both on one time scale.
  AudioSetTimeBase(shift);
  local.stamp = NextFrameStamp(shift, head.captureTime, local.hasStamp, local.stamp);
  local.hasStamp = true;
}

// The A/V test's video half: a white top-left square sets the video mark; with both marks set
// the offset is logged and the marks cleared.
void CheckAudioVideo(EncoderThreadLocal& local, const CapFrameSet& head) {
  const VideoFrameFormat& format = VideoEncoder()->PictureFormat();
  // The square's side is a tenth of the picture width, 192 pixels at 1920, and the view is limited
  // to that many lines.
  const int side = int(format.width) / 10;
  if (side <= 0) return;
  CVideoFrameView view;
  view.format = format;
  view.format.mode3d = 0;
  view.originY = 0;
  view.lines = uint64_t(side);
  if (CaptureTakeFrame(&view) != 0) return;
  // 64 bits are needed: a side of 384 with 16-bit samples can add up to more than 9.6 billion.
  uint64_t sum = 0;
  const bool words = format.bits > 8;
  for (int y = 0; y < side; ++y) {
    const uint8_t* row = view.planeY + uint64_t(y) * view.stride;
    for (int x = 0; x < side; ++x) sum += words ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
  }
  const uint64_t middle = words ? 2048 : 128;
  // The average must lie above the middle value. While the square stays white and no sound mark
  // has come, each further frame moves the mark on to its own time.
  if (sum / uint64_t(side * side) > middle) local.videoMarkMs = uint32_t(std::llround(head.captureTime * 1000.0));
  CaptureFrontState& front = CaptureFront();
  const uint32_t audioMark = uint32_t(front.audioMarkMs.load());
  // A mark of 0 means "not seen yet". Both are cleared after a measurement, so the next one needs
  // a new pair.
  if (audioMark == 0 || local.videoMarkMs == 0) return;
  const int offset = AvOffsetMs(audioMark, local.videoMarkMs, CaptureFormatsNow().input.rate);
  LogPrint(LOG_NOTICE, LogTimer(), "MAIN", "CODE: A-V %+i (A:%u V:%u)", offset, audioMark, local.videoMarkMs);
  front.audioMarkMs.store(0.0);
  local.videoMarkMs = 0;
}

// The automatic resolution rule and a pending step request, carried out on a picture only.
void StepResolution(EncoderThreadState& threads, const CapFrameSet& head) {
  const int e = ChainOptionsNow().dynamicRes;
  if (Offline.load() == 0 && e > 0) {
    double q = VideoFigures().secondQuality.load();
    const int step = AutoResolutionStep(e, &q);
    if (step != 0) {
      threads.stepRequest.store(step);
      VideoFigures().secondQuality.store(q);
    }
  }
  const int request = threads.stepRequest.load();
  if (request == 0 || head.state != kCapSetReady) return;
  threads.stepRequest.store(0);
  if (request > 0) {
    Encoder_StepUpResolution();
  } else {
    Encoder_StepDownResolution();
  }
}

// Ancillary records go out before the raw data, and both carry the stamp of the picture they
// belong to.
void SendExtraDataOfFrame(CapPoolSet& head, uint32_t stamp) {
  CaptureExtractAncillary(&head, stamp);
  if (head.rawData.rawKind == kRawKindNone) return;
  SendRawDataPieces(head.rawData.rawKind, head.rawData.AddressAt(0), int(head.rawData.Count()), PacketPayloadSize.load(),
                    [stamp](const uint8_t* data, int length) {
                      return SendExtraData(data, length, kRawDataType, stamp);
                    });
}

// Codes the head set without taking it off the queue; Encoder_Thread releases it afterwards. The
// stamp comes first because it also sets the time base for the sound, and the resolution step must
// precede the coding.
void EncodeHead(EncoderThreadState& threads, EncoderThreadLocal& local, CaptureFrontState& front) {
  CapPoolSet* head = CapQueueHead();
  if (!head) return;
  // The measured time covers sound, a format switch and sending as well as the coding itself.
  const double t0 = GetExactTimeSeconds();
  if (front.started.load() != 0 && head->state == kCapSetReady) {
    front.started.store(0);
    CpuRequestWarpSpeed("First frame in stream");
    LogPrint(LOG_INFO, LogTimer(), "MAIN", "FIRST FRAME START");
  }
  StampFrame(threads, local, *head);
  g_ProgressVET.store(10);
  if (g_AudioVideoCheck.load() != 0) CheckAudioVideo(local, *head);
  if (Offline.load() == 0) {
    const double processFps = VideoEncoder()->PictureFormat().rate / 1000.0;
    // Sound is requested up to four frames beyond the picture, 80 ms at 50 fps.
    if (processFps > 0) AudioEncodeUpTo(head->captureTime + 4 / processFps);
  }
  StepResolution(threads, *head);
  g_ProgressVET.store(25);
  const bool decimated = head->state == kCapSetDecimated || head->decimated != 0;
  bool captureFailed = false;
  if (head->state == kCapSetNoPicture && !decimated) {
    // A set without a picture is a failure unless the hold flag is on and there is a last picture
    // to repeat. Decimated sets are left out on purpose and do not count as failures.
    captureFailed = front.holdFlag.load() == 0 || !CaptureHasLastPicture();
  }
  CVideoEncoder* encoder = VideoEncoder();
  const int packets = encoder->EncodeFrame(int(local.stamp), captureFailed, decimated);
  g_ProgressVET.store(30);
  // The sound requested above is waited for before the picture's packets are sent.
  AudioWaitCaughtUp();
  if (packets != 0) {
    g_ProgressVET.store(32);
    if (!decimated) SendExtraDataOfFrame(*head, local.stamp);
    encoder->SendFrame(local.stamp);
    g_EncoderFigures.frames.fetch_add(1);
  } else {
    g_ProgressVET.store(31);
  }
  // The quality test measures what the stream carries: frames coded while sending.
  if (PsnrModeOn() && EnableNetworkSend.load() != 0 && !encoder->PreviousFrameNotCoded()) PsnrMeasureHead();
  g_ProgressVET.store(33);
  const double elapsed = GetExactTimeSeconds() - t0;
  encoder->WriteTimingLine(elapsed);
  local.report.AddFrame(elapsed, int(front.queueLength.load()), encoder->FrameSearchComplexity());
  if (local.report.Due()) local.report.Write();
}

constexpr unsigned kBmpPreview = 0;
constexpr unsigned kFullJpegPreview = 2;

// Stores a preview picture as a file named on the console.
void StorePreview(unsigned slot, const std::string& path) {
  LogPrint(LOG_NOTICE, LogTimer(), "CAPT", "Store file %s", path.c_str());
  if (PreviewStore(slot, path.c_str()) <= 0) {
    LogPrint(LOG_WARNING, LogTimer(), "CAPT", "No preview to store as %s", path.c_str());
  }
}

// Runs on the observer thread, so resolution steps are only requested here; StepResolution carries
// them out on the encoder thread. Drops and skips add up over repeated commands, while the intra
// count replaces the earlier one.
void RunConsoleAction(const ConsoleAction& action, EncoderThreadState& threads) {
  VideoEncoderFigures& figures = VideoFigures();
  switch (action.command) {
    case ConsoleCommand::StepUp: threads.stepRequest.store(1); break;
    case ConsoleCommand::StepDown: threads.stepRequest.store(-1); break;
    case ConsoleCommand::ThreadList: LogThreadList(); break;
    case ConsoleCommand::Exit: ApplicationExit("User requested exit"); break;
    case ConsoleCommand::Restart: RaiseRestartEvent("User requested restart", 1); break;
    case ConsoleCommand::StartStream: ScheduleStartStream(); break;
    case ConsoleCommand::StopStream: ScheduleStopStream(); break;
    case ConsoleCommand::ImitationDrop: figures.imitationDrops.fetch_add(action.count); break;
    case ConsoleCommand::ImitationSkip: figures.imitationSkips.fetch_add(action.count); break;
    case ConsoleCommand::IntraFrames: figures.forceIntra.store(action.count); break;
    // The send layer counts from now itself; the line tells when the hold or pause began.
    case ConsoleCommand::HoldSend:
      NET_HoldUntil(uint32_t(action.count));
      LogPrint(LOG_NOTICE, LogTimer(), "CAPT", "Send held for %i ms", action.count);
      break;
    case ConsoleCommand::PauseSend:
      NET_PauseUntil(uint32_t(action.count));
      LogPrint(LOG_NOTICE, LogTimer(), "CAPT", "Send paused for %i ms", action.count);
      break;
    case ConsoleCommand::StoreJpeg: StorePreview(kFullJpegPreview, action.name + ".jpg"); break;
    case ConsoleCommand::StoreBmp: StorePreview(kBmpPreview, action.name + ".bmp"); break;
  }
}

// Reads what standard input holds; a complete line is walked as console commands.
void ReadConsole(EncoderThreadState& threads, std::string& pending, bool& inputOpen) {
  // Tested first so that read does not block the observer when nothing has been typed.
  if (!inputOpen || !kbhit()) return;
  char chunk[64];
  const ssize_t got = read(STDIN_FILENO, chunk, sizeof(chunk));
  if (got <= 0) {
    inputOpen = false;  // end of input: nothing more to read
    return;
  }
  pending.append(chunk, size_t(got));
  // One read may hold several lines or part of one; an unfinished rest stays in pending until its
  // newline arrives.
  for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
    for (const ConsoleAction& action : ParseConsoleLine(pending.substr(0, end).c_str())) RunConsoleAction(action, threads);
    pending.erase(0, end + 1);
  }
  if (pending.size() > 256) pending.clear();  // no newline in sight: a line that long is no command
}

}  // namespace

EncoderThreadState& EncoderThreads() {
  static EncoderThreadState* state = new EncoderThreadState;  // never destroyed: read at exit
  return *state;
}

// A standard input closed at start is reopened on /dev/null, so that the observer never reads a
// descriptor the program opened for something else.
void PrepareObserverInput() {
  if (fcntl(STDIN_FILENO, F_GETFD) != -1) return;
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The lowest free descriptor is handed out, so with standard input closed this is normally 0
  // already and nothing has to be moved.
  if (fd > STDIN_FILENO) {
    dup2(fd, STDIN_FILENO);
    close(fd);
  }
}

// Each round waits if needed, answers a stop request, codes the head set and releases it. The wait
// ends after a second at the latest, so the exit and stop requests are looked at even when no
// frames come.
DWORD Encoder_Thread(LPVOID) {
  EncoderThreadState& threads = EncoderThreads();
  CaptureFrontState& front = CaptureFront();
  LogPrint(LOG_INFO, LogTimer(), "MAIN", "%s started TID=%u", "Encoder_Thread", unsigned(GetCurrentThreadId()));
  g_ProgressVET.store(1);
  EncoderThreadLocal local;
  while (threads.exitRequest.load() == 0) {
    g_ProgressVET.store(2);
    if (QueueShorterThanDelay(front) || threads.encoderOpen.load() == 0) {
      const DWORD waited = WaitForSingleObject(front.frameEvent, kFrameWaitMs);
      // The warning appears only when frames were to be expected: a valid input and capture turned
      // on.
      if (waited == WAIT_TIMEOUT && CaptureFormatsNow().inputValid != 0 && CaptureIsEnabled() != 0) {
        LogPrint(LOG_WARNING, LogTimer(), "MAIN", "VideoInput stall? Still no new frames (VCB %i)",
                 g_ProgressVCB.load());
      }
      if (threads.exitRequest.load() != 0) break;
    }
    // Handled before the enabled flag is read, so that no further frame is coded once a stop is
    // requested here.
    if (threads.stopRequest.load() != 0) CarryOutStop(threads, front);
    g_ProgressVET.store(8);
    const bool enabled = front.enabled.load() != 0;
    if (enabled) {
      g_ProgressVET.store(9);
      // The event can come before enough sets are queued. Going on to the release below would take
      // sets away before the audio delay has built up.
      if (QueueShorterThanDelay(front)) continue;
      if (threads.encoderOpen.load() != 0) EncodeHead(threads, local, front);
    }
    g_ProgressVET.store(36);
    // With capture off the queue drains; capture may have been turned on since the look above,
    // and the set queued then belongs to the stream.
    if (enabled) {
      CapReleaseQueuedFrame();
    } else {
      CapDrainQueuedFrame();
    }
  }
  g_ProgressVET.store(38);
  threads.exitRequest.store(0);
  // From here on Encoder_Stop and Encoder_Close no longer wait for an answer; the event below
  // wakes a thread already waiting.
  threads.encoderAlive.store(0);
  {
    CriticalSectionHold held(&front.mutex);
    front.enabled.store(0);
    g_ProgressVET.store(39);
    SetEvent(front.idleEvent);
  }
  LogPrint(LOG_INFO, LogTimer(), "MAIN", "Video encoding thread exit.");
  g_ProgressVET.store(40);
  return 0;
}

// The event cuts the one-second wait short when the program ends, so typed commands may take up to
// a second to be noticed.
DWORD Observer_Thread(LPVOID) {
  EncoderThreadState& threads = EncoderThreads();
  std::string pending;
  bool inputOpen = true;
  while (threads.observerExit.load() == 0) {
    WaitForSingleObject(threads.observerEvent, kObserverPeriodMs);
    if (threads.observerExit.load() != 0) break;
    LogPrint(LOG_INFO, LogTimer(), "CAPT", "OBSERVE: VET-%i AET-%i PVD-%i NET-%i AMC-%i", g_ProgressVET.load(),
             int(AudioEncoderStage()), g_ProgressPVD.load(), g_ProgressNET.load(), MainLoopStep.load());
    if (Offline.load() == 0 && EnableNetworkSend.load() != 0 && CaptureIsEnabled() != 0) SendMetaPacket();
    ReadConsole(threads, pending, inputOpen);
  }
  threads.observerExit.store(0);
  threads.observerAlive.store(0);
  return 0;
}

// The tag holds the frame index in its upper four bits and the kind in the lower: for frame 1, 17
// is its timecode and 16 an ancillary packet. Does nothing when offline.
void CaptureExtractAncillary(CapFrameSet* set, uint32_t stamp) {
  if (Offline.load() != 0) return;
  AncillaryRecordWriter writer(PacketPayloadSize.load(), [stamp](const uint8_t* data, int length) {
    return SendExtraData(data, length, kAncillaryType, stamp);
  });
  uint8_t body[kAncBodyBytes];
  const int frames = CapFrameSetUsedFrames(*set);
  for (int f = 0; f < frames; ++f) {
    const CapFrame& frame = set->frames[f];
    const bool timecodeValid = (frame.timecode.flags & kTimecodeValid) != 0;
    if (timecodeValid) {
      // The packing call fills body and returns its length before Add runs. Add copies the bytes,
      // so the one buffer serves for the next record too.
      writer.Add(uint8_t(f * 16 + 1), body, TimecodePack(frame.timecode, body));
    }
    // Only the first frame's timecode is published, with -1 when it is not valid.
    if (f == 0) CaptureFront().timecodeBcd.store(timecodeValid ? int(TimecodeToBcd(frame.timecode)) : -1);
    for (const AncPacket* packet : frame.ancPackets) {
      writer.Add(uint8_t(f * 16), body, AncPacketSerialize(*packet, body));
    }
  }
  writer.Finish();
}
