// The 16x16 block search on an encoder slice: the cheap cross's step from the cost, the
// fallback of a block that matches nothing, and the motion it finds in pictures that move by a
// known amount, read back from what the decoder made of the coded motion part.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codec/kernels/ZemlKernelTable.h"
#include "codec/motion/MotionSearch.h"
#include "codec_coding/EncoderContext.h"
#include "codec_coding/SliceCodecPair.h"
#include "common/QuietOutput.h"

namespace {

using namespace zeml5;

// An encoder slice whose source and reference luma the test draws: value(x, y) in 8-bit units.
template <typename Source, typename Reference>
void DrawSearchPictures(CSlice& s, std::vector<uint16_t>& source, Source sourceValue, Reference referenceValue) {
  // The vector has to outlive the slice's use of it: the slice is given only a pointer to its
  // data, so the caller owns it and keeps it in scope while searching.
  source.assign(size_t(s.width) * size_t(s.height), kGrey12Bit);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      // Samples are held at 12 bits, so an 8-bit value is multiplied by 16 (255 becomes 4080).
      // Both planes are written with a stride equal to the width.
      source[size_t(y) * s.width + x] = uint16_t(16 * sourceValue(x, y));
      s.reference.planes[kPlaneY][ptrdiff_t(y) * s.width + x] = uint16_t(16 * referenceValue(x, y));
    }
  }
  s.source[kPlaneY] = source.data();
  // This has to come after the reference is drawn, because the search measures against the 8-bit
  // plane8 built here from the reference and would otherwise see an earlier picture.
  s.PrepareSearchPlanes();
}

using BlockSearchContext = SharedEncoderContext;

TEST_F(BlockSearchContext, TheCheapCrossStepsByTheCostAndEvenFromSixteenOn) {
  context_->Resize(64, 32, kSampling420, kFrameP);
  CSlice& s = context_->Slice();
  s.bitrate = 0;  // L = 128
  // Stripes 8 samples wide: 55 apart at every sample between the picture and itself moved by 8,
  // so the zero vector costs 55 x 256 = 14080 and the step is ((14080 x 38) >> 15) + 1 = 17,
  // made 16: the move of 8 samples, which matches exactly. A step of 17 would not.
  const auto stripes = [](int x, int) { return 100 + 55 * ((x / 8) & 1); };
  std::vector<uint16_t> source;
  // The stripes repeat every 16 samples, so a shift of 8 turns each 100 into 155 and back. The
  // zero vector is therefore wrong by 55 at each sample, which fixes the cost the step is derived
  // from.
  DrawSearchPictures(s, source, stripes, [&](int x, int y) { return stripes(x + 8, y); });
  s.searchFlags = kSearchOn;
  SearchBand16(&s, 0, s.MacroblockRows(), s.target, 0, nullptr);
  for (int col = 0; col < s.MacroblockColumns(); ++col) {
    const MvRecord& r = s.clusterMap[col];
    // Vector components count half samples around kMvZero, so minus 16 means 8 samples to the
    // left. The loop index runs over the columns alone and so reads the top row of blocks.
    EXPECT_EQ(r.x1, kMvZero - 16) << "block " << col;
    EXPECT_EQ(r.y1, kMvZero) << "block " << col;
    EXPECT_EQ(r.cost, 0) << "block " << col;
    EXPECT_EQ(r.level, 1);
  }
  // The block map holds each result four times, level 1 at the group's top-left.
  const int columns = s.width / kBlockSide;
  EXPECT_EQ(s.blockMap[0].x1, kMvZero - 16);
  EXPECT_EQ(s.blockMap[columns + 1].x1, kMvZero - 16);
  EXPECT_EQ(s.blockMap[0].level, 1);
  EXPECT_EQ(s.blockMap[1].level, 0);
}

