#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "FileSourceTestSupport.h"
#include "capture/FileSourceFrames.h"
#include "frames/YuvFile.h"

namespace {

using FileSource = FileSourceTest;

// The file frames a device delivers for its first n frames: each index is the previous one plus
// one, wrapping at count, and with a skip period s one more at every n above s that s divides.
std::vector<int> ExpectedIndices(int count, int skip, int n) {
  std::vector<int> indices;
  int next = 0;
  for (int delivered = 0; delivered < n; ++delivered) {
    if (next >= count) next = 0;
    if (skip > 0 && delivered > skip && delivered % skip == 0) next = next + 1 < count ? next + 1 : 0;
    indices.push_back(next);
    next += 1;
  }
  return indices;
}

std::vector<int> DeliveredIndices(const CFsrcDriver& device, const std::vector<DeliveredFrame>& frames, size_t n) {
  std::vector<int> indices;
  for (size_t i = 0; i < n && i < frames.size(); ++i) indices.push_back(FileSourceTest::IndexOf(device, frames[i].frame));
  return indices;
}

TEST_F(FileSource, ProbeNumbersTheFilesFoundAndSkipsMissingAndShortOnes) {
  const std::string first = WriteClip("a", 1);
  const std::string third = WriteClip("c", 1);
  CFsrcDrv* driver = Probe({first, dir_.File("b.yuv"), third});
  ASSERT_EQ(driver->GetDeviceCount(), 2);
  EXPECT_EQ(std::string(driver->GetDevice(0)->GetDeviceName()), first);
  EXPECT_EQ(driver->GetDevice(0)->GetDeviceIndex(), 0);
  EXPECT_EQ(std::string(driver->GetDevice(1)->GetDeviceName()), third);
  EXPECT_EQ(driver->GetDevice(1)->GetDeviceIndex(), 1);
  EXPECT_EQ(driver->GetDevice(2), nullptr);
  EXPECT_EQ(log_.Count("3 FSRC: Source file \"" + dir_.File("b.yuv") + "\" not found"), 1);

  ASSERT_TRUE(WriteWholeFile(dir_.File("16.yuv"), std::string(16, '\x01')));
  // A valid header and one byte of a frame: found, but no frame loads from it.
  ASSERT_TRUE(WriteWholeFile(dir_.File("17.yuv"), std::string("\x40\x01\0\0\xF0\0\0\0\0\0\0\0\xC4\x09\0\0x", 17)));
  driver = Probe({dir_.File("16.yuv"), dir_.File("17.yuv")});
  EXPECT_EQ(log_.Count("5 FSRC: Source file \"" + dir_.File("16.yuv") + "\" too short 16 bytes"), 1);
  EXPECT_EQ(log_.Count("3 FSRC: Source file \"" + dir_.File("17.yuv") + "\" found 17 bytes"), 1);
  ASSERT_EQ(driver->GetDeviceCount(), 1);
  EXPECT_EQ(driver->GetDevice(0)->OpenDevice(-1), 0);
  EXPECT_EQ(log_.Count("5 FSRC: File load error #-1 - " + dir_.File("17.yuv")), 1);
  EXPECT_EQ(log_.Count("4 FSRC: Can't load frames"), 1);
}

TEST_F(FileSource, RatesOfTheSettingsPlayAtTheirNominalSpeed) {
  EXPECT_DOUBLE_EQ(FileSourceFrameRate(29970), 30 / 1.001);
  EXPECT_DOUBLE_EQ(FileSourceFrameRate(23976), 24 / 1.001);
  EXPECT_DOUBLE_EQ(FileSourceFrameRate(59940), 60 / 1.001);
  EXPECT_DOUBLE_EQ(FileSourceFrameRate(25000), 25.0);
  Set("video_type", "3200240");
  Set("video_rate", "50");
  Set("file422", "1");
  CFsrcDriver* device = OpenClip(WriteClip("clip", 2));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->CaptureFormat().rate, 29970);
  EXPECT_DOUBLE_EQ(device->FrameRate(), 30 / 1.001);
}

