// The encoder operations of CapturePipeline.h: initialise, open, stop, close, switch and end.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "capture/CaptureChainSettings.h"
#include "capture/CaptureFront.h"
#include "capture/CapturePipeline.h"
#include "capture/CaptureTakeFrame.h"
#include "capture/ChainState.h"
#include "capture/FrameSetPool.h"
#include "capture/PictureLimits.h"
#include "capture/ProgressMarkers.h"
#include "capture/audio/AudioEncoder.h"
#include "capture/chain/EncoderBuffers.h"
#include "capture/chain/EncoderThreadRules.h"
#include "capture/chain/EncoderThreads.h"
#include "capture/chain/FormatSelection.h"
#include "capture/video/EncoderPsnr.h"
#include "capture/video/FileOverlay.h"
#include "capture/video/VideoEncoder.h"
#include "codec/coding/CodecLibrary.h"
#include "frames/CaptureConversion.h"
#include "frames/SafePrint.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemProcess.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"
#include "framework/xml/Profile.h"
#include "transport/NetworkLayer.h"

namespace {

constexpr const char* kTag = "ENCR";
constexpr DWORD kStopWaitMs = 100;
constexpr DWORD kConversionPollMs = 10;
constexpr double kMiB = 1048576.0;

// The encoder side's own state; changed only on the thread that drives the chain.
struct EncoderControl {
  bool initialised = false;
  CapFrameSet ownSet;          // the encoder's own picture, "PLAN" in its picture format
  std::atomic<bool> ownSetAllocated{false};  // read by the slices
  uint64_t setBytes = 0;       // picture bytes of one frame set
  // The last refused format switch (SwitchKey), 0 when none since the last switch or opening:
  // the automatic resolution rule may ask for the same refused step at every frame.
  std::atomic<uint64_t> refusedSwitch{0};
};

EncoderControl& Control() {
  static EncoderControl* control = new EncoderControl;  // never destroyed: read at exit
  return *control;
}

// The flag falls before the memory is released, so EncoderOwnSet already answers nullptr while the
// set is being freed. The last picture is forgotten first. Encoder_Open, Encoder_SwitchFormat and
// Encoder_Close all come through here, so a pointer taken from EncoderOwnSet holds only until the
// next of them.
void FreeOwnSet(EncoderControl& control) {
  CaptureForgetLastPicture();
  control.ownSetAllocated = false;
  CapFrameSetRelease(&control.ownSet);
}

bool AllocOwnSet(EncoderControl& control) {
  FreeOwnSet(control);
  // The picture format is asked of the video encoder, which therefore has to be open, or already
  // switched, before this call. A failed allocation leaves the flag false.
  control.ownSetAllocated = CapAllocFrameSet(&control.ownSet, VideoEncoder()->PictureFormat());
  return control.ownSetAllocated.load();
}

// Packs width from bit 32 up, height into bits 8 to 31 and sampling into the low 8 bits: 1920x1080
// with sampling 2 gives 1920 << 32 | 276482. A format with a width is never 0, which leaves 0 free
// for "none refused". The frame rate is not part of the key, so refusals that differ only in rate
// count as the same.
uint64_t SwitchKey(const VideoFrameFormat& format) {
  return uint64_t(format.width) << 32 | uint64_t(format.height & 0xffffff) << 8 | uint64_t(format.sampling & 0xff);
}

// A switch the encoder cannot take leaves the format in use; logged once until the next one.
void LogRefusedSwitch(EncoderControl& control, const VideoFrameFormat& inUse, const VideoFrameFormat& refused,
                      const char* reason) {
  // The exchange stores the new key and yields the old one in a single step. Only the latest
  // refusal is remembered: the same format twice running is logged once, but A, B, A is logged
  // three times.
  if (control.refusedSwitch.exchange(SwitchKey(refused)) == SwitchKey(refused)) return;
  char from[64], to[64];
  VideoFormatModeText(from, sizeof(from), inUse);
  VideoFormatModeText(to, sizeof(to), refused);
  LogPrint(LOG_WARNING, LogTimer(), kTag, "%s: resolution step to %s %s refused (%s), %s %s coded as before",
           "Encoder_SwitchFormat", to, ColorSamplingName(refused.sampling), reason, from,
           ColorSamplingName(inUse.sampling));
}

void LogProgress(const char* what) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s - %s: VET-%i AET-%i PVD-%i", "Encoder_Stop", what, g_ProgressVET.load(),
           g_ProgressAET.load(), g_ProgressPVD.load());
}