TEST_F(BlockSearchContext, ABlockThatMatchesNothingKeepsTheZeroVectorAtItsCost) {
  context_->Resize(64, 32, kSampling420, kFrameP);
  CSlice& s = context_->Slice();
  s.bitrate = 0;
  std::mt19937 random(50);
  // There is noise for two pictures: the source takes the first s.height rows and the reference
  // the rows after them, so no block of one has a counterpart in the other. The fixed seed makes
  // the draw the same on each run.
  std::vector<uint8_t> noise(2 * size_t(s.width) * size_t(s.height));
  for (uint8_t& v : noise) v = uint8_t(random());
  std::vector<uint16_t> source;
  const int w = s.width;
  DrawSearchPictures(
      s, source, [&](int x, int y) { return noise[size_t(y) * w + x]; },
      [&](int x, int y) { return noise[size_t(s.height + y) * w + x]; });
  // Both flag sets have to end at the same result: the field choice and the extra effort must not
  // replace the zero vector by a field pair or by a slightly cheaper chance match.
  for (const uint32_t flags : {kSearchOn | kSearchFull, kSearchOn | kSearchFull | kSearchFieldChoice | kSearchEffort}) {
    s.searchFlags = flags;
    SearchBand16(&s, 0, s.MacroblockRows(), s.target, 0, nullptr);
    for (int row = 0; row < s.MacroblockRows(); ++row) {
      for (int col = 0; col < s.MacroblockColumns(); ++col) {
        const MvRecord& r = s.clusterMap[row * s.MacroblockColumns() + col];
        alignas(16) uint8_t block[256];
        // The expected cost is measured independently of the search: the source block is packed to
        // 8 bits and compared with the reference block at the same position, which is what a zero
        // vector means.
        Pack16x16To8Bit(source.data() + 16 * row * w + 16 * col, block, w);
        const int32_t zero = int32_t(Sad16x16(s.reference.plane8 + 16 * row * w + 16 * col, block, w));
        // Two independent random bytes differ by about 85 on average, so a block costs about 85 x
        // 256 = 21760. The assertion stops the test if a draw ever gives a block cheap enough to
        // make the fallback checks meaningless.
        ASSERT_GT(zero, 12799);
        EXPECT_EQ(r.x1, kMvZero);
        EXPECT_EQ(r.y1, kMvZero);
        EXPECT_EQ(r.dual, 0);
        EXPECT_EQ(r.cost, zero) << "flags " << flags << " block " << row << "," << col;
      }
    }
  }
}

TEST_F(BlockSearchContext, WithoutTheSearchFlagEveryBlockKeepsTheUnsearchedZeroVector) {
  context_->Resize(48, 32, kSampling422, kFrameP);
  CSlice& s = context_->Slice();
  std::vector<uint16_t> source;
  // Source and reference are different patterns, so a measured zero vector would have a real cost.
  // Finding kUnsearchedCost instead shows that no measurement took place.
  DrawSearchPictures(s, source, [](int x, int y) { return (x * 7 + y * 3) & 255; }, [](int x, int) { return x; });
  s.searchFlags = 0;
  // Cleared first, so that the 1 expected afterwards can only come from RunBlockSearch, which
  // counts the pass even when the search is off.
  s.mvPass = 0;
  RunBlockSearch(&s, s.target, 0);
  EXPECT_EQ(s.mvPass, 1);
  const int columns = s.width / kBlockSide;
  for (int i = 0; i < s.MacroblockColumns() * s.MacroblockRows(); ++i) {
    const MvRecord& r = s.clusterMap[i];
    EXPECT_EQ(r.x1, kMvZero);
    EXPECT_EQ(r.y2, kMvZero);
    EXPECT_EQ(r.ref, 0);
    EXPECT_EQ(r.cost, kUnsearchedCost);
  }
  for (int row = 0; row < s.height / kBlockSide; ++row) {
    for (int col = 0; col < columns; ++col) {
      // The block map is still filled without a search: each 2x2 group of 8x8 records carries
      // level 1 at its even row and even column and 0 in the other three.
      EXPECT_EQ(s.blockMap[row * columns + col].level, (row % 2 == 0 && col % 2 == 0) ? 1 : 0);
    }
  }
}

// ---- Known motion through the whole codec: the decoder's block map after each frame.

constexpr int kMotionWidth = 160;
constexpr int kMotionHeight = 96;

