/*
 * Finds the video signal on the card by short trial captures. DetectInput goes round the inputs,
 * DetectOnInput uses the card's status to pick a starting point, and DetectVideoMode walks the
 * display modes, with RunTrial streaming briefly for a candidate. During a trial the card calls
 * CSignalDetector, which wakes the waiting search through an event. The outcome travels in
 * detected_ and signalPresent_, while a nonzero hwError_ ends the search and blocks later ones.
 * The last method handles format changes reported to the device itself.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/decklink/BmDevice.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemSync.h"

namespace {

// The longest wait of one trial. Without format detection a silent input costs this much per mode
// tried, so twenty modes take about 30 s.
constexpr DWORD kTrialWaitMs = 1500;

struct ModeName {
  BMDDisplayMode mode;
  const char* name;
};

constexpr ModeName kFixedModeNames[] = {
    {bmdModeNTSC, "bmdModeNTSC"},
    {bmdModeNTSC2398, "bmdModeNTSC2398"},
    {bmdModePAL, "bmdModePAL"},
    {bmdModeNTSCp, "bmdModeNTSCp"},
    {bmdModePALp, "bmdModePALp"},
    {bmdModeHD720p50, "bmdModeHD720p50"},
    {bmdModeHD720p5994, "bmdModeHD720p5994"},
    {bmdModeHD720p60, "bmdModeHD720p60"},
    {bmdModeHD1080i50, "bmdModeHD1080i50"},
    {bmdModeHD1080i5994, "bmdModeHD1080i5994"},
    {bmdModeHD1080i6000, "bmdModeHD1080i6000"},
    {bmdModeHD1080p2398, "bmdModeHD1080p2398"},
    {bmdModeHD1080p24, "bmdModeHD1080p24"},
    {bmdModeHD1080p25, "bmdModeHD1080p25"},
    {bmdModeHD1080p2997, "bmdModeHD1080p2997"},
    {bmdModeHD1080p30, "bmdModeHD1080p30"},
    {bmdModeHD1080p50, "bmdModeHD1080p50"},
    {bmdModeHD1080p5994, "bmdModeHD1080p5994"},
    {bmdModeHD1080p6000, "bmdModeHD1080p6000"},
    {bmdMode2k2398, "bmdMode2k2398"},
    {bmdMode2k24, "bmdMode2k24"},
    {bmdMode2k25, "bmdMode2k25"},
    {bmdModeCintelRAW, "bmdModeCintelRAW"},
    {bmdModeCintelCompressedRAW, "bmdModeCintelCompressedRAW"},
};

// The two characters are passed to DeckLinkFamilyMode, which makes the mode code from them and a
// rate index; the name is the prefix to which the rate is added.
struct ModeFamily {
  char a, b;
  const char* name;
};
constexpr ModeFamily kModeFamilies[] = {
    {'2', 'd', "bmdMode2kDCI"}, {'4', 'k', "bmdMode4K2160p"}, {'4', 'd', "bmdMode4kDCI"},
    {'8', 'k', "bmdMode8K4320p"}, {'8', 'd', "bmdMode8kDCI"},
};
// The position in this table is the rate index given to DeckLinkFamilyMode, so the order must
// match that function's.
constexpr const char* kFamilyRateNames[8] = {"2398", "24", "25", "2997", "30", "50", "5994", "60"};

// Decided by a list of modes, not by the field dominance; bmdModeNTSC2398 counts as interlaced
// here.
bool ModeIsInterlaced(BMDDisplayMode mode) {
  return mode == bmdModeHD1080i50 || mode == bmdModeHD1080i5994 || mode == bmdModeHD1080i6000 ||
         mode == bmdModeNTSC2398 || mode == bmdModeNTSC || mode == bmdModePAL;
}

bool ModeIsNarrowSd(BMDDisplayMode mode) {
  return mode == bmdModeNTSC2398 || mode == bmdModeNTSC || mode == bmdModeNTSCp || mode == bmdModePAL ||
         mode == bmdModePALp;
}

}  // namespace

// Searches the fixed table, then the families. The text returned stays valid for the program's
// life, so callers may keep the pointer.
const char* BmdModeName(BMDDisplayMode mode) {
  for (const ModeName& entry : kFixedModeNames) {
    if (entry.mode == mode) return entry.name;
  }
  // Built once, on the first call that gets past the fixed table, and never freed, because the
  // pointers handed out refer to it. Family 1 with rate 3 sits at index 11 and reads
  // "bmdMode4K2160p2997".
  static const std::string* familyNames = [] {
    auto* names = new std::string[std::size(kModeFamilies) * 8];
    for (size_t f = 0; f < std::size(kModeFamilies); ++f) {
      for (int r = 0; r < 8; ++r) names[f * 8 + size_t(r)] = std::string(kModeFamilies[f].name) + kFamilyRateNames[r];
    }
    return names;
  }();
  for (size_t f = 0; f < std::size(kModeFamilies); ++f) {
    for (int r = 0; r < 8; ++r) {
      if (DeckLinkFamilyMode(kModeFamilies[f].a, kModeFamilies[f].b, r) == mode) {
        return familyNames[f * 8 + size_t(r)].c_str();
      }
    }
  }
  return "UnknownMode";
}

// Rewrites the whole record from the display mode, which drops any 3D or RGB marks left from
// before; BmApplyDetectedFlags must therefore run after it, not before.
void BmFillModeFormat(IDeckLinkDisplayMode* mode, bool rgb, BmModeFormat* out) {
  VideoFrameFormat& f = out->format;
  f = VideoFrameFormat{};
  const BMDDisplayMode code = mode->GetDisplayMode();
  const long width = mode->GetWidth();
  const long height = mode->GetHeight();
  f.width = width > 0 && width <= 0xFFFFFFFFL ? uint32_t(width) : 0;
  // A 486-line mode is recorded as 480 lines; WrapPicture accepts such a frame because it may be
  // taller than the format.
  f.height = height == 486 ? 480 : height > 0 && height <= 0xFFFFFFFFL ? uint32_t(height) : 0;
  BMDTimeValue duration = 0;
  BMDTimeScale scale = 0;
  // The rate is scale over duration in thousandths: 30000 over 1001 becomes 29970. It stays 0 when
  // the card gives no usable values.
  if (mode->GetFrameRate(&duration, &scale) == S_OK && duration > 0 && scale > 0) {
    // A rate the format record cannot hold counts as unknown.
    const double rate = double(scale) / double(duration) * 1000.0;
    if (rate < 2147483647.0) f.rate = int32_t(std::lround(rate));
  }
  f.interlaced = ModeIsInterlaced(code) ? 1 : 0;
  f.mode3d = 0;
  f.alpha = 0;
  f.bits = 10;
  f.sampling = 1;
  f.model = 0;
  const BMDDisplayModeFlags flags = mode->GetFlags();
  f.colorimetry = 0;
  // The tests run in sequence and the last match wins, so with several flags set Rec.2020 goes
  // before Rec.709, and that before Rec.601.
  if (flags & bmdDisplayModeColorspaceRec601) f.colorimetry = 2;
  if (flags & bmdDisplayModeColorspaceRec709) f.colorimetry = 1;
  if (flags & bmdDisplayModeColorspaceRec2020) f.colorimetry = 3;
  f.range = ModeIsNarrowSd(code) ? 1 : 0;
  f.transfer = 0;
  // Model 1 is what RunTrial later looks at to request BGRA instead of YUV.
  if (rgb) {
    f.bits = 12;
    f.sampling = 2;
    f.model = 1;
  }
  out->mode = code;
  out->dominance = mode->GetFieldDominance();
  out->dualStream = (flags & bmdDisplayModeSupports3D) != 0;
}

// Only adds marks and never clears them: a missing flag leaves the YUV, non-3D description as it
// was filled.
void BmApplyDetectedFlags(BMDDetectedVideoInputFormatFlags flags, BmModeFormat* out) {
  if (flags & bmdDetectedVideoInputDualStream3D) out->format.mode3d = 1;
  if (flags & bmdDetectedVideoInputRGB444) {
    out->format.bits = 12;
    out->format.sampling = 2;
    out->format.model = 1;
  }
}

// ---- The detector.

CSignalDetector::CSignalDetector(int cardIndex, bool formatDetection)
    : event_(CreateEvent(nullptr, 0, 0, nullptr)), formatDetection_(formatDetection) {
  snprintf(tag_, sizeof(tag_), "BMCA: Card#%i: FmtDetector", cardIndex);
}

CSignalDetector::~CSignalDetector() { CloseHandle(event_); }

// Takes the format the card recognised as the trial's result. The description is complete before
// the event is set, so the woken search reads finished values. A call without a mode counts as a
// sign of life but does not end the wait.
HRESULT CSignalDetector::VideoInputFormatChanged(BMDVideoInputFormatChangedEvents, IDeckLinkDisplayMode* mode,
                                                 BMDDetectedVideoInputFormatFlags flags) {
  callbacks_ += 1;
  if (!mode) return S_OK;
  BmFillModeFormat(mode, false, &trial_);
  BmApplyDetectedFlags(flags, &trial_);
  SetEvent(event_);
  return S_OK;
}

// A frame with a source proves that the mode under trial fits and ends the wait. Frames without
// one are only counted, which lets RunTrial tell a card with no signal from a card that does not
// answer.
HRESULT CSignalDetector::VideoInputFrameArrived(IDeckLinkVideoInputFrame* videoFrame, IDeckLinkAudioInputPacket*) {
  callbacks_ += 1;
  if (!videoFrame) return S_OK;
  if (videoFrame->GetFlags() & bmdFrameHasNoInputSource) {
    const int n = ++noInputFrames_;
    if (n % 10 == 0) LogPrint(LOG_INFO, LogTimer(), tag_, "NoInputSource event #%i", n);
    return S_OK;
  }
  SetEvent(event_);
  return S_OK;
}

// ---- The search.

int CBmDev::DetectInput() {
  // Held for the whole search, trials included, so other users of this lock may wait many seconds.
  CriticalSectionHold hold(&cardLock_);
  Log(LOG_INFO, "%s", "DetectSignal");
  if (!input_ || numInputs_ == 0) return 0;
  if (!autoInput_) return DetectOnInput();
  // The round begins at the current input and ends when it would come back to it: with three
  // inputs and a start at 1 the order is 1, 2, 0.
  const int start = currentInput_;
  int index = start;
  for (;;) {
    if (DetectOnInput()) return 1;
    index = (index + 1) % numInputs_;
    if (index == start) return 0;
    Log(LOG_INFO, "%s: try next input %i", "DetectSignal", index);
    SwitchInput(index);
  }
}

// Asks the status interface first. When the signal is locked and format detection is on, the
// reported mode decides and its result is final. Without a lock, or without those values, it falls
// back to trials, first with the remembered mode, then with no mode preferred.
int CBmDev::DetectOnInput() {
  bool locked = false;
  if (status_ && status_->GetFlag(bmdDeckLinkStatusVideoInputSignalLocked, &locked) == S_OK) {
    if (locked) {
      Log(LOG_NOTICE, "%s: Input signal locked", "DetectSignalOnInput");
      int64_t mode = 0;
      int64_t flags = 0;
      if ((flags_ & 1) && status_->GetInt(bmdDeckLinkStatusDetectedVideoInputMode, &mode) == S_OK &&
          status_->GetInt(bmdDeckLinkStatusDetectedVideoInputFlags, &flags) == S_OK) {
        // Locked but not recognised: the input fails at once, without spending a trial on it.
        if (BMDDisplayMode(mode) == bmdModeUnknown) {
          Log(LOG_INFO, "%s: Unknown input signal", "DetectSignalOnInput");
          signalPresent_ = false;
          return 0;
        }
        const bool rgb = (flags & bmdDetectedVideoInputRGB444) != 0;
        const bool yuv = (flags & bmdDetectedVideoInputYCbCr422) != 0;
        const bool is3d = (flags & bmdDetectedVideoInputDualStream3D) != 0;
        Log(LOG_NOTICE, "%s: Detected mode %s %s %i", "DetectSignalOnInput", BmdModeName(BMDDisplayMode(mode)),
            rgb ? (is3d ? "RGB 3D" : "RGB") : yuv ? (is3d ? "YUV 3D" : "YUV") : "", int(flags));
        return DetectVideoMode(BMDDisplayMode(mode));
      }
    } else {
      Log(LOG_INFO, "%s: Input signal not locked yet", "DetectSignalOnInput");
    }
  }
  if (DetectVideoMode(rememberedMode_)) return 1;
  return DetectVideoMode(bmdModeUnknown);
}

int CBmDev::DetectVideoMode(BMDDisplayMode wanted) {
  if (hwError_.load() != 0) {
    Log(LOG_WARNING, "Skip detection after HwError #%i", hwError_.load());
    return 0;
  }
  IDeckLinkDisplayModeIterator* iterator = nullptr;
  const HRESULT result = input_->GetDisplayModeIterator(&iterator);
  if (result != S_OK || !iterator) {
    Log(LOG_ERROR, "Could not obtain the video output display mode iterator - result = %08x", unsigned(result));
    return 0;
  }
  Log(LOG_INFO, "Search appropriate capture mode");
  // Stays locked through the trials. The detector's callbacks write only to the detector and take
  // no lock, so they can still run while this thread waits.
  EnterCriticalSection(&formatLock_);
  state_ = kDetecting;
  signalPresent_ = false;
  const bool formatDetection = (flags_ & 1) != 0;
  CCapCallBack* callback = Callback();
  if (formatDetection && callback) callback->ShowPanelText("Detecting video");
  IDeckLinkDisplayMode* mode = nullptr;
  // Ends on a found signal, a stop request or the end of the card's list; the stop is noticed
  // between modes, not during a trial.
  for (int counter = 0; !signalPresent_.load(); ++counter) {
    if (stopping_.load() || iterator->Next(&mode) != S_OK || !mode) break;
    const BMDDisplayMode code = mode->GetDisplayMode();
    // The wanted mode filters the list only without format detection. With it, the first mode in
    // the list is tried whatever was asked for.
    if (!formatDetection && wanted != bmdModeUnknown && code != wanted) {
      mode->Release();
      continue;
    }
    const char* name = nullptr;
    if (mode->GetName(&name) != S_OK) name = nullptr;
    // The card allocates the name for the caller, so it is copied and then freed.
    std::string modeName = name ? name : "";
    free(const_cast<char*>(name));
    if (!formatDetection && callback) {
      char text[128];
      snprintf(text, sizeof(text), "Try %s", modeName.c_str());
      callback->ShowPanelText(text);
    }
    bool canRgb = false;
    if (input_->DoesSupportVideoMode(code, bmdFormat8BitBGRA, 0, &canRgb) != S_OK) canRgb = false;
    // A mode that can carry RGB is tried as RGB first, unless the remembered colour space is 1,
    // which puts YUV first.
    const bool rgb = rememberedColorSpace_ == 1 ? false : canRgb;
    BmFillModeFormat(mode, rgb, &detected_);
    Log(LOG_INFO, "Try Mode#%i on %s - check displayMode=%s [%X] (%s) stream (%dx%d x %.2f %s)", counter,
        BmConnectionName(currentConnection_), modeName.c_str(), unsigned(code), BmdModeName(code),
        int(detected_.format.width), int(detected_.format.height), detected_.format.rate * 0.001,
        ColorSamplingName(detected_.format.sampling));
    // The second trial, with the other colour model, makes sense only if the card did call back,
    // reported no error, cannot recognise the format itself and supports RGB in this mode. A card
    // that stayed silent would just cost another wait.
    if (!RunTrial() && detector_->callbacks_.load() != 0 && hwError_.load() == 0 && !formatDetection && canRgb) {
      BmFillModeFormat(mode, !rgb, &detected_);
      RunTrial();
    }
    mode->Release();
    // With format detection one trial is enough, since the card reports the real mode whatever
    // mode it was started in. After a hardware error further modes are pointless.
    if (formatDetection || hwError_.load() != 0) break;
  }
  iterator->Release();
  if (signalPresent_.load()) {
    StoreRemembered();
    Log(LOG_INFO, "Detected format on %s - [%X] (%s) = %s", BmConnectionName(currentConnection_),
        unsigned(detected_.mode), BmdModeName(detected_.mode), VideoFormatText(detected_.format));
  } else {
    Log(LOG_INFO, "No input video format was not detected");
  }
  state_ = kIdle;
  LeaveCriticalSection(&formatLock_);
  return signalPresent_.load() ? 1 : 0;
}

// Streams detected_ briefly and, on success, replaces it with what the detector saw. Each exit
// leaves the input disabled and the callback removed, ready for the next trial. hwError_ becomes 1
// when the input cannot be enabled, 2 when the stream does not start and 3 when no callback came
// at all.
bool CBmDev::RunTrial() {
  CSignalDetector& d = *detector_;
  d.trial_ = detected_;
  BMDDisplayMode mode = d.trial_.mode;
  // The card has to be started in a concrete mode, so an unknown one is replaced by NTSC.
  if (mode == 0 || mode == bmdModeUnknown) mode = bmdModeNTSC;
  const BMDPixelFormat pixelFormat = d.trial_.format.model == 1 ? bmdFormat8BitBGRA : bmdFormat8BitYUV;
  BMDVideoInputFlags flags = d.formatDetection_ ? bmdVideoInputEnableFormatDetection : 0;
  if (d.trial_.format.mode3d != 0) flags |= bmdVideoInputDualStream3D;
  HRESULT result = input_->EnableVideoInput(mode, pixelFormat, flags);
  if (result != S_OK) {
    LogPrint(LOG_ERROR, LogTimer(), d.tag_, "Failed to enable video input. Is another application using the card? 0x%x",
             unsigned(result));
    signalPresent_ = false;
    hwError_ = 1;
    return false;
  }
  // Cleared before the callback is installed, so that a late signal or count from the previous
  // trial cannot pass for a result of this one.
  d.noInputFrames_ = 0;
  d.callbacks_ = 0;
  ResetEvent(d.event_);
  result = input_->SetCallback(&d);
  if (result == S_OK) result = input_->StartStreams();
  if (result != S_OK) {
    input_->SetCallback(nullptr);
    input_->DisableVideoInput();
    LogPrint(LOG_ERROR, LogTimer(), d.tag_, "Can't start input stream with selected mode");
    signalPresent_ = false;
    hwError_ = 2;
    return false;
  }
  LogPrint(LOG_INFO, LogTimer(), d.tag_, "Wait for frames");
  const DWORD begin = timeGetTime();
  const bool found = WaitForSingleObject(d.event_, kTrialWaitMs) == WAIT_OBJECT_0;
  const DWORD waited = timeGetTime() - begin;
  // The stream is stopped and the callback removed before trial_ is read, so the description no
  // longer changes underneath.
  input_->StopStreams();
  input_->SetCallback(nullptr);
  input_->DisableVideoInput();
  ResetEvent(d.event_);
  if (found) {
    LogPrint(LOG_INFO, LogTimer(), d.tag_, "Detected Mode = %s Time=%dms", BmdModeName(d.trial_.mode), int(waited));
    LogPrint(LOG_INFO, LogTimer(), d.tag_, "%s", VideoFormatText(d.trial_.format));
    // The format callback may have rewritten trial_, so the mode found can differ from the one the
    // trial began with.
    detected_ = d.trial_;
    signalPresent_ = true;
    return true;
  }
  LogPrint(LOG_WARNING, LogTimer(), d.tag_, "Detection timedout after %ums (no signal? Cb#%i Fr#%i)", unsigned(waited),
           d.callbacks_.load(), d.noInputFrames_.load());
  // Even an input without a signal produces frames, so total silence counts as a card failure. Had
  // only frames without a source come, hwError_ would stay 0 and the search could go on to the
  // next mode.
  if (d.callbacks_.load() == 0) {
    LogPrint(LOG_ERROR, LogTimer(), d.tag_, "No callbacks received, possible BM API freezed, restart of app required");
    signalPresent_ = false;
    hwError_ = 3;
  }
  return false;
}

// Records and reports a change of the incoming signal but does not restart anything; atCapture_
// keeps the format the capture began with, and the comparison below relies on that.
HRESULT CBmDev::VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events, IDeckLinkDisplayMode* mode,
                                        BMDDetectedVideoInputFormatFlags flags) {
  // Counted together with the pictures, so after a format change alone DeliverVideo can already
  // report a loss.
  videoCallbacks_ += 1;
  if (!mode) return S_OK;
  // An exact comparison: a dominance change combined with another event takes the full path below.
  if (events == bmdVideoInputFieldDominanceChanged) {
    CriticalSectionHold format(&formatLock_);
    detected_.dominance = mode->GetFieldDominance();
    return S_OK;
  }
  // A copy taken under the lock, so that the event and the logging below run without holding
  // formatLock_.
  BmModeFormat now;
  {
    CriticalSectionHold format(&formatLock_);
    BmFillModeFormat(mode, false, &detected_);
    BmApplyDetectedFlags(flags, &detected_);
    signalPresent_ = true;
    now = detected_;
  }
  const std::string stars(70, '*');
  const char* connection = BmConnectionName(currentConnection_);
  char text[256];
  // Only the mode and the colour model are compared. A signal that comes back the same in both is
  // logged as restored and the front gets no format event.
  if (now.mode == atCapture_.mode && now.format.model == atCapture_.format.model) {
    VideoFormatTextBuf(text, sizeof(text), atCapture_.format);
    Log(LOG_WARNING, "%s", stars.c_str());
    Log(LOG_WARNING, "Initial signal restored on %s - [%X] (%s) = %s", connection, unsigned(now.mode),
        BmdModeName(now.mode), text);
    return S_OK;
  }
  if (CCapCallBack* callback = Callback()) callback->OnEvent(kCapEventFormatChanged);
  Log(LOG_WARNING, "%s", stars.c_str());
  VideoFormatTextBuf(text, sizeof(text), now.format);
  Log(LOG_WARNING, "Input signal change on %s, new [%X] (%s) = %s", connection, unsigned(now.mode),
      BmdModeName(now.mode), text);
  VideoFormatTextBuf(text, sizeof(text), atCapture_.format);
  Log(LOG_WARNING, "Input signal change on %s, was [%X] (%s) = %s", connection, unsigned(atCapture_.mode),
      BmdModeName(atCapture_.mode), text);
  return S_OK;
}
