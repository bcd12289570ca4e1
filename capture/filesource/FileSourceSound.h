// The sound a file-source device plays beside its video: the sound file that belongs to the video
// file, converted to the device's output rate and channel count and fitted to one loop of the
// video, kept as one buffer that the device's task plays in a loop; without a usable sound file a
// 425 Hz tone generated block by block. Used on one thread at a time: prepared while the task is
// stopped, played by the task.
#pragma once

#include <cstddef>
#include <cstdint>

// The 425 Hz tone: a two-term recurrence, so it runs on without a break from block to block.
struct ToneGenerator {
  static constexpr double kAmplitude = 10196.084008300082;  // about 10.14 dB below full scale
  static constexpr double kTwoPiTimes425 = 2670.353755551324;

  void Setup(uint32_t rate);
  // Writes frames sample frames of channels samples, the same value on every channel.
  void Generate(int16_t* out, int frames, int channels);

  double coefficient = 0.0;
  double amplitude = kAmplitude;
  double last = 0.0;
  double y1 = 0.0;
  double y2 = 0.0;
};

// What the sound is prepared for.
struct SoundPlan {
  const char* videoPath = nullptr;
  uint32_t rate = 48000;      // output rate
  int channels = 16;          // output channels
  int loopFrames = 0;         // frames of the video loop
  double frameRate = 25.0;    // frames per second
  int fileAudioSync = 1;      // "FileAudioSync": fit the sound to one video loop
};

class FileSourceSound {
 public:
  static constexpr int64_t kBlockSamples = 768000;

  // The tone starts set up for 48000 Hz.
  FileSourceSound() { tone_.Setup(48000); }
  ~FileSourceSound();
  FileSourceSound(const FileSourceSound&) = delete;
  FileSourceSound& operator=(const FileSourceSound&) = delete;

  // Prepares the sound (the block buffer is allocated once; an earlier sound buffer goes). A
  // missing, unreadable or rejected sound file, or one whose buffer cannot be allocated, gives
  // the tone. Logs under the tag "FSRC".
  void Prepare(const SoundPlan& plan);
  // Frees the block and the sound buffer (the encoder asked for another rate).
  void Release();
  // The read position returns to the start of the sound buffer.
  void Rewind() { readPosition_ = 0; }

  // The most sample frames one block may hold for the channel count: the block's capacity, and
  // with a sound buffer its length.
  int64_t MaxBlockFrames(int channels) const;
  // Fills the block with frames sample frames: from the sound buffer at the read position
  // (continuing from its start at its end) or from the tone. frames is at most MaxBlockFrames.
  const int16_t* FillBlock(int64_t frames, int channels);

  bool HasSoundBuffer() const { return sound_ != nullptr; }
  int64_t SoundSamples() const { return soundSamples_; }
  const int16_t* SoundBuffer() const { return sound_; }
  int64_t ReadPosition() const { return readPosition_; }
  const ToneGenerator& Tone() const { return tone_; }

 private:
  // The sound file's samples spread over the buffer; false when no sound buffer was made.
  bool LoadFile(const SoundPlan& plan, const char* path);
  void UseTone(uint32_t rate);

  int16_t* block_ = nullptr;
  int16_t* sound_ = nullptr;
  int64_t soundSamples_ = 0;  // all channels counted
  int64_t readPosition_ = 0;  // in samples
  ToneGenerator tone_;
};

// The sound file of a video file: its name with the extension replaced by ".wav" when that file
// is readable, else the whole name with ".wav" appended when that one is; false when neither is.
// Only a "." in the file's own name starts an extension, never one in a folder name.
bool FindSoundFile(const char* videoPath, char* path, size_t size);
