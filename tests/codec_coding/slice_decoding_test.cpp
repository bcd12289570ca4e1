// DecodeSliceFrame on the encoder's records and on damaged ones: both entries give the same
// picture; prediction runs a block row ahead of the bands (a known answer worked out by hand); a
// frame without coded positions ends after QMATRIX; a length that does not add up,
// an AC section not stored, records truncated at every length and bytes flipped at random all
// give 0 (never a read outside the record, which AddressSanitizer would see) or a picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/coding/decoding/SliceDecoding.h"
#include "codec/coding/decoding/ZemlDecompress.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/sections/SectionWriter.h"
#include "codec/kernels/RangeCoder.h"
#include "codec_coding/SectionBytes.h"
#include "codec_coding/SliceCodecPair.h"
#include "codec_coding/TestDecoder.h"
#include "common/LogCapture.h"
#include "common/QuietOutput.h"

namespace {

using namespace zeml5;

class Decoder : public TestDecoder {
 public:
  explicit Decoder(int32_t sampling) : sampling_(sampling) {}
  // Sizes the slice from the record, then decodes it (exactly its bytes, nothing after them).
  int Decode(const std::vector<uint8_t>& record, bool perPlane = false) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[record.size()]);
    memcpy(exact.get(), record.data(), record.size());
    if (Slice().height == 0 && Object().InitFromFrame(exact.get(), sampling_, 0, 0) != 0) return -1;
    return perPlane ? DecodeSliceFramePerPlane(&Slice(), exact.get()) : Object().DecodeFrame(exact.get());
  }

 private:
  int32_t sampling_;
};

// An I frame of the encoder, with the pair that coded it.
struct CodedFrame {
  std::unique_ptr<SliceCodecPair> pair;
  std::vector<uint8_t> record;
};

CodedFrame CodeIFrame(int width, int height, int32_t sampling, Content content, int quality) {
  CodedFrame coded;
  coded.pair = std::make_unique<SliceCodecPair>(width, height, sampling);
  coded.pair->SetRate(200000, 25.0, 1.0);
  coded.pair->Encoder().singlePass = 1;
  coded.pair->Encoder().quality = quality;
  SourcePicture picture(width, height, sampling);
  std::mt19937 random(5);
  FillPicture(picture, content, 0, random);
  const FrameResult r = coded.pair->Encode(picture);
  EXPECT_GT(r.bytes, 7);
  coded.record = coded.pair->Record();
  return coded;
}

TEST(SliceDecoding, BandsAndWholePlanesGiveTheEncodersPicture) {
  for (int32_t sampling : {kSampling420, kSampling422, kSampling444}) {
    for (bool parallel : {false, true}) {
      SCOPED_TRACE(testing::Message() << "sampling " << sampling << (parallel ? " parallel" : ""));
      CodedFrame coded = CodeIFrame(80, 48, sampling, Content::kMovingTexture, 10);
      Decoder bands(sampling);
      Decoder planes(sampling);
      bands->SetOption(parallel, 2);
      planes->SetOption(parallel, 2);
      const int size = int(coded.record.size());
      EXPECT_EQ(bands.Decode(coded.record), size);
      EXPECT_EQ(planes.Decode(coded.record, true), size);
      const CSlice& e = coded.pair->Encoder();
      EXPECT_TRUE(SamePictures(e, e.current, bands.Slice(), bands.Slice().current));
      EXPECT_TRUE(SamePictures(e, e.current, planes.Slice(), planes.Slice().current));
    }
  }
}

