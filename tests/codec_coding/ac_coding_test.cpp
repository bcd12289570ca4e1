// The AC sections: the bins of single blocks against hand-written lists, random quantised
// frames of every frame and sampling type through EncodeAcSectionTask and DecodeAcRows, the
// capacity stop, and damaged sections that end in a failure or a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/quant/QuantTables.h"
#include "codec/coding/sections/AcCoding.h"
#include "codec/coding/sections/QmatrixSection.h"
#include "codec/coding/sections/SectionReader.h"
#include "codec/coding/sections/SectionWriter.h"
#include "codec/coding/sections/ZigZagScan.h"
#include "codec/kernels/Quantize.h"
#include "codec_coding/EncoderContext.h"
#include "codec_coding/QuantisedFrame.h"
#include "codec_coding/SectionBytes.h"

namespace {

using namespace zeml5;

// Scan position -> level; the rest 0.
using ScanLevels = std::vector<std::pair<int, int16_t>>;

std::vector<int16_t> BlockOf(const ScanLevels& levels) {
  std::vector<int16_t> block(64, 0);
  for (const auto& [s, level] : levels) block[ZigZagOrder[s]] = level;
  return block;
}

std::vector<Bin> BinsOf(const std::vector<int16_t>& block, const std::vector<int16_t>& map, int count, int q) {
  return CaptureBins([&](BinSectionWriter& writer) { PutAcBlock(writer, block.data(), map.data(), count, q); });
}

std::vector<int16_t> FullMap(int count) {
  std::vector<int16_t> map(64, 0);
  for (int s = 0; s < count; ++s) map[size_t(s)] = -1;
  return map;
}

struct BlockCase {
  const char* name;
  std::vector<int16_t> map;
  int count;
  int q;
  ScanLevels levels;
  std::vector<Bin> bins;
  int blockClass;
};

std::vector<BlockCase> BlockCases() {
  std::vector<Bin> longMagnitude = {{129, 0}};  // a level of 4096 at s = 63 = N - 1, no run bins
  for (uint32_t i = 0; i < 12; ++i) {
    longMagnitude.push_back({1012 + i, 0});
    longMagnitude.push_back({1000 + i, 0});
  }
  longMagnitude.push_back({0, 1});  // 256 + 12 * 63 + 12 wraps to 0
  longMagnitude.push_back({1023, 0});
  std::vector<int16_t> lastOnly(64, 0);
  lastOnly[63] = -1;
  // Positions 1..11: -1, 0, 1, -1, 0, 1, 1, -1, 0, 0, -1.
  const std::vector<int16_t> mixed = {-1, -1, 0, 1, -1, 0, 1, 1, -1, 0, 0, -1};
  std::vector<int16_t> mixedMap(64, 0);
  std::copy(mixed.begin(), mixed.end(), mixedMap.begin());
  return {
      {"the worked example (P, Quant 4)", FullMap(10), 10, 4, {{2, 3}},
       {{133, 0}, {3, 0}, {5, 1}, {280, 0}, {1000, 1}, {281, 1}, {1023, 0}, {135, 1}}, 4},
      {"the same block in an I frame (Quant 4 >> 1)", FullMap(10), 10, 2, {{2, 3}},
       {{131, 0}, {3, 0}, {5, 1}, {280, 0}, {1000, 1}, {281, 1}, {1023, 0}, {133, 1}}, 4},
      {"a lone level at N - 1 needs no run bin and no end", FullMap(10), 10, 0, {{9, -1}},
       {{129, 0}, {3, 0}, {5, 0}, {7, 0}, {8, 0}, {10, 0}, {12, 0}, {14, 0}, {16, 0}, {364, 1}, {1023, 1}}, 4},
      {"all candidates zero cost one bin", FullMap(10), 10, 7, {}, {{136, 1}}, 1},
      {"long scans share the run context from z = 2", FullMap(40), 40, 0, {{5, 1}},
       {{129, 0}, {3, 0}, {5, 0}, {6, 0}, {8, 0}, {10, 1}, {316, 1}, {1023, 0}, {134, 1}}, 4},
      {"magnitude 2 at scan position 10", FullMap(12), 12, 0, {{10, 2}},
       {{129, 0}, {3, 0}, {5, 0}, {7, 0}, {8, 0}, {10, 0}, {12, 0}, {14, 0}, {16, 0}, {18, 0}, {20, 1},
        {376, 0}, {1000, 0}, {377, 1}, {1023, 0}, {139, 1}}, 8},
      {"magnitude 3 at the last corner position", FullMap(10), 10, 0, {{1, -1}, {9, 3}},
       {{129, 0}, {3, 1}, {268, 1}, {1023, 1}, {130, 0}, {5, 0}, {7, 0}, {9, 0}, {10, 0}, {12, 0}, {14, 0},
        {16, 0}, {364, 0}, {1000, 1}, {365, 1}, {1023, 0}}, 4},
      {"contexts wrap at s = 63, i = 12", lastOnly, 64, 0, {{63, 4096}}, longMagnitude, 8},
      {"unused positions cost nothing, sign-only ones no magnitude", mixedMap, 12, 0,
       {{3, -1}, {6, 1}, {8, 5}},
       {{129, 0}, {3, 0}, {5, 1}, {1023, 1},
        {132, 0}, {9, 0}, {11, 1}, {1023, 0},
        {135, 0}, {15, 0}, {17, 1}, {352, 0}, {1000, 1}, {353, 0}, {1001, 0}, {354, 1}, {1023, 0},
        {137, 1}}, 4},
  };
}

class AcCoding : public ::testing::Test {
 protected:
  void SetUp() override {
    InitInverseScan();
    InitTransformScale();
  }
};

TEST_F(AcCoding, BlocksComeOutBinForBinAndDecodeBack) {
  for (const BlockCase& c : BlockCases()) {
    const std::vector<int16_t> block = BlockOf(c.levels);
    EXPECT_EQ(BinsOf(block, c.map, c.count, c.q), c.bins) << c.name;
    // The decoder reads the same bins back into the block and gives its class.
    const Bytes section = BinSection(BinWords(c.bins));
    CBinDecoder decoder;
    ASSERT_EQ(OpenBinSection(section.data(), int32_t(section.size()), decoder), int32_t(section.size()));
    std::vector<int16_t> decoded(64, 0);
    EXPECT_EQ(DecodeAcBlock(c.q, c.count, decoded.data(), decoder, c.map.data()), c.blockClass) << c.name;
    EXPECT_EQ(decoded, block) << c.name;
  }
}

// Every position at the largest magnitude, signs alternating: the most bins a block can have
// (no end-of-block, the last position has no run bin), within the room the coder keeps for one.
TEST_F(AcCoding, BlockOfLargestLevelsStaysWithinItsBoundAndDecodesBack) {
  ScanLevels levels;
  for (int s = 1; s < 64; ++s) levels.push_back({s, int16_t(s % 2 != 0 ? 32767 : -32767)});
  const std::vector<int16_t> block = BlockOf(levels);
  const std::vector<int16_t> map = FullMap(64);
  const std::vector<Bin> bins = BinsOf(block, map, 64, 0);
  EXPECT_EQ(int(bins.size()), 63 * 32 - 1);
  EXPECT_LE(int(bins.size()), kMaxAcBlockBins);
  const Bytes section = BinSection(BinWords(bins));
  CBinDecoder decoder;
  ASSERT_EQ(OpenBinSection(section.data(), int32_t(section.size()), decoder), int32_t(section.size()));
  std::vector<int16_t> decoded(64, 0);
  EXPECT_EQ(DecodeAcBlock(0, 64, decoded.data(), decoder, map.data()), 8);
  EXPECT_EQ(decoded, block);
}

TEST_F(AcCoding, BlockWithoutCodedPositionsReadsNothing) {
  const Bytes section = BinSection({MakeBin(5, 1)});
  CBinDecoder decoder;
  ASSERT_GT(OpenBinSection(section.data(), int32_t(section.size()), decoder), 0);
  std::vector<int16_t> decoded(64, 0);
  const std::vector<int16_t> map = FullMap(64);
  EXPECT_EQ(DecodeAcBlock(0, 1, decoded.data(), decoder, map.data()), 1);
  EXPECT_EQ(DecodeAcBlock(0, 0, decoded.data(), decoder, map.data()), 1);
  EXPECT_EQ(decoder.contexts[5], 0);  // untouched: no bin was decoded
}

// No encoder leaves position N - 1 unused in the map, but a section from outside may: a run that
// has not stopped before N - 1 still puts its level there (with a magnitude, as the map says no 1),
// and a level before it ends the block without an end-of-block bin, N - 1 being no start. The
// bin after the block shows where the decoder stopped.
TEST_F(AcCoding, UnusedLastPositionStillEndsARunButStartsNoLevel) {
  std::vector<int16_t> map = FullMap(4);
  map[3] = 0;
  struct Case {
    const char* name;
    std::vector<Bin> bins;
    ScanLevels levels;
    int blockClass;
  };
  const Case cases[] = {
      {"a run through positions 1 and 2", {{129, 0}, {3, 0}, {5, 0}, {292, 1}, {1023, 1}}, {{3, -1}}, 4},
      {"a level at 2", {{129, 0}, {3, 0}, {5, 1}, {280, 1}, {1023, 0}}, {{2, 1}}, 4},
  };
  for (const Case& c : cases) {
    const std::vector<Bin> after = {{77, 1}, {78, 0}, {79, 1}, {80, 1}, {81, 0}, {82, 1}};
    std::vector<Bin> bins = c.bins;
    bins.insert(bins.end(), after.begin(), after.end());
    const Bytes section = BinSection(BinWords(bins));
    CBinDecoder decoder;
    ASSERT_GT(OpenBinSection(section.data(), int32_t(section.size()), decoder), 0);
    std::vector<int16_t> decoded(64, 0);
    EXPECT_EQ(DecodeAcBlock(0, 4, decoded.data(), decoder, map.data()), c.blockClass) << c.name;
    EXPECT_EQ(decoded, BlockOf(c.levels)) << c.name;
    for (const Bin& bin : after) EXPECT_EQ(decoder.DecodeBin(bin.context), bin.decision) << c.name;
  }
}

// A magnitude prefix that reaches bit 15 belongs to no encoder: the block is damaged. Bit 14
// is the last a level can have.
TEST_F(AcCoding, MagnitudePrefixOfSixteenBitsIsDamage) {
  const std::vector<int16_t> map = FullMap(2);
  for (int topBit : {14, 15}) {
    std::vector<Bin> bins = {{129, 0}};
    for (uint32_t i = 0; i < uint32_t(topBit) && i < 15; ++i) {
      bins.push_back({268 + i, 0});
      bins.push_back({1000 + i, 1});
    }
    if (topBit < 15) bins.push_back({268 + uint32_t(topBit), 1});
    bins.push_back({1023, 1});
    const Bytes section = BinSection(BinWords(bins));
    CBinDecoder decoder;
    ASSERT_GT(OpenBinSection(section.data(), int32_t(section.size()), decoder), 0);
    std::vector<int16_t> decoded(64, 0);
    const int result = DecodeAcBlock(0, 2, decoded.data(), decoder, map.data());
    if (topBit == 14) {
      EXPECT_EQ(result, 4);
      EXPECT_EQ(decoded[1], -32767);
    } else {
      EXPECT_EQ(result, kAcBlockDamaged);
    }
  }
}

// ---- Whole frames.

class AcFrames : public SharedEncoderContext {
 protected:
  void SetUp() override {
    InitInverseScan();
    InitTransformScale();
  }

