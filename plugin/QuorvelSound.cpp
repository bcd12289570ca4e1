// The client's sound: the buffer that collects the host's samples in the descriptor's channel
// count, and the sound post. The pacing thread owns the buffer (no lock).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "plugin/QuorvelState.h"

namespace quorplug {

namespace {

// A float sample scaled to 16 bits, saturated; NaN becomes 0.
int16_t SaturatedSample(double value) {
  const double scaled = value * 32767.0;
  if (!(scaled == scaled)) return 0;
  if (scaled >= 32767.0) return 32767;
  if (scaled <= -32768.0) return -32768;
  return int16_t(scaled);  // toward zero
}

int16_t SampleAt(const void* samples, QuorvelAudioType type, size_t index) {
  switch (type) {
    case kQuorvelS16: return static_cast<const int16_t*>(samples)[index];
    case kQuorvelS32: return int16_t(static_cast<const int32_t*>(samples)[index] >> 16);
    case kQuorvelFloat: return SaturatedSample(static_cast<const float*>(samples)[index]);
    case kQuorvelDouble: return SaturatedSample(static_cast<const double*>(samples)[index]);
  }
  return 0;
}

bool EnsureAudioBuffer() {
  if (!g_quor.audioBuffer) g_quor.audioBuffer = new (std::nothrow) int16_t[kAudioBufferSamples];
  return g_quor.audioBuffer != nullptr;
}

// Removes the first count samples, moving the rest to the front.
void DropFront(int64_t count) {
  count = std::min(count, g_quor.audioOffset);
  memmove(g_quor.audioBuffer, g_quor.audioBuffer + count, size_t(g_quor.audioOffset - count) * sizeof(int16_t));
  g_quor.audioOffset -= count;
}

}  // namespace

int QuorvelPrebuffAudio(double time, const void* samples, int channels, int frames, QuorvelAudioType type) {
  const int rate = g_quor.soundDesc[0];
  const int k = g_quor.soundDesc[1];
  if (!QuorvelIsConnected() || rate <= 0 || k <= 0 || type < kQuorvelS16 || type > kQuorvelDouble) return 0;
  if (!EnsureAudioBuffer()) return 0;
  if (g_quor.audioOffset / k > rate) {
    // More than a second waits: the encoder is not taking sound; keep the newer half second on.
    DropFront(int64_t(rate / 2) * k);
    g_quor.audioStamp = time - double(g_quor.audioOffset) / (double(rate) * k);
  }
  int64_t n = std::max(frames, 0);
  n = std::min<int64_t>(n, (kAudioBufferSamples - g_quor.audioOffset) / k);
  if (g_quor.audioOffset == 0) g_quor.audioStamp = time;
  if (n <= 0 || !samples || channels <= 0) return 0;
  int16_t* to = g_quor.audioBuffer + g_quor.audioOffset;
  for (int64_t f = 0; f < n; ++f) {
    for (int j = 0; j < k; ++j) {
      to[f * k + j] = j < channels ? SampleAt(samples, type, size_t(f) * size_t(channels) + size_t(j)) : 0;
    }
  }
  g_quor.audioOffset += n * k;
  return int(n);
}

bool QuorvelSendAudioBuffer() {
  MutexObjHold hold(g_quor.mutex);
  if (!CheckConnection()) return false;
  if (quor::AcquireWord(g_quor.cmd, quor::kOffSound + quor::kSoundReady) != 0) return false;
  if (g_quor.audioOffset == 0) return true;
  const int k = g_quor.soundDesc[1];
  const quor::Region& block = g_quor.mapSnd[0];
  if (k <= 0 || g_quor.numSnd < 1 || !block.base || block.size <= quor::kSlotHeader) return false;
  // One post carries what block 0 holds; the rest waits for the next post, its stamp moved on.
  const int64_t capacity = int64_t(block.size - quor::kSlotHeader) / (2 * k);
  const int64_t frames = std::min(g_quor.audioOffset / k, capacity);
  if (frames <= 0) return false;
  const uint32_t box = quor::kOffSound;
  quor::StoreWord(g_quor.cmd, box + quor::kSoundRate, uint32_t(g_quor.soundDesc[0]));
  quor::StoreWord(g_quor.cmd, box + quor::kSoundChannelsDesc, uint32_t(k));
  quor::StoreWord64(g_quor.cmd, box + 24, 0);
  quor::StoreWord64(g_quor.cmd, box + quor::kSoundTime,
                    g_quor.audioStamp > 0 ? uint64_t(g_quor.audioStamp * 1000) : 0);
  quor::StoreWord(g_quor.cmd, box + quor::kSoundChannels, uint32_t(k));
  quor::StoreWord64(g_quor.cmd, box + 48, 0);
  quor::StoreWord(g_quor.cmd, box + quor::kSoundBlock, 0);
  const int64_t samples = frames * k;
  memcpy(block.base + quor::kSlotHeader, g_quor.audioBuffer, size_t(samples) * sizeof(int16_t));
  quor::ReleaseWord(block, 0, uint32_t(samples * 2));
  DropFront(samples);
  g_quor.audioStamp += double(frames) / g_quor.soundDesc[0];
  quor::StoreWord(g_quor.cmd, box + quor::kSoundFrames, uint32_t(frames));
  quor::ReleaseWord(g_quor.cmd, box + quor::kSoundReady, 1);
  return true;
}

int QuorvelBufferedAudioFrames() { return g_quor.soundDesc[1] > 0 ? int(g_quor.audioOffset / g_quor.soundDesc[1]) : 0; }
double QuorvelBufferedAudioStamp() { return g_quor.audioStamp; }

}  // namespace quorplug
