/*
 * Serves a video host's OpenFX actions and streams the rendered pictures over the Quorvel link.
 * MainEntry turns exceptions into status codes and Dispatch hands each action to the factory or to
 * an instance. render queues a transport frame, fills it while it copies Source to Output, and
 * reports it through FrameReady or FrameUnpacked. One pacing thread, started with the first
 * instance and ended with the last, takes queue entries at the project's rate and posts them with
 * the captured sound. queueMutex_ guards the queue, instanceMutex_ the instances and project
 * format, and accessMutex_ the choice of the streaming instance.
 */
#include "plugin/QuorvelEffect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "framework/system/SystemClock.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"
#include "plugin/CudaKernel.h"
#include "plugin/FrameCallbacks.h"
#include "plugin/FramePack.h"
#include "plugin/OpenCLKernel.h"
#ifdef QUORVEL_HAVE_OPENCL
#include "plugin/OpenCLLibrary.h"
#endif
#include "plugin/Quorvel.h"

namespace quorplug {

using quorofx::OfxError;
using quorofx::Props;
using quorofx::Suites;
using quorofx::ThrowSuiteStatus;

namespace {

constexpr const char* kTag = "OFXP";
constexpr const char* kSource = "Source";
constexpr const char* kOutput = "Output";
constexpr const char* kEnableTransport = "enableTransport";
constexpr const char* kEnableSound = "enableSound";
// How long a lock-grow phase runs after the latest jump of the frame numbers.
constexpr double kLockGrowSeconds = 0.6;
// An instance keeps its access for this long after its last use, and the sound turns silent when
// the active one has been idle for longer.
constexpr uint32_t kAccessHoldMs = 500;
// Largest image side the render accepts from a host.
constexpr int kMaxImageSide = 16384;

// Null until TheFactory has run, so the frame callbacks test it before use.
std::atomic<QuorPluginFactory*> g_factory{nullptr};

// How far the sound may lie off its due time, in seconds, before it is padded or trimmed.
constexpr double kSoundSyncSlack = 1.0 / 60;
// The sound gathered before a resync places it on the time line: 4800 frames at 48000 Hz.
constexpr double kSoundResyncSeconds = 0.1;
// The longest crossfade in sample frames; short buffers use half of what is kept.
constexpr int kCrossfadeFrames = 1000;
constexpr int kStreamBits = 16;
constexpr const char* kRefusalMessageId = "QuorvelPicturesRefused";

PacingEnvironment g_systemEnvironment;

const char* OnOff(bool on) { return on ? "ON" : "off"; }

// Distance of two frame numbers across the 32-bit wrap: 2 and 4294967295 are 3 apart. The signed
// difference is widened before the absolute value is taken, so the most negative one has a result
// too.
int64_t SignedDistance(uint32_t a, uint32_t b) { return std::llabs(int64_t(int32_t(a - b))); }

// Throws on a failed call and also on a null handle returned with success, so callers can use the
// result without testing it.
Props EffectProps(OfxImageEffectHandle effect) {
  OfxPropertySetHandle props = nullptr;
  ThrowSuiteStatus(Suites().effect->getPropertySet(effect, &props));
  if (!props) ThrowSuiteStatus(kOfxStatErrBadHandle);
  return Props(props);
}

OfxParamSetHandle ParamSet(OfxImageEffectHandle effect) {
  OfxParamSetHandle params = nullptr;
  ThrowSuiteStatus(Suites().effect->getParamSet(effect, &params));
  if (!params) ThrowSuiteStatus(kOfxStatErrBadHandle);
  return params;
}

Props ClipProps(OfxImageClipHandle clip) {
  OfxPropertySetHandle props = nullptr;
  if (!clip) ThrowSuiteStatus(kOfxStatErrBadHandle);
  ThrowSuiteStatus(Suites().effect->clipGetPropertySet(clip, &props));
  if (!props) ThrowSuiteStatus(kOfxStatErrBadHandle);
  return Props(props);
}

void SetLabels(const Props& props, const char* label) {
  props.SetString(kOfxPropLabel, label);
  props.SetString(kOfxPropShortLabel, label);
  props.SetString(kOfxPropLongLabel, label);
}

// Defines a check box that starts switched on; the empty parent puts it in no group.
void DefineBoolean(OfxParamSetHandle params, const char* name, const char* label, const char* hint) {
  OfxPropertySetHandle handle = nullptr;
  ThrowSuiteStatus(Suites().param->paramDefine(params, kOfxParamTypeBoolean, name, &handle));
  Props props(handle);
  SetLabels(props, label);
  props.SetString(kOfxParamPropHint, hint);
  props.SetInt(kOfxParamPropDefault, 1);
  props.SetString(kOfxParamPropParent, "");
}

// A disabled label-like string parameter showing text.
void AddStaticText(OfxParamSetHandle params, const char* name, const char* text) {
  OfxPropertySetHandle handle = nullptr;
  ThrowSuiteStatus(Suites().param->paramDefine(params, kOfxParamTypeString, name, &handle));
  Props props(handle);
  SetLabels(props, " ");
  props.SetString(kOfxParamPropHint, " ");
  props.SetString(kOfxParamPropDefault, text);
  props.SetString(kOfxParamPropStringMode, kOfxParamStringIsLabel);
  props.SetInt(kOfxParamPropEnabled, 0);
}

bool IsRgbaOrRgb(const std::string& components) {
  return components == kOfxImageComponentRGBA || components == kOfxImageComponentRGB;
}

// A fetched image, released when the scope ends; its properties checked before use.
struct HostImage {
  OfxPropertySetHandle handle = nullptr;
  uint8_t* data = nullptr;
  int64_t rowBytes = 0;
  OfxRectI bounds{};
  std::string depth;
  std::string components;

  // Runs also when a property read in Fetch throws after the image was obtained, so the image
  // still goes back to the host.
  ~HostImage() {
    if (handle) Suites().effect->clipReleaseImage(handle);
  }
  // The handle is stored before anything is read from it, which is what lets the destructor
  // release it. The values are the host's own; Valid has to be asked before data is touched.
  void Fetch(OfxImageClipHandle clip, double time) {
    ThrowSuiteStatus(Suites().effect->clipGetImage(clip, time, nullptr, &handle));
    if (!handle) ThrowSuiteStatus(kOfxStatFailed);
    Props props(handle);
    depth = props.String(kOfxImageEffectPropPixelDepth);
    components = props.String(kOfxImageEffectPropComponents);
    data = static_cast<uint8_t*>(props.Pointer(kOfxImagePropData));
    rowBytes = props.Int(kOfxImagePropRowBytes);
    bounds = {props.Int(kOfxImagePropBounds, 0), props.Int(kOfxImagePropBounds, 1), props.Int(kOfxImagePropBounds, 2),
              props.Int(kOfxImagePropBounds, 3)};
  }
  // RGBA float gives 16 bytes and RGB half gives 6. Components other than RGB count as four
  // channels, and other depths as one byte a channel.
  int PixelBytes() const {
    const int channels = components == kOfxImageComponentRGB ? 3 : 4;
    if (depth == kOfxBitDepthFloat) return channels * 4;
    if (depth == kOfxBitDepthShort || depth == kOfxBitDepthHalf) return channels * 2;
    return channels;
  }
  // Bounds of a sane size, data present, rows long enough for their pixels.
  bool Valid() const {
    // The subtraction is done in 64 bits, as extreme bounds from the host could overflow an int.
    const int64_t width = int64_t(bounds.x2) - bounds.x1;
    const int64_t height = int64_t(bounds.y2) - bounds.y1;
    if (width < 0 || height < 0 || width > kMaxImageSide || height > kMaxImageSide) return false;
    // An empty image is valid even without data, so code that copies must look at the size before
    // it forms a pointer.
    if (width == 0 || height == 0) return true;
    // Row bytes may be negative for a picture stored bottom up, hence the absolute value. A row of
    // 1920 RGBA float pixels needs at least 30720 bytes.
    return data && std::llabs(rowBytes) >= width * PixelBytes();
  }
  PackImage Pack() const { return PackImage{data, rowBytes, PackRect{bounds.x1, bounds.y1, bounds.x2, bounds.y2}}; }
};

// Rectangles that do not meet give one of zero width or height, not a negative one.
PackRect Intersect(PackRect a, PackRect b) {
  PackRect r{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
  if (r.x2 < r.x1) r.x2 = r.x1;
  if (r.y2 < r.y1) r.y2 = r.y1;
  return r;
}

PackRect ToRect(const OfxRectI& r) { return PackRect{r.x1, r.y1, r.x2, r.y2}; }

}  // namespace

// Rates whose whole part is 23, 29, 47 or 59 become the exact fraction: 29.97 and 29 both give
// 30000 / 1001. Rates below 1 give 24, and other rates stay as they are.
double ProjectRateRule(double rate) {
  const double whole = std::trunc(rate);
  if (whole == 23 || whole == 29 || whole == 47 || whole == 59) return (whole + 1) * 1000.0 / 1001.0;
  if (!(whole >= 1)) return 24;  // also NaN
  return rate;
}

QuorPluginFactory* Factory() { return g_factory.load(); }

// The sound buffer is sized once for the most channels, so arriving sound does not reallocate it.
QuorPluginFactory::QuorPluginFactory() : soundBuffer_(size_t(kSoundBufferFrames) * kSoundMaxChannels, 0) {
  queue_.reserve(64);
}

// Appends captured samples in the stream's own channel count: surplus input channels are dropped,
// missing ones filled with zeros, and null data counts as silence of the same length. 3840 bytes
// in 2 channels are 3840 / 2 / 2 = 960 frames. What no longer fits the buffer is dropped.
void QuorPluginFactory::SoundDataArrived(const void* data, int bytes, int channels, int, int sampleType) {
  if (bytes <= 0 || channels <= 0 || sampleType != kQuorvelS16) {
    LogPrint(4, LogTimer(), kTag, "Sound block refused: %i bytes, %i channels, type %i", bytes, channels, sampleType);
    return;
  }
  const int own = soundChannels_;
  const int frames = std::min(bytes / 2 / channels, kSoundBufferFrames - soundFrames_);
  if (frames <= 0) return;
  const int copied = std::min(channels, own);
  const auto* bytesIn = static_cast<const uint8_t*>(data);
  int16_t* out = soundBuffer_.data() + size_t(soundFrames_) * size_t(own);
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < own; ++c) {
      int16_t sample = 0;
      // Copied byte by byte because the incoming block is not known to be aligned for 16-bit
      // reads.
      if (bytesIn && c < copied) std::memcpy(&sample, bytesIn + (size_t(f) * size_t(channels) + size_t(c)) * 2, 2);
      out[size_t(f) * size_t(own) + size_t(c)] = sample;
    }
  }
  soundFrames_ += frames;
}