void SetUpWatermark(const CodecSettings& codec) {
  if (codec.watermark == 0) return;
  char path[260] = "";
  ExpandEnvironmentStringsA(codec.watermarkFile, path, sizeof(path));
  SetFileOverlayFile(path, 1);
}

// Frame sets for the process format: lent sets for a device that lends its buffers, else sets
// with planar pictures, as many as memory gives. The sets made, or 0 with too few of them.
unsigned MakeFrameSets(EncoderControl& control, unsigned wanted) {
  const CaptureFormats formats = CaptureFormatsNow();
  if (CapDeviceLendsFrames()) {
    // Lent buffers are not memory of this program, so the size is 0 and the closing line of
    // Encoder_Open reports 0.0 MBytes.
    control.setBytes = 0;
    return CapFrameSetsPrepareLent(wanted);
  }
  // A set holds mode3d + 1 pictures, one when mode3d is 0 and two when it is 1.
  control.setBytes = formats.process.BufferSize() * uint64_t(formats.process.mode3d + 1);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Video Frame Alloc size=%d", int(control.setBytes));
  const unsigned made = CapFrameSetsAllocate(wanted, formats.process);
  if (made == wanted) return made;
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Insufficient memory for capture buffers: %dMB needed but only %d MB available",
           int(control.setBytes * wanted / uint64_t(kMiB)), int(control.setBytes * made / uint64_t(kMiB)));
  // A shortage is accepted down to six sets: with 20 wanted, 6 made are kept and returned, while 5
  // made are closed again and 0 tells Encoder_Open to give up.
  if (made > 5) return made;
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Not enough memory, try restart application...");
  CapFrameSetsClose();
  return 0;
}

// Undoes the coders' opening after a later step failed.
void CloseCoders(EncoderControl& control) {
  FreeOwnSet(control);
  VideoEncoder()->Close();
  StopAudioEncoder();
}

// Waits for a thread to end, asking it again every 100 ms.
void EndThread(HANDLE thread, std::atomic<int>* exitRequest, HANDLE wake, const char* waitLine) {
  if (!thread) return;
  exitRequest->store(1);
  SetEvent(wake);
  while (WaitForSingleObject(thread, kStopWaitMs) == WAIT_TIMEOUT) {
    exitRequest->store(1);
    SetEvent(wake);
    LogPrint(LOG_ERROR, LogTimer(), kTag, "%s", waitLine);
  }
  CloseHandle(thread);
}

}  // namespace

// Callers must expect nullptr: before an opening, after a close and after a failed allocation,
// including one during a format switch that otherwise succeeded.
CapFrameSet* EncoderOwnSet() {
  EncoderControl& control = Control();
  return control.ownSetAllocated.load() ? &control.ownSet : nullptr;
}

// Starts the two threads first, then the video encoder and the audio encoder. A second call
// returns 0 without doing anything. When the encoder thread cannot be created the result is also
// 0, but initialised stays false and Encoder_Open then answers kEncoderOpenNotInitialised.
int Encoder_Init() {
  EncoderControl& control = Control();
  if (control.initialised) return 0;
  EncoderThreadState& threads = EncoderThreads();
  CapSetCaptureEnabled(0);
  threads.stopRequest.store(0);
  // Raised before the thread exists, because Encoder_Thread lowers it itself when it ends; raising
  // it afterwards could overwrite that 0 and leave Encoder_Stop waiting for a thread that is gone.
  threads.encoderAlive.store(1);
  threads.encoderThread = CreateThreadD(nullptr, 0, Encoder_Thread, nullptr, 0, nullptr, "VideoEncoder");
  if (!threads.encoderThread) {
    threads.encoderAlive.store(0);
    return 0;
  }
  // The event must exist before the observer starts, as that thread waits on it from its first
  // round. It resets itself after one wake-up and begins unsignalled.
  threads.observerEvent = CreateEvent(nullptr, 0, 0, nullptr);
  PrepareObserverInput();
  threads.observerAlive.store(1);
  threads.observerThread = CreateThreadD(nullptr, 0, Observer_Thread, nullptr, 0, nullptr, "Observer");
  const int result = VideoEncoder()->Init();
  if (result != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "ZEML VideoEncoder initialization error %i, HALT", result);
    SystemEmergencyExit("ZEML VideoEncoder initialization error");
  }
  // The sink is in place before the audio encoder starts, so that its first packet already has a
  // way to the network layer.
  SetAudioPacketSink([](const uint8_t* data, int length, int type, uint32_t stamp) {
    return SendAudioData(data, length, uint8_t(type), stamp);
  });
  StartAudioEncoder();
  control.initialised = true;
  return 0;
}

