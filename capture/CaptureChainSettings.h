// The capture and codec settings of the chain, read from the section "KV_HD_ENCODER" at every
// format selection and encoder opening, on the thread that drives the chain (MainLock held). The
// options change under the chain-formats lock (CapturePipeline.h) and other threads read copies
// (ChainOptionsNow); the codec settings change only while the encoder is closed.
#pragma once

#include <cstdint>

#include "frames/VideoFormat.h"

class CCapDev;
class CProfSect;

// "video_type" (width x 10000 + height) and "video_rate" (frames per second x 1000) when absent.
constexpr int kDefaultVideoType = 19201080;
constexpr int kDefaultVideoRate = 29970;
// "video_rate" through the section: a value below 100 means the default.
int ReadVideoRate(CProfSect& settings);
// "video_type" through the section: a value below 10000 means the default, and so does a size the
// encoder cannot code (PictureLimits.h; an earlier version stored such sizes as they came), which
// is logged with the caller's tag as "Stored size %ux%u cannot be coded (%s), %ux%u taken".
int ReadVideoType(CProfSect& settings, const char* tag);

// The options of the capture format selection.
struct CaptureOptions {
  int sdOnly = 0;                  // "SDOnly": forces the downconvert request
  int downconvert = 0;             // "downconvert" (read only while "SDOnly" is 0)
  int downconvertProgressive = 0;  // "downconvert_progressive"
  int downconvertHD = 0;           // "downconvertHD"
  int enableLine21 = 0;            // "EnableLine21"
  int captureVanc = 0;             // "CaptureVANC", for a known size class only
  int captureTimecode = 0;         // "CaptureTimeCode"
  int sd16by9 = 0;                 // "sd_16_9", always 1 for 720-line and 1080-line inputs
  int halfFrameRate = 0;           // "codecHalfFrameRate", the decimation
  int dynamicRes = 0;              // "codecDynamicRes", 0 for devices that do not lend buffers
  int dynamicLim = 0;              // "codecDynamicLim", for inputs that are not SD, without downconvert
  int resolution = 3;              // "resolution"
  int swapFields = 0;              // "EncoderSwapFields"
  int restartSyncLoss = 1;         // "encoder_restart_sync_loss"

  bool DownconvertRequested() const { return sdOnly != 0 || downconvert != 0; }
  // The StartCapture option bits.
  int StartOptions() const;
};

// The codec settings the video encoder reads when it opens.
struct CodecSettings {
  int recycleIntraBlock = 0;
  int maxIFrameDistance = 300;
  int enableMinMaxF = 0;
  int enableSoftF = 0;
  int dynamicDemo = 0;
  int watermark = 0;
  int preferQuality = 0;
  int enableDeinterlace = 0;
  int enableOdctF = 0;           // SD streams only
  int dynamicIntra = 0;          // 0 to 255
  int preferQualityI = 300;      // 40 with "codecPreferQuality"
  int preferQualityP = 300;
  int monitorCpu = 0;            // while the CPU load sampler runs
  int livePreview = 1;
  int previewOverlay = 0;
  int useEpochTs = 0;
  char watermarkFile[256] = "";
};

// The configured sound of the chain.
struct ChainAudioSettings {
  int audioOnly = 0;   // "codecAudioOnly"
  int codec = 0;       // "AudioCodec"
  int lowBitrate = 0;  // "Lowbitrate"
  uint32_t rate = 48000;
  int channels = 2;
};

// Reads the options for the detected input (valid or not) on the device, in the documented
// order; sets the capture front's hold flag when the device gives no count (Reserved11 0).
CaptureOptions CaptureLoadOptions(CCapDev* device, const VideoFrameFormat& input, bool inputValid);
CodecSettings EncoderLoadCodecSettings(const VideoFrameFormat& stream);
ChainAudioSettings LoadChainAudioSettings();

// The options and codec settings last read.
CaptureOptions& ChainOptions();
// A copy of the options taken under the chain-formats lock.
CaptureOptions ChainOptionsNow();
CodecSettings& ChainCodecSettings();