// Samples from before the restart have no known distance to the new ones, so they are dropped and
// PacingSound places the stream afresh.
void QuorPluginFactory::SoundRestarted() {
  soundFrames_ = 0;
  soundResync_ = 1;
}

double QuorPluginFactory::SoundSystemTime() { return GetExactTimeSeconds(); }

// The channel count is a stride into soundBuffer_, so it must not exceed what the buffer was sized
// for.
void QuorPluginFactory::SetSoundFormat(int channels, int rate) {
  soundChannels_ = std::clamp(channels, 0, kSoundMaxChannels);
  soundRate_ = std::max(rate, 0);
}

void QuorPluginFactory::load() {
  LogPrint(3, LogTimer(), kTag, "Pluging LOAD v.%i.%i.%i", kPluginVersionMajor, kPluginVersionMinor,
           kPluginVersionMicro);
  InstallPluginLogSink();
  InstallPackKernels();
  // Plain functions without a capture, so each asks Factory() for the object. They are the way a
  // frame handed to a GPU kernel reports back: done leads to FrameReady, skipped to FrameUnpacked.
  SetFrameDoneHandlers(
      [](QuorvelFrame* frame) {
        if (QuorPluginFactory* factory = Factory(); factory && frame) factory->FrameReady(frame);
      },
      [](QuorvelFrame* frame) {
        QuorPluginFactory* factory = Factory();
        if (!factory || !frame) return;
        LogPrint(4, LogTimer(), kTag, "Frame SKIP call!");
        factory->FrameUnpacked(frame);
      });
  // Sets the channel count to 0 and leaves the rate; the pacing thread sets the real format once
  // the capture is open.
  QuorvelSetAudioFormat(0, 0);
  QuorvelSendOnHold();
  LoadNativeSound();
}

void QuorPluginFactory::unload() {
  LogPrint(3, LogTimer(), kTag, "Pluging UNLOAD, Quorvel Disconnect");
  // Closes the link before the memory and the sound library behind it are let go.
  QuorvelDisconnect();
  // A host may unload the module and load it again: the cache frames (two blocks of 67.5 MiB)
  // must not outlive the unload.
  QuorvelFreeCacheFrames();
  UnloadNativeSound();
#ifdef QUORVEL_HAVE_CUDA
  CudaFreeResources();
#endif
#ifdef QUORVEL_HAVE_OPENCL
  OclFreeResources();
#endif
}

void QuorPluginFactory::describe(OfxImageEffectHandle descriptor) {
  LogPrint(3, LogTimer(), kTag, "%s", "describe");
  const Props props = EffectProps(descriptor);
  SetLabels(props, "Quorvel");
  props.SetString(kOfxImageEffectPluginPropGrouping, "Kelvarion");
  // The description, the version and the GPU and spatial-awareness flags came with later
  // versions of the standard: a host without them describes the effect all the same (and, without
  // the GPU flags, never renders it on a GPU).
  props.SetOptionalString(kOfxPropPluginDescription, "Kelvarion Zeml transmitter");
  const int version[] = {kPluginVersionMajor, kPluginVersionMinor, kPluginVersionMicro, kPluginVersionBuild};
  for (int i = 0; i < 4; ++i) props.SetOptionalInt(kOfxPropVersion, version[i], i);
  char label[100];
  snprintf(label, sizeof label, "Version %d.%d.%d", kPluginVersionMajor, kPluginVersionMinor, kPluginVersionMicro);
  props.SetOptionalString(kOfxPropVersionLabel, label);
  props.SetString(kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextFilter);
  props.SetString(kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthFloat);
  // Tells the host to make one render call at a time over all instances.
  props.SetString(kOfxImageEffectPluginRenderThreadSafety, kOfxImageEffectRenderUnsafe);
  props.SetInt(kOfxImageEffectPluginPropSingleInstance, 1);
  // With all of these off, the host is asked for whole pictures at one size and for no other frame
  // times.
  for (const char* name : {kOfxImageEffectPluginPropHostFrameThreading, kOfxImageEffectPropSupportsMultiResolution,
                           kOfxImageEffectPropSupportsTiles, kOfxImageEffectPropTemporalClipAccess,
                           kOfxImageEffectPluginPropFieldRenderTwiceAlways,
                           kOfxImageEffectPropSupportsMultipleClipPARs, kOfxImageEffectPropSupportsMultipleClipDepths}) {
    props.SetInt(name, 0);
  }
#ifdef QUORVEL_HAVE_OPENCL
  // Offered only where the machine's OpenCL loader opens: without it the host is never asked to
  // render through OpenCL.
  std::string why;
  if (OpenCLLibrary(&why)) {
    props.SetOptionalString(kOfxImageEffectPropOpenCLRenderSupported, "true");
  } else {
    LogPrint(3, LogTimer(), "OCLK", "No OpenCL rendering: %s", why.c_str());
  }
#endif
#ifdef QUORVEL_HAVE_CUDA
  props.SetOptionalString(kOfxImageEffectPropCudaRenderSupported, "true");
  props.SetOptionalString(kOfxImageEffectPropCudaStreamSupported, "true");
#endif
  props.SetOptionalString(kOfxImageEffectPropNoSpatialAwareness, "false");
}

void QuorPluginFactory::describeInContext(OfxImageEffectHandle descriptor, const char*) {
  LogPrint(3, LogTimer(), kTag, "%s", "describeInContext");
  for (const char* name : {kSource, kOutput}) {
    OfxPropertySetHandle handle = nullptr;
    ThrowSuiteStatus(Suites().effect->clipDefine(descriptor, name, &handle));
    Props clip(handle);
    clip.SetString(kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA);
    clip.SetInt(kOfxImageEffectPropTemporalClipAccess, 0);
    clip.SetInt(kOfxImageEffectPropSupportsTiles, 0);
    // Compares pointers, not text; this works because the loop runs over the same two constants.
    if (name == kSource) clip.SetInt(kOfxImageClipPropIsMask, 0);
  }
  const OfxParamSetHandle params = ParamSet(descriptor);
  DefineBoolean(params, kEnableTransport, "Enable Quorvel I/O", "Enables transmission of video to Kelvarion Quorvel");
  DefineBoolean(params, kEnableSound, "Enable Quorvel Sound", "Enables transmission of sound to Kelvarion Quorvel");
  AddStaticText(params, "text0", " Kelvarion Quorvel (OpenFX) ");
  char version[100];
  snprintf(version, sizeof version, " Version %d.%d.%d ", kPluginVersionMajor, kPluginVersionMinor,
           kPluginVersionMicro);
  AddStaticText(params, "text2", version);
  OfxPropertySetHandle pageHandle = nullptr;
  ThrowSuiteStatus(Suites().param->paramDefine(params, kOfxParamTypePage, "Quorvel controls", &pageHandle));
  Props page(pageHandle);
  SetLabels(page, "Quorvel controls");
  int index = 0;
  for (const char* child : {kEnableTransport, kEnableSound, "text0", "text2"}) page.SetString(kOfxParamPropPageChild, child, index++);
}

QuorPlugin* QuorPluginFactory::createInstance(OfxImageEffectHandle handle, const char* context) {
  LogPrint(3, LogTimer(), kTag, "%s context [%s]", "createInstance", context ? context : "");
  if (!handle) LogPrint(5, LogTimer(), kTag, "ACHTUNG! p_Handle=NULL");
  // Taken before the instance mutex, in the same order as in InstanceDeleted. It keeps a new
  // instance from starting a thread while the former one is still being waited for.
  std::lock_guard<std::mutex> threadHold(threadMutex_);
  MutexObjHold hold(instanceMutex_);
  QuorPlugin* instance = nullptr;
  try {
    // The constructor throws for a null handle or a failed suite call. Nothing has been listed or
    // counted by then, so rethrowing is enough.
    instance = new QuorPlugin(handle, *this, int(instanceCounter_));
  } catch (...) {
    LogPrint(5, LogTimer(), kTag, "Can't create Instance");
    throw;
  }
  double width = 0, height = 0, rate = 0;
  instance->ProjectFormat(&width, &height, &rate);
  LogPrint(3, LogTimer(), kTag, "Instance for project size %ix%i @ %.3f", int(width), int(height), rate);
  if (instances_.empty()) LogPrint(3, LogTimer(), kTag, "First Instance");
  instances_.push_back(instance);
  LogPrint(3, LogTimer(), kTag, "Instance created #%i (total %i)", instance->number_, int(instances_.size()));
  ++instanceCounter_;
  // Only an instance that finds no thread sets the project format; later changes reach the thread
  // through the queue entries. If an earlier start failed, thread_ is still null and this instance
  // tries again.
  if (!thread_) {
    projectWidth_ = uint32_t(width);
    projectHeight_ = uint32_t(height);
    projectRate_ = rate;
    StartPacingLocked(instance);
  }
  return instance;
}

// Waits until the thread sets running_, which it does after copying the project format, so the
// caller's instance mutex covers that copy. Without a thread it returns at once, as the flag would
// not come.
void QuorPluginFactory::StartPacingLocked(QuorPlugin*) {
  // Cleared before the thread exists, since the thread sets running_ itself.
  running_ = 0;
  stop_ = 0;
  pacingTicks_ = 0;
  thread_ = CreateThreadD(nullptr, 0, staticQuorvelThread, this, 0, nullptr, "QuorvelThread");
  if (!thread_) {
    LogPrint(5, LogTimer(), kTag, "Pacing thread not started");
    return;
  }
  while (!running_) Sleep(1);
}

