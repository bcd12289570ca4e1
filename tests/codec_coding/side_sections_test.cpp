// EncodeSections and DecodeSections together: random block records of every frame and sampling
// type come back in every field the sections carry; the sizes the encoder records are the
// sizes the readers find; the empty P frame and the stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/sections/MacroblockRecords.h"
#include "codec/coding/sections/SectionEncoder.h"
#include "codec/coding/sections/SectionList.h"
#include "codec/coding/sections/SectionReader.h"
#include "codec/coding/sections/SectionWriter.h"
#include "codec_coding/EncoderContext.h"
#include "codec_coding/SectionBytes.h"

namespace {

using namespace zeml5;

std::string Describe(const CSlice& slice) {
  return std::string(1, FrameTypeLetter(&slice)) + " " + std::to_string(slice.width) + "x" +
         std::to_string(slice.height) + " sampling " + std::to_string(slice.samplingType);
}

// The fields the sections carry: the flags byte, Quant, and the DC of coded blocks.
void ExpectSameCarriedFields(const CSlice& slice, const BlockRecord* expected, const BlockRecord* decoded, int count) {
  // Reporting ends after five mismatches, since one slipped bit can spoil the records that follow
  // and a large slice has tens of thousands of them.
  int mismatches = 0;
  for (int i = 0; i < count && mismatches < 5; ++i) {
    // The flags share the record's first byte, so copying that byte compares them together,
    // including any flag this test does not name.
    uint8_t a, b;
    memcpy(&a, &expected[i], 1);
    memcpy(&b, &decoded[i], 1);
    // The DC counts only where the original block is Active. The stream carries none for other
    // blocks, so a random DC left in an uncoded original must not count as a difference.
    const bool same = a == b && expected[i].Quant == decoded[i].Quant &&
                      (!expected[i].Active || expected[i].stored_dc == decoded[i].stored_dc);
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << Describe(slice) << ": record " << i << " flags " << int(a) << "/" << int(b) << " quant "
                    << int(expected[i].Quant) << "/" << int(decoded[i].Quant) << " dc " << expected[i].stored_dc << "/"
                    << decoded[i].stored_dc;
    }
  }
}

// The ids of the side sections of the frame type, in stream order.
std::vector<int32_t> SideSectionIds(int32_t frameType) {
  if (frameType == kFrameI) return {kSectionQuant, kSectionDcval, kSectionInterlace};
  return {kSectionPresent, kSectionIntra, kSectionQuant, kSectionDcval, kSectionInterlace};
}

class SideSections : public ::testing::Test {
 protected:
  // Encodes random records of the slice's size and type, decodes them, and compares.
  void RoundTrip(int width, int height, int32_t sampling, int32_t frameType, uint32_t seed) {
    // The ASSERT checks below leave only this helper when they fail; the calling test goes on with
    // its next size.
    context_.Resize(width, height, sampling, frameType);
    CSlice& slice = context_.Slice();
    std::mt19937 random(seed);
    FillSideRecords(slice, slice.savedBlockInfo, random);
    // Marks the sizes as not recorded. A section the encoder forgot would then be expected to take
    // -1 + 3 = 2 bytes, less than its own header, and the comparison below would fail.
    for (int i = 0; i < kSectionIds; ++i) slice.sectionSizes[i] = -1;
    ASSERT_EQ(EncodeSections(&slice, slice.savedBlockInfo), 0) << Describe(slice);
    ASSERT_LT(slice.sectionBytes, kMaxFrameBytes);
    // Every section is where the recorded sizes say, and its readers find that size.
    int32_t at = 0;
    for (int32_t id : SideSectionIds(frameType)) {
      const int32_t left = slice.sectionBytes - at;
      // GetSectionSize counts the 3-byte header and sectionSizes does not, hence the + 3 here and
      // in the step to the next section.
      EXPECT_EQ(GetSectionSize(slice.sectionBuffer + at, left), slice.sectionSizes[id] + 3) << Describe(slice) << " id " << id;
      at += slice.sectionSizes[id] + 3;
    }
    // The walk must end exactly at the total, so nothing lies between the sections or behind the
    // last one.
    EXPECT_EQ(at, slice.sectionBytes);
    // The records start zeroed rather than as a copy of the originals, so a matching nonzero field
    // can only have come out of the sections.
    std::vector<BlockRecord> decoded(size_t(context_.RecordCount()));
    EXPECT_EQ(slice.DecodeSections(slice.sectionBuffer, slice.sectionBytes, decoded.data()), slice.sectionBytes)
        << Describe(slice);
    ExpectSameCarriedFields(slice, slice.savedBlockInfo, decoded.data(), context_.RecordCount());
  }

