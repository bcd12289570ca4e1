// The frame record and its header: the writer's codes, the parser on good and bad records, the
// nearest table sizes, the S frame, the stand-alone checks and the texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/coding/packets/FrameHeader.h"
#include "codec_coding/EncoderContext.h"
#include "common/LogCapture.h"

namespace {

using namespace zeml5;

// Unlike a padded record, this one holds just the bytes given, and L may claim more or fewer. That
// lets a test announce 510001 bytes with seven in memory.
std::vector<uint8_t> HeaderRecord(uint32_t length, std::vector<uint8_t> rest) {
  std::vector<uint8_t> record(4);
  PutFrameLength(record.data(), int(length));
  record.insert(record.end(), rest.begin(), rest.end());
  return record;
}

TEST(FrameHeader, WritesTheCodesOfTheNearestTableSizes) {
  uint8_t out[3];
  ASSERT_EQ(WriteFrameHeader(out, kFrameI, 1920, 272, 0), 3);
  EXPECT_EQ(out[0], 0xD7);
  EXPECT_EQ(out[1], 0x50);
  EXPECT_EQ(out[2], 0x37);
  ASSERT_EQ(WriteFrameHeader(out, kFrameR, 1000, 17, 1), 3);
  // The word is 0xAF0A here: 2 << 14, 47 << 8, 2 << 2 and the flag's 2.
  const uint32_t word = uint32_t(out[1] | out[2] << 8);
  EXPECT_EQ(word >> 14, 2u);
  EXPECT_EQ((word >> 8) & 63, 47u) << "1000 codes as 1024";
  EXPECT_EQ((word >> 2) & 63, 2u) << "17 codes as 32: 24 is no multiple of 16";
  EXPECT_EQ(word & 3, 2u) << "flag bit set, extension bit clear";
}

TEST(FrameHeader, ASizeWithoutACodeIsRefused) {
  LogCapture log;
  uint8_t out[3] = {1, 2, 3};
  // 4560 is a multiple of 16 and stands in the table, but at entry 63, the code by which the
  // parser knows an explicit size.
  for (int width : {5000, 4097, 4560}) {
    EXPECT_EQ(WriteFrameHeader(out, kFrameI, width, 16, 0), 0) << width;
  }
  EXPECT_EQ(out[0], 1) << "nothing written";
  EXPECT_EQ(log.Count("5 DSTR: Unsupported picture size!!!"), 3);
}

// An exact match gives the size itself, and 0 means that the table has nothing on that side, as
// for 8 downwards or 5000 upwards.
TEST(FrameHeader, NearestSliceSizes) {
  EXPECT_EQ(NearestSliceSizeUp(1000, 0), 1024);
  EXPECT_EQ(NearestSliceSizeDown(1000, 0), 960);
  EXPECT_EQ(NearestSliceSizeUp(24, 0), 32);
  EXPECT_EQ(NearestSliceSizeDown(8, 0), 0);
  EXPECT_EQ(NearestSliceSizeUp(5000, 0), 0);
  EXPECT_EQ(NearestSliceSizeUp(272, 7), 272);
  // 2880 is entry 40 while 1024 is entry 47, so a search that stopped at the first larger entry
  // could miss the nearest one.
  EXPECT_EQ(NearestSliceSizeDown(2900, 0), 2880) << "the table is not sorted";
  EXPECT_EQ(NearestSliceSizeUp(1300, 0), 1360);
}

// The result is the offset just past the header, counted from the start of the record: 4 + 3 = 7,
// and two bytes more for each explicit size, hence 9 and 11.
TEST(FrameHeader, ParsesTableAndExplicitSizes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    int result, type, width, height, flag;
  };
  // In the third record the word is 0x7FFC: type 1 and both codes 63. The width follows first,
  // 0x0210 = 528, then the height, 0x0122 = 290. The last record uses code 1, which gives 24, a
  // size that the parser takes although the writer passes over it.
  const Case cases[] = {
      {"I frame 1920x272", HeaderRecord(3, {0xD7, 0x50, 0x37}), 7, 0, 1920, 272, 0},
      {"S frame, flag", HeaderRecord(3, {0xD7, 0x52, 0xF7}), 7, 3, 1920, 272, 1},
      {"explicit width and height", HeaderRecord(7, {0xD7, 0xFC, 0x7F, 0x10, 0x02, 0x22, 0x01}), 11, 1, 528, 290, 0},
      {"explicit height only", HeaderRecord(5, {0xD7, 0xFC, 0x77, 0x22, 0x01}), 9, 1, 1920, 290, 0},
      {"entry 24 is read", HeaderRecord(3, {0xD7, 0x04, 0x01}), 7, 0, 24, 24, 0},
  };
  for (const Case& c : cases) {
    int type = -1, width = -1, height = -1, flag = -1;
    EXPECT_EQ(ParseFrameHeader(c.record.data(), &type, &width, &height, &flag), c.result) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
    EXPECT_EQ(flag, c.flag) << c.name;
  }
  // Each output pointer may be null when the caller needs just the offset.
  EXPECT_EQ(ParseFrameHeader(cases[0].record.data(), nullptr, nullptr, nullptr, nullptr), 7);
}