// ---- the pacing thread ----

double PacingEnvironment::MonotonicSeconds() { return double(GetUTicks64()) * 1e-6; }
double PacingEnvironment::WallSeconds() { return GetExactTimeSeconds(); }
uint32_t PacingEnvironment::Milliseconds() { return timeGetTime(); }
void PacingEnvironment::Sleep(uint32_t ms) { ::Sleep(ms); }
CSoundCap* PacingEnvironment::OpenSound(CSoundCapCallback* callback) { return OpenNativeSound(callback); }
void PacingEnvironment::CloseSound(CSoundCap* capture) { CloseNativeSound(capture); }

// Falls back to the system's clocks and sound when no other environment is set.
PacingEnvironment& QuorPluginFactory::Env() {
  PacingEnvironment* environment = environment_.load();
  return environment ? *environment : g_systemEnvironment;
}

void QuorPluginFactory::SetPacingEnvironment(PacingEnvironment* environment) { environment_ = environment; }

// Cuts the fraction off, so 100.7 gives 100, and wraps negative times: -1 gives 4294967295. NaN
// and times beyond 64 bits give 0, because converting them would be undefined.
uint32_t FrameNumberOf(double time) {
  if (!(time > -9.2e18 && time < 9.2e18)) return 0;
  return uint32_t(int64_t(time));
}

// Shortens the buffer by excessFrames and blends the cut, so that it ends on the newest samples
// without a click. With 4800 frames and 800 too many, 4000 stay, and frames 3000 to 3999 fade into
// 3800 to 4799. Returns the new length, or 0 when the excess is below 1 or takes in the whole
// buffer.
int TrimSoundOverflow(int16_t* buffer, int frames, int channels, int64_t excessFrames) {
  if (excessFrames < 1 || excessFrames >= frames) return 0;
  const int keep = frames - int(excessFrames);
  // With a single frame kept this is 0 and the loop does not run, so there is no division by a
  // zero length.
  const int x = std::min(keep / 2, kCrossfadeFrames);
  const int64_t s = int64_t(x) * channels;
  int16_t* kept = buffer + int64_t(keep - x) * channels;
  const int16_t* tail = buffer + int64_t(frames - x) * channels;
  // Ascending: the tail lies excessFrames further on, so no tail sample is overwritten before it
  // is read.
  for (int64_t i = 0; i < s; ++i) {
    kept[i] = int16_t(int64_t(kept[i]) * (s - i) / s + int64_t(tail[i]) * i / s);
  }
  return keep;
}

void QuorPluginFactory::CreateLtcCode(QuorvelFrame* frame) {
  if (!frame) return;
  const uint32_t f = FrameNumberOf(frame->time);
  const double up = std::ceil(projectRate_);
  // Keeps the divisor at 1 or more and within 32 bits, also for a NaN rate.
  const uint32_t fps = up >= 1 && up < 4294967296.0 ? uint32_t(up) : 1;
  const uint32_t s = f / fps;
  uint32_t frames = f - s * fps;
  uint32_t field = 0;
  // Above 30 fps two pictures share one frame number, and the field bit tells them apart.
  if (fps > 30) {
    field = frames & 1;
    frames /= 2;
  }
  frame->SetLtc((s / 3600 + 1) % 24, (s / 60) % 60, s % 60, frames, field, false);
}

DWORD QuorPluginFactory::staticQuorvelThread(LPVOID parameter) {
  static_cast<QuorPluginFactory*>(parameter)->QuorvelThread();
  return 0;
}

// Tests stop_ before the first tick as well, for a stop that came while the sound was being
// opened.
void QuorPluginFactory::QuorvelThread() {
  PacingState state;
  PacingStart(state);
  if (!stop_) {
    do {
      PacingTick(state);
      ++pacingTicks_;
    } while (!stop_ && PacingWait(state));
  }
  PacingEnd(state);
}

// The wall clock is read once at the start and carried on by the monotonic clock, so setting the
// system time does not disturb the pace.
double QuorPluginFactory::PacingNow(const PacingState& state) {
  return state.wallStart + (Env().MonotonicSeconds() - state.monoStart);
}

void QuorPluginFactory::PacingStart(PacingState& state) {
  LogPrint(3, LogTimer(), kTag, "Quorvel Thread runned");
  state.monoStart = Env().MonotonicSeconds();
  state.wallStart = Env().WallSeconds();
  // createInstance holds the instance mutex until the running flag is set, and writes the project
  // format only while no thread runs.
  state.rate = projectRate_;
  state.width = projectWidth_;
  state.height = projectHeight_;
  QuorvelSetVideoFormat(int(state.width), int(state.height), state.rate, false, true, kStreamBits);
  QuorvelSetInfoRange(kQuorvelRangeFull);
  // Releases createInstance from its wait. It has to follow the copy of the project format, and it
  // precedes the opening of the sound, so the host does not wait for that.
  running_ = 1;
  LogPrint(3, LogTimer(), kTag, "Stream Fmt = %ux%u @%.3f", state.width, state.height, state.rate);
  // With no channels PacingTick leaves the sound out, which holds when no capture can be opened.
  soundChannels_ = 0;
  soundRate_ = 48000;
  soundResync_ = 1;
  soundFrames_ = 0;
  state.capture = Env().OpenSound(this);
  if (CSoundCap* capture = state.capture) {
    LogPrint(3, LogTimer(), kTag, "Native   Sound Fmt = %ix%iHz", capture->NativeChan(), capture->NativeRate());
    int channels = 0, rate = 0;
    QuorvelRequiredSound(&channels, &rate);
    LogPrint(3, LogTimer(), kTag, "Required Sound Fmt = %ix%iHz", channels, rate);
    // Only a request; the format really chosen is read back from the capture and goes both to the
    // buffer and to the link's descriptor.
    capture->SetupFmt(channels, rate, kQuorvelS16);
    SetSoundFormat(capture->StreamChan(), capture->StreamRate());
    LogPrint(3, LogTimer(), kTag, "Selected Sound Fmt = %ix%iHz", soundChannels_, soundRate_);
    QuorvelSetAudioFormat(soundChannels_, soundRate_);
    if (capture->StartCap(this)) {
      LogPrint(3, LogTimer(), kTag, "Snd Stream started");
    } else {
      LogPrint(5, LogTimer(), kTag, "Sound FAIL");
    }
    state.latency = capture->NativeLatencyMs() * 0.001;
  }
  // The start is rounded to a whole millisecond: 12.34567 becomes 12.346. Tick n is then due at
  // base + n / rate.
  const double start = std::round(PacingNow(state) * 1000) * 0.001;
  state.tickTime = start;
  state.base = start;
  state.lastSoundStamp = start;
}

// A limit of 0 is what marks the lock-grow phase as off, so its counters are cleared together with
// it.
void QuorPluginFactory::ClearLockGrowLocked() {
  lockGrowLimit_ = dropQueueLength_ = lockGrowInserted_ = lockGrowTicks_ = lockGrowRemoved_ = 0;
  lockGrowDeadline_ = 0;
}

// Closes the phase that a jump of the frame numbers opened. If the host delivered clearly more
// entries than ticks passed, the old ones left from before the jump are dropped. With a window of
// 2 and 5 ticks, 8 entries or more count as such a spurt.
void QuorPluginFactory::EndLockGrowLocked() {
  LogPrint(3, LogTimer(), kTag, "End of LockGrow");
  const uint32_t w = jitterWindow_;
  if (lockGrowInserted_ < lockGrowTicks_ + w + 1) {
    LogPrint(3, LogTimer(), kTag, "check SPURT no SPURT in %u out %u", lockGrowInserted_, lockGrowTicks_);
  } else {
    // May be negative when more was removed than planned; the loop then does nothing.
    const int r = int(dropQueueLength_ - lockGrowRemoved_);
    const int length = int(queue_.size());
    LogPrint(3, LogTimer(), kTag, "check in %u out %u SPURT %u, need to remove %i %i->%i (to VBUFF=%i)", lockGrowInserted_,
             lockGrowTicks_, lockGrowInserted_ - lockGrowTicks_, r, length, length - r, length - r + 1);
    for (int i = 0; i < r && !queue_.empty(); ++i) {
      ReleaseDoneLocked(queue_.front());
      queue_.erase(queue_.begin());
    }
  }
  ClearLockGrowLocked();
}