  EncoderContext context_;
};

TEST_F(SideSections, RandomRecordsComeBackInEveryCarriedField) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{16, 16}, {32, 48}, {128, 64}, {240, 96}};
  uint32_t seed = 1;
  for (int32_t frameType : {kFrameI, kFrameP, kFrameR}) {
    for (int32_t sampling : {kSampling420, kSampling422, kSampling444}) {
      // The seed rises with each call, giving the 36 combinations seeds 1 to 36; a failing one can
      // be run alone with its seed.
      for (const Size& size : sizes) RoundTrip(size.width, size.height, sampling, frameType, seed++);
    }
  }
}

TEST_F(SideSections, TheLargestSliceRoundTrips) {
  // 256 x 17 = 4352 macroblocks with 12 pattern bits each need 6528 bytes of PRESENT, just under
  // the reader's limit of 6530.
  RoundTrip(4096, 272, kSampling444, kFrameP, 7);
  RoundTrip(1920, 576, kSampling422, kFrameI, 8);
}

TEST_F(SideSections, AnEmptyPFrame) {
  for (int32_t sampling : {kSampling420, kSampling444}) {
    context_.Resize(64, 32, sampling, kFrameP);  // 8 macroblocks
    CSlice& slice = context_.Slice();
    // Zeroed records have Active 0 throughout, so no block is coded. Their Progressive flag is 0
    // as well, but INTERLACE stays empty because macroblocks without coded blocks send no
    // transform bits.
    memset(slice.savedBlockInfo, 0, size_t(context_.RecordCount()) * sizeof(BlockRecord));
    ASSERT_EQ(EncodeSections(&slice, slice.savedBlockInfo), 0);
    const uint8_t* at = slice.sectionBuffer;
    // PRESENT: one zero byte per macroblock (12 bits each in 4:4:4), coded since it is longer
    // than 9 bytes in 4:4:4 and stored otherwise.
    const size_t presentBytes = sampling == kSampling444 ? 12 : 8;
    const int32_t presentSize = GetSectionSize(at, slice.sectionBytes);
    Bytes buffer(presentBytes);
    SectionReader reader;
    // The reader needs a buffer and its capacity before it is opened, as a coded section has to be
    // expanded somewhere.
    reader.data = buffer.data();
    reader.capacity = int32_t(buffer.size());
    ASSERT_EQ(OpenSectionReader(at, presentSize, reader), presentSize);
    EXPECT_EQ(Bytes(reader.data, reader.data + reader.capacity), Bytes(presentBytes, 0));
    EXPECT_EQ((ReadLengthWord(at) & kStoredSectionBit) != 0, presentBytes <= 9);
    at += presentSize;
    // A bin section without any bins still has a 4-byte payload, while an empty stored section is
    // a bare header with the stored bit set.
    const Bytes emptyBin = {0x02, 0x00, 0x80, 0, 0, 0, 0};
    const Bytes emptyStored = {0x00, 0x00, 0x80};
    EXPECT_EQ(Bytes(at, at + 7), emptyBin) << "INTRA";
    EXPECT_EQ(Bytes(at + 7, at + 10), emptyStored) << "QUANT";
    EXPECT_EQ(Bytes(at + 10, at + 17), emptyBin) << "DCVAL";
    EXPECT_EQ(Bytes(at + 17, at + 20), emptyStored) << "INTERLACE";
    // The 20 bytes after PRESENT are 7 + 3 + 7 + 3. The recorded sizes leave out the headers, so
    // DCVAL counts 4 and INTERLACE 0.
    EXPECT_EQ(slice.sectionBytes, presentSize + 20);
    EXPECT_EQ(slice.sectionSizes[kSectionDcval], 4);
    EXPECT_EQ(slice.sectionSizes[kSectionInterlace], 0);
  }
}

