// CaptureSelectFormat (CapturePipeline.h): the formats of a chain, step by step, worked out on
// copies that are published together at the end.
#include <algorithm>
#include <mutex>

#include "capture/CaptureFront.h"
#include "capture/CapturePipeline.h"
#include "capture/chain/FormatSelection.h"
#include "capture/metadata/ColourManagement.h"
#include "codec/coding/CodecLibrary.h"
#include "frames/CaptureConversion.h"
#include "framework/Logger.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "CAPT";
constexpr const char* kRoutine = "CaptureUpdateResolution";
constexpr int kDolbyParityMode = 3;

// In parity mode a sampling of 2 becomes 1, while 0 and 1 stay; other modes pass it through.
int ReduceForDolby(int sampling, int dolby) { return dolby == kDolbyParityMode ? std::min(sampling, 1) : sampling; }

// The smallest limit wins: a setting of 2 with a library maximum of 1 gives 1, whatever the Dolby
// mode.
int RequestedSampling(int dolby) {
  return ReduceForDolby(std::min(g_ProfSect.GetInt("ColorSpace", 0), CodecLibMaxSampling()), dolby);
}

int RequestedBits() { return std::min(g_ProfSect.GetInt("video_bits", 10), CodecLibMaxBitDepth()); }

void LogAudioSettings(const ChainAudioSettings& audio) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "Audio settings load %dx%d %db", audio.channels, int(audio.rate), 16);
}

// Step 1: the requested format and sound, handed to the device.
void RequestFormat(CCapDev* device, int dolby, CaptureFormats& formats) {
  CProfSect& settings = g_ProfSect;
  VideoFrameFormat& requested = formats.requested;
  requested = VideoFrameFormat{};
  // The setting packs the size as width x 10000 + height: 19201080 gives 1920 x 1080, and the
  // default 0 gives 0 x 0.
  const int dimension = settings.GetInt("video_dim", 0);
  requested.width = uint32_t(dimension / 10000);
  requested.height = uint32_t(dimension % 10000);
  requested.sampling = RequestedSampling(dolby);
  requested.bits = uint32_t(RequestedBits());
  requested.mode3d = settings.GetInt("video_3d", 1);
  // The defaults build on each other: the sampling set above picks the default model, and the
  // model read here picks the default range. Keep this order.
  requested.model = settings.GetInt("video_mode", requested.sampling == 2 ? 1 : 0);
  requested.colorimetry = settings.GetInt("video_space", 0);
  requested.range = settings.GetInt("video_range", requested.model == 1 ? 0 : 1);
  requested.transfer = settings.GetInt("video_otf", 0);
  const ChainAudioSettings audio = LoadChainAudioSettings();
  LogAudioSettings(audio);
  // The count is clamped before it is narrowed to a byte, where 300 channels would otherwise wrap
  // to 44.
  const CapAudioFormat requestedAudio{audio.rate, uint8_t(std::clamp(audio.channels, 0, 255)), 16};
  device->SetRequiredFormat(&requested, &requestedAudio);
}

// Step 4 without a valid input: the stream as the settings describe it.
void StreamFromSettings(VideoFrameFormat* stream) {
  CProfSect& settings = g_ProfSect;
  // Same packing as video_dim: 12800720 gives 1280 x 720.
  const int type = ReadVideoType(settings, kTag);
  const int rate = ReadVideoRate(settings);
  stream->width = uint32_t(type / 10000);
  stream->height = uint32_t(type % 10000);
  stream->rate = rate;
  // The fallback for the interlace setting depends on the size and rate, so these are set first.
  stream->interlaced = settings.GetInt("video_laced", DefaultInterlace(stream->width, stream->height, rate)) != 0;
  stream->mode3d = 0;
}

// Step 6 for libraries after 5.199: the colour the settings ask for, limited to the input's model.
void StreamColourFromSettings(const VideoFrameFormat& input, VideoFrameFormat* stream) {
  CProfSect& settings = g_ProfSect;
  stream->colorimetry = settings.GetInt("video_space", 0);
  // A video_space of 0 takes colorimetry, range and transfer from the input and sets the model to
  // 0; another value takes all four from the settings.
  if (stream->colorimetry != 0) {
    stream->model = settings.GetInt("video_mode", stream->sampling == 2 ? 1 : 0);
    stream->range = settings.GetInt("video_range", 0);
    stream->transfer = settings.GetInt("video_otf", 0);
  } else {
    stream->colorimetry = input.colorimetry;
    stream->range = input.range;
    stream->transfer = input.transfer;
    stream->model = 0;
  }
  // Caps the model in both cases: a requested 1 on an input with model 0 gives 0.
  stream->model = std::min(stream->model, input.model);
}