// One step of the pace: takes at most one entry under the queue mutex, then adapts the format and
// posts sound and picture without holding it. A frame taken leaves the queue's ownership and
// passes to the thread.
void QuorPluginFactory::PacingTick(PacingState& state) {
  const uint32_t tickStartMs = Env().Milliseconds();
  FrameHold taken;
  bool took = false;
  size_t seen = 0;
  uint32_t window = 0;
  {
    MutexObjHold hold(queueMutex_);
    const size_t q = queue_.size();
    seen = q;
    window = jitterWindow_;
    // Each of these counts ticks in a row and falls back to 0 at the first tick that does not meet
    // its condition. They measure the queue before this tick takes its entry.
    countAtLeast1_ = q >= 1 ? countAtLeast1_ + 1 : 0;
    countAtLeast2_ = q >= 2 ? countAtLeast2_ + 1 : 0;
    countAtLeast3_ = q >= 3 ? countAtLeast3_ + 1 : 0;
    countDrain_ = q < lastQueueLength_ ? countDrain_ + 1 : 0;
    lastQueueLength_ = q;
    // Playback ends on an empty queue or one that shrank too many ticks in a row: with a window of
    // 2, the sixth such tick stops it.
    if (q == 0 || countDrain_ > 2 * uint64_t(window) + 1) {
      if (playing_) {
        playing_ = 0;
        ClearLockGrowLocked();
        LogPrint(3, LogTimer(), kTag, "Playback STOP qsz %zu drain %zu lim %u", q, size_t(countDrain_), window);
      }
      if (!queue_.empty()) {
        LogPrint(3, LogTimer(), kTag, "Drop at Stop");
        // Placeholders at the end go first, so that the one entry left over is the newest with a
        // picture. That picture is what stays on air after the stop.
        while (!queue_.empty() && !queue_.back().frame) {
          LogPrint(3, LogTimer(), kTag, "Erase no frame TS %u", queue_.back().number);
          queue_.pop_back();
        }
        while (queue_.size() > 1) {
          LogPrint(3, LogTimer(), kTag, "Erase old frame TS %u", queue_.front().number);
          ReleaseDoneLocked(queue_.front());
          queue_.erase(queue_.begin());
        }
        seen = queue_.size();
      }
    } else if (!playing_ && (countAtLeast1_ > 5 || countAtLeast2_ > 2 || countAtLeast3_ != 0 ||
                             (countAtLeast1_ > 2 && countAtLeast2_ != 0))) {
      // Playback starts once the queue has proved steady: one entry for 6 ticks, two for 3 ticks,
      // three at once, or two now after at least one for 3 ticks. A single rendered still
      // therefore does not start it.
      playing_ = 1;
      ClearLockGrowLocked();
      LogPrint(3, LogTimer(), kTag, "Playback START");
    }
    // An entry without a frame is taken as well, as it stands for one tick of time. A front entry
    // still being packed is waited for, and nothing behind it overtakes it.
    if (!queue_.empty() && (!queue_.front().frame || queue_.front().done)) {
      taken = queue_.front();
      took = true;
      queue_.erase(queue_.begin());
      lastTaken_ = int32_t(taken.number);
    }
    if (lockGrowLimit_) {
      ++lockGrowTicks_;
      // The deadline is tested here, as LockGrowTrimLocked does nothing once it has passed.
      if (Env().MonotonicSeconds() >= lockGrowDeadline_) {
        EndLockGrowLocked();
        seen = queue_.size();
      }
    }
  }
  // Comes before the next time is worked out, because a new rate changes both the base and the
  // length of a tick.
  PacingFollowFormat(state, took ? &taken : nullptr);
  const double next = state.base + double(state.n + 1) / state.rate;
  const double videoTime = soundFrames_ > 0 && soundChannels_ > 0 && soundRate_ > 0
                               ? PacingSound(state, PacingNow(state))
                               : state.tickTime - state.base;
  PacingPostVideo(state, took ? taken.frame : nullptr);
  const double now = PacingNow(state);
  LogPrint(3, LogTimer(), kTag,
           "ThreadSleep for %llims  (%ifr * %.3f) VBUFF = %zu %ux%u @ %.3f pt=%u VTS %.3f ATS %.3f ARate=%u NT=%i %s",
           static_cast<long long>(std::round((next - now) * 1000)), int(state.n), 1 / state.rate, seen, state.width,
           state.height, state.rate, Env().Milliseconds() - tickStartMs, videoTime,
           soundRate_ ? double(state.soundPosition) / soundRate_ : 0.0, state.receiveRate, int(window), "");
}

// Works in two steps: the format in the taken entry becomes the project's, then the thread's own
// state follows the project. Each difference is looked for first without the mutex and again under
// it, so an ordinary tick takes no lock here.
void QuorPluginFactory::PacingFollowFormat(PacingState& state, const FrameHold* taken) {
  const auto differs = [this](uint32_t width, uint32_t height, double rate) {
    return width != projectWidth_ || height != projectHeight_ || rate != projectRate_;
  };
  if (taken && differs(uint32_t(taken->width), uint32_t(taken->height), taken->rate)) {
    MutexObjHold hold(instanceMutex_);
    if (differs(uint32_t(taken->width), uint32_t(taken->height), taken->rate)) {
      LogPrint(3, LogTimer(), kTag, "Project format changed %ux%u @%.3f -> %ux%u @%.3f", projectWidth_, projectHeight_,
               projectRate_, uint32_t(taken->width), uint32_t(taken->height), taken->rate);
      projectWidth_ = uint32_t(taken->width);
      projectHeight_ = uint32_t(taken->height);
      projectRate_ = taken->rate;
    }
  }
  if (!differs(state.width, state.height, state.rate)) return;
  MutexObjHold hold(instanceMutex_);
  if (!differs(state.width, state.height, state.rate)) return;
  // A held picture of the former size must not be repeated in the new format.
  if (state.width != projectWidth_ || state.height != projectHeight_) {
    QuorvelReleaseVideoFrame(state.held);
    state.held = nullptr;
  }
  if (state.rate != projectRate_) {
    // Chooses the base so that the current tick keeps its time at the new rate. With tick 250 at
    // 1010 s, going from 25 to 50 fps moves the base from 1000 to 1005, and the next tick is due
    // at 1010.02.
    const double base = state.tickTime - double(state.n) / projectRate_;
    LogPrint(3, LogTimer(), kTag, "Frame rate changed %.3f -> %.3f  PT %.3f -> %.3f", state.rate, projectRate_, state.base,
             base);
    // The sound position counts sample frames from the base, so it has to be worked out again when
    // the base moves.
    state.soundPosition = int64_t((state.lastSoundStamp - base) * soundRate_);
    state.base = base;
  }
  state.rate = projectRate_;
  state.width = projectWidth_;
  state.height = projectHeight_;
  QuorvelSetVideoFormat(int(state.width), int(state.height), state.rate, false, true, kStreamBits);
  QuorvelSetInfoRange(kQuorvelRangeFull);
}

void QuorPluginFactory::PacingPostVideo(PacingState& state, QuorvelFrame* taken) {
  // While the link is down or being rebuilt, its slots can be unmapped only after their frames are
  // given back. Cache frames lie on the heap and may stay, ready to be sent after a reconnect.
  if (QuorvelCollectsFrames()) {
    if (taken && !QuorvelIsCacheFrame(taken)) {
      QuorvelReleaseVideoFrame(taken);
      taken = nullptr;
    }
    if (state.held && !QuorvelIsCacheFrame(state.held)) {
      QuorvelReleaseVideoFrame(state.held);
      state.held = nullptr;
    }
  }
  // The descriptor tells the size of the pictures posted, which are packed at the Source size.
  const auto describe = [&state](const QuorvelFrame* frame) {
    QuorvelSetVideoFormat(frame->width, frame->height, state.rate, false, true, kStreamBits);
  };
  if (taken) {
    CreateLtcCode(taken);
    describe(taken);
    if (!QuorvelSendNew(state.tickTime, taken)) LogPrint(4, LogTimer(), kTag, "Not sent");
    // The former picture is released only now, and the new one is kept for repeats even if it was
    // not sent. At most one frame is held at a time.
    QuorvelReleaseVideoFrame(state.held);
    state.held = taken;
  } else if (state.held) {
    describe(state.held);
    QuorvelSendCopy(state.tickTime, state.held);
  } else {
    // With no picture to repeat, the tick is still reported, with its time alone.
    QuorvelSendSkip(state.tickTime);
  }
}

// Puts the sound gathered since the last tick on the video's time line, pads or trims it when it
// drifts, and posts it. Positions are sample frames from the base. Returns the tick's video time.
double QuorPluginFactory::PacingSound(PacingState& state, double now) {
  const double videoTime = state.tickTime - state.base;
  const int R = soundRate_;
  const int K = soundChannels_;
  const double L = state.latency;
  // The samples stay in the buffer, so later ticks find more of them until the tenth of a second
  // is reached.
  if (soundResync_ && soundFrames_ < R * kSoundResyncSeconds) {
    LogPrint(3, LogTimer(), kTag, "wait for 100ms of sound frames for sync");
    return videoTime;
  }
  // The first block was recorded before now, so the start is set back by its length; otherwise the
  // measured rate would come out too high.
  if (state.received == 0) state.receiveStart = now - double(soundFrames_) / R;
  state.received += soundFrames_;
  const double receiving = now - state.receiveStart;
  const double measured = receiving > 0 ? double(state.received) / receiving : 0;
  // Serves the log line of the tick only. The test keeps a huge quotient from an undefined
  // conversion.
  state.receiveRate = measured < 4294967295.0 ? uint32_t(measured) : 0;
  if (soundResync_) {
    LogPrint(3, LogTimer(), kTag, "Sound ReSync - START");
    LogPrint(3, LogTimer(), kTag, "Curr VTS %.3f Rcvd %ifr->%.3fs Latency %.3f", videoTime, soundFrames_,
             double(soundFrames_) / R, L);
    // Places the buffer so that its last sample lies one latency before now. With now 10 s after
    // the base, 0.05 s latency, 48000 Hz and 4800 frames, it starts at 477600 - 4800 = 472800.
    state.soundPosition = int64_t((now - state.base - L) * R) - soundFrames_;
    LogPrint(3, LogTimer(), kTag, "Result ATS %.3f frcnt %i", double(state.soundPosition) / R, int(state.soundPosition));
    soundResync_ = 0;
  } else {
    const double sync = videoTime - L;
    const double blockEnd = double(state.soundPosition + soundFrames_) / R;
    // The sound ends too early, so silence is added behind it. If it should reach 9.95 s and ends
    // at 9.90 s, 2400 frames are added at 48000 Hz, though no more than the buffer has room for.
    if (sync > blockEnd + kSoundSyncSlack) {
      LogPrint(4, LogTimer(), kTag, "Sound ReSync - due Underflow at %.3fs", sync - blockEnd);
      LogPrint(3, LogTimer(), kTag, "(ATS %.3f + %ifr = %.3f) + max %.3f < syncTS %.3f", double(state.soundPosition) / R,
               soundFrames_, blockEnd, kSoundSyncSlack, sync);
      const double missing = (sync - blockEnd) * R;
      const int room = kSoundBufferFrames - soundFrames_;
      const int add = missing < room ? int(missing) : room;
      std::fill_n(soundBuffer_.data() + int64_t(soundFrames_) * K, int64_t(add) * K, int16_t(0));
      soundFrames_ += add;
    }
    const double windowTime = now - state.base - L;
    // The sound reaches beyond what can have been recorded by now, so the surplus is cut out with
    // a crossfade.
    if (blockEnd > windowTime + kSoundSyncSlack) {
      const double excess = blockEnd - windowTime;
      LogPrint(4, LogTimer(), kTag, "Sound ReSync - Overflow at %.3f", excess);
      LogPrint(3, LogTimer(), kTag, "(ATS %.3f + %ifr = %.3f) > WIN %.3f (VTS %.3f) + %.3f",
               double(state.soundPosition) / R, soundFrames_, blockEnd, windowTime, sync, kSoundSyncSlack);
      const double k = excess * R;
      // An excess too large to convert is passed as the largest integer, which empties the buffer.
      soundFrames_ = TrimSoundOverflow(soundBuffer_.data(), soundFrames_, K, k < 1e12 ? int64_t(k) : INT64_MAX);
    }
  }
  const double stamp = double(state.soundPosition) / R + state.base;
  bool silent;
  {
    MutexObjHold hold(accessMutex_);
    // Muted are a switched-off sound, no active instance, and an active one that has not asked for
    // access in the last 500 ms.
    silent = !soundSwitch_ || activeInstance_ == -1 || Env().Milliseconds() - activeAccessMs_ > kAccessHoldMs;
  }
  // Zeros are sent instead of nothing, so the position and the stamps run on and the sound returns
  // in step.
  if (silent) std::fill_n(soundBuffer_.data(), int64_t(soundFrames_) * K, int16_t(0));
  QuorvelPrebuffAudio(stamp, soundBuffer_.data(), K, soundFrames_, kQuorvelS16);
  state.soundPosition += soundFrames_;
  state.lastSoundStamp = stamp;
  soundFrames_ = 0;
  QuorvelSendAudioBuffer();
  return videoTime;
}

