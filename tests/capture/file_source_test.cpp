/*
 * Checks how the file source finds its files, derives the capture format from the settings and
 * loads the frames converted into that format. Probe turns a list of paths into numbered devices,
 * OpenDevice loads the frames, and StartCapture loads them again when the request differs in
 * layout, matrix or range. The clips carry a frame number in their picture, which is read back
 * after conversion to prove order and content. Log counts tell which conversions took place, and
 * they add up over a whole test because the log isn't cleared in between.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "FileSourceTestSupport.h"
#include "capture/filesource/FileSourceFrames.h"
#include "common/ChildProcess.h"
#include "common/KnownColours.h"
#include "frames/YuvFile.h"

namespace {

using FileSource = FileSourceTest;

TEST_F(FileSource, ProbeNumbersTheFilesFoundAndSkipsMissingAndShortOnes) {
  const std::string first = WriteClip("a", 1);
  const std::string third = WriteClip("c", 1);
  CFsrcDrv* driver = Probe({first, dir_.File("b.yuv"), third});
  // The missing file in the middle leaves no gap: the third path becomes device 1, and an index
  // past the last device gives null.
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
  // OpenDevice returns 0 when it fails. Probing looked just at the size of the file, so the lack
  // of a whole frame comes out here.
  EXPECT_EQ(driver->GetDevice(0)->OpenDevice(-1), 0);
  EXPECT_EQ(log_.Count("5 FSRC: File load error #-1 - " + dir_.File("17.yuv")), 1);
  EXPECT_EQ(log_.Count("4 FSRC: Can't load frames"), 1);
}

TEST_F(FileSource, RatesOfTheSettingsPlayAtTheirNominalSpeed) {
  // These rates stand for exact fractions: 30 / 1.001 is 29.97003, which the comparison tells
  // apart from a plain 29.97.
  EXPECT_DOUBLE_EQ(FileSourceFrameRate(29970), 30 / 1.001);
  EXPECT_DOUBLE_EQ(FileSourceFrameRate(23976), 24 / 1.001);
  EXPECT_DOUBLE_EQ(FileSourceFrameRate(59940), 60 / 1.001);
  EXPECT_DOUBLE_EQ(FileSourceFrameRate(25000), 25.0);
  // Width times 10000 plus height: 320 * 10000 + 240.
  Set("video_type", "3200240");
  // Rates are given in thousandths, as 25000 for 25 fps, so this is no usable 50 fps; the device
  // is expected to play at 29970 instead.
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
  ASSERT_NE(device->OpenDevice(-1), 0);
  const VideoFrameFormat& capture = device->CaptureFormat();
  EXPECT_EQ(capture.sampling, 2);  // "file422" 0: RGB 4:4:4
  EXPECT_EQ(capture.model, 1);
  EXPECT_EQ(capture.bits, 12u);
  EXPECT_EQ(capture.colorimetry, 1);
  // The clip differs from the capture format in colour model, sample depth and sampling, and each
  // difference is logged on its own.
  EXPECT_EQ(log_.Count("3 FSRC: Encoding conversion required"), 1);
  EXPECT_EQ(log_.Count("3 FSRC: Bitwide conversion required"), 1);
  EXPECT_EQ(log_.Count("3 FSRC: Sampling conversion required"), 1);
  // Converted into planar RGB: the frame number reads back from the green (first) plane.
  ASSERT_EQ(device->Frames().Count(), 3);
  for (uint32_t n = 0; n < 3; ++n) {
    const CapFrame& frame = *device->Frames().At(int(n));
    EXPECT_EQ(frame.format.model, 1);
    EXPECT_EQ(frame.format.sampling, 2);
    EXPECT_EQ(frame.pack, kVideoPackPLAN);
    EXPECT_EQ(ReadClipFrameNumber(frame.planeY, ptrdiff_t(frame.stride), frame.format.height, 12), n);
  }
  device->CloseDevice();

  // The same file is opened again with the other sampling setting, now keeping YCbCr at 4:2:2.
  Set("file422", "1");
  device = OpenClip(dir_.File("clip.yuv"));
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->Frames().Count(), 3);
  EXPECT_EQ(device->Frames().At(2)->format.bits, 12u);
  EXPECT_EQ(device->Frames().At(2)->format.sampling, 1);
  EXPECT_EQ(device->Frames().At(2)->pack, kVideoPackPLAN);
  EXPECT_EQ(log_.Count("6 FSRC: FramesRead 3, err = -1"), 2);  // both openings
  // 8-bit samples widened to 12 bits: the frame number reads back from every frame.
  for (uint32_t n = 0; n < 3; ++n) {
    const CapFrame& frame = *device->Frames().At(int(n));
    EXPECT_EQ(ReadClipFrameNumber(frame.planeY, ptrdiff_t(frame.stride), frame.format.height, 12), n);
  }
  // Starts at a value that GetFormat must overwrite, so the 0 below can't be left over from here.
  int input = -1;
  VideoFrameFormat format;
  CapAudioFormat audio;
  EXPECT_EQ(device->GetFormat(&input, &format, &audio), kCapSignalPresent);
  EXPECT_EQ(input, 0);
  EXPECT_EQ(format.sampling, 1);
  EXPECT_EQ(audio.rate, 0x60u);
  EXPECT_EQ(audio.channels, 16);
}

// Another size and colour model: converted at the file's size first, then scaled.
TEST_F(FileSource, AFileOfAnotherSizeAndModelIsConvertedThenScaled) {
  Set("video_type", "6400480");
  Set("file422", "0");
  CFsrcDriver* device = OpenClip(WriteClip("clip", 2, false));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(log_.Count("3 FSRC: Dimention scaling required"), 1);
  EXPECT_EQ(log_.Count("3 FSRC: Encoding conversion required"), 1);
  ASSERT_EQ(device->Frames().Count(), 2);
  // The top-left square, 32 pixels of the file and 64 of the frame, is white on frame 0 only.
  const auto green = [&](int n, int x, int y) {
    const CapFrame& frame = *device->Frames().At(n);
    // The stride counts bytes, so the row is added to the byte pointer before the cast to the
    // 16-bit words that hold the 12-bit samples.
    return reinterpret_cast<const uint16_t*>(frame.planeY + uint64_t(y) * frame.stride)[x];
  };
  for (int n = 0; n < 2; ++n) {
    const CapFrame& frame = *device->Frames().At(n);
    EXPECT_EQ(frame.format.width, 640u);
    EXPECT_EQ(frame.format.height, 480u);
    EXPECT_EQ(frame.format.model, 1);
    EXPECT_EQ(frame.format.bits, 12u);
  }
  // The point lies inside the white square of 64 pixels. The wide bounds, out of a top value of
  // 4095, leave room for the scaler's smoothing near the edge.
  EXPECT_GT(green(0, 60, 60), 3000);
  EXPECT_LT(green(1, 60, 60), 1000);
}

TEST_F(FileSource, ARequestInAnotherLayoutReloadsTheFramesInIt) {
  CFsrcDriver* device = OpenYccClip(2, false);
  ASSERT_NE(device, nullptr);
  // Starts from the current output format, so that just the depth and the sampling differ.
  VideoFrameFormat request = device->OutputFormat();
  request.bits = 10;
  request.sampling = 0;
  const CapAudioFormat audio{48000, 2, 16};
  ASSERT_EQ(device->StartCapture(&callback_, &request, &audio, 0), kCapStarted);
  device->StopCapture();
  EXPECT_EQ(log_.Count("3 FSRC: Streaming format changed"), 1);
  // Ten bits were asked for, but the frames are loaded at 12 and the output format reports what
  // they really have.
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

// An RGB picture that the stream codes as YCbCr (a 4:4:4 stream announces Rec.601 for an RGB
// input, or a native colour-space mode another matrix and range): the frames are converted by the
// matrix and range of the request, which are the stream's, also when only those change.
TEST_F(FileSource, RgbPicturesGoThroughTheMatrixAndRangeOfTheRequest) {
  // One coded column block (16 pixels) per colour: the picture is a width the encoder codes.
  constexpr int kPerColour = 16;
  constexpr int kWidth = int(std::size(kKnownColours)) * kPerColour, kHeight = 2;
  std::string ppm = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const KnownColour& colour = kKnownColours[x / kPerColour];
      // Three raw bytes per pixel, red, green and blue, as a binary PPM has them.
      for (double level : {colour.r, colour.g, colour.b}) ppm += char(KnownRgbCode(level, false));
    }
  }
  ASSERT_TRUE(WriteWholeFile(dir_.File("colours.ppm"), ppm));
  // The file source takes numbered pictures, so the PPM is turned into img0001.png; as no img0002
  // follows, one frame is loaded.
  const ChildResult made =
      RunProgram(dir_.Path(), {"/bin/sh", "-c", "convert colours.ppm -depth 8 img0001.png 2>&1"});
  ASSERT_TRUE(made.exited && made.status == 0) << made.output;
  Set("file422", "0");
  Set("video_type", std::to_string(kWidth * 10000 + kHeight));
  CFsrcDriver* device = OpenClip(dir_.File("img0001.png"));
  ASSERT_NE(device, nullptr);
  const CapAudioFormat audio{48000, 2, 16};
  struct Request {
    int colorimetry, range;
    KnownMatrix matrix;
  };
  // The first request changes the model from RGB to YCbCr, the second just the matrix and range.
  // Both must reload the frames, hence the two log lines expected at the end.
  for (const Request& r : {Request{2, 0, KnownMatrix::kBt601}, Request{1, 1, KnownMatrix::kBt709}}) {
    SCOPED_TRACE(::testing::Message() << "colorimetry " << r.colorimetry << " range " << r.range);
    VideoFrameFormat request = device->OutputFormat();
    request.model = 0;
    request.bits = 8;
    request.colorimetry = r.colorimetry;
    request.range = r.range;
    ASSERT_EQ(device->StartCapture(&callback_, &request, &audio, 0), kCapStarted);
    device->StopCapture();
    EXPECT_EQ(device->OutputFormat().colorimetry, r.colorimetry);
    EXPECT_EQ(device->OutputFormat().range, r.range);
    ASSERT_EQ(device->Frames().Count(), 1);
    const CapFrame& frame = *device->Frames().At(0);
    ASSERT_EQ(frame.format.model, 0);
    // The rows are alike, so the first one is enough and no stride is needed. Chroma is read at
    // the same x as luma because the 4:4:4 sampling of the RGB format was kept.
    for (int x = 0; x < kWidth; ++x) {
      const KnownYcc want = KnownYccOf(kKnownColours[x / kPerColour], r.matrix, r.range == 1);
      EXPECT_EQ(frame.planeY[x], KnownCode(want.y, 8)) << kKnownColours[x / kPerColour].name;
      EXPECT_EQ(frame.planeU[x], KnownCode(want.cb, 8)) << kKnownColours[x / kPerColour].name;
      EXPECT_EQ(frame.planeV[x], KnownCode(want.cr, 8)) << kKnownColours[x / kPerColour].name;
    }
  }
  EXPECT_EQ(log_.Count("3 FSRC: Streaming format changed"), 2);
}

TEST_F(FileSource, LoadingStopsAtTheMemoryLimitAndPlaysWhatItHas) {
  Set("file422", "1");
  Set("video_type", "3200240");
  // Describes the frames that the settings above lead to, just to work out the size of one buffer.
  VideoFrameFormat output;
  output.width = 320;
  output.height = 240;
  output.sampling = 1;
  output.bits = 12;
  // Set before the clip is opened, since the frames are loaded during opening. Three buffers fit,
  // and the 100 bytes left over are far too few for a fourth.
  FileSourceFrames::SetMemoryLimit(3 * output.BufferSize() + 100);
  CFsrcDriver* device = OpenClip(WriteClip("clip", 6, false));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Frames().Count(), 3);
  EXPECT_EQ(log_.Count("4 FSRC: not enough memory!"), 1);
  // Loading ended at the limit and not at the end of the file: a clip read to its end logs err =
  // -1, as in the test of the settings above.
  EXPECT_EQ(log_.Count("6 FSRC: FramesRead 3, err = 0"), 1);
}

}  // namespace