// Step 8: the SD downconversion of a valid input.
void SelectDownconversion(const CaptureOptions& options, const VideoFrameFormat& input, VideoFrameFormat* stream,
                          CaptureFormats& formats) {
  formats.sdDownconvert = 0;
  const bool requested = options.DownconvertRequested();
  // Rates are in thousandths of a frame per second and are rounded up to whole ones: 59940 gives
  // 60, 23976 gives 24, and 25000 stays 25.
  const int wholeRate = (input.rate + 999) / 1000;
  const bool sdFast = ResolutionClass(input.width, input.height) == 0 && input.rate > 30000;
  // Applies only with a library limited to 8 bits, and to inputs 720 or 1080 lines high or class 0
  // sizes faster than 30 frames per second.
  const bool applies = requested && CodecLibMaxBitDepth() <= 8 &&
                       (input.height == 720 || input.height == 1080 || sdFast);
  if (applies) {
    stream->width = 720;
    if (wholeRate == 50 || wholeRate == 25) {
      stream->height = 576;
      stream->rate = 25000;
    } else if (wholeRate == 60 || wholeRate == 30) {
      stream->height = 480;
      stream->rate = 29970;
    } else if (wholeRate == 24) {
      stream->height = 480;
      stream->rate = 23976;
    }
    // The result is interlaced only if the input is and the options do not ask for a progressive
    // one.
    stream->interlaced = input.interlaced != 0 && options.downconvertProgressive == 0;
    stream->mode3d = 0;
    formats.sdDownconvert = 1;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "Downconvert %s state %s", requested ? "REQUESTED" : "DISABLED",
           applies ? "ENABLED" : "DISABLED");
}

// Rounds thousandths to hundredths, so rates that differ by a trifle compare equal: 59940 and
// 59937 both give 5994.
int Hundredths(int32_t rate) { return (rate + 5) / 10; }

// Step 11: what the device is asked to deliver, offering it the process rate, size and 3D mode.
void NegotiateCapture(CCapDev* device, CaptureFormats& formats) {
  const VideoFrameFormat& input = formats.input;
  const VideoFrameFormat& stream = formats.stream;
  const VideoFrameFormat& process = formats.process;
  VideoFrameFormat& capture = formats.capture;
  // Each change is tried on a copy, and capture takes it over only if the device accepts. Accepted
  // changes add up: a size is offered together with the rate accepted before it.
  const auto offer = [&](auto change) {
    VideoFrameFormat candidate = capture;
    change(&candidate);
    if (device->AcceptFormat(&candidate) == 0) return false;
    capture = candidate;
    return true;
  };
  // The process rate is tried first, then the stream rate, and the input rate remains if both are
  // refused.
  if (Hundredths(capture.rate) != Hundredths(process.rate)) {
    if (offer([&](VideoFrameFormat* f) { f->rate = process.rate; })) {
      LogPrint(LOG_INFO, LogTimer(), kTag, "Accept with ProcFPS");
      // The device now delivers the process rate itself, so the decimation that
      // CaptureSelectFormat stored before this call is cancelled.
      CaptureFront().decimation.store(0);
    } else {
      LogPrint(LOG_WARNING, LogTimer(), kTag, "No ProcFPS reduction");
      capture.rate = input.rate;
      if (Hundredths(capture.rate) != Hundredths(stream.rate)) {
        if (offer([&](VideoFrameFormat* f) { f->rate = stream.rate; })) {
          LogPrint(LOG_INFO, LogTimer(), kTag, "Accept with StreamFPS");
        } else {
          LogPrint(LOG_WARNING, LogTimer(), kTag, "No FPS reduction");
          capture.rate = input.rate;
        }
      }
    }
  }
  if (capture.width != process.width || capture.height != process.height) {
    if (offer([&](VideoFrameFormat* f) { f->width = process.width, f->height = process.height; })) {
      LogPrint(LOG_WARNING, LogTimer(), kTag, "Accept with ProcSubRes");
      // The device scales to the process size, so the converter mode becomes 3 and the SD
      // downconversion is dropped. Accepting only the stream size, below, drops the downconversion
      // but keeps the converter mode.
      formats.converterMode = 3;
      formats.sdDownconvert = 0;
    } else {
      capture.width = input.width;
      capture.height = input.height;
      if (capture.width != stream.width || capture.height != stream.height) {
        if (offer([&](VideoFrameFormat* f) { f->width = stream.width, f->height = stream.height; })) {
          LogPrint(LOG_WARNING, LogTimer(), kTag, "Accept with Downconvert");
          formats.sdDownconvert = 0;
        } else {
          LogPrint(LOG_WARNING, LogTimer(), kTag, "No HW Downconversion, use SW");
        }
      }
    }
  }
  // The offer is made only if the modes differ; a refusal leaves the input's 3D mode.
  if (capture.mode3d != process.mode3d && !offer([&](VideoFrameFormat* f) { f->mode3d = process.mode3d; })) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Original Stereo");
    capture.mode3d = input.mode3d;
  }
}

