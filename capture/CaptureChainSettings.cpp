/*
 * Turns stored profile values into the settings structs of the capture chain and its encoder.
 * CaptureLoadOptions chooses which keys to read from the device and the detected input,
 * EncoderLoadCodecSettings from the stream size; a field whose key is skipped keeps its struct
 * default. The loaders return new values and do not touch the shared instances behind ChainOptions
 * and ChainCodecSettings, so storing a result there, under the right lock, is up to the caller.
 */
#include "capture/CaptureChainSettings.h"

#include <algorithm>
#include <mutex>

#include "appliance/CpuTopology.h"
#include "capture/CaptureDevice.h"
#include "capture/CaptureFront.h"
#include "capture/CapturePipeline.h"
#include "capture/PictureLimits.h"
#include "framework/Logger.h"
#include "framework/xml/Profile.h"
#include "framework/xml/SettingNotes.h"

namespace {

constexpr const char* kSettingsTag = "CAPT";
// The resolution modes the process format knows (0 half the width ... 3 full size ... 7 a quarter
// of the width and half the height); another mode is unreadable: full size.
constexpr SettingRange kResolutionModes{0, 7, SettingRange::kDefault};
// The intra-frame distance as its setter clamps it, and the one larger value the refresh band
// reads as a meaning of its own (no periodic intra frame: the band sweeps every 299 frames).
constexpr SettingRange kIntraDistances{0, 9999, SettingRange::kClamp, true, 100000000};

constexpr int kKnownSizeClasses = 8;
constexpr int kLowestVideoRate = 100;
// The smallest value whose width part, type / 10000, is not 0.
constexpr int kLowestVideoType = 10000;

bool Is720Or1080(const VideoFrameFormat& format) { return format.height == 720 || format.height == 1080; }

}  // namespace

int ReadVideoRate(CProfSect& settings) {
  const int rate = settings.GetInt("video_rate", kDefaultVideoRate);
  return rate < kLowestVideoRate ? kDefaultVideoRate : rate;
}

int ReadVideoType(CProfSect& settings, const char* tag) {
  const int type = settings.GetInt("video_type", kDefaultVideoType);
  // Negative values end here too, so the unsigned conversions below cannot wrap. This default is
  // taken without a log line, unlike the one for a size that cannot be coded.
  if (type < kLowestVideoType) return kDefaultVideoType;
  // 12800720 splits into width 1280 and height 720.
  const uint32_t width = uint32_t(type / 10000);
  const uint32_t height = uint32_t(type % 10000);
  const int fault = InputPictureFault(width, height, 0);
  if (fault == kPictureCoded) return type;
  LogPrint(LOG_WARNING, LogTimer(), tag, "Stored size %ux%u cannot be coded (%s), %ux%u taken", unsigned(width),
           unsigned(height), PictureFaultText(fault), unsigned(kDefaultVideoType / 10000),
           unsigned(kDefaultVideoType % 10000));
  return kDefaultVideoType;
}

int CaptureOptions::StartOptions() const {
  // Any non-zero setting sets its bit, so a stored 2 counts the same as 1.
  return (enableLine21 != 0 ? kCapOptionLine21 : 0) | (captureVanc != 0 ? kCapOptionVanc : 0) |
         (captureTimecode != 0 ? kCapOptionTimecode : 0);
}

// Hands out the one shared instance without locking; a caller that changes it, or reads it from
// another thread, must hold ChainFormatsLock itself.
CaptureOptions& ChainOptions() {
  static CaptureOptions options;
  return options;
}

CaptureOptions ChainOptionsNow() {
  // The result is copied before the lock is released. The mutex is not recursive, so a caller must
  // not already hold it.
  std::lock_guard<std::mutex> hold(ChainFormatsLock());
  return ChainOptions();
}

CodecSettings& ChainCodecSettings() {
  static CodecSettings settings;
  return settings;
}

