#include "capture/AudioEncoder.h"

namespace {

constexpr double kAacDelaySamples = 4096.0;

}  // namespace

int StartAudioEncoder() { return 0; }
int SetUpAudioEncoder(int, int, uint32_t, int, int, double) { return 0; }
void StopAudioEncoder() {}

double AudioDelaySeconds(int codec, int channels, int rate, int, int) {
  return codec == kAudioCodecAac && channels > 0 && rate > 0 ? kAacDelaySamples / rate : 0.0;
}

int AudioBitrate(int, int, int, int, int) { return 0; }

int AudioCodecMaxChannels(int codec) {
  switch (codec) {
    case kAudioCodecAac:
    case kAudioCodecPcm: return 16;
    case kAudioCodecGsm:
    case kAudioCodecSpeex: return 1;
    default: return 0;
  }
}

int PushAudioSamples(const int16_t*, int, int, int frames, double) { return frames; }
double AudioQueueTime() { return 0.0; }
double AudioEncodeHorizon() { return 0.0; }
int AudioBufferedSamples() { return 0; }