  struct Expected {
    std::vector<int16_t> levels[kPlanes];
    std::vector<BlockRecord> records[kPlanes];
  };

  Expected Snapshot() {
    CSlice& slice = context_->Slice();
    Expected e;
    for (int plane = 0; plane < kPlanes; ++plane) {
      const int blocks = slice.BlockCount(plane);
      e.levels[plane].assign(slice.coefPlanes[plane], slice.coefPlanes[plane] + ptrdiff_t(blocks) * kBlockValues);
      e.records[plane].assign(slice.blockInfo[plane], slice.blockInfo[plane] + blocks);
    }
    return e;
  }

  // Codes the frame's QMATRIX and AC sections, then decodes them into the same slice after
  // scribbling over what the decoder writes, and compares.
  void RoundTrip(const std::string& what, bool byBands) {
    CSlice& slice = context_->Slice();
    slice.overflowFlag.store(0);
    uint8_t qmatrix[3 + kQmatrixPayloadLimit];
    const int32_t qmatrixBytes = CodeQmatrix(context_->Slice(), qmatrix);
    const int count = slice.qmCount;
    ASSERT_GE(count, 1) << what;
    ASSERT_LT(qmatrixBytes, kMaxFrameBytes) << what;
    for (int component = 0; component < kPlanes; ++component) {
      ASSERT_EQ(EncodeAcSectionTask(&slice, component), 0) << what;
    }
    EXPECT_EQ(slice.overflowFlag.load(), 0);
    const Expected expected = Snapshot();
    for (int plane = 0; plane < kPlanes; ++plane) {
      for (int index = 0; index < slice.BlockCount(plane); ++index) {
        BlockRecord& record = slice.blockInfo[plane][index];
        if (!record.Active && slice.frameType != kFrameI) continue;
        record.Bsize = 15;
        std::fill_n(slice.coefPlanes[plane] + ptrdiff_t(index) * kBlockValues, kBlockValues, int16_t(0x5555));
      }
    }
    int16_t readCount = 0;
    ASSERT_EQ(ReadQmatrixSection(qmatrix, qmatrixBytes, &slice, slice.UsageMap(), &readCount), qmatrixBytes);
    ASSERT_EQ(readCount, count);
    slice.qmCount = readCount;
    CBinDecoder decoders[kPlanes];
    for (int component = 0; component < kPlanes; ++component) {
      // Exactly the section's bytes: AddressSanitizer sees a read beyond them.
      std::vector<uint8_t> bytes(slice.acBuffers[component], slice.acBuffers[component] + slice.acBytes[component]);
      ASSERT_EQ(OpenBinSection(bytes.data(), int32_t(bytes.size()), decoders[component]), int32_t(bytes.size()));
      if (byBands) {
        // As the frame decoder does: two luma block rows at a time, the chroma rows with them.
        for (int row = 0; row < slice.BlockRows(kPlaneY); row += 2) {
          ASSERT_TRUE(slice.DecodeAcRows(decoders[component], component, row, row + 2)) << what;
        }
      } else {
        ASSERT_TRUE(slice.DecodeAcPlane(decoders[component], component)) << what;
      }
    }
    for (int plane = 0; plane < kPlanes; ++plane) {
      int mismatches = 0;
      for (int index = 0; index < slice.BlockCount(plane) && mismatches < 3; ++index) {
        const BlockRecord& record = slice.blockInfo[plane][index];
        const int16_t* levels = slice.coefPlanes[plane] + ptrdiff_t(index) * kBlockValues;
        const int16_t* want = expected.levels[plane].data() + ptrdiff_t(index) * kBlockValues;
        const bool same = std::equal(levels, levels + kBlockValues, want) &&
                          record.Bsize == expected.records[plane][size_t(index)].Bsize;
        if (!same) {
          ++mismatches;
          ADD_FAILURE() << what << ": plane " << plane << " block " << index << " Bsize " << int(record.Bsize)
                        << " want " << int(expected.records[plane][size_t(index)].Bsize);
        }
      }
    }
  }

};

TEST_F(AcFrames, RandomFramesRoundTripInEveryFrameAndSamplingType) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{16, 16}, {64, 32}, {48, 48}, {128, 64}};
  std::mt19937 random(2025);
  int round = 0;
  for (int32_t frameType : {kFrameI, kFrameP, kFrameR}) {
    for (int32_t sampling : {kSampling420, kSampling422, kSampling444}) {
      for (const Size& size : sizes) {
        context_->Resize(size.width, size.height, sampling, frameType);
        FillQuantisedFrame(context_->Slice(), random);
        const std::string what = std::string(1, FrameTypeLetter(&context_->Slice())) + " sampling " +
                                 std::to_string(sampling) + " " + std::to_string(size.width) + "x" +
                                 std::to_string(size.height);
        RoundTrip(what, ++round % 2 == 0);
      }
    }
  }
}

