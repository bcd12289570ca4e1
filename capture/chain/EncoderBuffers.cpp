/*
 * Works out buffer figures for an encoder opening from plain arguments, keeping no state. The
 * audio delay in frames comes first, because the frame set plan takes it as a lower bound; the
 * encrypted payload size stands apart.
 */
#include "capture/chain/EncoderBuffers.h"

#include <algorithm>
#include <cmath>

#include "capture/CaptureFront.h"
#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "ENCR";
// In frames per second: 59.94 and 60 count as the same rate.
constexpr double kRateTolerance = 0.3;

}  // namespace

unsigned AudioDelayFrames(double processFps, double delaySeconds) {
  const double wanted = std::max(1.0, ceil(processFps * delaySeconds + 0.49));
  // The encoder waits for this many queued sets: one set of the pool must stay for capture.
  const unsigned frames = unsigned(std::min(wanted, double(kFrameSetPoolSize - 1)));
  LogPrint(LOG_INFO, LogTimer(), kTag, "AudioDelay =%2.3fsec => %d Frames at %.2ffps", delaySeconds, int(frames),
           processFps);
  if (wanted > frames) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "AudioDelay of %.0f frames cut to %u, the frame sets there are", wanted,
             frames);
  }
  return frames;
}

FrameSetPlan PlanFrameSets(double processFps, double captureFps, int decimation, double bufferSeconds,
                           unsigned audioDelay, bool audioOnly) {
  double seconds = bufferSeconds;
  if (fabs(processFps - captureFps) > kRateTolerance && processFps > 0 && captureFps > 0) {
    // The time of one decimation step: 60 captured for 30 processed gives 2 / 60, about 0.033 s.
    const double step = ceil(captureFps / processFps) / captureFps;
    if (seconds < step) {
      LogPrint(LOG_WARNING, LogTimer(), kTag, "codecBufferSizeSeconds corrected due halfFrameRate(#%i) (%.2f => %.2f)",
               decimation, seconds, step);
      seconds = step;
    }
  }
  double sets = fabs(round(processFps * seconds - 1));
  sets = std::min({sets, 10 * processFps, double(kFrameSetPoolSize)});
  sets = std::max(sets, double(audioOnly ? audioDelay : audioDelay + 1));
  sets = std::min(sets, double(kFrameSetPoolSize));
  // With 25 fps, 0.2 s and an audio delay of 11, the 4 sets become 12 and the buffer 0.48 s.
  if (processFps > 0 && sets / processFps > seconds) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "codecBufferSizeSeconds adjusted (%.2f => %.2f)", seconds,
             sets / processFps);
    seconds = sets / processFps;
  }
  // Applied last, so this minimum does not lengthen bufferSeconds.
  if (sets < kMinFrameSets) sets = kMinFrameSets;
  return {unsigned(sets), seconds};
}

int EncryptedPayloadSize(int payload, int trailerBytes) {
  constexpr int kCipherBlock = 16;
  // A payload of 1316 with a 20-byte trailer leaves 81 blocks, hence 1295.
  return kCipherBlock * ((payload - trailerBytes) / kCipherBlock) - 1;
}
