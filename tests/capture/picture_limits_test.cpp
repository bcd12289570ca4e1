#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/FrameSetPool.h"
#include "capture/PictureLimits.h"
#include "capture/chain/FormatSelection.h"
#include "capture/video/VideoEncoder.h"
#include "codec/coding/CodecLibrary.h"
#include "common/MemoryProfile.h"
#include "control/AppState.h"
#include "frames/CapFrame.h"
#include "frames/CaptureConversion.h"
#include "framework/xml/Profile.h"

namespace {

VideoFrameFormat Picture(uint32_t width, uint32_t height, int mode3d) {
  VideoFrameFormat format;
  format.width = width;
  format.height = height;
  format.sampling = 0;
  format.bits = 12;
  format.rate = 25000;
  format.mode3d = uint8_t(mode3d);
  return format;
}

// Sizes at and just past each limit, and common ones.
struct SizeCase {
  uint32_t width, height;
  int mode3d;
};
constexpr SizeCase kSizes[] = {
    {16, 2, 0},      {15, 2, 0},      {8, 2, 0},       {2, 720, 0},     {16, 1, 0},      {16, 3, 0},
    {24, 16, 0},     {4096, 2, 0},    {4095, 2, 0},    {4112, 2, 0},    {4559, 16, 0},   {4560, 16, 0},
    {16, 4608, 0},   {16, 4610, 0},   {1920, 4608, 0}, {1920, 4610, 0}, {1936, 4608, 0}, {4096, 2176, 0},
    {4096, 2178, 0}, {3072, 2900, 0}, {1000, 480, 0},  {1366, 768, 0},  {1280, 720, 0},  {1920, 1080, 1},
    {3840, 2160, 1}, {1920, 1080, 2}, {7680, 4320, 0},
};

class PictureLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
    PacketPayloadSize.store(1400);
    TargetBitrateKbps.store(3000);
    codecBufferSizeSeconds.store(1.0);
    ASSERT_EQ(encoder_.Init(), 0);
  }
  void TearDown() override {
    encoder_.Close();
    g_ProfSect.Attach(nullptr, nullptr, nullptr);
  }

  // Whether a 'UYVY' picture of the input's size converts whole into the encoder's planar
  // picture of the process size: every luma and chroma sample of the input's rows and columns
  // written.
  static bool ConvertsWhole(const VideoFrameFormat& input, const VideoFrameFormat& process) {
    if (process.width < input.width || process.height < input.height) return false;
    CapFrameSet set;
    if (!CapAllocFrameSet(&set, process)) return false;
    CVideoFrame& target = set.frames[0];
    constexpr uint16_t kUnwritten = 0xFFFF;  // no 12-bit sample
    uint16_t* words = static_cast<uint16_t*>(target.buffer);
    for (uint64_t i = 0; i < target.bufferSize / 2; ++i) words[i] = kUnwritten;
    std::vector<uint8_t> bytes(size_t(input.width) * 2 * input.height, 0x80);
    CVideoFrame source;
    VideoFrameFormat packed = input;
    packed.sampling = 1;
    packed.bits = 8;
    CVideoFrame::Wrap(&source, packed, kVideoPackUYVY, bytes.data(), int32_t(input.width * 2),
                      int32_t(input.width * 2), nullptr, 0);
    ConvertBufferDesc desc;
    ConvertDescReset(&desc);
    bool whole = ConvertBuffer(&desc, &target, 0, int(process.height), &source) == 1;
    const auto written = [](const uint8_t* plane, uint64_t stride, uint32_t columns, uint32_t rows) {
      for (uint32_t r = 0; r < rows; ++r) {
        const uint16_t* row = reinterpret_cast<const uint16_t*>(plane + r * stride);
        for (uint32_t c = 0; c < columns; ++c) {
          if (row[c] == kUnwritten) return false;
        }
      }
      return true;
    };
    whole = whole && written(target.planeY, target.stride, input.width, input.height) &&
            written(target.planeU, target.chromaStride, input.width / 2, input.height / 2) &&
            written(target.planeV, target.chromaStride, input.width / 2, input.height / 2);
    CapFrameSetRelease(&set);
    return whole;
  }

  MemoryProfile store_;
  CVideoEncoder encoder_;
};

// The limits against what really opens, size by size. A picture the unit calls coded is one the
// video encoder opens. An input it calls coded at full size is one whose process picture (the
// chain's at resolution mode 3) opens and whose pictures convert into that picture whole.
TEST_F(PictureLimitsTest, TheLimitsAreWhatOpensAndConvertsWhole) {
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " 3D " << c.mode3d);
    const VideoFrameFormat input = Picture(c.width, c.height, c.mode3d);
    const bool opens = encoder_.Open(input, 12, 0) == 0;
    EXPECT_EQ(CodedPictureFault(c.width, c.height, c.mode3d) == kPictureCoded, opens);
    EXPECT_EQ(ProcessFormatFault(input) == kPictureCoded, opens);
    const PictureSize size = ProcessPictureSize(3, c.width, c.height);
    const VideoFrameFormat process = Picture(size.width, size.height, c.mode3d);
    const bool processOpens = size.width == c.width ? opens : encoder_.Open(process, 12, 0) == 0;
    const bool whole = processOpens && ConvertsWhole(input, process);
    EXPECT_EQ(InputPictureFault(c.width, c.height, c.mode3d) == kPictureCoded, whole);
  }
}