// A pair coding at a fixed fine quality, at search complexity mode.
std::unique_ptr<SliceCodecPair> SearchingPair(int mode, int32_t sampling = kSampling420) {
  auto pair = std::make_unique<SliceCodecPair>(kMotionWidth, kMotionHeight, sampling);
  pair->SetRate(200000, 25.0, 1.0);
  pair->Encoder().singlePass = 1;
  pair->Encoder().quality = 8;
  pair->Encoder().searchComplexity = mode;
  return pair;
}

// The decoder's 16x16 records: the top-left 8x8 record of each.
std::vector<MvRecord> DecodedMotion(SliceCodecPair& pair) {
  // The block map is indexed in 8x8 units, two per macroblock each way. At 160 samples wide it has
  // 20 columns, so macroblock row 1, column 2 is read from 2 x 20 + 4 = 44 and lands at index 12
  // of the result, the numbering ForInteriorBlocks passes on.
  const CSlice& d = pair.DecoderSlice();
  const int columns = d.width / kBlockSide;
  std::vector<MvRecord> records;
  for (int row = 0; row < d.height / kMacroblockSide; ++row) {
    for (int col = 0; col < d.width / kMacroblockSide; ++col) records.push_back(d.blockMap[2 * row * columns + 2 * col]);
  }
  return records;
}

// Blocks at least margin samples inside the picture on every side.
template <typename Visit>
void ForInteriorBlocks(int margin, Visit visit) {
  // With 10 x 6 macroblocks, a margin from 17 to 32 keeps columns 2 to 7 of rows 2 and 3, which is
  // 12 blocks. A margin above 32 leaves no row at all, which is why callers assert that the
  // interior is not empty.
  const int columns = kMotionWidth / 16;
  for (int row = 0; row < kMotionHeight / 16; ++row) {
    for (int col = 0; col < columns; ++col) {
      if (16 * col < margin || 16 * col + 16 > kMotionWidth - margin) continue;
      if (16 * row < margin || 16 * row + 16 > kMotionHeight - margin) continue;
      visit(row * columns + col);
    }
  }
}

// Codes frames of the texture moving by step per frame (luma samples); returns the decoded
// motion of the last.
std::vector<MvRecord> CodeMovingTexture(SliceCodecPair& pair, TextureShift step, int frames, uint32_t seed) {
  SourcePicture picture(kMotionWidth, kMotionHeight, pair.Encoder().samplingType);
  for (int frame = 0; frame < frames; ++frame) {
    const TextureShift at{step.dx * frame, step.dy * frame, step.oddDx * frame, step.oddDy * frame};
    FillShiftedTexture(picture, seed, at);
    const FrameResult r = pair.Code(picture);
    // The decoder has to consume exactly as many bytes as the encoder wrote; otherwise the motion
    // read back below would mean little.
    EXPECT_EQ(r.decoded, r.bytes);
    EXPECT_EQ(r.type, frame == 0 ? kFrameI : kFrameP) << "frame " << frame;
  }
  return DecodedMotion(pair);
}

TEST(BlockSearchMotion, WholeSampleShiftsGiveTwiceTheirSizeInHalfSamples) {
  QuietOutput quiet;
  const int shifts[][2] = {{1, 0}, {0, -1}, {3, -2}, {-7, 5}, {16, 0}, {0, -16}, {9, -9}};
  for (const auto& d : shifts) {
    SCOPED_TRACE("shift " + std::to_string(d[0]) + "," + std::to_string(d[1]));
    auto pair = SearchingPair(2);
    const std::vector<MvRecord> motion = CodeMovingTexture(*pair, WholeShift(d[0], d[1]), 5, 7);
    int interior = 0, exact = 0;
    // The margin grows with the shift so that the block a vector points to also lies inside the
    // picture, where the content really moved and is not made up at the border.
    ForInteriorBlocks(16 + std::max(std::abs(d[0]), std::abs(d[1])), [&](int i) {
      ++interior;
      // Block content at p came from p - d in the reference.
      exact += motion[i].x1 == kMvZero - 2 * d[0] && motion[i].y1 == kMvZero - 2 * d[1] && motion[i].dual == 0;
    });
    ASSERT_GT(interior, 0);
    // No interior block may miss. For the shift 3,-2 the vector has to be kMvZero - 6 across and
    // kMvZero + 4 down, with a single vector for the whole block.
    EXPECT_EQ(exact, interior);
  }
}

