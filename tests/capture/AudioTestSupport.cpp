/*
 * Gathers what the audio encoder sends in one mutex-guarded list and drives the encoder through
 * whole runs. SetUp installs the sink, Open sets the encoder up, and Code pushes sound, waits for
 * the coding and empties the list. TearDown stops the encoder before it removes the sink.
 */
#include "AudioTestSupport.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "control/AppState.h"
#include "framework/system/SystemApi.h"

namespace {

std::mutex g_sentMutex;
std::vector<SentAudioPacket> g_sent;

// Copies the bytes, so a kept packet doesn't depend on the caller's buffer after the return.
bool KeepPacket(const uint8_t* data, int length, int type, uint32_t stamp) {
  std::lock_guard<std::mutex> hold(g_sentMutex);
  g_sent.push_back({type, stamp, std::vector<uint8_t>(data, data + length)});
  return true;
}

}  // namespace

std::vector<SentAudioPacket> TakeSentAudio() {
  std::lock_guard<std::mutex> hold(g_sentMutex);
  std::vector<SentAudioPacket> taken;
  // The swap empties the list under the same lock, so no packet is returned twice or lost between
  // two calls.
  taken.swap(g_sent);
  return taken;
}

void InstallAudioCapture() { SetAudioPacketSink(KeepPacket); }

std::vector<int16_t> SineSound(int frames, int channels, int rate, double frequency, double amplitude,
                               bool offsetChannels) {
  std::vector<int16_t> sound(size_t(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    const double value = amplitude * std::sin(2 * M_PI * frequency * i / rate);
    for (int c = 0; c < channels; ++c) {
      // With the offset, channel 2 lies 2000 above channel 0; amplitude plus the largest offset
      // must stay within 32767.
      sound[size_t(i) * channels + c] = int16_t(std::lround(value + (offsetChannels ? c * 1000 : 0)));
    }
  }
  return sound;
}

void AudioEncoderTest::SetUp() {
  savedPacketSize_ = PacketPayloadSize.load();
  InstallAudioCapture();
  TakeSentAudio();
}

void AudioEncoderTest::TearDown() {
  StopAudioEncoder();
  TakeSentAudio();
  SetAudioPacketSink(nullptr);
  PacketPayloadSize.store(savedPacketSize_);
}

int AudioEncoderTest::Open(int codec, int channels, int rate, int lowRate, int targetKbps, int packetSize,
                           double bufferSeconds) {
  PacketPayloadSize.store(packetSize);
  const int result = SetUpAudioEncoder(codec, channels, uint32_t(rate), lowRate, targetKbps, bufferSeconds);
  // Drops anything sent during set-up, so that Code returns only later packets.
  TakeSentAudio();
  return result;
}

std::vector<SentAudioPacket> AudioEncoderTest::Code(const std::vector<int16_t>& sound, int channels, double start,
                                                    double until, int chunkFrames) {
  const int frames = int(sound.size() / size_t(channels));
  const int rate = GetAudioSampleRate();
  if (chunkFrames <= 0) chunkFrames = frames;
  for (int done = 0; done < frames; done += chunkFrames) {
    const int count = std::min(chunkFrames, frames - done);
    // Each chunk is stamped by its place in the sound: at 48000 Hz, the chunk at frame 4800 gets
    // start + 0.1 s.
    EXPECT_EQ(PushAudioSamples(sound.data() + size_t(done) * channels, channels, 2, count, start + double(done) / rate),
              count);
    AudioEncodeUpTo(until);
    AudioWaitCaughtUp();
  }
  return TakeSentAudio();
}

std::string JoinPayloads(const std::vector<SentAudioPacket>& packets, size_t skip) {
  std::string joined;
  for (const SentAudioPacket& packet : packets) {
    // A packet no longer than skip adds nothing; the test also keeps the iterator from passing the
    // end.
    if (packet.bytes.size() > skip) joined.insert(joined.end(), packet.bytes.begin() + long(skip), packet.bytes.end());
  }
  return joined;
}
