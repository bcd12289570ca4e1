// The QMATRIX section both ways: the payloads of the small cases byte for byte, usage maps that
// come back as the AC coders read them with the encoder's dequantisation matrices, and the
// damaged sections the reader refuses without reading beyond them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec/coding/quant/QuantTables.h"
#include "codec/coding/sections/QmatrixSection.h"
#include "codec/coding/sections/SectionList.h"
#include "codec/coding/sections/SectionWriter.h"
#include "codec_coding/EncoderContext.h"
#include "codec_coding/SectionBytes.h"

namespace {

using namespace zeml5;

constexpr int kDequantWords = kDequantTables * kDequantTableWords;

class QmatrixSectionTest : public SharedEncoderContext {
 protected:
  void SetUp() override {
    InitTransformScale();
    CSlice& slice = context_->Slice();
    slice.frameType = kFrameP;
    slice.quality = 100;
    slice.bitDepth = 12;
    ASSERT_EQ(slice.SetupQuantMatrix(), 0);  // d 97, e 24
    for (int i = 0; i < kSectionIds; ++i) slice.sectionSizes[i] = -1;
  }

  // Writes the section for the first count entries of map (block order is irrelevant here:
  // the map is given in scan order) and returns its bytes.
  Bytes Write(const std::vector<int16_t>& map, int count) {
    CSlice& slice = context_->Slice();
    memcpy(slice.UsageMap(), map.data(), 64 * sizeof(int16_t));
    uint8_t destination[kLengthWordBytes + kQmatrixPayloadLimit];
    const int32_t size = slice.WriteQmatrixSection(count, destination);
    EXPECT_EQ(size, slice.residualBytes);
    EXPECT_EQ(slice.sectionSizes[kSectionQmatrix], size - 3);
    return Bytes(destination, destination + size);
  }