// Waits for the next tick and serves the sound capture about once a millisecond meanwhile.
// Captured samples thus arrive on this thread, which is why the sound buffer needs no lock. The
// body runs at least once, so even a late tick gets its sound and its look at stop_.
bool QuorPluginFactory::PacingWait(PacingState& state) {
  const double next = state.base + double(state.n + 1) / state.rate;
  do {
    if (state.capture) state.capture->Process();
    Env().Sleep(1);
    if (stop_) return false;
  } while (PacingNow(state) < next);
  // The planned time is used, not the present one, so a late tick does not push back those after
  // it.
  state.tickTime = next;
  ++state.n;
  return true;
}

void QuorPluginFactory::PacingEnd(PacingState& state) {
  QuorvelReleaseVideoFrame(state.held);
  state.held = nullptr;
  if (CSoundCap* capture = state.capture) {
    capture->StopCap();
    capture->Process();
    Env().CloseSound(capture);
    state.capture = nullptr;
  }
  LogPrint(3, LogTimer(), kTag, "Quorvel Thread exits");
}

// Gives back only a frame that is fully packed. One still being packed belongs to its packer: the
// entry forgets it, and FrameReady releases it when it finds no entry for it. The caller holds
// queueMutex_.
void QuorPluginFactory::ReleaseDoneLocked(FrameHold& entry) {
  if (entry.frame && entry.done) QuorvelReleaseVideoFrame(entry.frame);
  entry.frame = nullptr;
}

void QuorPluginFactory::InstanceDeleted(QuorPlugin* instance) {
  {
    MutexObjHold hold(instanceMutex_);
    LogPrint(3, LogTimer(), kTag, "%s - #%i (%p), inst left %i", "InstanceDeleted", instance->number_,
             static_cast<void*>(instance), instances_.empty() ? -1 : int(instances_.size()) - 1);
  }
  {
    MutexObjHold hold(accessMutex_);
    // Frees the access at once, so that another instance need not wait out the 500 ms.
    if (activeInstance_ == instance->number_) activeInstance_ = -1;
  }
  std::lock_guard<std::mutex> threadHold(threadMutex_);
  HANDLE thread = nullptr;
  {
    MutexObjHold hold(instanceMutex_);
    const auto it = std::find(instances_.begin(), instances_.end(), instance);
    const bool listed = it != instances_.end();
    if (listed) instances_.erase(it);
    // Everything below runs only when the last instance has gone.
    if (!listed || !instances_.empty()) return;
    instanceCounter_ = 0;
    LogPrint(3, LogTimer(), kTag, "Last Instance deleted, the tread need to be closed");
    // Taking the handle out under the mutex makes the thread count as gone for other callers,
    // while the local copy is used to wait for it.
    thread = thread_;
    thread_ = nullptr;
    stop_ = 1;
  }
  // The thread may need the instance mutex for a tick: it is waited for outside it.
  if (thread) {
    // Polls in steps of 10 ms until the wait reports the thread's end.
    while (WaitForSingleObject(thread, 10) != 0) {
    }
    LogPrint(3, LogTimer(), kTag, "%s - Thread exits", "InstanceDeleted");
    CloseHandle(thread);
  }
  {
    // The pacing thread has ended, so nothing takes entries any more. Frames still being packed
    // are left to their packers' reports.
    MutexObjHold hold(queueMutex_);
    for (FrameHold& entry : queue_) ReleaseDoneLocked(entry);
    queue_.clear();
    countAtLeast1_ = countAtLeast2_ = countAtLeast3_ = countDrain_ = lastQueueLength_ = 0;
    playing_ = 0;
    lastTaken_ = 0;
    ClearLockGrowLocked();
  }
  LogPrint(3, LogTimer(), kTag, "Quorvel OnHold");
  QuorvelSendOnHold();
}

// Lets exactly one caller tell each refusal, even if several ask at once. A failed exchange
// reloads the stored count, and the loop ends with false when another caller has stored this one.
bool QuorPluginFactory::TakeRefusalToTell(uint32_t count) {
  uint32_t told = refusalsTold_.load();
  while (told != count) {
    if (refusalsTold_.compare_exchange_weak(told, count)) return true;
  }
  return false;
}

// Lets one instance stream at a time. If #0 last had access at 1000 ms, #1 is refused at 1400 and
// gets it at 1501. Each success renews the time, so an instance that goes on rendering keeps its
// access.
bool QuorPluginFactory::GetAccess(QuorPlugin* instance) {
  MutexObjHold hold(accessMutex_);
  const uint32_t now = Env().Milliseconds();
  if (instance->number_ != activeInstance_ && activeInstance_ != -1 && now - activeAccessMs_ <= kAccessHoldMs) {
    return false;
  }
  if (instance->number_ != activeInstance_) LogPrint(3, LogTimer(), kTag, "Switching to Instance #%i", instance->number_);
  activeInstance_ = instance->number_;
  activeAccessMs_ = now;
  // The sound switch follows the streaming instance, so a change of instance changes it too.
  soundSwitch_ = instance->soundSwitch_;
  LogPrint(3, LogTimer(), kTag, "%s: Snd %s", "UpdateSettingsFromInst", OnOff(soundSwitch_));
  return true;
}

void QuorPluginFactory::UpdateSoundFromInstance(QuorPlugin* instance) {
  MutexObjHold hold(accessMutex_);
  // The switch of an inactive instance must not mute the streaming one; it is taken over when that
  // instance gets access.
  if (activeInstance_ != instance->number_) return;
  soundSwitch_ = instance->soundSwitch_;
  LogPrint(3, LogTimer(), kTag, "%s: Snd %s", "UpdateSettingsFromInst", OnOff(soundSwitch_));
}