TEST_F(AcFrames, ADcOnlyFrameHasFlushOnlySections) {
  context_->Resize(64, 32, kSampling420, kFrameI);
  CSlice& slice = context_->Slice();
  slice.qmCount = 1;
  for (int component = 0; component < kPlanes; ++component) {
    EXPECT_EQ(EncodeAcSectionTask(&slice, component), 0);
    EXPECT_EQ(slice.acBytes[component], 7);
    EXPECT_EQ(Bytes(slice.acBuffers[component], slice.acBuffers[component] + 3), (Bytes{0x02, 0x00, 0x80}));
  }
}

TEST_F(AcFrames, InactiveBlocksOfAPFrameCostNoBin) {
  context_->Resize(64, 32, kSampling420, kFrameP);
  CSlice& slice = context_->Slice();
  std::mt19937 random(5);
  FillQuantisedFrame(context_->Slice(), random);
  uint8_t qmatrix[3 + kQmatrixPayloadLimit];
  CodeQmatrix(context_->Slice(), qmatrix);
  ASSERT_EQ(EncodeAcSectionTask(&slice, kPlaneY), 0);
  const Bytes before(slice.acBuffers[0], slice.acBuffers[0] + slice.acBytes[0]);
  // Levels of blocks that are not coded change nothing.
  for (int index = 0; index < slice.BlockCount(kPlaneY); ++index) {
    if (slice.blockInfo[0][index].Active) continue;
    std::fill_n(slice.coefPlanes[0] + ptrdiff_t(index) * kBlockValues, kBlockValues, int16_t(-9));
  }
  ASSERT_EQ(EncodeAcSectionTask(&slice, kPlaneY), 0);
  EXPECT_EQ(Bytes(slice.acBuffers[0], slice.acBuffers[0] + slice.acBytes[0]), before);
}