TEST(BlockSearchMotion, HalfSampleShiftsGiveOddComponents) {
  QuietOutput quiet;
  const double shifts[][2] = {{0.5, 0}, {0, -0.5}, {1.5, 2.5}, {-2.5, 0.5}};
  for (const auto& d : shifts) {
    SCOPED_TRACE("shift " + std::to_string(d[0]) + "," + std::to_string(d[1]));
    auto pair = SearchingPair(2);
    const std::vector<MvRecord> motion = CodeMovingTexture(*pair, WholeShift(d[0], d[1]), 3, 8);
    int interior = 0, exact = 0;
    ForInteriorBlocks(20, [&](int i) {
      ++interior;
      // Doubling a shift given in halves yields a whole number, so the conversion to int loses
      // nothing: -2.5 becomes -5 and the expected component kMvZero + 5.
      exact += motion[i].x1 == kMvZero - int(2 * d[0]) && motion[i].y1 == kMvZero - int(2 * d[1]);
    });
    ASSERT_GT(interior, 0);
    // Interpolated samples need not match exactly, so a quarter of the blocks may choose
    // otherwise: 9 of the 12 interior blocks are enough.
    EXPECT_GE(4 * exact, 3 * interior) << exact << " of " << interior;
  }
}

TEST(BlockSearchMotion, AStillSceneKeepsZeroVectorsAndTinyFrames) {
  QuietOutput quiet;
  auto pair = SearchingPair(12);
  SourcePicture picture(kMotionWidth, kMotionHeight, kSampling420);
  FillShiftedTexture(picture, 9, WholeShift(0, 0));
  int firstBytes = 0;
  for (int frame = 0; frame < 6; ++frame) {
    const FrameResult r = pair->Code(picture);
    if (frame == 0) firstBytes = r.bytes;
    // Frame 0 only supplies the size to compare with, and frame 1 is left out of the checks as
    // well; from frame 2 on a frame has to stay below a tenth of the first.
    if (frame < 2) continue;
    EXPECT_EQ(r.type, kFrameP);
    EXPECT_LT(10 * r.bytes, firstBytes) << "frame " << frame;
    for (const MvRecord& m : DecodedMotion(*pair)) {
      EXPECT_EQ(m.x1, kMvZero);
      EXPECT_EQ(m.y1, kMvZero);
      EXPECT_EQ(m.ref, 0);
      EXPECT_EQ(m.dual, 0);
    }
  }
}

TEST(BlockSearchMotion, AlternatingPicturesTakeTheSecondReference) {
  QuietOutput quiet;
  auto pair = SearchingPair(6);
  SourcePicture picture(kMotionWidth, kMotionHeight, kSampling420);
  int second = 0, blocks = 0;
  for (int frame = 0; frame < 8; ++frame) {
    // Two unrelated textures take turns, so the previous picture is a poor match while the one
    // before it is identical. Only the second reference, ref 1, can predict such a frame well.
    FillShiftedTexture(picture, frame % 2 ? 11 : 10, WholeShift(0, 0));
    const FrameResult r = pair->Code(picture);
    EXPECT_EQ(r.decoded, r.bytes);
    // The first four frames are passed over. The remaining four give 4 x 60 = 240 blocks, of which
    // at least 160 have to use the second reference alone.
    if (frame < 4) continue;
    for (const MvRecord& m : DecodedMotion(*pair)) {
      ++blocks;
      second += m.ref == 1 && m.dual == 0;
    }
  }
  EXPECT_GE(3 * second, 2 * blocks) << second << " of " << blocks;
}

