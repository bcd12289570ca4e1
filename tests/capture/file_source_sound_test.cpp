/*
 * Checks how the sound for a video file is found, fitted to the length of the video loop and
 * handed out in blocks. Prepare looks for a WAV file next to the video's name, brings it to 48000
 * Hz and 16 channels and cuts or pads it to the loop; without a usable file a generated tone takes
 * its place. FillBlock then reads on from a position that it keeps between calls, until Rewind
 * sets it back. The sound files are ramps, so a sample's value tells which source frame it came
 * from.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "SoundFiles.h"
#include "capture/filesource/FileSourceSound.h"
#include "common/LogCapture.h"
#include "common/QuietOutput.h"
#include "common/TempDir.h"

namespace {

constexpr int kChannels = 16;

class FileSourceSoundTest : public ::testing::Test {
 protected:
  // Prepares the sound of dir/clip.yuv for a 48000 Hz, 16-channel output and a loop of
  // loopFrames at 25 fps.
  void Prepare(int loopFrames, int fileAudioSync = 1) {
    SoundPlan plan;
    // Kept in a member because the plan holds just a pointer to its characters. The video itself
    // is never written in these tests: its name is enough to look for the sound.
    video_ = dir_.File("clip.yuv");
    plan.videoPath = video_.c_str();
    plan.loopFrames = loopFrames;
    plan.frameRate = 25.0;
    plan.fileAudioSync = fileAudioSync;
    QuietOutput quiet;
    sound_.Prepare(plan);
  }
  void WriteSound(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(WriteWholeFile(dir_.File(name), bytes));
  }
  // SoundSamples counts the samples of all channels, so 16 of them make one frame.
  int64_t Frames() const { return sound_.SoundSamples() / kChannels; }
  int16_t At(int64_t frame, int channel) const { return sound_.SoundBuffer()[frame * kChannels + channel]; }

  TempDir dir_;
  std::string video_;
  LogCapture log_;
  FileSourceSound sound_;
};

TEST_F(FileSourceSoundTest, TheSoundFileIsTheVideosWithWavThenTheWholeNameWithWav) {
  char path[300];
  const std::string video = dir_.File("clip.yuv");
  EXPECT_FALSE(FindSoundFile(video.c_str(), path, sizeof(path)));
  WriteSound("clip.yuv.wav", "x");
  ASSERT_TRUE(FindSoundFile(video.c_str(), path, sizeof(path)));
  EXPECT_EQ(std::string(path), dir_.File("clip.yuv.wav"));
  // Now both names exist, and the one with the extension replaced wins over the longer one.
  WriteSound("clip.wav", "x");
  ASSERT_TRUE(FindSoundFile(video.c_str(), path, sizeof(path)));
  EXPECT_EQ(std::string(path), dir_.File("clip.wav"));
}

TEST_F(FileSourceSoundTest, ADotInAFolderNameStartsNoExtension) {
  TempDir holder;
  const std::string folder = holder.File("v1.2");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // A trap: cutting the path at its last dot, inside the folder name v1.2, would lead to this
  // file.
  ASSERT_TRUE(WriteWholeFile(holder.File("v1.wav"), "x"));
  ASSERT_TRUE(WriteWholeFile(folder + "/clip.wav", "x"));
  char path[300];
  ASSERT_TRUE(FindSoundFile((folder + "/clip").c_str(), path, sizeof(path)));
  EXPECT_EQ(std::string(path), folder + "/clip.wav");
}

TEST_F(FileSourceSoundTest, TenSecondsAt44100FillAWholeLoopOf250FramesLeftRightAcross16Channels) {
  WriteSound("clip.wav", RampWave(2, 44100, 441000));
  // 250 frames at 25 fps are 10 seconds, just the length of the file, so nothing is cut or padded
  // and no such line is logged.
  Prepare(250);
  ASSERT_TRUE(sound_.HasSoundBuffer());
  EXPECT_EQ(Frames(), 480000);
  EXPECT_TRUE(log_.Contains("FSRC: File 16x48K 16b 10.000sec (441000 samples)"));
  EXPECT_TRUE(log_.Starting("3 FSRC: Audio file will").empty());
  for (int64_t i : {int64_t(0), int64_t(1), int64_t(12345), int64_t(479999)}) {
    // The rate is changed by taking the source frame at or before each position, without
    // interpolation: output frame 12345 falls on 11341.97 and takes source frame 11341.
    const int64_t source = i * 44100 / 48000;
    for (int j = 0; j < kChannels; ++j) {
      // Even channels carry the left ramp and odd ones the right, which rises twice as fast:
      // source frame 11341 gives 11341 and 22682.
      EXPECT_EQ(At(i, j), int16_t((source * (j % 2 + 1)) % 30000)) << "frame " << i << " channel " << j;
    }
  }
}

TEST_F(FileSourceSoundTest, ALongerLoopIsFilledUpWithSilence) {
  WriteSound("clip.wav", RampWave(2, 44100, 441000));
  // 300 frames last 12 seconds, or 576000 sound frames, so the last 96000 have to be silent.
  Prepare(300);
  EXPECT_EQ(log_.Count("3 FSRC: Audio file will increased, contains 480000smp required 576000smp"), 1);
  ASSERT_EQ(Frames(), 576000);
  EXPECT_NE(At(479999, 1), 0);
  // Steps of 997 change the channel from probe to probe, so the silence is sampled in all 16.
  for (int64_t i = 480000; i < 576000; i += 997) EXPECT_EQ(At(i, i % kChannels), 0) << i;
}

TEST_F(FileSourceSoundTest, AShorterLoopCutsTheSoundAndWithoutSyncTheSoundKeepsItsLength) {
  WriteSound("clip.wav", RampWave(1, 48000, 48000 * 12));
  Prepare(250);
  EXPECT_EQ(log_.Count("3 FSRC: Audio file will truncated, contains 576000smp required 480000smp"), 1);
  EXPECT_EQ(Frames(), 480000);
  Prepare(250, 0);
  EXPECT_EQ(Frames(), 576000);
  // The source is mono, so even the last channel carries its ramp: 575999 % 30000 = 5999.
  EXPECT_EQ(At(575999, 15), int16_t(575999 % 30000));
}

TEST_F(FileSourceSoundTest, ARejectedSoundFileGivesTheTone) {
  WaveSpec spec;
  spec.samples = {1, 2, 3, 4};
  spec.byteRate = 192001;
  WriteSound("clip.wav", WaveBytes(spec));
  Prepare(250);
  EXPECT_FALSE(sound_.HasSoundBuffer());
  EXPECT_EQ(log_.Count("4 FSRC: Can't load sound file " + dir_.File("clip.wav") + ", unsupported format"), 1);
  EXPECT_EQ(log_.Count("3 FSRC: use Sin generator"), 1);
}

TEST_F(FileSourceSoundTest, TheToneStartsWithItsRecurrenceAndRunsOnAcrossBlocks) {
  Prepare(250);  // no sound file
  ASSERT_FALSE(sound_.HasSoundBuffer());
  EXPECT_EQ(sound_.MaxBlockFrames(kChannels), 48000);
  // Two frames of two channels: each tone value appears twice, once per channel.
  const int16_t* first = sound_.FillBlock(2, 2);
  EXPECT_EQ(std::vector<int16_t>(first, first + 4), (std::vector<int16_t>{10133, 10133, 10054, 10054}));
  // The next call asks for one channel and still goes on with the third and fourth tone values, so
  // the tone's state doesn't depend on the channel count.
  const int16_t* next = sound_.FillBlock(2, 1);
  EXPECT_EQ(std::vector<int16_t>(next, next + 2), (std::vector<int16_t>{9944, 9804}));
}

TEST_F(FileSourceSoundTest, BlocksWrapAroundTheEndOfTheSoundBuffer) {
  WriteSound("clip.wav", RampWave(1, 48000, 48000));
  Prepare(25);  // one second: 48000 frames
  ASSERT_EQ(Frames(), 48000);
  // Leaves two frames before the end, so the next block of four is made of frames 47998, 47999, 0
  // and 1.
  sound_.FillBlock(47998, kChannels);
  const int16_t* block = sound_.FillBlock(4, kChannels);
  EXPECT_EQ(block[0], 47998 % 30000);
  EXPECT_EQ(block[kChannels], 47999 % 30000);
  EXPECT_EQ(block[2 * kChannels], 0);
  EXPECT_EQ(block[3 * kChannels + 5], 1);
  // The position counts samples and not frames: two frames past the start are 32.
  EXPECT_EQ(sound_.ReadPosition(), 2 * kChannels);
  sound_.Rewind();
  EXPECT_EQ(sound_.ReadPosition(), 0);
}

}  // namespace
