// CSlice::ReconstructPlane against a model of the rebuilding written from its rules, and its
// known cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/slices/Slice.h"
#include "codec/kernels/Transform8x8.h"
#include "codec_coding/ScopedCodecKernels.h"
#include "codec_coding/SyntheticSlice.h"

namespace {

using zeml5::kFrameI;
using zeml5::kFrameP;
using zeml5::kPlaneU;
using zeml5::kPlaneV;
using zeml5::kPlaneY;
using zeml5::kSampling420;
using zeml5::kSampling422;
using zeml5::kSampling444;
using zeml5::SamplingTypeName;

// ---- The model.

// The samples a block's inverse yields, dequantised by the rules: DC only up to class 1, the
// low 4x4 corner up to class 4, the whole block above.
std::vector<int16_t> ResidualOf(SyntheticSlice& s, int plane, int index, const BlockRecord& record, bool intra) {
  const int group = intra ? (plane == kPlaneY ? 32 : 0) : 16;
  const int16_t* table = s.Table(group + record.Quant);
  const int16_t* levels = s.Levels(plane, index);
  std::vector<int16_t> samples(64);
  if (record.Bsize <= 1) {
    portable::InverseTransformDc8x8(int16_t(record.stored_dc * table[0]), samples.data());
    return samples;
  }
  int16_t coefficients[64] = {};
  const bool low = record.Bsize <= 4;
  for (int i = 0; i < 64; ++i) {
    if (!low || (i / 8 < 4 && i % 8 < 4)) coefficients[i] = int16_t(levels[i] * table[i]);
  }
  (low ? portable::InverseTransformLow8x8 : portable::InverseTransform8x8)(coefficients, samples.data());
  return samples;
}

// Rebuilds block rows [firstBlockRow, endBlockRow) of the plane into `plane` (the plane's
// first visible line) and its records, in the walk order: for luma macroblock rows, columns,
// the upper block then the lower.
void ModelRebuild(SyntheticSlice& s, int planeNumber, uint16_t* plane, int firstRow, int endRow) {
  const zeml5::CSlice& slice = s.Slice();
  const int width = slice.PlaneWidth(planeNumber);
  const int columns = slice.BlocksPerRow(planeNumber);
  const bool luma = planeNumber == kPlaneY;
  const int rowsPerMacroblock = luma || slice.uvHeight == slice.height ? 2 : 1;
  for (int blockRow = firstRow * rowsPerMacroblock; blockRow < endRow * rowsPerMacroblock; blockRow += luma ? 2 : 1) {
    for (int column = 0; column < columns; ++column) {
      for (int half = 0; half < (luma ? 2 : 1); ++half) {
        const int row = blockRow + half;
        const int index = row * columns + column;
        BlockRecord& record = s.Records(planeNumber)[size_t(index)];
        if (slice.frameType != kFrameI && !record.Active) {
          record.Quant = 0;
          continue;
        }
        const bool intra = slice.frameType == kFrameI || record.intra;
        const std::vector<int16_t> residual = ResidualOf(s, planeNumber, index, record, intra);
        // A field-coded luma block takes every other line of its macroblock, from line 0
        // (upper) or line 1 (lower).
        const bool field = luma && !record.Progressive;
        const int firstLine = field ? (row / 2) * 16 + row % 2 : row * 8;
        for (int r = 0; r < 8; ++r) {
          for (int c = 0; c < 8; ++c) {
            uint16_t& sample = plane[ptrdiff_t(firstLine + r * (field ? 2 : 1)) * width + column * 8 + c];
            const int value = intra ? residual[size_t(8 * r + c)] : int16_t(sample + residual[size_t(8 * r + c)]);
            sample = uint16_t(std::clamp(value, 0, 4095));
          }
        }
      }
    }
  }
}

bool SameRecords(const std::vector<BlockRecord>& a, const std::vector<BlockRecord>& b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(BlockRecord)) == 0;
}