TEST(BlockSearchMotion, FieldsMovingApartTakeFieldVectors) {
  QuietOutput quiet;
  auto pair = SearchingPair(3);
  // The odd lines move 2 samples per frame one way and the others 2 the other way, so no single
  // vector fits both. A field block shows as dual 1 with ref 0; dual 1 with ref 1 would be
  // bi-prediction.
  const std::vector<MvRecord> motion = CodeMovingTexture(*pair, TextureShift{2, 0, -2, 0}, 4, 12);
  int interior = 0, fields = 0;
  ForInteriorBlocks(20, [&](int i) {
    ++interior;
    fields += motion[i].dual == 1 && motion[i].ref == 0;
  });
  ASSERT_GT(interior, 0);
  EXPECT_GE(4 * fields, 3 * interior) << fields << " of " << interior;
}

TEST(BlockSearchMotion, RefreshedBlocksStayWithinTheRefreshedReference) {
  QuietOutput quiet;
  auto pair = SearchingPair(6);
  CSlice& e = pair->Encoder();
  e.refreshMode = 1;
  SourcePicture picture(kMotionWidth, kMotionHeight, kSampling420);
  int refreshed = 0;
  for (int frame = 0; frame < 24; ++frame) {
    // The band moves on before each encode, so the limits read after it are those the search of
    // this frame worked under.
    AdvanceRefreshBand(e, 1.6);
    // The content moves 3 samples left per frame, so the best match lies to the right, towards the
    // limit that refreshed blocks may not cross.
    FillShiftedTexture(picture, 13, WholeShift(-3 * frame, frame));
    const FrameResult r = pair->Encode(picture);
    ASSERT_GT(r.bytes, 0);
    EXPECT_EQ(pair->Decoder().DecodeFrame(e.frameBuffer), r.bytes);
    EXPECT_TRUE(pair->PicturesMatch());
    for (int row = 0; row < e.MacroblockRows(); ++row) {
      for (int col = 0; col < e.MacroblockColumns(); ++col) {
        const MvRecord& m = e.clusterMap[row * e.MacroblockColumns() + col];
        if (m.refresh != 1) continue;
        ++refreshed;
        const RefreshEdges& edges = e.RefreshLimits(m.ref);
        // A block with two vectors has both checked; for a single vector x1 is simply tested
        // twice.
        for (const int x : {int(m.x1), m.dual ? int(m.x2) : int(m.x1)}) {
          // This is the first reference column the prediction reads; an odd component interpolates
          // and needs one column more. For column 2 and x = 16389, 32 + 3 - 1 = 34 is the first
          // and 34 + 15 + 1 = 50 the last, which has to stay below xCeil.
          const int left = 16 * col + ((x - 16383) >> 1) - (x & 1);
          EXPECT_GE(left, 0) << "frame " << frame << " block " << row << "," << col;
          EXPECT_LT(left + 15 + (x & 1), edges.xCeil) << "frame " << frame << " block " << row << "," << col;
        }
      }
    }
    pair->Finish();
  }
  // Without this count the test would also pass if no block had ever been marked as refreshed.
  EXPECT_GT(refreshed, 20);
}

}  // namespace

namespace {

TEST_F(BlockSearchContext, TheFrameSearchesOnlyWhenEnabledAndStaysOnTheFastPathWithoutEffort) {
  context_->Resize(64, 32, zeml5::kSampling420, zeml5::kFrameP);
  zeml5::CSlice& s = context_->Slice();
  struct Case {
    int enabled, effort, complexity, mode;
  };
  // Disabled gives 0 whatever the complexity. Without effort the mode is capped at 8, so 12 and 9
  // both become 8 while 5 stays; with effort the complexity passes unchanged.
  const Case cases[] = {{0, 1, 12, 0}, {1, 1, 12, 12}, {1, 0, 12, 8}, {1, 0, 9, 8}, {1, 0, 5, 5}, {1, 1, 1, 1}};
  for (const Case& c : cases) {
    s.searchEnabled = c.enabled;
    s.effortAllowed = c.effort;
    s.searchComplexity = c.complexity;
    EXPECT_EQ(s.FrameSearchMode(), c.mode) << c.enabled << c.effort << c.complexity;
  }
  // The context is shared with the other tests: searching as after its set-up.
  s.searchEnabled = 1;
  s.effortAllowed = 1;
}

}  // namespace