// Prediction runs one block row ahead of the band being rebuilt. A 16x32 4:2:0 P slice: block
// rows 0 and 1 still, rows 2 and 3 moved four lines up (chroma: two lines), so the chroma top
// edge of row 2 (chroma line 8) is filtered: lines 5 to 10 become (s + ((p + n + 1) >> 1) + 1)
// >> 1 of the predicted lines around them. The first chroma block row (lines 0 to 7) carries an
// inter DC residual, (level x 16 + 2) >> 2 on every sample, clamped to 0..4095. The encoder
// predicts the whole slice before it adds residuals, so the filter must act on lines 5 to 7
// before the first band adds them; a decoder that predicts row 2 only with the second band
// filters the rebuilt lines instead. The expected lines were worked out by hand from those rules.
TEST(SliceDecoding, PredictionRunsOneBlockRowAheadOfTheBands) {
  constexpr int kLines = 16;  // chroma lines of the slice; every line holds one value
  const uint16_t referenceU[kLines] = {100, 300, 700, 1000, 1200, 1300, 1900, 2500,
                                       2600, 2000, 1400, 800, 900, 1000, 3000, 3500};
  const uint16_t referenceV[kLines] = {10, 5, 30, 12, 8, 400, 90, 3000, 4000, 4095, 3900, 600, 20, 4000, 0, 4095};
  // Lines 0-4 reference + residual; 5-7 filtered + residual; 8-10 filtered reference lines 6-8;
  // 11-15 reference lines 9-13. U: residual +40 (level 10); V: -20 (level -5), clamped at 0.
  const uint16_t expectedU[kLines] = {140, 340, 740, 1040, 1240, 1465, 1940, 2240,
                                      2200, 2375, 2425, 2000, 1400, 800, 900, 1000};
  const uint16_t expectedV[kLines] = {0, 0, 10, 0, 0, 205, 875, 1525, 1545, 2523, 3774, 4095, 3900, 600, 20, 4000};
  const int16_t levels[kPlanes] = {0, 10, -5};

  Decoder d(kSampling420);
  const Bytes header = FrameRecord(kFrameP, 16, 32);
  ASSERT_EQ(d->InitFromFrame(header.data(), kSampling420, 0, 0), 0);
  CSlice& s = d.Slice();
  ASSERT_EQ(s.uvWidth, 8);
  ASSERT_EQ(s.uvHeight, kLines);
  s.frameType = kFrameP;
  s.qmCount = 0;  // the records below stand for the side sections: no AC section is read
  for (int i = 0; i < 16 * 32; ++i) s.reference.planes[kPlaneY][i] = 2048;
  for (int line = 0; line < kLines; ++line) {
    for (int x = 0; x < 8; ++x) {
      s.reference.planes[kPlaneU][line * 8 + x] = referenceU[line];
      s.reference.planes[kPlaneV][line * 8 + x] = referenceV[line];
    }
  }
  for (int i = 0; i < 8; ++i) {
    MvRecord& r = s.blockMap[i];
    r = MvRecord{};
    r.x1 = r.x2 = kMvZero;
    r.y1 = r.y2 = uint16_t(i < 4 ? kMvZero : kMvZero - 8);
  }
  s.dequantTables[kDequantInter * kDequantTableWords] = 16;
  for (int plane = 0; plane < kPlanes; ++plane) {
    for (int i = 0; i < s.BlockCount(plane); ++i) {
      BlockRecord& record = s.blockInfo[plane][i];
      record = BlockRecord{};
      record.Progressive = 1;
      record.Chroma = plane != kPlaneY;
      record.Active = plane != kPlaneY && i == 0;  // the first chroma block row only
      record.Bsize = kBlockClassDc;
      record.stored_dc = levels[plane];
    }
  }
  CBinDecoder unread[kPlanes];
  for (int plane = 0; plane < kPlanes; ++plane) {
    ASSERT_EQ(DecodePlaneBandsTask(intptr_t(&s), intptr_t(unread), plane, 1, 0, 0, 0, 0), 0);
  }
  for (int line = 0; line < kLines; ++line) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(s.current.planes[kPlaneU][line * 8 + x], expectedU[line]) << "U line " << line << " column " << x;
      EXPECT_EQ(s.current.planes[kPlaneV][line * 8 + x], expectedV[line]) << "V line " << line << " column " << x;
    }
  }
}

TEST(SliceDecoding, AFrameWithoutCodedPositionsEndsAfterQmatrix) {
  const Bytes record = FrameRecord(kFrameI, 32, 16, {StoredSection({0})});
  Decoder d(kSampling420);
  ASSERT_EQ(d->InitFromFrame(record.data(), kSampling420, 0, 0), 0);
  d.Slice().blockInfo[kPlaneY][3].stored_dc = 55;
  d.Slice().blockInfo[kPlaneY][3].Active = 1;
  EXPECT_EQ(d.Decode(record), int(record.size()));
  EXPECT_EQ(d.Slice().qmCount, 0);
  const BlockRecord& reset = d.Slice().blockInfo[kPlaneY][3];
  EXPECT_EQ(reset.stored_dc, 0);
  EXPECT_EQ(reset.Active, 0);
  EXPECT_EQ(reset.Progressive, 1);
}

