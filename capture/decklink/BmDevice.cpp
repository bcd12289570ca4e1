/*
 * Runs one DeckLink card from set-up to release of its frames, apart from signal detection and
 * frame delivery, which are only declared in the header. Setup lists the inputs and creates the
 * detector, OpenDevice acquires the interfaces and selects an input, and StartCapture compares the
 * request with the detected signal before it starts the streams. The callback thread shares
 * atomics and the detected format with these calls, so fields used during delivery are filled
 * before the streams start. Closing runs the other way: streams stop first, then interfaces are
 * released. Nested calls take the card lock again on the same thread, so it has to be re-entrant.
 */
#include "capture/decklink/BmDevice.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/CaptureRegistry.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemSync.h"
#include "framework/xml/Profile.h"
#include "frames/CapFrame.h"

namespace {

constexpr DWORD kStartWaitMs = 300;
std::atomic<DWORD> g_startWindowMs{kStartWaitMs};

// Hundredths of a frame rate given times 1000.
int RateHundredths(int32_t rate) { return (rate + 5) / 10; }

// Takes the pointer by reference and nulls it, so a second release of the same member does
// nothing.
template <class Interface>
void ReleaseInterface(Interface*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

// A YUV signal gets 10-bit v210 whatever depth was asked for; only RGB follows the request. For
// RGB, 8 bits gives BGRA, 9 or 10 gives R10L, and 11 or more gives R12L.
BmCaptureLayout BmChooseLayout(bool rgb, uint32_t requestedBits) {
  if (!rgb) return {bmdFormat10BitYUV, kVideoPackV210, 10};
  if (requestedBits >= 11) return {bmdFormat12BitRGBLE, kVideoPackR12L, 12};
  if (requestedBits >= 9) return {bmdFormat10BitRGBXLE, kVideoPackR10L, 10};
  return {bmdFormat8BitBGRA, kVideoPackBGRA, 8};
}

// Rates are compared in hundredths, so 23976 and 23980 both become 2398 and match, while 29970 and
// 30000 become 2997 and 3000 and do not.
bool BmRequestMatches(const BmModeFormat& detected, const VideoFrameFormat& request, bool* pullDown) {
  *pullDown = false;
  // This case has to come before the general comparison, which would refuse it: NTSC runs at
  // 29.97, the request at 23.98.
  if (detected.mode == bmdModeNTSC && request.width == 720 && request.height == 480 &&
      RateHundredths(request.rate) == 2398) {
    *pullDown = true;
    return true;
  }
  return request.width == detected.format.width && request.height == detected.format.height &&
         RateHundredths(request.rate) == RateHundredths(detected.format.rate);
}

CBmDev::CBmDev() {
  InitializeCriticalSection(&cardLock_);
  InitializeCriticalSection(&formatLock_);
  // Auto-reset and initially unsignalled: one successful wait in StartCapture consumes the signal.
  started_ = CreateEvent(nullptr, 0, 0, nullptr);
}

CBmDev::~CBmDev() {
  Log(LOG_INFO, "%s", "~CBmDev");
  // Closing needs both locks and the card's interfaces, so it precedes their release and deletion.
  CloseDevice();
  Log(LOG_INFO, "%s", "Release DeckLinkAPI");
  ReleaseInterface(card_);
  ReleaseInterface(detector_);
  DeleteCriticalSection(&cardLock_);
  DeleteCriticalSection(&formatLock_);
  CloseHandle(started_);
}

void CBmDev::Log(int level, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // The finished text goes through "%s" so that a percent sign in it is not read as a format
  // again. Text beyond the buffer is cut off by vsnprintf.
  LogPrint(level, LogTimer(), tag_, "%s", text);
}

// The range check also covers -1, the number SetVideoInput uses for automatic selection.
const char* CBmDev::GetInputName(int input) {
  if (input < 0 || input >= numInputs_) return "AUTO";
  return BmConnectionName(inputs_[input]);
}

// Meant for one call per object, because inputs are appended from numInputs_, which is not reset
// here. It returns 0 only when the attributes interface is unavailable; a card without inputs
// still returns 1, with an input count of zero.
int CBmDev::Setup(IDeckLink* card, int index, bool digitalOnly) {
  CriticalSectionHold hold(&cardLock_);
  key = index;
  LogPrint(LOG_INFO, LogTimer(), "BMCA", "Card#%i %s", index, "Init");
  snprintf(tag_, sizeof(tag_), "BMCA: Card#%i", index);
  card_ = card;
  // This reference belongs to the device and lasts until the destructor, across any number of
  // opens and closes.
  card_->AddRef();
  const char* name = nullptr;
  if (card_->GetModelName(&name) == S_OK && name) {
    snprintf(modelName_, sizeof(modelName_), "%s", name);
    // The caller owns the returned string, so it is freed once copied.
    free(const_cast<char*>(name));
    LogPrint(LOG_INFO, LogTimer(), "BMCA", "Driver: Blackmagic model name %s", modelName_);
  }
  snprintf(deviceName_, sizeof(deviceName_), "Card%i", index);
  // The settings keys carry the card index, so each index remembers its own signal; index 2 uses
  // "BM_2_lastDetectedDisplayMode".
  snprintf(modeKey_, sizeof(modeKey_), "BM_%i_lastDetectedDisplayMode", index);
  snprintf(colorSpaceKey_, sizeof(colorSpaceKey_), "BM_%i_lastDetectedColorSpace", index);
  snprintf(inputKey_, sizeof(inputKey_), "BM_%i_lastDetectedCaptureInput", index);
  if (card_->QueryInterface(IID_IDeckLinkAttributes, reinterpret_cast<void**>(&attributes_)) != S_OK || !attributes_) {
    attributes_ = nullptr;
    return 0;
  }
  // A card without an ID keeps -1, so that enumeration knows it by its position and model.
  if (attributes_->GetInt(BMDDeckLinkPersistentID, &persistentId_) != S_OK) persistentId_ = -1;
  Log(LOG_INFO, "Persistent ID %0X", unsigned(uint64_t(persistentId_) & 0xFFFFFFFFu));
  int64_t value = 0;
  maxChannels_ = attributes_->GetInt(BMDDeckLinkMaximumAudioChannels, &value) == S_OK ? int(value) : 2;
  // An implausible count falls back to stereo, which also keeps the value within the uint8_t of
  // the audio capability below.
  if (maxChannels_ < 0 || maxChannels_ > 64) maxChannels_ = 2;
  audioCapability_ = CapAudioFormat{0x40, uint8_t(maxChannels_), 16};
  Log(LOG_INFO, "Maximal count of audio channels %i", maxChannels_);
  bool flag = false;
  if (attributes_->GetFlag(BMDDeckLinkSupportsHDRMetadata, &flag) == S_OK && flag) {
    hdrMetadata_ = true;
    Log(LOG_INFO, "Card support HDR meta data");
  }
  if (attributes_->GetInt(BMDDeckLinkDeviceInterface, &value) == S_OK && value != bmdDeviceInterfacePCI) {
    Log(LOG_WARNING, "Hotswap mode unsupported by capture now");
  }
  int64_t connections = 0;
  if (attributes_->GetInt(BMDDeckLinkVideoInputConnections, &connections) != S_OK) connections = 0;
  // The connections form a bit mask, and input numbers follow bit order: with bits 0 and 1 set and
  // both accepted, they become inputs 0 and 1. At most 32 bits are visited, which is also the size
  // of inputs_, so the array cannot overflow.
  for (int bit = 0; bit < 32; ++bit) {
    const BMDVideoConnection v = connections & (int64_t(1) << bit);
    if (v == 0) continue;
    // SDI and optical SDI are kept even with digitalOnly, as is HDMI below; other connections are
    // then skipped and take no input number.
    if (v == bmdVideoConnectionSDI || v == bmdVideoConnectionOpticalSDI) {
      bool dual = false;
      bool quad = false;
      if (attributes_->GetFlag(BMDDeckLinkSupportsDualLinkSDI, &dual) != S_OK) dual = false;
      if (attributes_->GetFlag(BMDDeckLinkSupportsQuadLinkSDI, &quad) != S_OK) quad = false;
      Log(LOG_INFO, "Input #%i - %s %s", numInputs_, quad ? "Quad" : dual ? "Dual" : "Single", BmConnectionName(v));
      inputs_[numInputs_++] = v;
    } else if (!digitalOnly || v == bmdVideoConnectionHDMI) {
      Log(LOG_INFO, "Input #%i - %s", numInputs_, BmConnectionName(v));
      inputs_[numInputs_++] = v;
    } else {
      Log(LOG_INFO, "Input - %s - IGNORED", BmConnectionName(v));
    }
  }
  // A card without inputs gets no detector; SetVideoInput turns such a card away before it reaches
  // detection.
  if (numInputs_ > 0) {
    if (CapSettings()->GetInt("EnableBmAuto", 1) != 0 &&
        attributes_->GetFlag(BMDDeckLinkSupportsInputFormatDetection, &flag) == S_OK && flag) {
      Log(LOG_INFO, "Has Format autodetection mode");
      // StartCapture reads this bit to enable format detection on the real stream as well.
      flags_ |= 1;
    }
    detector_ = new CSignalDetector(index, (flags_ & 1) != 0);
  }
  ReleaseInterface(attributes_);
  return 1;
}

// Leaves card_ and detector_ alone, since a later OpenDevice needs them again. It can be repeated,
// as released members are null.
void CBmDev::ReleaseInterfaces() {
  ReleaseInterface(status_);
  ReleaseInterface(attributes_);
  ReleaseInterface(input_);
  ReleaseInterface(config_);
}

int CBmDev::OpenDevice(int requestedInput) {
  CriticalSectionHold hold(&cardLock_);
  Log(LOG_INFO, "%s", "OpenDevice");
  // Stops this device's own capture first, so that the busy check below does not trip over it.
  CloseDevice();
  // Clearing the error code makes NeedsReopen return 0 again after a reopen.
  signalLost_ = false;
  hwError_ = 0;
  // A missing status interface is tolerated: only the busy check is lost. The input and
  // configuration interfaces below are required.
  if (card_->QueryInterface(IID_IDeckLinkStatus, reinterpret_cast<void**>(&status_)) != S_OK || !status_) {
    status_ = nullptr;
    Log(LOG_ERROR, "can't query Status interface");
  } else {
    int64_t busy = 0;
    if (status_->GetInt(bmdDeckLinkStatusBusy, &busy) == S_OK && busy != 0) {
      Log(LOG_ERROR, "Can't open device, it already used for capture by other app");
      CloseDevice();
      return 0;
    }
  }
  if (card_->QueryInterface(IID_IDeckLinkInput, reinterpret_cast<void**>(&input_)) != S_OK || !input_ ||
      card_->QueryInterface(IID_IDeckLinkConfiguration, reinterpret_cast<void**>(&config_)) != S_OK || !config_) {
    Log(LOG_ERROR, "Can't open device");
    CloseDevice();
    return 0;
  }
  CProfSect* settings = CapSettings();
  force3d_ = settings->GetInt("Force3D", 0) != 0;
  rememberedMode_ = BMDDisplayMode(uint32_t(settings->GetInt(modeKey_, int(bmdModeUnknown))));
  rememberedColorSpace_ = settings->GetInt(colorSpaceKey_, 1);
  rememberedInput_ = settings->GetInt(inputKey_, 0);
  Log(LOG_INFO, "CARD %s : %d\n", inputKey_, rememberedInput_);
  // The saved number may not fit this card's inputs, and SwitchInput indexes inputs_ without a
  // check.
  if (rememberedInput_ < 0 || rememberedInput_ >= numInputs_) rememberedInput_ = 0;
  Log(LOG_INFO, "SetInputNo: lastDetectedDisplayMode=%s %s on Input #%d", BmdModeName(rememberedMode_),
      ColorSamplingName(rememberedColorSpace_), rememberedInput_);
  // Success here means that an input was selected, not that a signal was found, so a device can
  // open with nothing connected.
  if (SetVideoInput(requestedInput)) {
    Log(LOG_INFO, "Opened");
    return 1;
  }
  Log(LOG_ERROR, "Can't setup input channel");
  CloseDevice();
  return 0;
}

void CBmDev::CloseDevice() {
  Log(LOG_INFO, "%s", "CloseDevice");
  CriticalSectionHold hold(&cardLock_);
  // Stopping uses input_ and config_, so it must come before they are released.
  StopCapture();
  ReleaseInterfaces();
}

void CBmDev::Reset() { CriticalSectionHold hold(&cardLock_); }

// The caller must pass an index from 0 to numInputs_ - 1. When the switch fails, the connection
// really in use is read back so that currentInput_ follows the card; if that connection is not in
// the list, currentInput_ keeps its old value.
int CBmDev::SwitchInput(int index) {
  const BMDVideoConnection connection = inputs_[index];
  if (config_ && config_->SetInt(bmdDeckLinkConfigVideoInputConnection, connection) == S_OK) {
    Log(LOG_INFO, "%s: Input Switched to %s", "SwitchInput", BmConnectionName(connection));
    currentInput_ = index;
    currentConnection_ = connection;
    return 1;
  }
  Log(LOG_ERROR, "%s: Can't switch input to %s", "SwitchInput", BmConnectionName(connection));
  int64_t inUse = 0;
  if (config_ && config_->GetInt(bmdDeckLinkConfigVideoInputConnection, &inUse) == S_OK) {
    currentConnection_ = inUse;
    for (int i = 0; i < numInputs_; ++i) {
      if (inputs_[i] == inUse) currentInput_.store(i);
    }
  }
  return 0;
}

int CBmDev::SetVideoInput(int n) {
  CriticalSectionHold hold(&cardLock_);
  if (numInputs_ == 0) return 0;
  // With two inputs, 2 or -5 is out of range and becomes -1, the automatic choice.
  if (n >= numInputs_ || n < -1) {
    Log(LOG_WARNING, "%s: incorrect InputNo=%i specified, card has %i inputs, use AUTO", "SetInputNo", n, numInputs_);
    n = -1;
  }
  int result;
  if (n >= 0) {
    Log(LOG_INFO, "%s: InpuNo=%i (of %i inputs)", "SetInputNo", n, numInputs_);
    autoInput_ = false;
    result = SwitchInput(n);
  } else {
    Log(LOG_INFO, "%s: Automatic input selected", "SetInputNo");
    autoInput_ = true;
    // Automatic mode begins at the input that last had a signal and reports success even if this
    // switch fails.
    SwitchInput(rememberedInput_);
    result = 1;
  }
  DetectInput();
  return result;
}

// Each output pointer may be null. The outputs can be filled even when the result is kCapNoSignal,
// so the return value decides whether the format counts.
int CBmDev::GetFormat(int* input, VideoFrameFormat* format, CapAudioFormat* audioCapability) {
  if (state_.load() == kDetecting) return kCapNoSignal;
  if (signalLost_.load() && !signalPresent_.load()) return kCapNothingConnected;
  // A caller never blocks here: while another thread holds the format, the answer is "no signal"
  // and the outputs stay untouched.
  if (!TryEnterCriticalSection(&formatLock_)) return kCapNoSignal;
  if (format) {
    *format = detected_.format;
    if (force3d_ && detected_.dualStream) format->mode3d = 1;
  }
  if (audioCapability) *audioCapability = audioCapability_;
  if (input) *input = currentInput_;
  const bool present = signalPresent_.load();
  const bool lost = signalLost_.load();
  LeaveCriticalSection(&formatLock_);
  if (!present) return kCapNoSignal;
  return lost ? kCapSignalPresentAlt : kCapSignalPresent;
}

// Returns 0 for a refusal, otherwise a pack code that depends on the detected sampling and not on
// the request.
int CBmDev::AcceptFormat(const VideoFrameFormat* request) {
  if (!request) return 0;
  const double asked = request->rate * 0.001;
  if (!signalPresent_.load()) {
    Log(LOG_INFO, "Asked for %ix%i@%.2f but STD not detected -> REJECTED", int(request->width), int(request->height),
        asked);
    return 0;
  }
  CriticalSectionHold hold(&formatLock_);
  bool pullDown = false;
  const bool accepted = BmRequestMatches(detected_, *request, &pullDown);
  Log(LOG_INFO, "Asked for %ix%i@%.2f Detected %ix%i@%.2f -> %s", int(request->width), int(request->height), asked,
      int(detected_.format.width), int(detected_.format.height), detected_.format.rate * 0.001,
      accepted ? "ACCEPTABLE" : "REJECTED");
  if (!accepted) return 0;
  return int(detected_.format.sampling == 1 ? kVideoPackUYVY : kVideoPackBGRA);
}

int CBmDev::HasCapability(int capability) {
  if (capability == 2 || capability == 4) return 1;
  if (capability == 8) return detected_.format.height == 480 ? 1 : 0;
  return 0;
}

// Reads detected_, so the caller holds formatLock_, as StopLocked does.
void CBmDev::StoreRemembered() {
  rememberedMode_ = detected_.mode;
  rememberedColorSpace_ = detected_.format.sampling;
  rememberedInput_ = currentInput_;
  CProfSect* settings = CapSettings();
  settings->SetInt(modeKey_, int(rememberedMode_));
  settings->SetInt(colorSpaceKey_, rememberedColorSpace_);
  settings->SetInt(inputKey_, rememberedInput_);
}

// Runs wholly under the card lock, including the wait for the first frame. Refusals before the
// streams are enabled leave nothing to undo; later failures disable both inputs again.
int CBmDev::StartCapture(CCapCallBack* callback, const VideoFrameFormat* request, const CapAudioFormat* audio,
                         int options) {
  CriticalSectionHold hold(&cardLock_);
  Log(LOG_INFO, "%s", "StartCapture");
  if (state_.load() == kCapturing) StopLocked();
  if (!input_ || !config_ || !request || !audio) {
    Log(LOG_ERROR, "cant enable Video/Audio input");
    return kCapStartUnknownSignal;
  }
  // Detection runs again only when no signal is known. A hardware error code then separates a card
  // fault from a missing signal in the log; the result is the same.
  if (!signalPresent_.load() && !DetectInput()) {
    if (hwError_.load() != 0) {
      Log(LOG_ERROR, "Hardware error code=#%i registered, restart of driver required", hwError_.load());
    } else {
      Log(LOG_WARNING, "No input signal detected, Start capture rejected");
    }
    return kCapStartNoSignal;
  }
  BmModeFormat detected;
  {
    // Works on a copy, so the checks and set-up below see one consistent format, and formatLock_
    // is not held during the wait for the first frame.
    CriticalSectionHold format(&formatLock_);
    detected = detected_;
  }
  Log(LOG_INFO, "Std %ix%ix%ub/%.2f detected, requested V:%ix%ix%ub/%.2f  A:%ix%ix%ib", int(detected.format.width),
      int(detected.format.height), detected.format.bits, detected.format.rate * 0.001, int(request->width),
      int(request->height), request->bits, request->rate * 0.001, int(audio->channels),
      int(SampleRateFromMask(audioCapability_.rate)), int(audio->bits));
  // Rounds the request up to 8 or 16 channels, then limits it to the card: 2 becomes 8 and 10
  // becomes 16, but a card with a maximum of 2 gets 2.
  channels_ = audio->channels <= 8 ? 8 : 16;
  if (channels_ > maxChannels_) channels_ = maxChannels_;

  const bool signal3d = detected.format.mode3d != 0;
  // The override is wanted only for a mode that supports 3D while the signal itself does not
  // announce it.
  const bool wanted = force3d_ && detected.dualStream && !signal3d;
  bool override3d = false;
  // The flag is read back because the later steps go by what the card reports. A failure is only
  // logged; if setting fails, override3d stays false and the stream is treated as 2D unless the
  // signal is 3D.
  if (config_->SetFlag(bmdDeckLinkConfigSDIInput3DPayloadOverride, wanted) != S_OK ||
      config_->GetFlag(bmdDeckLinkConfigSDIInput3DPayloadOverride, &override3d) != S_OK || override3d != wanted) {
    Log(LOG_ERROR, "Cant set bmdDeckLinkConfigSDIInput3DPayloadOverride");
  }
  Log(LOG_NOTICE, "Force3D flag %s", override3d ? "ON" : "OFF");
  if (request->mode3d != 0 && !signal3d && !override3d) {
    Log(LOG_WARNING, "requested STEREO stream incompatible with 2D input signal");
    return kCapStartSignalChanged;
  }
  bool pullDown = false;
  // The signal may have changed since the caller asked AcceptFormat, so the request is matched
  // once more against the current format.
  if (!BmRequestMatches(detected, *request, &pullDown)) {
    Log(LOG_WARNING, "requested parameters incompatible with input signal");
    return kCapStartSignalChanged;
  }
  if (pullDown) {
    const bool same = request->width == detected.format.width && request->height == detected.format.height &&
                      RateHundredths(request->rate) == RateHundredths(detected.format.rate);
    Log(LOG_INFO, "%s", same ? "Requested stream same as Input" : "Requested stream will PullDown");
    rememberedMode_ = bmdModeNTSC2398;
  } else {
    Log(LOG_INFO, "Requested stream same as Input");
  }
  vanc_ = (options & kCapOptionVanc) != 0;
  timecode_ = (options & kCapOptionTimecode) != 0;
  if (vanc_) Log(LOG_INFO, "VANC capture enabled");
  downConvert_ = false;
  Log(LOG_INFO, "Downconvert disabled");
  config_->SetInt(bmdDeckLinkConfigVideoInputConversionMode, bmdNoVideoInputConversion);

  atCapture_ = detected;
  // Size and rate come from the request, sampling and colour model from the signal, and bits from
  // the chosen layout. An 8-bit request on a YUV signal is therefore recorded as 10-bit.
  delivered_ = *request;
  delivered_.sampling = detected.format.sampling;
  delivered_.model = detected.format.model;
  // A 486-row picture is recorded as 480 rows, so six rows are surplus. Skipping 3 at the top
  // leaves 3 below; skipping 4 leaves 2 and swaps which field the first delivered row belongs to.
  skipRows_ = detected.format.height == 480 ? ((options & 8) != 0 ? 4 : 3) : 0;
  const bool rgb = detected.format.model == 1;
  const BmCaptureLayout layout = BmChooseLayout(rgb, request->bits);
  delivered_.bits = layout.bits;
  deliveredPack_ = layout.pack;
  deliveredPixelFormat_ = layout.pixelFormat;
  BMDVideoInputFlags flags = (signal3d || override3d) ? bmdVideoInputDualStream3D : 0;
  if (flags_ & 1) flags |= bmdVideoInputEnableFormatDetection;
  Log(LOG_NOTICE, "Input   Mode: %s %d-bit%s", rgb ? "RGB" : "YUV", int(detected.format.bits), signal3d ? " 3D" : "");
  Log(LOG_NOTICE, "Capture Mode: %s %d-bit%s - %s", rgb ? "RGB" : "YUV", int(layout.bits), signal3d ? " 3D" : "",
      BmPixelFormatName(layout.pixelFormat));
  if (input_->EnableVideoInput(detected.mode, layout.pixelFormat, flags) != S_OK ||
      input_->EnableAudioInput(bmdAudioSampleRate48kHz, bmdAudioSampleType16bitInteger, uint32_t(channels_)) != S_OK) {
    // Either call may be the one that failed, so both inputs are disabled.
    input_->DisableAudioInput();
    input_->DisableVideoInput();
    Log(LOG_ERROR, "cant enable Video/Audio input");
    return kCapStartUnknownSignal;
  }
  // Counters, callback and frame rate are set before StartStreams, because the card's thread may
  // deliver as soon as it runs.
  audioPackets_ = 0;
  videoCallbacks_ = 0;
  audioSamples_ = 0;
  audioLogPeriod_ = 1000;
  signalLost_ = false;
  firstFrame_ = false;
  state_ = kIdle;
  callback_.store(callback, std::memory_order_release);
  // Rounds up to whole frames: 29970 gives 30, 23976 gives 24, 25000 stays 25. A rate of zero is
  // raised to 1.
  wholeFps_ = uint32_t((int64_t(detected.format.rate) + 999) / 1000);
  if (wholeFps_ == 0) wholeFps_ = 1;
  // Drops a signal left by an earlier start whose frame came after its wait had expired; otherwise
  // this wait could succeed without a new frame.
  ResetEvent(started_);
  badFrameLogged_ = false;
  Log(LOG_INFO, "Setup Callback and Start stream");
  HRESULT result = input_->SetCallback(this);
  if (result == S_OK) result = input_->StartStreams();
  // A successful StartStreams does not prove that pictures arrive, so the start counts only once
  // started_ is signalled. The card lock is held meanwhile, so a stop or close from another thread
  // waits too.
  const bool startedInTime = result == S_OK && WaitForSingleObject(started_, g_startWindowMs.load()) == WAIT_OBJECT_0;
  if (!startedInTime) {
    input_->SetCallback(nullptr);
    input_->StopStreams();
    input_->DisableAudioInput();
    input_->DisableVideoInput();
    callback_.store(nullptr, std::memory_order_release);
    // Makes NeedsReopen return 1 until the next OpenDevice. After a mere timeout the logged result
    // is 0, because the calls themselves succeeded.
    hwError_ = -5;
    Log(LOG_ERROR, "cant start the stream, err %X", unsigned(result));
    return kCapStartUnknownSignal;
  }
  Log(LOG_INFO, "requested stream started");
  // The event is sent with the card lock held and before state_ changes, so its handler must not
  // wait for another thread that needs this lock.
  if (callback) callback->OnEvent(kCapEventStarted);
  state_ = kCapturing;
  return kCapStarted;
}

// Requires the card lock. Only a running capture is stopped, so repeated calls are harmless, and
// input_ and config_ are known to be set because StartCapture checked them.
void CBmDev::StopLocked() {
  if (state_.load() != kCapturing) return;
  signalLost_ = false;
  state_ = kIdle;
  if (CCapCallBack* callback = Callback()) callback->OnEvent(kCapEventStopped);
  // The callback stays until the card's stream has stopped: its thread may still be delivering.
  input_->SetCallback(nullptr);
  input_->StopStreams();
  callback_.store(nullptr, std::memory_order_release);
  input_->DisableAudioInput();
  input_->DisableVideoInput();
  config_->SetInt(bmdDeckLinkConfigVideoInputConversionMode, bmdNoVideoInputConversion);
  // Without a signal the saved mode and input stay as they were, so losing the signal does not
  // overwrite the last good values.
  if (signalPresent_.load()) {
    CriticalSectionHold format(&formatLock_);
    StoreRemembered();
  }
}

void CBmDev::StopCapture() {
  // Raised before waiting for the lock, so that a thread holding it can see that a stop is
  // pending. It is cleared once the lock is owned.
  stopping_ = true;
  Log(LOG_INFO, "%s", "StopCapture");
  CriticalSectionHold hold(&cardLock_);
  stopping_ = false;
  StopLocked();
}

void CBmDev::ReleaseFrame(CapFrame* frame) {
  if (!frame) return;
  // A bufferSize of 0 marks a picture lent from the card, whose reference is dropped here; other
  // buffers are left alone. The stored pointer must be an IDeckLinkVideoFrame, as the cast relies
  // on it. Nulling buffer makes a second call harmless.
  if (frame->bufferSize == 0 && frame->buffer) {
    static_cast<IDeckLinkVideoFrame*>(frame->buffer)->Release();
    frame->buffer = nullptr;
    frame->planeY = nullptr;
  }
  // The second picture holds a card frame of its own, so it is released independently of the
  // first.
  if (frame->field2.bufferSize == 0 && frame->field2.buffer) {
    static_cast<IDeckLinkVideoFrame*>(frame->field2.buffer)->Release();
    frame->field2.buffer = nullptr;
    frame->field2.planeY = nullptr;
  }
}

// The window is shared by all devices and applies to starts that have not yet reached their wait.
void BmSetStartWindowForTest(DWORD ms) { g_startWindowMs = ms != 0 ? ms : kStartWaitMs; }