struct Geometry {
  int width;
  int height;
  int32_t sampling;
};

const Geometry kGeometries[] = {
    {64, 64, kSampling420}, {48, 32, kSampling422}, {32, 48, kSampling444}, {1920, 32, kSampling420}};

// ---- Random slices against the model.

// Levels and steps of any 16-bit value: coefficients over the whole range, where a kernel whose
// sums wrapped would part from the model.
void WidenLevelsAndSteps(SyntheticSlice& s, std::mt19937& random) {
  for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
    for (int16_t* level = s.Levels(plane, 0); level != s.Levels(plane, int(s.Records(plane).size())); ++level) {
      *level = int16_t(random());
    }
  }
  for (int16_t* step = s.Table(0); step != s.Table(zeml5::kDequantTables); ++step) *step = int16_t(random() % 32768);
}

// Every geometry and frame type, all rows and an inner range, against the model; with the
// kernels the pointers hold at the call.
void CheckRandomSlicesAgainstTheModel(std::mt19937& random, bool wideValues) {
  for (const Geometry& geometry : kGeometries) {
    for (int32_t frameType : {zeml5::kFrameI, zeml5::kFrameP, zeml5::kFrameR, zeml5::kFrameS}) {
      const int macroblockRows = geometry.height / 16;
      // All rows, then an inner range.
      const std::pair<int, int> ranges[] = {{0, macroblockRows}, {1, macroblockRows - 1}};
      for (const auto& [first, end] : ranges) {
        SyntheticSlice rebuilt(geometry.width, geometry.height, geometry.sampling, frameType);
        rebuilt.FillRandom(random);
        if (wideValues) WidenLevelsAndSteps(rebuilt, random);
        SyntheticPicture picture(rebuilt.Slice(), 0);
        picture.FillRandom(random);
        SyntheticSlice modelled(geometry.width, geometry.height, geometry.sampling, frameType);
        SyntheticPicture expected(picture);
        for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
          const std::vector<BlockRecord>& records = rebuilt.Records(plane);
          std::copy(records.begin(), records.end(), modelled.Records(plane).begin());
          std::copy(rebuilt.Levels(plane, 0), rebuilt.Levels(plane, int(records.size())), modelled.Levels(plane, 0));
        }
        std::copy(rebuilt.Table(0), rebuilt.Table(zeml5::kDequantTables), modelled.Table(0));
        for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
          const std::string context = std::string(SamplingTypeName(geometry.sampling)) + " " +
                                      std::to_string(geometry.width) + "x" + std::to_string(geometry.height) +
                                      ", frame type " + std::to_string(frameType) + ", plane " + std::to_string(plane) +
                                      ", rows " + std::to_string(first) + " to " + std::to_string(end) +
                                      (wideValues ? ", 16-bit levels and steps" : "");
          EXPECT_EQ(rebuilt.Slice().ReconstructPlane(plane, picture.Plane(plane), first, end), 0) << context;
          ModelRebuild(modelled, plane, expected.Plane(plane), first, end);
          EXPECT_TRUE(picture.Storage(plane) == expected.Storage(plane)) << context;
          EXPECT_TRUE(SameRecords(rebuilt.Records(plane), modelled.Records(plane))) << context;
        }
      }
    }
  }
}

TEST(ReconstructPlane, RandomSlicesMatchTheModel) {
  std::mt19937 random(7);
  CheckRandomSlicesAgainstTheModel(random, false);
  CheckRandomSlicesAgainstTheModel(random, true);
}

// The same with the kernels the codec's probe installs on this processor: the encoder and a
// decoder on a processor of another level rebuild the same pictures.
TEST(ReconstructPlane, RandomSlicesMatchTheModelWithTheProbesKernels) {
  ScopedCodecKernels kernels;
  std::mt19937 random(8);
  CheckRandomSlicesAgainstTheModel(random, false);
  CheckRandomSlicesAgainstTheModel(random, true);
}