// A refusal gives 0, logs exactly one line and leaves the outputs alone, which is why width must
// still be -1.
TEST(FrameHeader, RefusesBadRecordsWithTheirMessages) {
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    const char* line;
  };
  const Case cases[] = {
      {"L = 2", HeaderRecord(2, {0xD7, 0x50, 0x37}), "5 DSTR: V5 Wrong Header size 2 (0x2)"},
      {"L = 510001", HeaderRecord(510001, {0xD7, 0x50, 0x37}), "5 DSTR: V5 Wrong Header size 510001 (0x7C831)"},
      {"L = 0", HeaderRecord(0, {0xD7, 0x50, 0x37}), "5 DSTR: V5 Wrong Header size 0 (0x0)"},
      {"not a video header", HeaderRecord(3, {0xD6, 0x50, 0x37}), "5 DSTR: V5 Wrong Video type D6 != D7"},
      {"extension", HeaderRecord(3, {0xD7, 0x51, 0x37}), "5 DSTR: Extended header not supported"},
      {"explicit width past L", HeaderRecord(3, {0xD7, 0x00, 0x3F}), "5 DSTR: V5 Wrong Header size 3 (0x3)"},
      {"explicit height past L", HeaderRecord(4, {0xD7, 0xFC, 0x3F, 0x10, 0x02}), "5 DSTR: V5 Wrong Header size 4 (0x4)"},
  };
  for (const Case& c : cases) {
    // A capture for each case keeps the lines of earlier refusals out of the comparison.
    LogCapture log;
    // Exactly the record's bytes: AddressSanitizer sees any read past them.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.record.size()]);
    memcpy(exact.get(), c.record.data(), c.record.size());
    int width = -1;
    EXPECT_EQ(ParseFrameHeader(exact.get(), nullptr, &width, nullptr, nullptr), 0) << c.name;
    EXPECT_EQ(width, -1) << c.name;
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line}) << c.name;
  }
}

// The readers work from the first seven bytes, so the record can claim 1234 bytes without having
// them. GetFrameRecordSize adds the four length bytes to L, whereas GetFrameHeaderSize leaves them
// out: 3 here, where ParseFrameHeader gives 7.
TEST(FrameHeader, RecordReaders) {
  const std::vector<uint8_t> record = HeaderRecord(1234, {0xD7, 0x50, 0xB7});
  EXPECT_EQ(GetFrameRecordLength(record.data()), 1234u);
  EXPECT_EQ(GetFrameRecordSize(record.data()), 1238u);
  EXPECT_EQ(GetFrameHeaderSize(record.data()), 3);
  EXPECT_EQ(GetRecordWidth(record.data()), 1920u);
  EXPECT_EQ(GetRecordHeight(record.data()), 272u);
  EXPECT_EQ(GetRecordFrameType(record.data()), 2);
  // This reader looks up entry 63 like the others, so for an explicit width it gives 4560 and not
  // the width that follows the word.
  EXPECT_EQ(WidthFromHeaderWord(0x3F00), 4560u);
  EXPECT_EQ(SizeTableEntry(40), 2880u);
  EXPECT_EQ(GetFrameHeaderSize(HeaderRecord(3, {0x00, 0, 0}).data()), -1);
}

// The slice is set up for a P frame, and WriteSkipFrame itself turns frameType into S. The bytes
// are L = 3 in little-endian order, then 0xD7 and the word 0xF750: type 3 with the codes of 1920
// and 272.
TEST(FrameHeader, TheSkipFrameIsSevenBytes) {
  EncoderContext context;
  context.Resize(1920, 272, kSampling420, kFrameP);
  CSlice& slice = context.Slice();
  EXPECT_EQ(WriteSkipFrame(&slice), 1);
  const uint8_t expected[] = {0x03, 0x00, 0x00, 0x00, 0xD7, 0x50, 0xF7};
  EXPECT_EQ(memcmp(slice.frameBuffer, expected, sizeof expected), 0);
  EXPECT_EQ(slice.frameType, kFrameS);
  EXPECT_EQ(slice.totalBytes, 7);
  EXPECT_EQ(slice.reportedBytes, 7);
  EXPECT_EQ(FrameTypeLetter(&slice), 'S');
}