// Enters a rendered picture into the queue by its frame number. The entry is made even when no
// frame is free, so that the picture keeps its place in time. Returns the frame to pack, or null;
// the caller must report a frame through FrameReady or FrameUnpacked.
QuorvelFrame* QuorPluginFactory::QueueFrame(VideoPack pack, int width, int height, double time, double rate,
                                            double projectWidth, double projectHeight) {
  const uint32_t n = FrameNumberOf(time);
  QuorvelFrame* frame = QuorvelAllocVideoFrame(pack, width, height, 0);
  MutexObjHold hold(queueMutex_);
  const uint32_t w = jitterWindow_;
  if (lockGrowLimit_) ++lockGrowInserted_;
  size_t place = queue_.size();
  // Only the last w entries are searched, as pictures packed side by side can arrive no further
  // out of order. With a window of 2, number 11 goes between 10 and 12.
  for (size_t i = queue_.size() > w ? queue_.size() - w : 0; i < queue_.size(); ++i) {
    const uint32_t m = queue_[i].number;
    if (SignedDistance(n, m) <= w && n < m) {
      LogPrint(3, LogTimer(), kTag, "fw jitter replaces %u before %u", n, m);
      place = i;
      break;
    }
    // Covers a late picture from before a jump: with 10, 11, 500 queued, number 12 is far from 500
    // but follows 11, so it goes in front of 500.
    if (SignedDistance(n, m) > w && i > 0) {
      const uint32_t p = queue_[i - 1].number;
      if (SignedDistance(n, p) <= w && n >= p) {
        LogPrint(3, LogTimer(), kTag, "fw jitter replaces %u after %u", n, p);
        place = i;
        break;
      }
    }
  }
  FrameHold entry;
  entry.rate = rate;
  entry.width = int32_t(projectWidth);
  entry.height = int32_t(projectHeight);
  entry.number = n;
  queue_.insert(queue_.begin() + std::ptrdiff_t(place), entry);

  bool repeated = false;
  bool moved = false;
  // Judged only during playback. The newest number is compared with the one before it, or with the
  // last one taken when the queue was empty. A step of more than the window, and at least 3,
  // counts as a jump.
  if (playing_) {
    const uint32_t last = queue_.back().number;
    const uint32_t previous = queue_.size() > 1 ? queue_[queue_.size() - 2].number : uint32_t(lastTaken_);
    repeated = last == previous;
    moved = SignedDistance(last, previous) > std::max<uint32_t>(2, w);
  }
  // Without a connection a picture is kept only while stopped or right after a jump. During steady
  // playback the entry remains a mere placeholder.
  if (!frame && !QuorvelIsConnected() && (moved || !playing_)) {
    frame = QuorvelAllocCacheFrame(pack, width, height, 0);
    LogPrint(3, LogTimer(), kTag, "Alloc cache 0x%p", static_cast<void*>(frame));
  }
  if (frame) {
    ++framesBeingPacked_;
    // The window grows to the highest number of frames packed at once, which is how far their
    // order may be mixed up. It is not lowered again here.
    jitterWindow_ = std::max(jitterWindow_, framesBeingPacked_);
    frame->time = time;
    queue_[place].frame = frame;
  }
  if (repeated && queue_.size() > 2) {
    const uint32_t last = queue_.back().number;
    // How many entries the phase still allows to be dropped; outside a phase this is 0 and nothing
    // goes.
    const int limit = lockGrowLimit_ ? int(dropQueueLength_ - lockGrowRemoved_) : 0;
    LogPrint(4, LogTimer(), kTag, "Repeated frame %u detected, drop sequence in limit of %i", last, limit);
    // The same number twice during the phase is taken as a new start of playback, so the entries
    // ahead of that number go, up to the limit.
    if (limit > 0 && queue_.front().number != last) {
      int removed = 0;
      while (!queue_.empty() && queue_.front().number != last && removed < limit) {
        ReleaseDoneLocked(queue_.front());
        queue_.erase(queue_.begin());
        ++removed;
        if (lockGrowLimit_) ++lockGrowRemoved_;
      }
      LogPrint(4, LogTimer(), kTag, "Seems start new Playback sequence, drop previous %i frames", removed);
    }
  }
  if (moved) {
    // Counts the entries ahead of the new one and adds those already removed, because later uses
    // subtract lockGrowRemoved_ again.
    dropQueueLength_ = uint32_t(queue_.size()) + lockGrowRemoved_ - 1;
    if (lockGrowLimit_) {
      LogPrint(3, LogTimer(), kTag, "LockGrow PROLONG due another move of TS, DropQueLen = %i", int(dropQueueLength_));
    } else {
      // Leaves room for the present queue, the window and two more: with a window of 2 and 6
      // entries the limit is 10.
      lockGrowLimit_ = w + uint32_t(queue_.size()) + 2;
      LogPrint(3, LogTimer(), kTag, "LockGrow ENABLED at %u due move of TS during Playback, DropQueLen = %i",
               lockGrowLimit_, int(dropQueueLength_));
      lockGrowInserted_ = 1;
    }
    // Each further jump moves the end of the phase out again.
    lockGrowDeadline_ = Env().MonotonicSeconds() + kLockGrowSeconds;
  }
  return frame;
}

// Keeps the queue at the limit while the phase runs by dropping the oldest entries. The removals
// are counted, so that EndLockGrowLocked does not drop them a second time.
void QuorPluginFactory::LockGrowTrimLocked() {
  if (!lockGrowLimit_ || queue_.size() <= lockGrowLimit_) return;
  const double now = Env().MonotonicSeconds();
  if (now >= lockGrowDeadline_) return;
  while (queue_.size() > lockGrowLimit_) {
    FrameHold& front = queue_.front();
    LogPrint(3, LogTimer(), kTag, "LockGrow still run at %u for %.3fs, remove frame %u", lockGrowLimit_,
             lockGrowDeadline_ - now, front.number);
    ReleaseDoneLocked(front);
    queue_.erase(queue_.begin());
    ++lockGrowRemoved_;
  }
}

void QuorPluginFactory::FrameReady(QuorvelFrame* frame) {
  MutexObjHold hold(queueMutex_);
  // The test for 0 keeps the unsigned count from wrapping.
  if (framesBeingPacked_) --framesBeingPacked_;
  const auto it = std::find_if(queue_.begin(), queue_.end(), [frame](const FrameHold& e) { return e.frame == frame; });
  if (it != queue_.end()) {
    it->done = 1;
  } else {
    // The entry was dropped while the frame was being packed, so nobody else will give it back.
    QuorvelReleaseVideoFrame(frame);
  }
  LockGrowTrimLocked();
}

// Reports a frame that was not packed. Its entry stays as a placeholder, so the tick that takes it
// repeats the picture before it and the timing is kept.
void QuorPluginFactory::FrameUnpacked(QuorvelFrame* frame) {
  MutexObjHold hold(queueMutex_);
  if (framesBeingPacked_) --framesBeingPacked_;
  const auto it = std::find_if(queue_.begin(), queue_.end(), [frame](const FrameHold& e) { return e.frame == frame; });
  if (it != queue_.end()) it->frame = nullptr;
  QuorvelReleaseVideoFrame(frame);
  LockGrowTrimLocked();
}

// Copies the entries only; the frames behind the pointers may be released as soon as the mutex is
// free.
std::vector<QuorPluginFactory::FrameHold> QuorPluginFactory::QueueSnapshot() {
  MutexObjHold hold(queueMutex_);
  return queue_;
}
uint32_t QuorPluginFactory::FramesBeingPacked() {
  MutexObjHold hold(queueMutex_);
  return framesBeingPacked_;
}
uint32_t QuorPluginFactory::JitterWindow() {
  MutexObjHold hold(queueMutex_);
  return jitterWindow_;
}
uint32_t QuorPluginFactory::LockGrowLimit() {
  MutexObjHold hold(queueMutex_);
  return lockGrowLimit_;
}
int QuorPluginFactory::InstanceCount() {
  MutexObjHold hold(instanceMutex_);
  return int(instances_.size());
}
uint32_t QuorPluginFactory::NextInstanceNumber() {
  MutexObjHold hold(instanceMutex_);
  return instanceCounter_;
}
bool QuorPluginFactory::PacingRunning() {
  MutexObjHold hold(instanceMutex_);
  return thread_ != nullptr && running_;
}
void QuorPluginFactory::SetPlaying(bool playing) {
  MutexObjHold hold(queueMutex_);
  playing_ = playing;
}
bool QuorPluginFactory::Playing() {
  MutexObjHold hold(queueMutex_);
  return playing_ != 0;
}
void QuorPluginFactory::SetLastTaken(int32_t number) {
  MutexObjHold hold(queueMutex_);
  lastTaken_ = number;
}

// ---- the instance ----

QuorPlugin::QuorPlugin(OfxImageEffectHandle handle, QuorPluginFactory& factory, int number)
    : handle_(handle), factory_(factory), number_(number) {
  LogPrint(3, LogTimer(), kTag, "%s - %p", "QuorPlugin", static_cast<void*>(this));
  quorofx::RequireSuites();
  if (!handle) ThrowSuiteStatus(kOfxStatErrBadHandle);
  // A clip or parameter that cannot be found is no error at this point; the methods that use the
  // handles test them for null.
  Suites().effect->clipGetHandle(handle, kOutput, &output_, nullptr);
  Suites().effect->clipGetHandle(handle, kSource, &source_, nullptr);
  const OfxParamSetHandle params = ParamSet(handle);
  Suites().param->paramGetHandle(params, kEnableTransport, &enableTransport_, nullptr);
  Suites().param->paramGetHandle(params, kEnableSound, &enableSound_, nullptr);
  transportSwitch_ = ParamValue(enableTransport_);
  soundSwitch_ = ParamValue(enableSound_);
  LogPrint(3, LogTimer(), kTag, "Instance options Transport %s Sound %s", OnOff(transportSwitch_), OnOff(soundSwitch_));
  SetSoundEnabled();
  double width = 0, height = 0, rate = 0;
  ProjectFormat(&width, &height, &rate);
  LogPrint(3, LogTimer(), kTag, "Instance #%i created for Project %.fx%.f @ %.3f", number_, width, height, rate);
}

// For the last instance this returns only when the pacing thread has ended. The factory still
// reads the instance's number, so the call belongs here, while the object exists.
QuorPlugin::~QuorPlugin() {
  LogPrint(3, LogTimer(), kTag, "%s - %p", "~QuorPlugin", static_cast<void*>(this));
  factory_.InstanceDeleted(this);
}

// A missing parameter and a failed read both count as switched off.
bool QuorPlugin::ParamValue(OfxParamHandle param) const {
  if (!param) return false;
  int value = 0;
  if (Suites().param->paramGetValue(param, &value) != kOfxStatOK) return false;
  return value != 0;
}

// The sound box can be used only while the transport is on and Source is connected with RGB or
// RGBA pictures. Only its enabled state changes here, not its value.
void QuorPlugin::SetSoundEnabled() {
  if (!enableSound_) return;
  bool enabled = ParamValue(enableTransport_) && source_;
  if (enabled) {
    const Props clip = ClipProps(source_);
    enabled = clip.IntOr(kOfxImageClipPropConnected, 0) && IsRgbaOrRgb(clip.StringOr(kOfxImageEffectPropComponents, ""));
  }
  OfxPropertySetHandle props = nullptr;
  if (Suites().param->paramGetPropertySet(enableSound_, &props) == kOfxStatOK && props) {
    Props(props).SetInt(kOfxParamPropEnabled, enabled ? 1 : 0);
  }
}

void QuorPlugin::ProjectFormat(double* width, double* height, double* rate) const {
  const Props props = EffectProps(handle_);
  // The project size is in canonical coordinates, whose width is the pictures' scaled by the
  // project's pixel aspect ratio (768 for PAL's 720): back to pixels, to the nearest whole one
  // (the division is rarely exact). A ratio a host gets wrong counts as square pixels.
  double aspect = props.DoubleOr(kOfxImageEffectPropProjectPixelAspectRatio, 1);
  if (!(aspect > 0 && std::isfinite(aspect))) aspect = 1;
  *width = std::round(props.DoubleOr(kOfxImageEffectPropProjectSize, 0, 0) / aspect);
  *height = props.DoubleOr(kOfxImageEffectPropProjectSize, 0, 1);
  // Written as a negated range test so that NaN ends up as 0 too.
  if (!(*width >= 0 && *width <= kMaxImageSide)) *width = 0;
  if (!(*height >= 0 && *height <= kMaxImageSide)) *height = 0;
  *rate = ProjectRateRule(props.DoubleOr(kOfxImageEffectPropFrameRate, 0));
}