TEST_F(FileSource, OpenBuildsTheCaptureFormatFromTheSettingsAndLoadsEveryFrameInIt) {
  Set("video_type", "3200240");
  Set("video_rate", "25000");
  Probe({WriteClip("clip", 3)});
  auto* device = static_cast<CFsrcDriver*>(driver_->GetDevice(0));
  device->OpenDevice(-1);
  const VideoFrameFormat& capture = device->CaptureFormat();
  EXPECT_EQ(capture.sampling, 2);  // "file422" 0: RGB 4:4:4
  EXPECT_EQ(capture.model, 1);
  EXPECT_EQ(capture.bits, 12u);
  EXPECT_EQ(capture.colorimetry, 1);
  EXPECT_EQ(log_.Count("3 FSRC: Encoding conversion required"), 1);
  EXPECT_EQ(log_.Count("3 FSRC: Bitwide conversion required"), 1);
  EXPECT_EQ(log_.Count("3 FSRC: Sampling conversion required"), 1);

  Set("file422", "1");
  device = OpenClip(dir_.File("clip.yuv"));
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->Frames().Count(), 3);
  EXPECT_EQ(device->Frames().At(2)->format.bits, 12u);
  EXPECT_EQ(device->Frames().At(2)->format.sampling, 1);
  EXPECT_EQ(device->Frames().At(2)->pack, kVideoPackPLAN);
  EXPECT_EQ(log_.Count("6 FSRC: FramesRead 3, err = -1"), 1);
  // 8-bit samples widened to 12 bits: the frame number reads back from every frame.
  for (uint32_t n = 0; n < 3; ++n) {
    const CapFrame& frame = *device->Frames().At(int(n));
    EXPECT_EQ(ReadClipFrameNumber(frame.planeY, ptrdiff_t(frame.stride), frame.format.height, 12), n);
  }
  int input = -1;
  VideoFrameFormat format;
  CapAudioFormat audio;
  EXPECT_EQ(device->GetFormat(&input, &format, &audio), kCapSignalPresent);
  EXPECT_EQ(input, 0);
  EXPECT_EQ(format.sampling, 1);
  EXPECT_EQ(audio.rate, 0x60u);
  EXPECT_EQ(audio.channels, 16);
}

TEST_F(FileSource, FramesPlayInALoopOnTheScheduleWithSoundSizedToIt) {
  Set("video_type", "3200240");
  Set("video_rate", "25000");
  Set("file422", "1");
  CFsrcDriver* device = OpenClip(WriteClip("clip", 3));
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(Start(device), kCapStarted);
  ASSERT_TRUE(callback_.WaitForFrames(70));
  device->StopCapture();
  const std::vector<DeliveredFrame> frames = callback_.Frames();
  EXPECT_EQ(DeliveredIndices(*device, frames, 70), ExpectedIndices(3, 0, 70));
  const double t0 = frames[0].time;
  for (size_t n = 0; n < 70; ++n) EXPECT_DOUBLE_EQ(frames[n].time, t0 + n / 25.0) << n;
  EXPECT_EQ(callback_.PairsThatDiffered(), 0);
  // Each block brings the sound to the end of the next frame period, stamped with its first sample.
  const std::vector<DeliveredSound> sounds = callback_.Sounds();
  int64_t delivered = 0;
  for (size_t i = 0; i < 69; ++i) {
    EXPECT_EQ(sounds[i].channels, 16);
    EXPECT_DOUBLE_EQ(sounds[i].time, t0 + delivered / 48000.0) << i;
    delivered += sounds[i].frames;
    // The truncation may leave the odd sample for the next block, never more.
    EXPECT_NEAR(double(delivered), double(48000 * (i + 1) / 25), 1.0) << i;
  }
  EXPECT_EQ(log_.Count("3 FSRC: frame count=    60, VBUFFER_INDEX= 7 Video Time=2.36 Audio Time=2.36 drift=0ms"), 1);
}

TEST_F(FileSource, ASkipPeriodLeavesOutOneFileFrameAtEachMultipleAboveIt) {
  Set("FileSkipFrame", "5");
  Set("file422", "1");
  Set("video_type", "3200240");
  CFsrcDriver* device = OpenClip(WriteClip("clip", 30, false));
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(Start(device), kCapStarted);
  ASSERT_TRUE(callback_.WaitForFrames(40));
  device->StopCapture();
  const std::vector<int> delivered = DeliveredIndices(*device, callback_.Frames(), 40);
  EXPECT_EQ(delivered, ExpectedIndices(30, 5, 40));
  EXPECT_EQ(std::vector<int>(delivered.begin() + 9, delivered.begin() + 13), (std::vector<int>{9, 11, 12, 13}));
}

TEST_F(FileSource, AOneFrameFileDeliversThatFrameAtEveryStep) {
  Set("file422", "1");
  Set("video_type", "3200240");
  CFsrcDriver* device = OpenClip(WriteClip("clip", 1));
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(Start(device), kCapStarted);
  ASSERT_TRUE(callback_.WaitForFrames(5));
  device->StopCapture();
  EXPECT_EQ(DeliveredIndices(*device, callback_.Frames(), 5), (std::vector<int>{0, 0, 0, 0, 0}));
}