// Opens in the order audio coder, video coder, own picture, frame sets, and raises encoderOpen
// last. Whichever step fails closes what the earlier ones opened and returns its own code, so that
// a failed opening leaves the coders closed. The capture mutex is held throughout, except while an
// earlier opening is being closed.
int Encoder_Open() {
  EncoderControl& control = Control();
  if (!control.initialised) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Try open of Encoder before initialization! HALT..");
    return kEncoderOpenNotInitialised;
  }
  CaptureFrontState& front = CaptureFront();
  EncoderThreadState& threads = EncoderThreads();
  CriticalSectionHold held(&front.mutex);
  // Encoder_Close enters the mutex itself and leaves it once around its waits; were it still held
  // here, the encoder thread could not get in to turn capture off. The flag is tested again
  // afterwards because another thread may have opened the encoder in the gap.
  while (threads.encoderOpen.load() != 0) {
    LeaveCriticalSection(&front.mutex);
    Encoder_Close();
    EnterCriticalSection(&front.mutex);
  }
  const CaptureFormats formats = CaptureFormatsNow();
  // Checked before anything is opened, so a refusal here has nothing to undo.
  const int pictureFault = ProcessFormatFault(formats.process);
  if (pictureFault != kPictureCoded) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "%s: VideoEncoder cannot code %ux%u at %.3f fps (%s), restart needed",
             "Encoder_Open", unsigned(formats.process.width), unsigned(formats.process.height),
             formats.process.rate / 1000.0, PictureFaultText(pictureFault));
    return kEncoderOpenVideoFailed;
  }
  // The rebuild set the payload for this opening; sealing needs its trailer and whole blocks.
  if (GetEncryptionMode() != 0) {
    PacketPayloadSize.store(EncryptedPayloadSize(PacketPayloadSize.load(), GetEncryptionTrailerSize()));
  }
  const CodecSettings codec = EncoderLoadCodecSettings(formats.stream);
  // Published before the coders open; StampFrame later reads useEpochTs from this copy.
  ChainCodecSettings() = codec;
  const AudioFormat& audio = formats.audio;
  const int audioResult = SetUpAudioEncoder(audio.codec, audio.channels, audio.rate, audio.flag,
                                            TargetBitrateKbps.load(), codecBufferSizeSeconds.load());
  if (audioResult != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "%s: AudioEncoder open error %i, restart required", "Encoder_Open", audioResult);
    return kEncoderOpenAudioFailed;
  }
  const int videoResult = VideoEncoder()->Open(formats.process, formats.stream.bits, 0);
  if (videoResult != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "%s: VideoEncoder open error %i, restart needed", "Encoder_Open", videoResult);
    StopAudioEncoder();
    return kEncoderOpenVideoFailed;
  }
  // Rates are kept in thousandths of a frame per second: 59940 is 59.94.
  const double processFps = formats.process.rate / 1000.0;
  const unsigned delay = AudioDelayFrames(
      processFps, AudioDelaySeconds(audio.codec, audio.channels, int(audio.rate), audio.flag, TargetBitrateKbps.load()));
  const bool audioOnly = LoadChainAudioSettings().audioOnly != 0;
  // The plan may settle on another buffer length than the one asked for, so its value is stored
  // back for the later readers of codecBufferSizeSeconds.
  const FrameSetPlan plan = PlanFrameSets(processFps, formats.capture.rate / 1000.0, front.decimation.load(),
                                          codecBufferSizeSeconds.load(), delay, audioOnly);
  codecBufferSizeSeconds.store(plan.bufferSeconds);
  // Encoder_Thread codes a frame only when at least this many sets are queued, which gives the
  // sound of that picture time to arrive.
  front.audioDelay.store(delay);
  ConfigureFileOverlay(formats.process);
  SetUpWatermark(codec);
  if (!AllocOwnSet(control)) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Insufficient memory for codec");
    CloseCoders(control);
    return kEncoderOpenNoOwnSet;
  }
  const unsigned sets = MakeFrameSets(control, plan.sets);
  if (sets == 0) {
    CloseCoders(control);
    return kEncoderOpenNoFrameSets;
  }
  CaptureFrontOnEncoderOpen();
  // A signal left over from the previous stream would wake the encoder thread for a frame that
  // does not exist.
  ResetEvent(front.frameEvent);
  g_EncoderFigures.frames.store(0);
  g_EncoderFigures.highQualityFrames.store(0);
  if (PsnrMeasurementRequested()) PsnrOpen(formats.stream, CodecLibMaxBitDepth(), CaptureConversionNow());
  LogPrint(LOG_INFO, LogTimer(), kTag, "-------------------------------------------------------");
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s done .... MAX_VBUFFERS=%d, Allocated memory %2.1f MBytes", "Encoder_Open",
           int(sets), double(control.setBytes * sets) / kMiB);
  // With the key back at 0, the first refusal of this opening is logged even if the same format
  // was refused before.
  control.refusedSwitch.store(0);
  // Encoder_Thread starts to use the coders and the own picture as soon as it sees this flag, so
  // it must follow everything made above.
  threads.encoderOpen.store(1);
  CaptureStoreOpenedFormat();
  return 0;
}

