// DecodeSliceFrame on the encoder's records and on damaged ones: both entries give the same
// picture; a frame without coded positions ends after QMATRIX; a length that does not add up,
// an AC section not stored, records truncated at every length and bytes flipped at random all
// give 0 (never a read outside the record, which AddressSanitizer would see) or a picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/coding/FrameHeader.h"
#include "codec/coding/SectionWriter.h"
#include "codec/coding/SliceDecoding.h"
#include "codec/coding/ZemlDecompress.h"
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