TEST_F(FileSource, ARestartPlaysFromFrameZeroAndReportsAfter60FramesAgain) {
  Set("file422", "1");
  Set("video_type", "3200240");
  CFsrcDriver* device = OpenClip(WriteClip("clip", 7, false));
  ASSERT_NE(device, nullptr);
  for (int run = 0; run < 2; ++run) {
    callback_.Clear();
    ASSERT_EQ(Start(device), kCapStarted);
    ASSERT_TRUE(callback_.WaitForFrames(65));
    device->StopCapture();
    EXPECT_EQ(IndexOf(*device, callback_.Frames()[0].frame), 0) << "run " << run;
    EXPECT_EQ(log_.Starting("3 FSRC: frame count=    60,").size(), size_t(run + 1));
  }
  EXPECT_EQ(log_.Count("3 FSRC: File Source Start"), 2);
  EXPECT_EQ(log_.Count("6 FSRC: File " + dir_.File("clip.yuv") + " TSK exits"), 2);
}

TEST_F(FileSource, WithoutSoundChannelsFramesFlowAndTheSoundStillAdvances) {
  Set("file422", "1");
  Set("video_type", "3200240");
  CFsrcDriver* device = OpenClip(WriteClip("clip", 3));
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->Sound().HasSoundBuffer());
  ASSERT_EQ(Start(device, 0), kCapStarted);
  ASSERT_TRUE(callback_.WaitForFrames(10));
  device->StopCapture();
  EXPECT_TRUE(callback_.Sounds().empty());
  EXPECT_GT(device->Sound().ReadPosition(), 0);
  EXPECT_GE(device->SoundFramesDelivered(), 10 * 1920);
}

TEST_F(FileSource, ARequestInAnotherLayoutReloadsTheFramesInIt) {
  Set("file422", "1");
  Set("video_type", "3200240");
  CFsrcDriver* device = OpenClip(WriteClip("clip", 2, false));
  ASSERT_NE(device, nullptr);
  VideoFrameFormat request = device->OutputFormat();
  request.bits = 10;
  request.sampling = 0;
  const CapAudioFormat audio{48000, 2, 16};
  ASSERT_EQ(device->StartCapture(&callback_, &request, &audio, 0), kCapStarted);
  device->StopCapture();
  EXPECT_EQ(log_.Count("3 FSRC: Streaming format changed"), 1);
  EXPECT_EQ(device->OutputFormat().bits, 12u);
  EXPECT_EQ(device->OutputFormat().sampling, 0);
  ASSERT_EQ(device->Frames().Count(), 2);
  EXPECT_EQ(device->Frames().At(1)->format.sampling, 0);

  // Frames that cannot be loaded in the request: 2, and no size left.
  ASSERT_EQ(remove(dir_.File("clip.yuv").c_str()), 0);
  request.width = 640;
  EXPECT_EQ(device->StartCapture(&callback_, &request, &audio, 0), kCapStartError);
  EXPECT_EQ(device->OutputFormat().width, 0u);
  EXPECT_EQ(device->OutputFormat().height, 0u);
  EXPECT_EQ(device->Frames().Count(), 0);
}

TEST_F(FileSource, LoadingStopsAtTheMemoryLimitAndPlaysWhatItHas) {
  Set("file422", "1");
  Set("video_type", "3200240");
  VideoFrameFormat output;
  output.width = 320;
  output.height = 240;
  output.sampling = 1;
  output.bits = 12;
  FileSourceFrames::SetMemoryLimit(3 * output.BufferSize() + 100);
  CFsrcDriver* device = OpenClip(WriteClip("clip", 6, false));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Frames().Count(), 3);
  EXPECT_EQ(log_.Count("4 FSRC: not enough memory!"), 1);
  EXPECT_EQ(log_.Count("6 FSRC: FramesRead 3, err = 0"), 1);
}

TEST_F(FileSource, ClosingOrDroppingARunningDeviceEndsItsTask) {
  Set("file422", "1");
  Set("video_type", "3200240");
  CFsrcDriver* device = OpenClip(WriteClip("clip", 2));
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(Start(device), kCapStarted);
  ASSERT_TRUE(callback_.WaitForFrames(3));
  device->CloseDevice();
  EXPECT_FALSE(device->TskIsCreated());
  EXPECT_EQ(device->Frames().Count(), 0);
  ASSERT_NE(device->OpenDevice(-1), 0);
  ASSERT_EQ(Start(device), kCapStarted);
  driver_.reset();  // the device goes with its driver while its task runs
}

}  // namespace