// Step 13: the chain's sound from the settings and the device's capability.
void SelectChainAudio(CCapDev* device, CaptureFormats& formats) {
  const ChainAudioSettings configured = LoadChainAudioSettings();
  LogAudioSettings(configured);
  CapAudioFormat capability;
  // The capability holds its rate as a mask, while the configured and chosen rates are plain
  // numbers. Without a valid format the settings stand in, converted to a mask so that
  // ChooseChainAudio gets the same form either way.
  if (CapFormatValid(device->GetFormat(nullptr, nullptr, &capability))) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Audio capture reports %dx%d %db", int(capability.channels),
             int(SampleRateFromMask(capability.rate)), int(capability.bits));
  } else {
    capability = CapAudioFormat{SampleRateMask(configured.rate), uint8_t(std::clamp(configured.channels, 0, 255)), 16};
  }
  formats.audioCapability = capability;
  formats.captureAudio = ChooseChainAudio(configured, capability);
  formats.audio = AudioFormat{};
  formats.audio.rate = formats.captureAudio.rate;
  formats.audio.channels = formats.captureAudio.channels;
  formats.audio.bits = formats.captureAudio.bits;
  formats.audio.codec = uint8_t(configured.codec);
  formats.audio.flag = uint8_t(configured.lowBitrate);
  // Visible to other threads at once, ahead of the records that CaptureSelectFormat publishes at
  // its end.
  CaptureFront().audioRate.store(formats.captureAudio.rate);
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s: Audio: Input %ix%i -> %ix%i", kRoutine, int(capability.channels),
           int(SampleRateFromMask(capability.rate)), int(formats.captureAudio.channels), int(formats.captureAudio.rate));
}

void LogChain(const CaptureFormats& formats) {
  char input[64], capture[64], stream[64], process[64];
  VideoFormatModeText(input, sizeof(input), formats.input);
  VideoFormatModeText(capture, sizeof(capture), formats.capture);
  VideoFormatModeText(stream, sizeof(stream), formats.stream);
  VideoFormatModeText(process, sizeof(process), formats.process);
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s: Video: Input: %s -> Capture: %s -> Stream: %s -> Process: %s", kRoutine,
           input, capture, stream, process);
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "%s: Selected VideoStream: %s", kRoutine, VideoFormatText(formats.stream));
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "%s: Detected InputStream: %s", kRoutine, VideoFormatText(formats.input));
}

}  // namespace

void CaptureStoreOpenedFormat() {
  const CaptureFormats formats = CaptureFormatsNow();
  // Without a valid input the stream itself came from the settings, so nothing is written back.
  if (formats.inputValid == 0) return;
  g_ProfSect.SetInt("video_source", formats.videoSource);
  // Packed as StreamFromSettings unpacks it: 1920 x 1080 is stored as 19201080.
  g_ProfSect.SetInt("video_type", int(formats.stream.width * 10000 + formats.stream.height));
  g_ProfSect.SetInt("video_rate", formats.stream.rate);
}