TEST(FrameHeader, StandAloneChecks) {
  const std::vector<uint8_t> good = HeaderRecord(3, {0xD7, 0x50, 0x37});
  const std::vector<uint8_t> wide = HeaderRecord(5, {0xD7, 0x00, 0x3F, 0x01, 0x10});  // 4097x16
  const std::vector<uint8_t> tall = HeaderRecord(5, {0xD7, 0xFC, 0x03, 0x48, 0x02});  // 48x584
  const std::vector<uint8_t> largest = HeaderRecord(5, {0xD7, 0x50, 0x3F, 0x00, 0x10});  // 4096x272
  {
    // The inner scope ends this capture before the second one starts, since CheckFrameRecord logs
    // its refusals and IsCompatibleFrameRecord must stay silent.
    LogCapture log;
    EXPECT_EQ(CheckFrameRecord(good.data()), 1);
    EXPECT_EQ(CheckFrameRecord(HeaderRecord(510001, {0xD7, 0x50, 0x37}).data()), 0);
    EXPECT_EQ(CheckFrameRecord(HeaderRecord(3, {0xD7, 0x51, 0x37}).data()), 0);
    EXPECT_EQ(CheckFrameRecord(tall.data()), 0);
    EXPECT_EQ(CheckFrameRecord(largest.data()), 1);
    EXPECT_EQ(log.Count("5 ZEML: Bad size of frame 510001"), 1);
    EXPECT_EQ(log.Count("5 ZEML: Bad ZEML header"), 1);
    EXPECT_EQ(log.Count("4 ZEML: Incompatible dimentions 48x584 vs MAX: 4096x576"), 1);
  }
  EncoderContext context;
  CSlice& slice = context.Slice();
  context.Resize(1920, 272, kSampling420, kFrameI);
  LogCapture log;
  EXPECT_EQ(IsCompatibleFrameRecord(good.data(), &slice, kSampling420), 1);
  EXPECT_EQ(IsCompatibleFrameRecord(good.data(), &slice, kSampling422), 0);
  // 0x33 in place of 0x37 changes the width code from 55 to 51, so the sizes differ.
  EXPECT_EQ(IsCompatibleFrameRecord(HeaderRecord(3, {0xD7, 0x50, 0x33}).data(), &slice, kSampling420), 0);
  EXPECT_EQ(IsCompatibleFrameRecord(HeaderRecord(3, {0xD7, 0x51, 0x37}).data(), &slice, kSampling420), 0);
  slice.height = 0;  // no size yet: the limits decide
  // Without a size the sampling type is not compared either: 4:4:4 passes, though the slice was
  // set up as 4:2:0.
  EXPECT_EQ(IsCompatibleFrameRecord(good.data(), &slice, kSampling444), 1);
  EXPECT_EQ(IsCompatibleFrameRecord(tall.data(), &slice, kSampling420), 0);
  EXPECT_EQ(IsCompatibleFrameRecord(wide.data(), &slice, kSampling420), 0);
  EXPECT_EQ(IsCompatibleFrameRecord(largest.data(), &slice, kSampling420), 1);
  EXPECT_TRUE(log.Lines().empty());
}

// Types outside 0 to 3 give '?', a negative one included, so the type must be range-checked before
// any lookup. A null slice gives a space instead.
TEST(FrameHeader, Texts) {
  EncoderContext context;
  CSlice& slice = context.Slice();
  const char letters[] = {'I', 'P', 'R', 'S', '?', '?'};
  for (int type = 0; type < 6; ++type) {
    slice.frameType = type;
    EXPECT_EQ(FrameTypeLetter(&slice), letters[type]);
  }
  slice.frameType = -1;
  EXPECT_EQ(FrameTypeLetter(&slice), '?');
  EXPECT_EQ(FrameTypeLetter(nullptr), ' ');
  EXPECT_STREQ(SamplingTypeName(0), "4:2:0");
  EXPECT_STREQ(SamplingTypeName(1), "4:2:2");
  EXPECT_STREQ(SamplingTypeName(2), "4:4:4");
  EXPECT_STREQ(SamplingTypeName(3), "N/A");
}

}  // namespace