void QuorPlugin::changedClip(const char* name) {
  LogPrint(3, LogTimer(), kTag, "%s - %s", "changedClip", name);
  if (std::strcmp(name, kSource) == 0) SetSoundEnabled();
}

void QuorPlugin::changedParam(const char* name) {
  LogPrint(3, LogTimer(), kTag, "%s#%i - %s", "changedParam", number_, name);
  if (std::strcmp(name, kEnableSound) == 0) {
    soundSwitch_ = ParamValue(enableSound_);
  } else if (std::strcmp(name, kEnableTransport) == 0) {
    transportSwitch_ = ParamValue(enableTransport_);
    // With the transport off the sound is off as well, whatever its box says; switching the
    // transport on reads the box again.
    soundSwitch_ = transportSwitch_ && ParamValue(enableSound_);
    SetSoundEnabled();
  }
  // Has an effect only if this instance is the one streaming.
  factory_.UpdateSoundFromInstance(this);
}

namespace {
// A scale the host does not give counts as 1; any other scale on either axis marks a preview.
bool UnitScale(const Props& args) {
  return args.DoubleOr(kOfxImageEffectPropRenderScale, 1, 0) == 1 && args.DoubleOr(kOfxImageEffectPropRenderScale, 1, 1) == 1;
}
}  // namespace

// Returns false when the picture has to be rendered so that it can be streamed, and true when the
// host may pass Source through.
bool QuorPlugin::isIdentity(OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  const Props args(inArgs);
  bool streams = transportSwitch_ && source_;
  if (streams) {
    const Props clip = ClipProps(source_);
    // The order matters: GetAccess takes or renews the access, so it is reached only for a
    // connected, full-size picture that is no thumbnail. With no frame free the picture passes
    // through unrendered.
    streams = clip.IntOr(kOfxImageClipPropConnected, 0) && UnitScale(args) && !clip.IntOr(kOfxImageClipPropThumbnail, 0) &&
              factory_.GetAccess(this) && QuorvelCountOfFreeFrames() != 0;
  }
  if (streams) {
    LogPrint(3, LogTimer(), kTag, "identity#%i - false", number_);
    return false;
  }
  const Props out(outArgs);
  out.SetString(kOfxPropName, kSource);
  out.SetDouble(kOfxPropTime, args.Double(kOfxPropTime));
  LogPrint(3, LogTimer(), kTag, "identity#%i - true", number_);
  return true;
}

void QuorPlugin::TellRefusal() {
  const QuorvelRefusal refusal = QuorvelPictureRefusal();
  // The count is taken only while a refusal stands, so each refusal is told once and by one
  // instance.
  if (!refusal.refused || !factory_.TakeRefusalToTell(refusal.count)) return;
  char text[256];
  snprintf(text, sizeof(text),
           "Quorvel: the encoder refuses the pictures of %ix%i at %.3f fps, which it cannot code; it codes %ix%i at "
           "%.3f fps. Nothing of them is streamed until the pictures have a size it codes.",
           refusal.width, refusal.height, refusal.rate, refusal.codedWidth, refusal.codedHeight, refusal.codedRate);
  // The message suite is optional; without it the text goes to the log alone.
  const OfxMessageSuiteV1* messages = Suites().message;
  const OfxStatus status = messages ? messages->message(handle_, kOfxMessageError, kRefusalMessageId, "%s", text)
                                    : kOfxStatErrMissingHostFeature;
  LogPrint(4, LogTimer(), kTag, "#%i %s: %s", number_, status == kOfxStatOK ? "told the host" : "host not told", text);
}

// Copies Source to Output and, if this instance has access, packs the picture into a transport
// frame on the way. Everything that can be wrong with the host's data is checked before a frame is
// queued, since from then on each way out must report the frame.
void QuorPlugin::render(OfxPropertySetHandle inArgs) {
  const Props args(inArgs);
  if (!output_ || !source_) ThrowSuiteStatus(kOfxStatErrBadHandle);
  const Props outputClip = ClipProps(output_);
  const Props sourceClip = ClipProps(source_);
  const std::string outDepth = outputClip.String(kOfxImageEffectPropPixelDepth);
  const std::string outComponents = outputClip.String(kOfxImageEffectPropComponents);
  if ((outDepth != kOfxBitDepthShort && outDepth != kOfxBitDepthHalf && outDepth != kOfxBitDepthFloat) ||
      !IsRgbaOrRgb(outComponents)) {
    ThrowSuiteStatus(kOfxStatErrUnsupported);
  }
  const bool preview = sourceClip.IntOr(kOfxImageClipPropThumbnail, 0) || !UnitScale(args);
  const double time = args.Double(kOfxPropTime);
  // The time becomes a frame number, which an infinite time or NaN does not have.
  if (!std::isfinite(time)) ThrowSuiteStatus(kOfxStatErrValue);
  HostImage output, source;
  output.Fetch(output_, time);
  source.Fetch(source_, time);
  if (source.components != output.components || source.depth != output.depth) {
    LogPrint(3, LogTimer(), kTag, "Render Except %s != %s or %s != %s", source.depth.c_str(), output.depth.c_str(),
             source.components.c_str(), output.components.c_str());
    ThrowSuiteStatus(kOfxStatErrValue);
  }
  if (!output.Valid() || !source.Valid()) ThrowSuiteStatus(kOfxStatErrValue);
  const OfxRectI window{args.Int(kOfxImageEffectPropRenderWindow, 0), args.Int(kOfxImageEffectPropRenderWindow, 1),
                        args.Int(kOfxImageEffectPropRenderWindow, 2), args.Int(kOfxImageEffectPropRenderWindow, 3)};
  const int width = source.bounds.x2 - source.bounds.x1;
  const int height = source.bounds.y2 - source.bounds.y1;
  // GetAccess comes last, so that neither a preview nor an instance with its transport off takes
  // the access from another.
  const bool access = transportSwitch_ && !preview && factory_.GetAccess(this);
  const int bits = QuorvelRequiredBitwidth();
  const bool openCl = args.IntOr(kOfxImageEffectPropOpenCLEnabled, 0) != 0;
  const bool cuda = args.IntOr(kOfxImageEffectPropCudaEnabled, 0) != 0;
  const bool metal = args.IntOr(kOfxImageEffectPropMetalEnabled, 0) != 0;
  // Without a connection the bit count is 0, which selects the 8-bit format. The GPU paths choose
  // their own below.
  VideoPack pack = bits >= 9 ? kVideoPackA46L : kVideoPackRGBA;
  if (openCl) {
    pack = OclBestPackFor(bits, false);
  } else if (cuda) {
    pack = CudaBestPackFor(bits, false);
  }
  double projectWidth = 0, projectHeight = 0, rate = 0;
  ProjectFormat(&projectWidth, &projectHeight, &rate);
  QuorvelFrame* frame = nullptr;
  // An empty picture or one without access gets no frame, and the code below then only copies.
  if (access && width > 0 && height > 0) {
    frame = factory_.QueueFrame(pack, width, height, time, rate, projectWidth, projectHeight);
  }
  LogPrint(3, LogTimer(), kTag, "%s#%i - %.0f %ix%i %s  %s(real %s) pack-%ib %s %s (use %i of %ifr)%s", "render", number_,
           time, width, height, preview ? "THUMB" : "STREAM", source.depth.c_str(),
           sourceClip.StringOr(kOfxImageClipPropUnmappedPixelDepth, "").c_str(), bits, TextVideoPack(pack),
           access ? (frame ? "DO PACK" : "NO FRAME") : "SKIP IT", QuorvelTotalCountFrames() - QuorvelCountOfFreeFrames(),
           QuorvelTotalCountFrames(), args.IntOr(kOfxImageEffectPropSequentialRenderStatus, 0) ? " SEQUENCE" : "");
  if (access) TellRefusal();

  const PackRect win = ToRect(window);
  const PackRect outBounds = ToRect(output.bounds);
  // A window that is empty or reaches outside Output is not processed at all, and its frame goes
  // back as unpacked.
  const bool process = win.Width() > 0 && win.Height() > 0 && win.x1 >= outBounds.x1 && win.y1 >= outBounds.y1 &&
                       win.x2 <= outBounds.x2 && win.y2 <= outBounds.y2;
  // A frame handed to a GPU path is reported by its completion; any other frame that was not
  // packed whole is given back at once.
  bool reported = false;
  bool packed = false;
  if (process && openCl) {
#ifdef QUORVEL_HAVE_OPENCL
    OclRunKernel(args.PointerOr(kOfxImageEffectPropOpenCLCommandQueue), frame,
                 OclImage{output.data, output.rowBytes, outBounds}, OclImage{source.data, source.rowBytes, ToRect(source.bounds)},
                 win);
    reported = true;
#else
    // The frame must go back before the throw: its entry would otherwise stay unfinished at the
    // front of the queue and hold up those behind it.
    if (frame) factory_.FrameUnpacked(frame);
    ThrowSuiteStatus(kOfxStatErrUnsupported);
#endif
  } else if (process && cuda) {
#ifdef QUORVEL_HAVE_CUDA
    CudaRunKernel(args.PointerOr(kOfxImageEffectPropCudaStream), frame,
                  CudaImage{output.data, output.rowBytes, outBounds}, CudaImage{source.data, source.rowBytes, ToRect(source.bounds)},
                  win);
    reported = true;
#else
    if (frame) factory_.FrameUnpacked(frame);
    ThrowSuiteStatus(kOfxStatErrUnsupported);
#endif
  } else if (process && !metal) {
    // One thread for each 4096 pixels, at least one: 1920 x 1080 asks for 506. The processor count
    // then limits it, and so does a cap of 4 with a frame or 1 for a plain copy.
    unsigned threads = unsigned(std::max<int64_t>(1, int64_t(std::min(win.Width(), 4096)) * win.Height() / 4096));
    threads = std::min(threads, quorofx::NumCpus());
    threads = std::min(threads, frame ? std::min(quorofx::NumCpus(), 4u) : 1u);
    threads = std::max(threads, 1u);
    std::atomic<unsigned> bandsPacked{0};
    const bool isFloat = source.depth == kOfxBitDepthFloat;
    const PackImage out = output.Pack();
    const PackImage src = source.Pack();
    const PackRect copyArea = Intersect(win, ToRect(source.bounds));
    const int pixelBytes = source.PixelBytes();
    const auto bands = [&](unsigned index, unsigned count) {
      PackRect band = win;
      // Each call handles its own rows of the window, so the threads do not write to the same
      // output lines.
      quorofx::RowBand(win.y1, win.y2, index, count, &band.y1, &band.y2);
      if (frame && isFloat && source.components == kOfxImageComponentRGBA) {
        const bool done = frame->Pack() == kVideoPackRGBA ? FloatCopyPackTo8b(frame, out, src, band)
                          : frame->Pack() == kVideoPackA46L ? FloatCopyPackTo16(frame, out, src, band)
                                                            : false;
        // Counted only on success; a single failed band keeps the whole frame from being posted.
        if (done) ++bandsPacked;
        return;
      }
      if (frame) return;
      const PackRect rows = Intersect(band, copyArea);
      // An empty image may come without data: nothing to copy, and no pointer to offset.
      if (rows.Width() <= 0) return;
      for (int y = rows.y1; y < rows.y2; ++y) {
        // The host may cancel the render, which is asked before each row; the rest of the band is
        // then left out.
        if (Suites().effect->abort && Suites().effect->abort(handle_)) break;
        const int64_t xs = int64_t(rows.x1);
        // Both offsets are taken from the image's own bounds, which need not start at 0. They are
        // computed in 64 bits and signed, so negative row bytes step the right way.
        std::memcpy(output.data + int64_t(y - output.bounds.y1) * output.rowBytes + (xs - output.bounds.x1) * pixelBytes,
                    source.data + int64_t(y - source.bounds.y1) * source.rowBytes + (xs - source.bounds.x1) * pixelBytes,
                    size_t(rows.Width()) * size_t(pixelBytes));
      }
    };
    try {
      quorofx::MultiThread(threads, bands);
    } catch (...) {
      // The host's thread pool failed: the frame will not be packed.
      if (frame) factory_.FrameUnpacked(frame);
      throw;
    }
    // Counts as packed only if every band succeeded and the window takes in the whole of Source; a
    // part of a picture must not be sent as a full one.
    packed = frame && bandsPacked == threads && PackWindowCovers(win, ToRect(source.bounds));
  }
  // Each frame is reported once, because every report lowers the count of frames being packed.
  if (frame && !reported) {
    if (packed) {
      factory_.FrameReady(frame);
    } else {
      factory_.FrameUnpacked(frame);
    }
  }
}