// Works from the device towards the encoder and back: request, detected input, stream, process
// format, then the capture format the device agrees to. The Dolby mode, decimation, sync-loss and
// audio-rate values in CaptureFront are stored along the way; the formats, options and conversion
// wait for the end.
void CaptureSelectFormat() {
  // Other threads read the published records at any time: they change only at the end, whole.
  CaptureFormats formats = CaptureFormatsNow();
  CProfSect& settings = g_ProfSect;
  CCapDev* device = CapCurrentDevice();
  const int dolby = std::clamp(settings.GetInt("CaptureDolbyRaw", 0), 0, 3);
  RequestFormat(device, dolby, formats);

  int inputNumber = 0;
  VideoFrameFormat input;
  CapAudioFormat capability;
  const bool valid = CapFormatValid(device->GetFormat(&inputNumber, &input, &capability));
  formats.inputValid = valid ? 1 : 0;
  if (!valid) {
    input = VideoFrameFormat{};
    formats.videoSource = settings.GetInt("video_source", 0);
    LogPrint(LOG_INFO, LogTimer(), kTag, "Capture reports no valid detected");
  } else {
    formats.videoSource = device->GetVideoSource();
    LogPrint(LOG_INFO, LogTimer(), kTag, "Capture reports Input#%i Video: %s%s", inputNumber, VideoFormatText(input), "");
  }
  CaptureFront().dolbyMode.store(dolby);
  DolbySetup(1);

  VideoFrameFormat stream = input;  // the colour as the device reads it
  if (valid) {
    // 3D survives only if the input has it and the setting is not 0.
    stream.mode3d = input.mode3d != 0 && settings.GetInt("video_3d", 1) != 0 ? input.mode3d : 0;
  } else {
    StreamFromSettings(&stream);
  }
  stream.bits = std::min<uint32_t>(input.bits, uint32_t(RequestedBits()));
  stream.sampling = ReduceForDolby(std::min(input.sampling, std::min(settings.GetInt("ColorSpace", 0),
                                                                     CodecLibMaxSampling())), dolby);
  if (CodecLibVersion() > 5199) {
    StreamColourFromSettings(input, &stream);
  } else {
    formats.nativeColorSpace =
        ApplyNativeColorSpace(settings.GetInt("nativecolorspace", kNativeColorSpaceNone), CodecLibLevel(), &input, &stream);
    LogPrint(LOG_NOTICE, LogTimer(), kTag, "Native ColorSpace mode: %s Stream ColorSpace %s",
             ColorSpaceName(formats.nativeColorSpace), ColorimetryName(stream.colorimetry));
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "Selected Stream Format: %s", VideoFormatText(stream));
  const CaptureOptions options = CaptureLoadOptions(device, input, valid);
  CaptureFront().restartOnSyncLoss.store(options.restartSyncLoss);

  if (valid) {
    SelectDownconversion(options, input, &stream, formats);
  } else {
    // From here on the stream from the settings serves as the input too, so the later steps need
    // no case for a missing signal.
    input = stream;
    formats.sdDownconvert = 0;
  }
  int mode = options.resolution;
  // Mode 5 is kept only for class 0 sizes. For others it becomes 4, which is also written to the
  // settings and so outlasts this chain.
  if (ResolutionClass(stream.width, stream.height) != 0 && mode == 5) {
    mode = 4;
    settings.SetInt("resolution", 4);
  }
  formats.resolutionMode = mode;
  // Starts equal to the resolution mode, but NegotiateCapture may change it to 3, while
  // resolutionMode keeps the choice made here.
  formats.converterMode = mode;
  // Must precede NegotiateCapture, which sets it back to 0 when the device takes over the rate
  // reduction.
  CaptureFront().decimation.store(options.halfFrameRate);

  // Copied after the downconversion, so the process size and rate derive from the reduced stream.
  VideoFrameFormat process = stream;
  const PictureSize size = ProcessPictureSize(mode, stream.width, stream.height);
  process.width = size.width;
  process.height = size.height;
  process.rate = ProcessFrameRate(stream.rate, options.halfFrameRate);
  process.bits = uint32_t(CodecLibMaxBitDepth());
  if (ProcessIsProgressive(mode)) process.interlaced = 0;
  // Here the stream follows the process size instead of the reverse, so this has to come after
  // that size is worked out.
  if (mode == 4 && (input.width == 3840 || input.width == 4096) && options.downconvertHD != 0) {
    stream.width = process.width;
    stream.height = process.height;
  }
  // NegotiateCapture reads these three from the record, not from the locals, so they are filled in
  // before the call.
  formats.input = input;
  formats.stream = stream;
  formats.process = process;
  formats.encodedWidth = process.width;
  formats.encodedHeight = process.height;

  VideoFrameFormat& capture = formats.capture;
  // Size, rate and 3D mode start as the input's, which the device already delivers; sampling and
  // colour come from the process format.
  capture = input;
  capture.bits = std::min(input.bits, stream.bits);
  // Any Dolby mode needs at least 10 bits here, even where the line above chose 8.
  if (dolby != 0 && capture.bits <= 9) capture.bits = 10;
  capture.sampling = process.sampling;
  capture.model = process.model;
  capture.colorimetry = process.colorimetry;
  capture.range = process.range;
  capture.transfer = process.transfer;
  NegotiateCapture(device, formats);

  ConvertBufferDesc convert = CaptureConversionNow();
  // Takes the downconversion flag and converter mode as NegotiateCapture left them, so it must
  // follow that call.
  ConvertDescSet(&convert, formats.sdDownconvert, formats.converterMode);
  // Only the parity-bit reader finds tunnelled pictures; in any other mode no frame clears the flag.
  if (dolby != kDolbyParityMode) convert.Tunnel = 0;
  LogChain(formats);
  SelectChainAudio(device, formats);
  // Taken only after the last device call and the last use of CaptureFormatsNow and
  // CaptureConversionNow, which lock the same mutex. The three records change under one hold.
  std::lock_guard<std::mutex> hold(ChainFormatsLock());
  g_CaptureFormats = formats;
  ChainOptions() = options;
  CaptureFront().convert = convert;
}
