/*
 * Supplies the sound blocks that go with the video, from a wave file lying beside it or, failing
 * that, from a generated tone. Prepare does the costly work once: it finds the file, resamples it,
 * spreads it over the output channels and fits it to the length of the video loop. FillBlock then
 * just copies from that buffer in a circle, or runs the tone. A null sound_ is what selects the
 * tone.
 */
#include "capture/filesource/FileSourceSound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "capture/filesource/SoundFileReader.h"
#include "frames/AudioFormat.h"
#include "framework/Logger.h"
#include "framework/system/SystemProcess.h"
#include "framework/system/SystemStrings.h"

namespace {

constexpr const char* kTag = "FSRC";
constexpr size_t kLongestVideoName = 259;
constexpr int kAccessReadable = 2;

bool Readable(const char* path) { return (GetAccessTo(path) & kAccessReadable) != 0; }

int16_t* AllocateSamples(int64_t count) { return new (std::nothrow) int16_t[size_t(count)]; }

}  // namespace

void ToneGenerator::Setup(uint32_t rate) {
  amplitude = kAmplitude;
  // The tone uses the recurrence cos((k+1)w) = 2 cos(w) cos(kw) - cos((k-1)w), which needs one
  // cosine call per setup. y1 and y2 start as cos(w) and cos(0), so the first sample made is
  // cos(2w).
  coefficient = cos(kTwoPiTimes425 / rate);
  y1 = coefficient;
  y2 = 1.0;
}

void ToneGenerator::Generate(int16_t* out, int frames, int channels) {
  for (int i = 0; i < frames; ++i) {
    const double y = 2.0 * coefficient * y1 - y2;
    last = y;
    const int16_t sample = int16_t(y * amplitude);
    for (int c = 0; c < channels; ++c) *out++ = sample;
    // The last two values outlive the call, so the next block continues the wave without a jump.
    y2 = y1;
    y1 = y;
  }
}

// For clip.mov it tries clip.wav, then clip.mov.wav. On false, path holds the last name tried.
bool FindSoundFile(const char* videoPath, char* path, size_t size) {
  char video[kLongestVideoName + 1];
  strlcpy(video, videoPath ? videoPath : "", sizeof(video));
  char* base = strrchr(video, '/');
  // Searched after the last slash, so a dot in a folder name is not taken for an extension.
  char* extension = strrchr(base ? base : video, '.');
  if (extension) {
    *extension = '\0';
    snprintf(path, size, "%s.wav", video);
    *extension = '.';
    if (Readable(path)) return true;
  }
  snprintf(path, size, "%s.wav", video);
  return Readable(path);
}

FileSourceSound::~FileSourceSound() { Release(); }

void FileSourceSound::Release() {
  delete[] block_;
  block_ = nullptr;
  delete[] sound_;
  sound_ = nullptr;
  soundSamples_ = 0;
  readPosition_ = 0;
}

void FileSourceSound::UseTone(uint32_t rate) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "use Sin generator");
  tone_.Setup(rate);
}

void FileSourceSound::Prepare(const SoundPlan& plan) {
  // The block buffer has a fixed size and is kept from one Prepare to the next. If it cannot be
  // allocated, FillBlock returns null and DeliverSound passes no sound on.
  if (!block_) block_ = AllocateSamples(kBlockSamples);
  delete[] sound_;
  sound_ = nullptr;
  soundSamples_ = 0;
  readPosition_ = 0;
  char path[kLongestVideoName + 8];
  if (FindSoundFile(plan.videoPath, path, sizeof(path)) && LoadFile(plan, path)) return;
  UseTone(plan.rate);
}

bool FileSourceSound::LoadFile(const SoundPlan& plan, const char* path) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "found associated sound file %s", path);
  SoundFileReader reader;
  if (!reader.Load(path)) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Can't load sound file %s, unsupported format", path);
    return false;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "SoundFile %s", path);
  const uint64_t fileFrames = reader.FrameCount();
  const uint64_t fileRate = reader.sampleRate;
  AudioFormat output;
  output.rate = plan.rate;
  output.channels = uint8_t(plan.channels);
  output.bits = 16;
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "File %s %ib %.3fsec (%i samples)", AudioFormatText(output),
           int(reader.bitsPerSample), double(fileFrames) / double(fileRate), int(fileFrames));
  // 64 bits throughout: frames x rate overflows 32 bits for a few seconds of sound.
  int64_t frames = int64_t(fileFrames);
  // Multiplied before dividing, to round just once: 441000 frames at 44100 Hz become 480000 at
  // 48000 Hz.
  if (fileRate != plan.rate) frames = int64_t(fileFrames * plan.rate / fileRate);
  int64_t required = frames;
  if (plan.fileAudioSync != 0) {
    // The sound is made as long as the video loop, so both start over together: 250 frames at 25
    // per second and 48000 Hz need 480000 sample frames. Longer sound is cut, shorter sound gets
    // silence at its end. With the setting at 0 the sound loops at its own length.
    required = llround(plan.loopFrames / plan.frameRate * plan.rate);
    if (frames > required) {
      LogPrint(LOG_INFO, LogTimer(), kTag, "Audio file will truncated, contains %ismp required %ismp", int(frames),
               int(required));
      frames = required;
    }
  }
  if (required <= 0) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Sound file %s gives no samples to play", path);
    return false;
  }
  sound_ = AllocateSamples(required * plan.channels);
  if (!sound_) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "No memory for %lli sound samples of %s", (long long)(required * plan.channels),
             path);
    return false;
  }
  soundSamples_ = required * plan.channels;
  if (frames < required) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Audio file will increased, contains %ismp required %ismp", int(frames),
             int(required));
    std::fill(sound_, sound_ + soundSamples_, int16_t(0));
  }
  const int fileChannels = reader.ChannelCount();
  for (int64_t i = 0; i < frames; ++i) {
    const uint64_t source = uint64_t(i) * fileRate / plan.rate;  // the nearest earlier file sample
    for (int j = 0; j < plan.channels; ++j) {
      // File channels repeat across the output: stereo puts its first channel on the even outputs
      // and its second on the odd ones.
      sound_[i * plan.channels + j] = reader.samples[size_t(j % fileChannels)][source];
    }
  }
  return true;
}

int64_t FileSourceSound::MaxBlockFrames(int channels) const {
  if (channels <= 0) return 0;
  int64_t frames = kBlockSamples / channels;
  // A block is also held to one pass of the loaded sound, however short that is.
  if (sound_) frames = std::min(frames, soundSamples_ / channels);
  return frames;
}

// The caller keeps frames within MaxBlockFrames, as DeliverSound does. The returned buffer is
// overwritten by the next call.
const int16_t* FileSourceSound::FillBlock(int64_t frames, int channels) {
  if (!block_ || frames <= 0) return block_;
  if (!sound_) {
    tone_.Generate(block_, int(frames), channels);
    return block_;
  }
  int64_t wanted = frames * channels;
  int16_t* out = block_;
  while (wanted > 0) {
    // A block may run over the end of the sound: with 100 samples left and 300 wanted, it copies
    // 100, returns to the start and copies 200. LoadFile refuses an empty sound, so each pass
    // moves forward.
    if (readPosition_ >= soundSamples_) readPosition_ = 0;
    const int64_t run = std::min(wanted, soundSamples_ - readPosition_);
    memcpy(out, sound_ + readPosition_, size_t(run) * sizeof(int16_t));
    out += run;
    readPosition_ += run;
    wanted -= run;
  }
  return block_;
}
