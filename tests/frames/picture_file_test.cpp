/*
 * Writes small raw YUV clips with a known byte for each plane of each frame and loads single
 * frames back by index through the picture loader. A clip is a 16-byte header followed by frames
 * of luma, Cb and Cr, so a wrong offset shows up as the value of another frame or plane. Results
 * below zero are failures of the path or the read, while results above zero count bad header
 * fields.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "frames/PictureFile.h"
#include "frames/VideoFrame.h"
#include "frames/YuvFile.h"

namespace {

std::string Header(uint32_t width, uint32_t height, uint32_t sampling, uint32_t rate) {
  std::string bytes;
  for (uint32_t field : {width, height, sampling, rate}) {
    // Lowest byte first: 320 is written as 64, 1, 0, 0.
    for (int i = 0; i < 4; ++i) bytes.push_back(char(field >> (8 * i)));
  }
  return bytes;
}

// Frames whose every luma byte is the frame number, Cb 100 + n and Cr 200 - n.
std::string Frames(uint32_t width, uint32_t height, uint32_t sampling, int count) {
  std::string bytes;
  for (int n = 0; n < count; ++n) {
    bytes += std::string(YuvLumaBytes(width, height), char(n));
    bytes += std::string(YuvChromaBytes(width, height, sampling), char(100 + n));
    bytes += std::string(YuvChromaBytes(width, height, sampling), char(200 - n));
  }
  return bytes;
}

class PictureFileTest : public ::testing::Test {
 protected:
  ~PictureFileTest() override { frame_.FreeBuffer(); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(WriteWholeFile(path, bytes));
    return path;
  }

  TempDir dir_;
  CVideoFrame frame_;
};

TEST_F(PictureFileTest, AYuvFrameLoadsFromItsOffsetAs8BitRec709) {
  const std::string path = Write("clip.yuv", Header(320, 240, 1, 2997) + Frames(320, 240, 1, 3));
  // Frame 2 begins at byte 16 + 2 x 153600 = 307216, a 4:2:2 frame being 76800 luma bytes and
  // twice 38400 of chroma.
  ASSERT_EQ(LoadPictureFilePlanar(path.c_str(), &frame_, 2), 0);
  EXPECT_EQ(frame_.pack, kVideoPackPLAN);
  const VideoFrameFormat& format = frame_.format;
  EXPECT_EQ(format.width, 320u);
  EXPECT_EQ(format.height, 240u);
  EXPECT_EQ(format.sampling, 1);
  EXPECT_EQ(format.bits, 8u);
  EXPECT_EQ(format.model, 0);
  EXPECT_EQ(format.colorimetry, 1);
  EXPECT_EQ(format.rate, 29970);
  EXPECT_EQ(frame_.planeY[320 * 240 - 1], 2);
  EXPECT_EQ(frame_.planeU[160 * 240 - 1], 102);
  EXPECT_EQ(frame_.planeV[0], 198);
}

TEST_F(PictureFileTest, AFrameTheFileDoesNotHoldInFullIsAReadFailure) {
  const std::string whole = Header(320, 240, 0, 2500) + Frames(320, 240, 0, 2);
  // One byte short: frame 0 still loads, frame 1 does not, and the failed load leaves no buffer
  // behind from the earlier one.
  const std::string path = Write("clip.yuv", whole.substr(0, whole.size() - 1));
  EXPECT_EQ(LoadPictureFile(path.c_str(), &frame_, 0), 0);
  EXPECT_EQ(LoadPictureFile(path.c_str(), &frame_, 1), -1);
  EXPECT_EQ(frame_.buffer, nullptr);
  EXPECT_EQ(LoadPictureFile(path.c_str(), &frame_, 2), -1);
  EXPECT_EQ(LoadPictureFile(path.c_str(), &frame_, -1), -1);
}

TEST_F(PictureFileTest, OddSizesSkipTheChromaBytesTheFrameCannotHold) {
  const std::string path = Write("odd.yuv", Header(321, 241, 0, 2500) + Frames(321, 241, 0, 2));
  // The second frame is read because a loader that stepped by the frame's smaller chroma planes
  // would start it too early, inside the Cr of frame 0, and find 200 where luma is 1.
  ASSERT_EQ(LoadPictureFile(path.c_str(), &frame_, 1), 0);
  EXPECT_EQ(frame_.planeY[0], 1);
  EXPECT_EQ(frame_.planeU[0], 101);
  EXPECT_EQ(frame_.planeV[0], 199);
}

TEST_F(PictureFileTest, HeaderFieldsOutOfRangeAreCounted) {
  const std::string frame(1920 * 1080 * 2, '\0');
  struct Case {
    std::string bytes;
    int result;
  };
  // The result is the number of bad fields: 1921 and 7000 make 2, while 1920, 1080 and 6000 are
  // the highest values that pass.
  const Case cases[] = {
      {Header(1921, 240, 0, 7000) + frame, 2},
      {Header(319, 1081, 2, 6001) + frame, 4},
      {Header(1920, 1080, 1, 6000) + frame, 0},
      {Header(320, 240, 0, 2500).substr(0, 6), 3},  // height cut short, sampling and rate missing
  };
  for (const Case& test : cases) {
    const std::string path = Write("h.yuv", test.bytes);
    EXPECT_EQ(LoadPictureFile(path.c_str(), &frame_, 0), test.result) << test.result;
  }
}

TEST_F(PictureFileTest, PathsAndExtensionsAreCheckedFirst) {
  // The files written below all hold a valid clip, so the name alone decides their result;
  // extensions match in lower case only.
  const std::string yuv = Header(320, 240, 0, 2500) + Frames(320, 240, 0, 1);
  EXPECT_EQ(LoadPictureFile(nullptr, &frame_, 0), -1);
  EXPECT_EQ(LoadPictureFile("abc", &frame_, 0), -2);
  EXPECT_EQ(LoadPictureFile(std::string(260, 'a').c_str(), &frame_, 0), -2);
  EXPECT_EQ(LoadPictureFile(dir_.File("missing.yuv").c_str(), &frame_, 0), -2);
  EXPECT_EQ(LoadPictureFile(dir_.File("missing.yuv").c_str(), &frame_, 3), -10);
  EXPECT_EQ(LoadPictureFile(Write("upper.YUV", yuv).c_str(), &frame_, 0), -5);
  EXPECT_EQ(LoadPictureFile(Write("picture.gif", yuv).c_str(), &frame_, 0), -5);
  EXPECT_EQ(LoadPictureFile(Write("upper.PNG", yuv).c_str(), &frame_, 0), -5);
  // The temporary folder's name holds no ".".
  EXPECT_EQ(LoadPictureFile(Write("nodotfile", yuv).c_str(), &frame_, 0), -3);
}

}  // namespace