// ---- entry points ----

namespace {

// Built on first use and then published for the frame callbacks, which cannot be handed the
// object.
QuorPluginFactory& TheFactory() {
  static QuorPluginFactory factory;
  if (!g_factory.load()) {
    LogPrint(3, LogTimer(), kTag, "%s", "getPluginIDs");
    g_factory = &factory;
  }
  return factory;
}

// Throws when the effect carries no instance pointer, as is the case after its destruction.
QuorPlugin* InstanceOf(const void* handle) {
  if (!handle) ThrowSuiteStatus(kOfxStatErrBadHandle);
  auto* instance = static_cast<QuorPlugin*>(
      EffectProps(OfxImageEffectHandle(const_cast<void*>(handle))).Pointer(kOfxPropInstanceData));
  if (!instance) ThrowSuiteStatus(kOfxStatErrBadHandle);
  return instance;
}

OfxStatus Dispatch(const char* action, const void* handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  QuorPluginFactory& factory = TheFactory();
  const auto effect = OfxImageEffectHandle(const_cast<void*>(handle));
  if (std::strcmp(action, kOfxActionLoad) == 0) {
    quorofx::RequireSuites();
    factory.load();
    return kOfxStatOK;
  }
  quorofx::RequireSuites();
  if (std::strcmp(action, kOfxActionUnload) == 0) {
    factory.unload();
  } else if (std::strcmp(action, kOfxActionDescribe) == 0) {
    if (!handle) return kOfxStatErrBadHandle;
    factory.describe(effect);
  } else if (std::strcmp(action, kOfxImageEffectActionDescribeInContext) == 0) {
    if (!handle) return kOfxStatErrBadHandle;
    factory.describeInContext(effect, inArgs ? Props(inArgs).StringOr(kOfxImageEffectPropContext, "").c_str() : "");
  } else if (std::strcmp(action, kOfxActionCreateInstance) == 0) {
    if (!handle) return kOfxStatErrBadHandle;
    const std::string context = EffectProps(effect).StringOr(kOfxImageEffectPropContext, "");
    QuorPlugin* instance = factory.createInstance(effect, context.c_str());
    try {
      EffectProps(effect).SetPointer(kOfxPropInstanceData, instance);
    } catch (...) {
      // The host has no pointer by which to destroy this instance later, so it is deleted here;
      // its destructor takes it off the factory's list.
      delete instance;
      throw;
    }
  } else if (std::strcmp(action, kOfxActionDestroyInstance) == 0) {
    QuorPlugin* instance = InstanceOf(handle);
    // Cleared before the delete, so that a later action on this effect fails with a bad handle
    // instead of reaching a deleted object.
    EffectProps(effect).SetPointer(kOfxPropInstanceData, nullptr);
    delete instance;
  } else if (std::strcmp(action, kOfxImageEffectActionIsIdentity) == 0) {
    if (!inArgs || !outArgs) return kOfxStatErrBadHandle;
    // In this action OK means that the picture is identical to the input named in outArgs, and the
    // default reply means that it must be rendered.
    return InstanceOf(handle)->isIdentity(inArgs, outArgs) ? kOfxStatOK : kOfxStatReplyDefault;
  } else if (std::strcmp(action, kOfxImageEffectActionRender) == 0) {
    if (!inArgs) return kOfxStatErrBadHandle;
    InstanceOf(handle)->render(inArgs);
  } else if (std::strcmp(action, kOfxActionInstanceChanged) == 0) {
    if (!inArgs) return kOfxStatErrBadHandle;
    QuorPlugin* instance = InstanceOf(handle);
    const Props args(inArgs);
    const std::string type = args.String(kOfxPropType);
    const std::string name = args.String(kOfxPropName);
    if (type == kOfxTypeParameter) {
      instance->changedParam(name.c_str());
    } else {
      // Every other type ends up here; changedClip reacts only to the name of the Source clip.
      instance->changedClip(name.c_str());
    }
  } else if (std::strcmp(action, kOfxImageEffectActionBeginSequenceRender) == 0 ||
             std::strcmp(action, kOfxImageEffectActionEndSequenceRender) == 0 ||
             std::strcmp(action, kOfxImageEffectActionGetClipPreferences) == 0) {
    // Called only for its check: the result is dropped, but an effect without an instance gives an
    // error instead of the default reply.
    InstanceOf(handle);
    return kOfxStatReplyDefault;
  } else {
    return kOfxStatReplyDefault;
  }
  return kOfxStatOK;
}

// The name the log gives an action (the kit's name of the call that serves it); an action this
// table lacks is named as the host sent it.
const char* ActionLabel(const char* action) {
  static const struct {
    const char* action;
    const char* label;
  } kLabels[] = {
      {kOfxActionLoad, "load"},
      {kOfxActionUnload, "unload"},
      {kOfxActionDescribe, "describe"},
      {kOfxImageEffectActionDescribeInContext, "describeInContext"},
      {kOfxActionCreateInstance, "createInstance"},
      {kOfxActionDestroyInstance, "destroyInstance"},
      {kOfxImageEffectActionIsIdentity, "isIdentity"},
      {kOfxImageEffectActionRender, "render"},
      {kOfxActionInstanceChanged, "instanceChanged"},
      {kOfxImageEffectActionBeginSequenceRender, "beginSequenceRender"},
      {kOfxImageEffectActionEndSequenceRender, "endSequenceRender"},
      {kOfxImageEffectActionGetClipPreferences, "getClipPreferences"},
  };
  for (const auto& entry : kLabels) {
    if (std::strcmp(action, entry.action) == 0) return entry.label;
  }
  return action;
}

// The host calls this through a C function pointer, so no exception may leave it. Suite errors
// keep their own status, lack of memory gets its own, and anything else is logged as unknown.
OfxStatus MainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  if (!action) return kOfxStatErrValue;
  const quorofx::ActionScope scope(ActionLabel(action));
  try {
    return Dispatch(action, handle, inArgs, outArgs);
  } catch (const OfxError& error) {
    return error.status;
  } catch (const std::bad_alloc&) {
    return kOfxStatErrMemory;
  } catch (...) {
    LogPrint(5, LogTimer(), kTag, "Exception in %s", action);
    return kOfxStatErrUnknown;
  }
}

void SetHost(OfxHost* host) { quorofx::SetHostSuites(host); }

// The host keeps the address of this record, so it has to live as long as the module.
OfxPlugin g_plugin = {kOfxImageEffectPluginApi, kOfxImageEffectPluginApiVersion, kPluginIdentifier,
                      unsigned(kPluginVersionMajor), unsigned(kPluginVersionMinor), SetHost, MainEntry};

}  // namespace

}  // namespace quorplug

// Only index 0 exists. The factory is built here, before the host can send the first action.
extern "C" __attribute__((visibility("default"))) OfxPlugin* OfxGetPlugin(int nth) {
  if (nth != 0) return nullptr;
  quorplug::TheFactory();
  return &quorplug::g_plugin;
}

extern "C" __attribute__((visibility("default"))) int OfxGetNumberOfPlugins(void) { return 1; }