TEST(SliceDecoding, RecordsWhoseSectionsDoNotAddUpAreRefused) {
  CodedFrame coded = CodeIFrame(64, 32, kSampling420, Content::kNoise, 30);
  std::vector<uint8_t> longer = coded.record;
  longer.push_back(0);
  PutFrameLength(longer.data(), int(longer.size() - 4));
  Decoder d(kSampling420);
  LogCapture log;
  EXPECT_EQ(d.Decode(longer), 0) << "one byte after AC_Y";
  EXPECT_EQ(log.Count("5 ZEML: NotFull processed " + std::to_string(longer.size()) + " != " +
                      std::to_string(coded.record.size())),
            1);
  EXPECT_EQ(d->TestRefreshState(false), 1);
}

TEST(SliceDecoding, AnAcSectionThatIsNotStoredIsRefused) {
  CodedFrame coded = CodeIFrame(64, 32, kSampling420, Content::kRamp, 30);
  const CSlice& e = coded.pair->Encoder();
  // AC_Y is last: its length word lies acBytes[Y] before the end; AC_V's before AC_U and AC_Y.
  const struct {
    size_t offset;
    const char* line;
  } cases[] = {
      {coded.record.size() - size_t(e.acBytes[kPlaneY]), "5 ZEML: Bad AC[0] part"},
      {coded.record.size() - size_t(e.acBytes[kPlaneY] + e.acBytes[kPlaneU] + e.acBytes[kPlaneV]),
       "5 ZEML: Bad AC[2] part"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> record = coded.record;
    record[c.offset + 2] &= 0x7F;
    Decoder d(kSampling420);
    LogCapture log;
    EXPECT_EQ(d.Decode(record), 0);
    EXPECT_EQ(log.Count(c.line), 1) << testing::PrintToString(log.Lines());
  }
}

TEST(SliceDecoding, TruncatedRecordsAreRefusedAtEveryLength) {
  QuietOutput quiet;
  for (int32_t sampling : {kSampling420, kSampling444}) {
    CodedFrame coded = CodeIFrame(32, 16, sampling, Content::kNoise, 40);
    Decoder d(sampling);
    ASSERT_EQ(d.Decode(coded.record), int(coded.record.size()));
    for (size_t size = 4; size < coded.record.size(); ++size) {
      std::vector<uint8_t> cut(coded.record.begin(), coded.record.begin() + ptrdiff_t(size));
      PutFrameLength(cut.data(), int(size) - 4);
      EXPECT_EQ(d.Decode(cut), 0) << size;
      EXPECT_EQ(d.Decode(cut, true), 0) << size;
    }
  }
}

TEST(SliceDecoding, FlippedBytesGiveNothingOrAPicture) {
  QuietOutput quiet;
  std::mt19937 random(6);
  for (int32_t sampling : {kSampling420, kSampling422, kSampling444}) {
    CodedFrame coded = CodeIFrame(48, 32, sampling, Content::kMovingTexture, 15);
    Decoder d(sampling);
    // Sized by the intact record first, so that a flip in the first header meets a decoder that
    // is set up, as every later one does.
    ASSERT_EQ(d.Decode(coded.record), int(coded.record.size()));
    d->SwapPictures();
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<uint8_t> record = coded.record;
      const int flips = 1 + int(random() % 4);
      for (int i = 0; i < flips; ++i) {
        // The length word stays: the record must hold what it announces.
        const size_t at = 4 + random() % (record.size() - 4);
        record[at] ^= uint8_t(1u << (random() % 8));
      }
      const int used = d.Decode(record, trial % 2 == 1);
      EXPECT_TRUE(used == 0 || used == int(record.size())) << used;
      if (used != 0) d->SwapPictures();
    }
  }
}

}  // namespace