  // Reads section from a buffer of exactly its size (so that AddressSanitizer sees any read
  // beyond it) into the slice; returns the reader's answer.
  int32_t Read(const Bytes& section, std::vector<int16_t>& map, int16_t& count) {
    std::vector<uint8_t> exact(section);
    map.assign(64, 99);
    count = 99;
    return ReadQmatrixSection(exact.data(), int32_t(exact.size()), &context_->Slice(), map.data(), &count);
  }

};

TEST_F(QmatrixSectionTest, EmptyMapIsTwoZeroBytes) {
  const Bytes section = Write(std::vector<int16_t>(64, 0), 0);
  EXPECT_EQ(section, (Bytes{0x01, 0x00, 0x80, 0x00, 0x00}));
  std::vector<int16_t> map;
  int16_t count;
  EXPECT_EQ(Read(section, map, count), 5);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(map, std::vector<int16_t>(64, 0));
}

TEST_F(QmatrixSectionTest, DcOnlyMapCarriesTheBasesAndNoZ) {
  std::vector<int16_t> written(64, 0);
  written[0] = 7;
  const Bytes section = Write(written, 1);
  EXPECT_EQ(section, (Bytes{0x02, 0x00, 0x80, 0x01, 24, 97, 0x00}));
  std::vector<int16_t> map;
  int16_t count;
  EXPECT_EQ(Read(section, map, count), 7);
  EXPECT_EQ(count, 1);
  std::vector<int16_t> expected(64, 0);
  expected[0] = -1;
  EXPECT_EQ(map, expected);
}

TEST_F(QmatrixSectionTest, MapOfLargeValuesHasNoBitString) {
  std::vector<int16_t> written(64, 0);
  for (int s = 0; s < 5; ++s) written[size_t(s)] = int16_t(2 + 100 * s);
  const Bytes section = Write(written, 5);
  EXPECT_EQ(section, (Bytes{0x02, 0x00, 0x80, 0x05, 24, 97, 0x00}));
  for (int s = 1; s < 5; ++s) EXPECT_EQ(context_->Slice().UsageMap()[s], -1) << s;
  std::vector<int16_t> map;
  int16_t count;
  EXPECT_EQ(Read(section, map, count), 7);
  EXPECT_EQ(count, 5);
  std::vector<int16_t> expected(64, 0);
  for (int s = 0; s < 5; ++s) expected[size_t(s)] = -1;
  EXPECT_EQ(map, expected);
}

TEST_F(QmatrixSectionTest, MixedMapBitsLeastSignificantFirst) {
  // Positions 1..4: 1 (bits 1 1), 0 (bit 0), 3 (bits 1 0), 0x8001 (only its low 15 bits: 1).
  std::vector<int16_t> written(64, 0);
  written[1] = 1;
  written[3] = 3;
  written[4] = int16_t(0x8001);
  const Bytes section = Write(written, 5);
  // N 5, e, d, Z 3, bits 1 1 0 1 0 1 1 = 0x6B, padded to 6 bytes.
  EXPECT_EQ(section, (Bytes{0x03, 0x00, 0x80, 0x05, 24, 97, 0x03, 0x6B, 0x00}));
  const int16_t* rewritten = context_->Slice().UsageMap();
  EXPECT_EQ(rewritten[1], 1);
  EXPECT_EQ(rewritten[2], 0);
  EXPECT_EQ(rewritten[3], -1);
  EXPECT_EQ(rewritten[4], 1);
}

TEST_F(QmatrixSectionTest, RandomMapsRoundTripWithTheEncodersMatrices) {
  std::mt19937 random(25);
  bool sawCoded = false;
  for (int round = 0; round < 300; ++round) {
    CSlice& slice = context_->Slice();
    slice.frameType = int32_t(random() % 3);
    slice.quality = int32_t(random() % 260);
    ASSERT_EQ(slice.SetupQuantMatrix(), 0);
    const std::vector<int16_t> encoderTables(slice.dequantTables, slice.dequantTables + kDequantWords);
    // Mostly-used maps (as real frames have), sparse ones and all-ones, which the coder shrinks.
    const uint32_t kind = random() % 3;
    std::vector<int16_t> written(64, 0);
    const int count = 1 + int(random() % 64);
    for (int s = 0; s < count; ++s) {
      const uint32_t r = random() % 8;
      if (kind == 2) written[size_t(s)] = 1;
      else if (kind == 0) written[size_t(s)] = int16_t(r == 0 ? 0 : r == 1 ? 1 : int(random() % 40000));
      else written[size_t(s)] = int16_t(r < 4 ? 0 : r < 6 ? 1 : 2 + int(random() % 100));
    }
    written[size_t(count - 1)] = int16_t(1 + random() % 3);  // N: the last used position
    const Bytes section = Write(written, count);
    sawCoded = sawCoded || !(section[2] & 0x80);
    std::vector<int16_t> expected(context_->Slice().UsageMap(), context_->Slice().UsageMap() + 64);
    expected[0] = -1;
    for (int s = count; s < 64; ++s) expected[size_t(s)] = 0;
    // The decoder starts from other matrices.
    memset(slice.dequantTables, 0x5A, kDequantWords * sizeof(int16_t));
    std::vector<int16_t> map;
    int16_t readCount;
    ASSERT_EQ(Read(section, map, readCount), int32_t(section.size())) << "round " << round;
    EXPECT_EQ(readCount, count);
    EXPECT_EQ(map, expected) << "round " << round;
    EXPECT_EQ(std::vector<int16_t>(slice.dequantTables, slice.dequantTables + kDequantWords), encoderTables)
        << "round " << round << " quality " << slice.quality << " type " << slice.frameType;
  }
  EXPECT_TRUE(sawCoded);
}

struct DamagedCase {
  const char* name;
  Bytes section;
};

TEST_F(QmatrixSectionTest, RefusesDamagedSections) {
  std::vector<uint8_t> longPayload(66, 0);
  longPayload[0] = 1;
  const DamagedCase cases[] = {
      // Z 2, but the bits give one position of 1 and one of -1.
      {"Z above the count", StoredSection({3, 24, 97, 2, 0x07})},
      {"Z below the count", StoredSection({3, 24, 97, 1, 0x00})},
      {"N 1 with Z", StoredSection({1, 24, 97, 1})},
      {"N above 64", StoredSection({65, 24, 97, 0})},
      {"N 255", StoredSection({255, 24, 97, 0})},
      {"bases missing", StoredSection({5, 24})},
      {"bit string missing", StoredSection({40, 24, 97, 3})},
      {"bit string cut short", StoredSection({40, 24, 97, 39, 0x00, 0x00, 0x00, 0x00})},
      {"stored payload over 64 bytes", StoredSection(longPayload)},
      {"coded payload over 64 bytes", CodedByteSection(Bytes(66, 0))},
      {"length word cut", Bytes{0x02, 0x00}},
      {"stored payload past the record", Bytes{0x04, 0x00, 0x80, 0x03, 24, 97, 0}},
  };
  for (const DamagedCase& c : cases) {
    std::vector<int16_t> map;
    int16_t count;
    EXPECT_EQ(Read(c.section, map, count), 0) << c.name;
    EXPECT_EQ(count, 0) << c.name;
  }
  // The largest N with all positions fully coded is fine.
  std::vector<int16_t> map;
  int16_t count;
  EXPECT_EQ(Read(StoredSection({64, 24, 97, 0}), map, count), 7);
  EXPECT_EQ(count, 64);
  EXPECT_EQ(map, std::vector<int16_t>(64, -1));
}

// A cut stored section fails; a cut coded one decodes from the bytes that are there, and its
// size never passes them.
TEST_F(QmatrixSectionTest, TruncatedSectionsAnswerWithinTheirBytes) {
  std::mt19937 random(3);
  bool sawStored = false, sawCoded = false;
  for (int round = 0; round < 20; ++round) {
    std::vector<int16_t> written(64, 0);
    for (int s = 0; s < 64; ++s) written[size_t(s)] = int16_t(round % 2 ? random() % 3 : 1);
    written[63] = 5;
    const Bytes section = Write(written, 64);
    const bool stored = (section[2] & 0x80) != 0;
    sawStored = sawStored || stored;
    sawCoded = sawCoded || !stored;
    for (size_t length = 0; length < section.size(); ++length) {
      std::vector<int16_t> map;
      int16_t count;
      const int32_t size = Read(Bytes(section.begin(), section.begin() + ptrdiff_t(length)), map, count);
      if (stored || length < 3) {
        EXPECT_EQ(size, 0) << length;
      }
      EXPECT_LE(size, int32_t(length));
    }
  }
  EXPECT_TRUE(sawStored);
  EXPECT_TRUE(sawCoded);
}

TEST_F(QmatrixSectionTest, RandomBytesGiveAnAnswerWithinTheRecord) {
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    Bytes section(3 + random() % 40);
    for (uint8_t& byte : section) byte = uint8_t(random());
    section[1] = 0;
    section[0] = uint8_t(section[0] % 36);  // payloads up to 70 bytes
    std::vector<int16_t> map;
    int16_t count;
    const int32_t size = Read(section, map, count);
    EXPECT_LE(size, int32_t(section.size()));
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 64);
  }
}

}  // namespace