// ---- Known cases.

// One value in every sample of a DC-only intra block: table steps of 1, the DC four times it.
void SetIntraDc(SyntheticSlice& s, int plane, int blockRow, int column, int sample) {
  BlockRecord& record = s.Record(plane, blockRow, column);
  record.Active = 1;
  record.intra = 1;
  record.Bsize = 1;
  record.stored_dc = int16_t(4 * sample);
}

void SetAllSteps(SyntheticSlice& s, int16_t step) {
  for (int table = 0; table < zeml5::kDequantTables; ++table) std::fill(s.Table(table), s.Table(table + 1), step);
}

TEST(ReconstructPlane, AnIntraFrameOfZeroLevelsIsAllZero) {
  for (const Geometry& geometry : kGeometries) {
    SyntheticSlice s(geometry.width, geometry.height, geometry.sampling, kFrameI);
    SetAllSteps(s, 9);
    SyntheticPicture picture(s.Slice(), 2048);
    for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
      s.Slice().ReconstructPlane(plane, picture.Plane(plane), 0, geometry.height / 16);
      for (int line = 0; line < s.Slice().PlaneHeight(plane); ++line) {
        const uint16_t* samples = picture.Line(plane, line);
        ASSERT_TRUE(std::all_of(samples, samples + s.Slice().PlaneWidth(plane), [](uint16_t v) { return v == 0; }))
            << SamplingTypeName(geometry.sampling) << " plane " << plane << " line " << line;
      }
      // The margins stay.
      EXPECT_EQ(*picture.Line(plane, -1), 2048);
      EXPECT_EQ(*picture.Line(plane, s.Slice().PlaneHeight(plane)), 2048);
    }
  }
}

TEST(ReconstructPlane, FieldPairsTakeAlternateLinesAndFramePairsHalves) {
  for (int progressive : {0, 1}) {
    SyntheticSlice s(16, 16, kSampling420, kFrameI);
    SetAllSteps(s, 1);
    for (int column : {0, 1}) {
      SetIntraDc(s, kPlaneY, 0, column, 100);
      SetIntraDc(s, kPlaneY, 1, column, 200);
      s.Record(kPlaneY, 0, column).Progressive = uint8_t(progressive);
      s.Record(kPlaneY, 1, column).Progressive = uint8_t(progressive);
    }
    SyntheticPicture picture(s.Slice(), 0);
    s.Slice().ReconstructPlane(kPlaneY, picture.Plane(kPlaneY), 0, 1);
    for (int line = 0; line < 16; ++line) {
      const int expected = progressive ? (line < 8 ? 100 : 200) : (line % 2 ? 200 : 100);
      for (int x = 0; x < 16; ++x) {
        ASSERT_EQ(picture.Line(kPlaneY, line)[x], expected)
            << (progressive ? "frame" : "field") << " pair, line " << line << ", column " << x;
      }
    }
  }
}

TEST(ReconstructPlane, UncodedInterBlocksKeepThePredictionAndLoseTheirTable) {
  SyntheticSlice s(16, 16, kSampling420, kFrameP);
  SetAllSteps(s, 1);
  BlockRecord& uncoded = s.Record(kPlaneY, 0, 0);
  uncoded.Quant = 9;
  uncoded.Bsize = 8;
  uncoded.stored_dc = 400;
  BlockRecord& coded = s.Record(kPlaneY, 0, 1);
  coded.Active = 1;
  coded.Progressive = 1;
  coded.Quant = 9;
  coded.Bsize = 1;
  coded.stored_dc = 40;  // adds 10 to the prediction
  SyntheticPicture picture(s.Slice(), 1000);
  s.Slice().ReconstructPlane(kPlaneY, picture.Plane(kPlaneY), 0, 1);
  EXPECT_EQ(picture.Line(kPlaneY, 3)[2], 1000);
  EXPECT_EQ(picture.Line(kPlaneY, 3)[10], 1010);
  EXPECT_EQ(uncoded.Quant, 0);
  EXPECT_EQ(uncoded.Bsize, 8) << "the class stays";
  EXPECT_EQ(coded.Quant, 9);
}