TEST(PictureLimits, TheBoundsAreTheCodecsAndTheRefusalsSayWhy) {
  const PictureBounds bounds = EncoderPictureBounds();
  EXPECT_EQ(bounds.minWidth, 16u);
  EXPECT_EQ(bounds.maxWidth, 4096u);
  EXPECT_EQ(bounds.widthStep, 16u);
  EXPECT_EQ(bounds.minHeight, 2u);
  EXPECT_EQ(bounds.maxHeight, 4608u);
  EXPECT_EQ(bounds.heightStep, 2u);
  EXPECT_EQ(bounds.minRate, 1000);
  EXPECT_EQ(bounds.maxRate, 240000);
  struct Case {
    uint32_t width, height;
    int mode3d;
    int32_t rate;
    int fault;
  };
  const Case cases[] = {
      {2, 720, 0, 25000, kPictureTooNarrow},         {4112, 2, 0, 25000, kPictureTooWide},
      {1000, 480, 0, 25000, kPictureWidthCut},       {16, 0, 0, 25000, kPictureNoRows},
      {16, 1, 0, 25000, kPictureOddRows},            {16, 4610, 0, 25000, kPictureTooManySlices},
      {4096, 2178, 0, 25000, kPictureTooManySlices}, {1920, 1080, 2, 25000, kPictureTooManyEyes},
      {1920, 1080, 0, 999, kPictureRateTooLow},      {1920, 1080, 0, 240001, kPictureRateTooHigh},
      {1920, 1080, 0, 1000, kPictureCoded},          {1920, 1080, 0, 240000, kPictureCoded},
      {60000, 1080, 0, 25000, kPictureTooWide},      {1920, 60000, 0, 25000, kPictureTooManySlices},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InputFormatFault(c.width, c.height, c.mode3d, c.rate), c.fault) << c.width << "x" << c.height;
  }
  EXPECT_STREQ(PictureFaultText(kPictureTooNarrow), "narrower than 16 pixels");
  EXPECT_STREQ(PictureFaultText(kPictureOddRows), "an odd number of rows");
  // The process picture of an opening: a cut width opens (the codec codes it narrower), a rate
  // below 1 fps too (decimation), but no rate of 0.
  VideoFrameFormat process = Picture(1000, 481, 0);
  EXPECT_EQ(ProcessFormatFault(process), kPictureCoded);
  process.rate = 500;
  EXPECT_EQ(ProcessFormatFault(process), kPictureCoded);
  process.rate = 0;
  EXPECT_EQ(ProcessFormatFault(process), kPictureRateTooLow);
  process.rate = 240001;
  EXPECT_EQ(ProcessFormatFault(process), kPictureRateTooHigh);
}

// The format a refused source is told to send: coded as an input's, and the given one cut down
// (or raised to the narrowest, the fewest rows, the lowest rate) as little as that takes.
TEST(PictureLimits, TheNearestFormatAnInputMayAnnounceIsCodedAndCutNoMoreThanNeeded) {
  struct Case {
    uint32_t width, height;
    int32_t rate;
    uint32_t nearestWidth, nearestHeight;
    int32_t nearestRate;
  };
  const Case cases[] = {
      {1000, 480, 25000, 960, 480, 25000},   {1024, 480, 25000, 1024, 480, 25000}, {2, 720, 25000, 16, 720, 25000},
      {1366, 768, 50000, 1360, 768, 50000},  {1998, 1080, 24000, 1920, 1080, 24000}, {64, 17, 25000, 64, 16, 25000},
      {16, 1, 25000, 16, 2, 25000},          {16, 0, 25000, 16, 2, 25000},         {16, 4610, 25000, 16, 4608, 25000},
      {4096, 2178, 25000, 4096, 2176, 25000}, {60000, 60000, 25000, 4096, 2176, 25000},
      {1920, 1080, 999, 1920, 1080, 1000},   {1920, 1080, 240001, 1920, 1080, 240000}, {0, 0, 0, 16, 2, 1000},
  };
  for (const Case& c : cases) {
    const InputPicture nearest = NearestInputFormat(c.width, c.height, c.rate);
    EXPECT_EQ(nearest.width, c.nearestWidth) << c.width << "x" << c.height;
    EXPECT_EQ(nearest.height, c.nearestHeight) << c.width << "x" << c.height;
    EXPECT_EQ(nearest.rate, c.nearestRate) << c.width << "x" << c.height;
  }
  for (const SizeCase& c : kSizes) {
    const InputPicture nearest = NearestInputFormat(c.width, c.height, 25000);
    EXPECT_EQ(InputFormatFault(nearest.width, nearest.height, 0, nearest.rate), kPictureCoded) << c.width << "x"
                                                                                                << c.height;
  }
}

}  // namespace