// The device must not be null. The order of the reads matters, since later choices test the fields
// filled before them.
CaptureOptions CaptureLoadOptions(CCapDev* device, const VideoFrameFormat& input, bool inputValid) {
  CProfSect& settings = g_ProfSect;
  const bool lends = device->FramesNeedRelease() != 0;
  // An input that is not valid counts as not SD, so the "codecDynamicLim" key can still be read
  // for it.
  const bool sdInput = inputValid && ResolutionClass(input.width, input.height) == 0;
  CaptureOptions options;
  options.sdOnly = settings.GetInt("SDOnly", 0);
  // With "SDOnly" set, downconvert stays 0, yet DownconvertRequested is still true through sdOnly.
  if (options.sdOnly == 0) options.downconvert = settings.GetInt("downconvert", 0);
  options.downconvertProgressive = settings.GetInt("downconvert_progressive", 0);
  options.enableLine21 = settings.GetInt("EnableLine21", 0);
  if (ResolutionClass(input.width, input.height) < kKnownSizeClasses) {
    options.captureVanc = settings.GetInt("CaptureVANC", 0);
  }
  options.captureTimecode = settings.GetInt("CaptureTimeCode", 0);
  options.sd16by9 = Is720Or1080(input) ? 1 : settings.GetInt("sd_16_9", 0);
  // The flag is only raised here; a device that gives a count leaves it as it was.
  if (device->Reserved11() == 0) CaptureFront().holdFlag.store(1);
  options.halfFrameRate = settings.GetInt("codecHalfFrameRate", 0);
  options.dynamicRes = lends ? settings.GetInt("codecDynamicRes", 0) : 0;
  // Needs sdOnly and downconvert already filled, because DownconvertRequested reads both.
  if (!sdInput && !options.DownconvertRequested()) options.dynamicLim = settings.GetInt("codecDynamicLim", 1);
  // Dynamic resolution forces mode 3 and ignores the stored mode.
  options.resolution =
      options.dynamicRes != 0 ? 3 : ReadIntSetting(settings, kSettingsTag, "resolution", 3, kResolutionModes);
  // An interlaced 1080-line input reads the key only when downconvert is requested, while an
  // interlaced 576-line input reads it either way. Modes 4 to 7 and progressive inputs leave
  // swapFields at 0.
  if (input.interlaced != 0 && options.resolution <= 3 && (!Is720Or1080(input) || options.DownconvertRequested())) {
    options.swapFields = settings.GetInt("EncoderSwapFields", 0);
  }
  options.restartSyncLoss = settings.GetInt("encoder_restart_sync_loss", 1);
  options.downconvertHD = settings.GetInt("downconvertHD", 0);
  return options;
}

CodecSettings EncoderLoadCodecSettings(const VideoFrameFormat& stream) {
  CProfSect& settings = g_ProfSect;
  CodecSettings codec;
  codec.recycleIntraBlock = settings.GetInt("codecRecycleIntraBlock", 0);
  codec.maxIFrameDistance = ReadIntSetting(settings, kSettingsTag, "codecMAXIFrameDistance", 300, kIntraDistances);
  codec.enableMinMaxF = settings.GetInt("codecEnableMinMaxF", 0);
  codec.enableSoftF = settings.GetInt("codecEnableSoftF", 0);
  codec.dynamicDemo = settings.GetInt("codecDynamicDemo", 0);
  codec.watermark = settings.GetInt("codecWatermark", 0);
  codec.preferQuality = settings.GetInt("codecPreferQuality", 0);
  codec.enableDeinterlace = settings.GetInt("codecEnableDeinterlace", 0);
  if (ResolutionClass(stream.width, stream.height) == 0) codec.enableOdctF = settings.GetInt("codecEnableOdctF", 0);
  // A stored 300 becomes 255 and a stored -1 becomes 0.
  codec.dynamicIntra = std::clamp(settings.GetInt("codecDynamicIntra", 0), 0, 255);
  // Without this preference both values stay at the struct's 300; with it, an absent key gives 40.
  if (codec.preferQuality != 0) {
    codec.preferQualityI = settings.GetInt("codecPreferQualityI", 40);
    codec.preferQualityP = settings.GetInt("codecPreferQualityP", 40);
  }
  // Decided by whether the sampler is active at this moment; starting it later does not change a
  // struct already loaded.
  codec.monitorCpu = CpuLoadIsActive() ? settings.GetInt("EncoderMonitorCPU", 1) : 0;
  codec.livePreview = settings.GetInt("EncoderLivePreview", 1);
  codec.previewOverlay = settings.GetInt("EncoderPreviewOverlay", 0);
  codec.useEpochTs = settings.GetInt("UseEpochTS", 0);
  // sizeof gives the full 256 bytes only while watermarkFile is an array; as a pointer it would
  // pass the pointer's size as the bound.
  settings.GetString("codecWatermarkFile", codec.watermarkFile, "/Kelvarion/watermark.png", sizeof(codec.watermarkFile));
  return codec;
}

// All five keys are read every time; none depends on another or on the picture format.
ChainAudioSettings LoadChainAudioSettings() {
  CProfSect& settings = g_ProfSect;
  ChainAudioSettings audio;
  audio.audioOnly = settings.GetInt("codecAudioOnly", 0);
  audio.codec = settings.GetInt("AudioCodec", 0);
  audio.lowBitrate = settings.GetInt("Lowbitrate", 0);
  audio.rate = uint32_t(settings.GetInt("AudioSamplingRate", 48000));
  audio.channels = settings.GetInt("SoundChannels", 2);
  return audio;
}