// One half of a handshake with CarryOutStop: this side sets stopRequest and signals frameEvent,
// the encoder thread turns capture off, clears the request, empties the queue and signals
// idleEvent. Call it without holding the capture mutex, and not from the encoder thread, which
// would wait for its own answer. It returns at once if capture is off or the thread has ended.
void Encoder_Stop() {
  CaptureFrontState& front = CaptureFront();
  EncoderThreadState& threads = EncoderThreads();
  CriticalSectionHold held(&front.mutex);
  if (front.enabled.load() == 0 || threads.encoderAlive.load() == 0) return;
  threads.stopRequest.store(1);
  LogProgress("crit");
  // The wait gives the capture mutex up: the encoder thread needs it to turn capture off.
  while (front.enabled.load() != 0 && threads.stopRequest.load() != 0 && threads.encoderAlive.load() != 0) {
    // Signalled again in each round, since the thread may be inside a wait for frames that lasts
    // up to a second.
    SetEvent(front.frameEvent);
    LeaveCriticalSection(&front.mutex);
    const DWORD waited = WaitForSingleObject(front.idleEvent, kStopWaitMs);
    EnterCriticalSection(&front.mutex);
    // The logged markers show at which step the coding threads stand while the stop is held up.
    if (waited == WAIT_TIMEOUT) LogProgress("wait");
  }
}

// Turns capture off, waits until no conversion is running, and only then frees the frame sets and
// closes the coders. If the encoder is not open it still does the first two and then returns, so
// repeated calls do no harm.
void Encoder_Close() {
  EncoderControl& control = Control();
  CaptureFrontState& front = CaptureFront();
  EncoderThreadState& threads = EncoderThreads();
  CriticalSectionHold held(&front.mutex);
  // A loop and not a single call, because capture can be turned on again while the mutex is given
  // up.
  while (front.enabled.load() != 0) {
    if (threads.encoderAlive.load() == 0) {
      front.enabled.store(0);  // no thread to hand the queue to
      break;
    }
    LeaveCriticalSection(&front.mutex);
    Encoder_Stop();
    EnterCriticalSection(&front.mutex);
  }
  // A conversion under way may still be writing into a frame set, so the pool has to wait for it.
  // The mutex is released during the sleep to let that conversion finish.
  while (front.converting.load() != 0) {
    LeaveCriticalSection(&front.mutex);
    Sleep(kConversionPollMs);
    EnterCriticalSection(&front.mutex);
  }
  if (threads.encoderOpen.load() == 0) return;
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s: Encoder Thread was stopped", "Encoder_Close");
  // Lowered before the teardown, so that the encoder thread does not enter EncodeHead with sets
  // and coders that are being closed.
  threads.encoderOpen.store(0);
  CapFrameSetsClose();
  FreeOwnSet(control);
  PsnrClose();
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s: Stop Video Encoder", "Encoder_Close");
  VideoEncoder()->Close();
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s: Stop Audio Encoder", "Encoder_Close");
  StopAudioEncoder();
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s: Done.", "Encoder_Close");
}

// The stream is closed first, then the encoder thread ends, then the observer, and only then the
// slice threads and the observer's event, which that thread waits on until its end. Clearing
// initialised lets Encoder_Init start everything again.
void Encoder_Exit() {
  EncoderControl& control = Control();
  if (!control.initialised) return;
  Encoder_Close();
  EncoderThreadState& threads = EncoderThreads();
  EndThread(threads.encoderThread, &threads.exitRequest, CaptureFront().frameEvent, "Wait for ENCODER TASK");
  // With the handle null, a later EndThread returns at once instead of waiting on a closed handle.
  threads.encoderThread = nullptr;
  EndThread(threads.observerThread, &threads.observerExit, threads.observerEvent, "Wait for OBSERVER TASK");
  threads.observerThread = nullptr;
  // Nothing codes any more: the slice threads end, the encoder object stays.
  VideoEncoder()->Shutdown();
  // The capture front's events stay: a device thread may still set them while the program ends.
  CloseHandle(threads.observerEvent);
  threads.observerEvent = nullptr;
  control.initialised = false;
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s done.", "Encoder_Exit");
}

