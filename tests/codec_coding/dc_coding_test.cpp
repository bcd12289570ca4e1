// DC prediction and the bins of a DC value, against the worked cases, and the decoder as the
// inverse of the encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/coding/sections/DcCoding.h"
#include "codec_coding/SectionBytes.h"

namespace {

using namespace zeml5;

// The bins of one value, in order.
std::vector<Bin> PutBins(int value, int prediction, int intra) {
  return CaptureBins([&](BinSectionWriter& writer) { PutDcValue(writer, value, prediction, intra); });
}

TEST(DcBins, TheWorkedExample) {
  // P frame, inter block: v = -5, p = 4: |v - p| = 9 <= 11, the difference is sent.
  const std::vector<Bin> expected = {{1023, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 1}, {512, 0}, {513, 1}, {514, 0}, {1022, 1}};
  EXPECT_EQ(PutBins(-5, 4, 0), expected);
}

TEST(DcBins, EdgeCases) {
  struct Case {
    const char* name;
    int value, prediction, intra;
    std::vector<Bin> bins;
  };
  const Case cases[] = {
      {"equal to the prediction", 12, 12, 0, {{1023, 0}, {0, 1}}},
      {"equal, intra, negative prediction", -8, -8, 1, {{1023, 0}, {96, 1}}},
      {"0 against 8 goes raw", 0, 8, 0, {{1023, 1}, {16, 1}}},
      {"0 against 8 raw, intra", 0, 8, 1, {{1023, 1}, {80, 1}}},
      {"raw sign", -3, 40, 1, {{1023, 1}, {80, 0}, {81, 0}, {82, 1}, {512, 0}, {513, 0}, {1017, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(PutBins(c.value, c.prediction, c.intra), c.bins) << c.name;
}

TEST(DcPrediction, AverageOfLeftAndAbove) {
  // A 3x2 plane of records.
  BlockRecord records[6] = {};
  const int16_t dcs[6] = {40, -21, 7, 100, 0, 0};
  for (int i = 0; i < 6; ++i) records[i].stored_dc = dcs[i];
  EXPECT_EQ(PredictDcAverage(&records[0], 0, 0, 3), 0) << "the first block";
  EXPECT_EQ(PredictDcAverage(&records[1], 1, 0, 3), 40) << "row 0: 4 trunc(L / 4)";
  EXPECT_EQ(PredictDcAverage(&records[2], 2, 0, 3), -20) << "truncated toward zero";
  EXPECT_EQ(PredictDcAverage(&records[3], 0, 1, 3), 40) << "column 0: 4 trunc(A / 4)";
  EXPECT_EQ(PredictDcAverage(&records[4], 1, 1, 3), 36) << "4 trunc(2 (100 - 21) / 16)";
}

TEST(DcPrediction, NearestMatchingNeighbours) {
  // One row of 8 records above a second row; only coded records with the same intra bit count.
  BlockRecord plane[16] = {};
  auto set = [&plane](int index, int dc, int active, int intra) {
    plane[index].stored_dc = int16_t(dc);
    plane[index].Active = active;
    plane[index].intra = intra;
  };
  BlockRecord& target = plane[8 + 5];
  target.Active = 1;
  EXPECT_EQ(PredictDcNearest(&target, 5, 1, 8), 0) << "nothing found";
  set(8 + 2, 50, 1, 0);
  EXPECT_EQ(PredictDcNearest(&target, 5, 1, 8), 48) << "only the left: 4 trunc(50 / 4)";
  set(8 + 4, 99, 1, 1);
  set(8 + 3, 99, 0, 0);
  EXPECT_EQ(PredictDcNearest(&target, 5, 1, 8), 48) << "intra and uncoded records do not match";
  set(5, 20, 1, 0);
  // dL = 3, dA = 1: not far enough apart, the plain average.
  EXPECT_EQ(PredictDcNearest(&target, 5, 1, 8), 4 * ((2 * (50 + 20)) / 16));
  BlockRecord rows[40] = {};
  rows[0].stored_dc = 64;  // column 0, row 0: 4 rows above the target
  rows[0].Active = 1;
  rows[4 * 8 + 4].stored_dc = 8;  // the left neighbour
  rows[4 * 8 + 4].Active = 1;
  rows[4 * 8 + 5].Active = 1;
  rows[5].Active = 1;
  rows[5].stored_dc = 32;  // 4 rows above
  EXPECT_EQ(PredictDcNearest(&rows[4 * 8 + 5], 5, 4, 8), 4 * ((3 * 8 + 32) / 16)) << "the left is nearer by more than 2";
  rows[4 * 8 + 4].Active = 0;
  rows[4 * 8 + 0].Active = 1;
  rows[4 * 8 + 0].stored_dc = -40;  // dL = 5, dA = 4
  EXPECT_EQ(PredictDcNearest(&rows[4 * 8 + 5], 5, 4, 8), 4 * ((2 * (-40 + 32)) / 16));
  rows[3 * 8 + 5].Active = 1;
  rows[3 * 8 + 5].stored_dc = 80;  // dA = 1 now, dL = 5
  EXPECT_EQ(PredictDcNearest(&rows[4 * 8 + 5], 5, 4, 8), 4 * ((3 * 80 - 40) / 16)) << "above is nearer";
}

TEST(DcBins, DecodeIsTheInverse) {
  std::mt19937 random(6);
  struct Value {
    int value, prediction, intra;
  };
  std::vector<Value> values;
  for (int i = 0; i < 4000; ++i) {
    const int value = i % 5 == 0 ? int(int16_t(random())) : int(random() % 101) - 50;
    const int prediction = 4 * ((int(int16_t(random())) * 4) / 16) / (i % 3 + 1);
    values.push_back({value, prediction, int(random() & 1)});
  }
  std::vector<uint8_t> section(131073);
  std::vector<uint16_t> pending(256);
  BinSectionWriter writer;
  writer.Init(section.data(), 131070, pending.data(), 256, 200);
  for (const Value& v : values) {
    PutDcValue(writer, v.value, v.prediction, v.intra);
    writer.FlushBinsIfDue();
  }
  const int32_t size = writer.Finish();
  CBinDecoder decoder;
  decoder.Init(section.data() + 3, size, 1);
  for (const Value& v : values) {
    const int decoded = v.intra ? DecodeDcValueIntra(v.prediction, decoder) : DecodeDcValue(v.prediction, decoder, 0);
    ASSERT_EQ(decoded, v.value) << v.prediction;
  }
}

// A DCVAL payload of the bins, with a decoder opened on it.
class DcSection {
 public:
  explicit DcSection(const std::vector<Bin>& bins) : section_(BinSection(BinWords(bins))) {
    decoder_.Init(section_.data() + 3, int32_t(section_.size() - 3), 1);
  }
  CBinDecoder& Decoder() { return decoder_; }

 private:
  Bytes section_;
  CBinDecoder decoder_;
};

TEST(DcBins, APrefixOfSeventeenZerosIsRefused) {
  std::vector<Bin> bins = {{1023, 0}};
  for (uint32_t i = 0; i < 17; ++i) bins.push_back({i, 0});
  bins.push_back({17, 1});
  EXPECT_EQ(DecodeDcValue(0, DcSection(bins).Decoder(), 0), kBadDcValue);
  // Sixteen zeros are still a value: m + 1 = 2^16 and sixteen low bits of 0.
  bins.resize(17);
  bins.push_back({16, 1});
  for (uint32_t i = 0; i < 16; ++i) bins.push_back({512 + i, 0});
  bins.push_back({1022, 1});
  EXPECT_EQ(DecodeDcValue(0, DcSection(bins).Decoder(), 0), -65535);
}

}  // namespace