TEST_F(AcFrames, ASectionThatOutgrowsItsCapacityReportsOverflow) {
  context_->Resize(1920, 64, kSampling420, kFrameI);
  CSlice& slice = context_->Slice();
  std::mt19937 random(9);
  FillOutgrowingLuma(slice, random);
  const std::vector<uint8_t> neighbour(slice.acBuffers[1], slice.acBuffers[1] + kSectionSlotBytes);
  slice.overflowFlag.store(0);
  EXPECT_EQ(EncodeAcSectionTask(&slice, kPlaneY), 1);
  EXPECT_EQ(slice.overflowFlag.load(), 1);
  EXPECT_GT(slice.acBytes[0], kSectionSlotBytes);
  EXPECT_TRUE(std::equal(neighbour.begin(), neighbour.end(), slice.acBuffers[1]));
  // The flag raised stops the next section before its first block: only the flush bytes.
  EXPECT_EQ(EncodeAcSectionTask(&slice, kPlaneU), 0);
  EXPECT_EQ(slice.acBytes[1], 7);
  slice.overflowFlag.store(0);
}

// Damaged AC sections: bytes flipped or cut end in a failure or in levels, within the bytes.
TEST_F(AcFrames, DamagedSectionsEndInAFailureOrAPicture) {
  context_->Resize(64, 48, kSampling444, kFrameI);
  CSlice& slice = context_->Slice();
  std::mt19937 random(31);
  FillQuantisedFrame(context_->Slice(), random);
  uint8_t qmatrix[3 + kQmatrixPayloadLimit];
  CodeQmatrix(context_->Slice(), qmatrix);
  ASSERT_EQ(EncodeAcSectionTask(&slice, kPlaneY), 0);
  const Bytes section(slice.acBuffers[0], slice.acBuffers[0] + slice.acBytes[0]);
  std::vector<int16_t> map(64, -1);  // any use, so every magnitude path is open
  memcpy(slice.UsageMap(), map.data(), sizeof(int16_t) * 64);
  slice.qmCount = 64;
  for (int round = 0; round < 200; ++round) {
    Bytes damaged = section;
    if (round % 2 == 0) {
      // Cut to an even payload and say so in the length word.
      const uint32_t units = uint32_t(random() % (section.size() - 3) + 1) / 2;
      damaged.resize(3 + 2 * units);
      WriteLengthWord(damaged.data(), units | kStoredSectionBit);
    }
    const size_t payload = damaged.size() - 3;
    for (int flips = 0; flips < 4 && payload > 0; ++flips) damaged[3 + random() % payload] ^= uint8_t(1 + random() % 255);
    CBinDecoder decoder;
    ASSERT_EQ(OpenBinSection(damaged.data(), int32_t(damaged.size()), decoder), int32_t(damaged.size()));
    slice.DecodeAcPlane(decoder, kPlaneY);  // either answer; no read beyond the bytes
    EXPECT_LE(decoder.position, int32_t(payload));
  }
}

}  // namespace