TEST_F(SideSections, AStopRaisedElsewhereEndsAfterTheFirstSection) {
  for (int32_t frameType : {kFrameI, kFrameP}) {
    context_.Resize(64, 32, kSampling420, frameType);
    CSlice& slice = context_.Slice();
    std::mt19937 random(9);
    FillSideRecords(slice, slice.savedBlockInfo, random);
    slice.overflowFlag.store(1);  // an AC coder overflowed while the first section was written
    // A stop raised from outside is no error: the result is 0 and the section already written is
    // kept. Only a section that itself overflows returns 1, as the next test shows.
    EXPECT_EQ(EncodeSections(&slice, slice.savedBlockInfo), 0);
    const int32_t first = frameType == kFrameI ? kSectionQuant : kSectionPresent;
    EXPECT_EQ(slice.sectionBytes, slice.sectionSizes[first] + 3) << FrameTypeLetter(&slice);
    // Lowers the flag again so that the shared context does not carry the stop onward.
    slice.overflowFlag.store(0);
  }
}

TEST_F(SideSections, ASectionTooLargeOverflows) {
  // Every block of the largest 4:4:4 slice coded, intra flags at random: INTRA needs more than
  // its 6544 bytes.
  context_.Resize(4096, 272, kSampling444, kFrameP);
  CSlice& slice = context_.Slice();
  std::mt19937 random(10);
  FillSideRecords(slice, slice.savedBlockInfo, random);
  // The slice has 4352 x 12 = 52224 blocks, and each coded one sends an intra flag. Random flags
  // cannot be packed below about one bit each, so they need roughly 6528 bytes before the coder's
  // own cost. Both assignments matter: uncoded blocks send no flag, and uniform flags would
  // shrink.
  for (int i = 0; i < context_.RecordCount(); ++i) {
    slice.savedBlockInfo[i].Active = 1;
    slice.savedBlockInfo[i].intra = random() & 1;
  }
  EXPECT_EQ(EncodeSections(&slice, slice.savedBlockInfo), 1);
  // After an overflow sectionBytes holds this fixed figure instead of the sum of the sections
  // written, so it must not be used as a length to decode.
  EXPECT_EQ(slice.sectionBytes, 510000);
  EXPECT_EQ(slice.overflowFlag.load(), 1);
  slice.overflowFlag.store(0);
}

TEST_F(SideSections, ResetBlockRecordsLeavesUncodedFrameTransformedRecords) {
  for (int32_t sampling : {kSampling420, kSampling422, kSampling444}) {
    context_.Resize(48, 32, sampling, kFrameP);
    CSlice& slice = context_.Slice();
    std::mt19937 random(11);
    // Random content first, so that a field the reset skips shows up as a difference.
    FillSideRecords(slice, slice.blockInfo[kPlaneY], random);
    slice.ResetBlockRecords();
    const PlaneRecords planes(slice, slice.blockInfo[kPlaneY]);
    for (int row = 0; row < slice.MacroblockRows(); ++row) {
      for (int column = 0; column < slice.MacroblockColumns(); ++column) {
        const MacroblockRecords mb(slice, planes, row, column);
        for (int bit = 0; bit < kPatternBits; ++bit) {
          // Pattern bits without a block in this sampling type have no record, such as the
          // additional chroma blocks of 4:4:4 when the slice is 4:2:0.
          if (mb.byBit[bit] == nullptr) continue;
          BlockRecord expected{};
          expected.Progressive = 1;
          expected.Chroma = !IsLumaBit(bit);
          expected.Recycle = uint8_t(slice.RecycleClass(row, column));
          // Comparing the whole record also demands zero in the fields not set above, such as
          // Quant and stored_dc. A new field with a nonzero reset value has to be added to
          // expected.
          EXPECT_EQ(memcmp(mb.byBit[bit], &expected, sizeof expected), 0) << sampling << " bit " << bit;
        }
      }
    }
  }
}

}  // namespace