// The new format is worked out from the stream format, not from the process format in use, so
// repeated steps do not shrink an already reduced picture. The result is 0, kVideoSwitchRefused
// from the check made before the encoder is touched, or the encoder's own error.
int Encoder_SwitchFormat(int mode, int sampling) {
  const CaptureFormats formats = CaptureFormatsNow();
  VideoFrameFormat process = formats.stream;
  const PictureSize size = ProcessPictureSize(mode, formats.stream.width, formats.stream.height);
  process.width = size.width;
  process.height = size.height;
  if (mode > 3) process.interlaced = 0;
  process.rate = ProcessFrameRate(formats.stream.rate, CaptureFront().decimation.load());
  process.bits = uint32_t(CodecLibMaxBitDepth());
  process.sampling = sampling;
  EncoderControl& control = Control();
  const int fault = ProcessFormatFault(process);
  if (fault != kPictureCoded) {
    LogRefusedSwitch(control, formats.process, process, PictureFaultText(fault));
    return kVideoSwitchRefused;
  }
  const int result = VideoEncoder()->SwitchFmt(process);
  if (result != 0) {
    // Slices still present mean that the encoder kept its old format and goes on coding with it.
    if (VideoEncoder()->NumSlices() != 0) {
      LogRefusedSwitch(control, formats.process, process, "the video encoder refused it");
    } else {
      // A slice refused after the checks and the codec is closed: only a rebuild codes again.
      RaiseRestartEvent("Resolution switch left the video encoder closed", 1);
    }
    return result;
  }
  control.refusedSwitch.store(0);
  {
    // Mode, process format, encoded size and conversion are changed under one lock, so that
    // whoever reads them under it does not see a new mode with an old size.
    std::lock_guard<std::mutex> hold(ChainFormatsLock());
    g_CaptureFormats.resolutionMode = mode;
    g_CaptureFormats.process = process;
    g_CaptureFormats.encodedWidth = process.width;
    g_CaptureFormats.encodedHeight = process.height;
    ConvertBufferDesc& convert = CaptureFront().convert;
    ConvertDescSet(&convert, convert.Downconvert, mode);
  }
  // The own picture has to match the format just taken over. If memory fails, the switch still
  // stands and EncoderOwnSet answers nullptr.
  if (!AllocOwnSet(control)) LogPrint(LOG_ERROR, LogTimer(), kTag, "Insufficient memory for codec");
  ConfigureFileOverlay(process);
  return 0;
}

// A refused switch needs no handling here: the format in use is unchanged, and the next request
// starts from it again.
void Encoder_StepUpResolution() {
  const CaptureFormats formats = CaptureFormatsNow();
  const ResolutionStep step =
      StepUpResolution(formats.resolutionMode, formats.process.sampling, formats.stream.sampling);
  if (step.change) Encoder_SwitchFormat(step.mode, step.sampling);
}

void Encoder_StepDownResolution() {
  const CaptureFormats formats = CaptureFormatsNow();
  const ResolutionStep step =
      StepDownResolution(formats.resolutionMode, formats.process.sampling, ChainOptionsNow().dynamicLim);
  if (step.change) Encoder_SwitchFormat(step.mode, step.sampling);
}

// Size is that of the coded picture, while bits and sampling are those of the stream. The result
// is the length actually in the buffer, measured after any cut, and 0 without a buffer. The audio
// rate is cut to whole kHz, 44100 giving 44.
int CapFormatStatusText(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  const CaptureFormats formats = CaptureFormatsNow();
  SafeSnprintf(buffer, size, "%dx%d@%ub %s %s %dx%dkHz", int(formats.process.width), int(formats.process.height),
               unsigned(formats.stream.bits), ColorSamplingName(formats.stream.sampling),
               AudioCodecName(formats.audio.codec), int(formats.audio.channels), int(formats.audio.rate / 1000));
  return int(strlen(buffer));
}

int CapFormatCodecText(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  const EncoderFigures& figures = g_EncoderFigures;
  // The added 1 avoids a division by zero before the first frame and makes the share read slightly
  // low at the start: 1 of 1 gives 50, 300 of 300 gives 100.
  const int highQuality = int(lround(figures.highQualityFrames.load() * 100.0 / (figures.frames.load() + 1.0)));
  SafeSnprintf(buffer, size, "Q(%d,%d) FR(%d) HQ(%d) BR(%i/%i)", figures.quality1.load(), figures.quality2.load(),
               int(CaptureFront().queueLength.load()), highQuality, figures.codedKbps.load(), figures.sentKbps.load());
  return int(strlen(buffer));
}