// The inverses give at most +-16384, so a 12-bit prediction plus a residual never leaves 16
// bits here (AddBlockClip8x8's own tests cover the wrap); it only clamps.
TEST(ReconstructPlane, InterSumsClampToTwelveBits) {
  SyntheticSlice s(16, 16, kSampling420, kFrameP);
  SetAllSteps(s, 1);
  const std::pair<int, int16_t> blocks[] = {{0, 32767}, {1, -32767}};  // residual +8192, -8192
  for (const auto& [column, dc] : blocks) {
    BlockRecord& record = s.Record(kPlaneY, 0, column);
    record.Active = 1;
    record.Progressive = 1;
    record.Bsize = 1;
    record.stored_dc = dc;
  }
  SyntheticPicture high(s.Slice(), 4000);
  s.Slice().ReconstructPlane(kPlaneY, high.Plane(kPlaneY), 0, 1);
  EXPECT_EQ(high.Line(kPlaneY, 0)[0], 4095);
  EXPECT_EQ(high.Line(kPlaneY, 0)[8], 0);
}

// A 4:2:0 slice has one chroma block row per macroblock row, 4:2:2 and 4:4:4 two.
TEST(ReconstructPlane, ChromaRowsFollowTheSampling) {
  struct Case {
    int32_t sampling;
    int firstLine;  // chroma lines rebuilt for macroblock rows 1 and 2 of 4
    int endLine;
  };
  for (const Case& c : {Case{kSampling420, 8, 24}, Case{kSampling422, 16, 48}, Case{kSampling444, 16, 48}}) {
    SyntheticSlice s(32, 64, c.sampling, kFrameI);
    SetAllSteps(s, 1);
    for (int plane : {kPlaneU, kPlaneV}) {
      for (int row = 0; row < s.Slice().BlockRows(plane); ++row) {
        for (int column = 0; column < s.Slice().BlocksPerRow(plane); ++column) SetIntraDc(s, plane, row, column, 77);
      }
    }
    SyntheticPicture picture(s.Slice(), 1);
    for (int plane : {kPlaneU, kPlaneV}) {
      s.Slice().ReconstructPlane(plane, picture.Plane(plane), 1, 3);
      for (int line = 0; line < s.Slice().PlaneHeight(plane); ++line) {
        const int expected = line >= c.firstLine && line < c.endLine ? 77 : 1;
        EXPECT_EQ(picture.Line(plane, line)[s.Slice().PlaneWidth(plane) - 1], expected)
            << SamplingTypeName(c.sampling) << " plane " << plane << " line " << line;
      }
    }
  }
}

TEST(ReconstructPlane, DoesNothingWhenAskedToStopOrGivenNoRows) {
  SyntheticSlice s(32, 32, kSampling444, kFrameI);
  SetAllSteps(s, 1);
  SyntheticPicture picture(s.Slice(), 555);
  const std::vector<uint16_t> before = picture.Storage(kPlaneY);
  for (const auto& [first, end] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{2, 9}, std::pair{-3, 0}}) {
    EXPECT_EQ(s.Slice().ReconstructPlane(kPlaneY, picture.Plane(kPlaneY), first, end), 0);
  }
  EXPECT_EQ(s.Slice().ReconstructPlane(3, picture.Plane(kPlaneY), 0, 2), 0);
  EXPECT_TRUE(picture.Storage(kPlaneY) == before) << "rows outside the slice rebuild nothing";
  s.Slice().overflowFlag = 1;
  EXPECT_EQ(s.Slice().ReconstructPlane(kPlaneY, picture.Plane(kPlaneY), 0, 2), 0);
  EXPECT_TRUE(picture.Storage(kPlaneY) == before) << "a raised flag rebuilds nothing";
}

}  // namespace
