// The clip as the encoder's scaled picture modes code it: the receiver scales the clip's plane by
// the encoder's own conversion and reads the frame number where the scaled picture shows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScaledClip.h"
#include "TestClipPattern.h"

namespace {

struct ScaledCase {
  int mode;
  uint32_t width, height;  // the picture the mode codes of a 1280 x 720 clip
};

class ScaledClip : public ::testing::TestWithParam<ScaledCase> {};

TEST_P(ScaledClip, KeepsTheFrameNumberReadable) {
  const ScaledCase& c = GetParam();
  ClipShape clip;
  std::vector<uint8_t> plane(size_t(clip.width) * clip.height);
  std::vector<uint8_t> scaled(size_t(c.width) * c.height);
  EXPECT_EQ(ResolutionWidth(c.mode, clip), c.width);
  ScaledClipPlane scaler;
  for (const uint32_t n : {0u, 1u, 21u, 0xA5A5u, 0xFFFFu}) {
    DrawClipMeasuredPlane(clip, n, ClipCoding::kYcc, false, plane.data());
    ASSERT_TRUE(scaler.Scale(plane.data(), clip, c.mode, c.width, c.height, scaled.data()));
    EXPECT_EQ(ReadClipFrameNumber(scaled.data(), c.width, c.height, 8, ResolutionScale(c.mode)), n) << n;
  }
  // The gradient keeps its place: the middle row's first samples of the clip and of the picture
  // (a shift or a wrong ratio would move the wrap of the gradient far from it).
  const ClipScale share = ResolutionScale(c.mode);
  const uint32_t row = c.height / 2;
  for (uint32_t x = 400; x < 400 + 64 && x < c.width; x += 16) {
    const uint32_t source = x * uint32_t(share.widthDenominator) / uint32_t(share.widthNumerator);
    const int expected = plane[size_t(row * uint32_t(share.heightDenominator)) * clip.width + source];
    EXPECT_NEAR(int(scaled[size_t(row) * c.width + x]), expected, 8) << "column " << x;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ScaledClip,
                         ::testing::Values(ScaledCase{0, 640, 720}, ScaledCase{1, 800, 720}, ScaledCase{2, 960, 720},
                                           ScaledCase{4, 640, 360},
                                           ScaledCase{6, 1280, 360}, ScaledCase{7, 320, 360}),
                         [](const ::testing::TestParamInfo<ScaledCase>& info) {
                           return "Mode" + std::to_string(info.param.mode);
                         });

// As the encoder does, 4/9 of the width only for standard definition; a larger picture takes half.
TEST(ScaledClip, CodesTheFourNinthsModeOnlyForStandardDefinition) {
  EXPECT_EQ(CodedResolution(5, ClipShape{1280, 720, 1, 50, 2500}), 4);
  EXPECT_EQ(CodedResolution(5, ClipShape{720, 576, 1, 50, 2500}), 5);
  EXPECT_EQ(CodedResolution(0, ClipShape{1280, 720, 1, 50, 2500}), 0);
}

// A standard-definition clip at 4/9 of its width: the interpolating kernels.
TEST(ScaledClip, KeepsTheNumberOfAStandardDefinitionClipAtFourNinths) {
  const ClipShape clip{720, 576, 1, 50, 2500};
  std::vector<uint8_t> plane(size_t(clip.width) * clip.height);
  const uint32_t width = 320, height = 288;
  std::vector<uint8_t> scaled(size_t(width) * height);
  ScaledClipPlane scaler;
  DrawClipMeasuredPlane(clip, 0x1234, ClipCoding::kYcc, false, plane.data());
  ASSERT_TRUE(scaler.Scale(plane.data(), clip, 5, width, height, scaled.data()));
  EXPECT_EQ(ReadClipFrameNumber(scaled.data(), width, height, 8, ResolutionScale(5)), 0x1234u);
}

}  // namespace
