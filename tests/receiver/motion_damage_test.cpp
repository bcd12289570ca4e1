// Damaged P frames coded with searched motion vectors: a moving 1080p 4:2:2 clip with noise,
// coded at 200 Mbit/s with the motion search on, its P picture rebuilt around a lost packet of
// one slice. The codec's decoder on the whole stream is the oracle: the slices that lost nothing
// must decode to its pictures bit for bit, the damaged slice must give a picture (what was lost
// concealed from the prediction, what arrived kept) close to the oracle's, and the receiver's
// decoder must show and count the picture as damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ReceiverDecoder.h"
#include "RecordedClipStream.h"
#include "TestClipPattern.h"
#include "codec/coding/ZemlInit.h"
#include "codec/coding/decoding/ZemlDecompress.h"
#include "codec/coding/packets/Packetizer.h"
#include "codec/coding/packets/ZemlPacket.h"
#include "codec/coding/sections/SectionList.h"
#include "tools/zemlcode/SliceStream.h"

namespace {

constexpr uint8_t kMotionDamageFirstSliceType = 68;  // four slices of 4:2:2
constexpr int kMotionDamageSlice = 1;                // the slice that loses a packet

using MotionDamagePackets = std::vector<std::vector<uint8_t>>;
using MotionDamagePicture = RecordedPicture;

// An I picture and a P picture three clip frames later, coded with the front end's motion search.
const std::vector<MotionDamagePicture>& MotionDamageStream() {
  static const std::vector<MotionDamagePicture> stream = RecordClipStream({0, 3}, 200, 50, 12);
  return stream;
}

// The section ids of a packet's pieces.
std::vector<int> MotionDamagePieceIds(const std::vector<uint8_t>& packet) {
  std::vector<int> ids;
  size_t at = zeml5::kPacketHeaderBytes;
  while (packet.size() - at >= size_t(zeml5::kPieceDescriptorBytes)) {
    const uint8_t* d = packet.data() + at;
    if (d[zeml5::kPieceIdOffset] == zeml5::kSectionHeader) break;
    ids.push_back(d[zeml5::kPieceIdOffset]);
    at += size_t(zeml5::kPieceDescriptorBytes) +
          size_t(d[zeml5::kPieceBytesOffset] | d[zeml5::kPieceBytesOffset + 1] << 8);
  }
  return ids;
}

bool MotionDamageHolds(const std::vector<uint8_t>& packet, int id) {
  for (int piece : MotionDamagePieceIds(packet)) {
    if (piece == id) return true;
  }
  return false;
}

// One decoder per slice, linked as the receiver links them once each knows its size.
class MotionDamageDecoders {
 public:
  MotionDamageDecoders() {
    for (int s = 0; s < zemlcode::kSlices; ++s) {
      decoders_.emplace_back(CreateZemlDecoder());
      memory_.emplace_back(new uint8_t[size_t(decoders_.back()->GetMemSize())]);
      EXPECT_EQ(decoders_.back()->Init(memory_.back().get(), decoders_.back()->GetMemSize()), 0);
    }
  }

  // Decodes each slice's packets (damaged ones rebuilt around what is missing, with lost-packet
  // decoding on); false when a slice gave no picture.
  bool Decode(const MotionDamagePicture& picture, const std::vector<bool>& damaged) {
    bool all = true;
    for (int s = 0; s < zemlcode::kSlices; ++s) {
      std::vector<const uint8_t*> packets(size_t(zeml5::GetPacketCount(picture[s][0].data())), nullptr);
      std::vector<int32_t> lengths(packets.size(), 0);
      for (const auto& packet : picture[s]) {
        packets[size_t(zeml5::GetPacketIndex(packet.data()))] = packet.data();
        lengths[size_t(zeml5::GetPacketIndex(packet.data()))] = int32_t(packet.size());
      }
      std::vector<uint8_t> record(size_t(zeml5::kMaxFrameBytes) + zeml5::kPacketSlotBytes);
      const int count = int(packets.size());
      const int size = damaged[size_t(s)] ? zeml5::DepacketizeDamagedFrame(record.data(), int32_t(record.size()), count,
                                                                           packets.data(), lengths.data())
                                          : zeml5::DepacketizeFrame(record.data(), int32_t(record.size()), count,
                                                                    packets.data(), lengths.data());
      ZemlDecompress& decoder = *decoders_[size_t(s)];
      if (size == 0 ||
          (!decoder.IsCompatibleFrame(record.data(), 1) && decoder.InitFromFrame(record.data(), 1, 0, 0))) {
        return false;
      }
      decoder.SetOption(damaged[size_t(s)] ? kZemlConcealLosses : 0, 0);
      all = decoder.DecodeFrame(record.data()) > 0 && all;
    }
    int firstRow = 0;
    for (int s = 0; s < zemlcode::kSlices; ++s) {
      ZemlDecompress* prev = s > 0 ? decoders_[size_t(s - 1)].get() : nullptr;
      ZemlDecompress* next = s + 1 < zemlcode::kSlices ? decoders_[size_t(s + 1)].get() : nullptr;
      decoders_[size_t(s)]->SetSliceLinks(s, firstRow, prev, next);
      firstRow += int(decoders_[size_t(s)]->GetSize() >> 32);
    }
    return all;
  }

  void Swap() {
    for (auto& decoder : decoders_) decoder->SwapPictures();
  }

  // The slice's decoded planes (4:2:2), luma then U then V, row after row.
  std::vector<uint16_t> Samples(int s) {
    ZemlPictureDesc picture;
    decoders_[size_t(s)]->GetPictureDesc(&picture, false);
    std::vector<uint16_t> samples;
    const uint8_t* planes[3] = {picture.planeY, picture.planeU, picture.planeV};
    for (int p = 0; p < 3; ++p) {
      const size_t width = p == 0 ? picture.format.width : picture.format.width / 2;
      const uint64_t stride = p == 0 ? picture.stride : picture.chromaStride;
      for (uint32_t y = 0; y < picture.format.height; ++y) {
        const uint16_t* row = reinterpret_cast<const uint16_t*>(planes[p] + y * stride);
        samples.insert(samples.end(), row, row + width);
      }
    }
    return samples;
  }

 private:
  std::vector<std::unique_ptr<ZemlDecompress>> decoders_;
  std::vector<std::unique_ptr<uint8_t[]>> memory_;
};

// The oracle's samples of the P picture by slice, decoded from the whole stream; empty on failure.
const std::vector<std::vector<uint16_t>>& MotionDamageOracle() {
  static const std::vector<std::vector<uint16_t>> samples = [] {
    const std::vector<MotionDamagePicture>& stream = MotionDamageStream();
    const std::vector<bool> none(zemlcode::kSlices, false);
    MotionDamageDecoders oracle;
    std::vector<std::vector<uint16_t>> slices;
    if (!oracle.Decode(stream[0], none)) return slices;
    oracle.Swap();
    if (!oracle.Decode(stream[1], none)) return slices;
    for (int s = 0; s < zemlcode::kSlices; ++s) slices.push_back(oracle.Samples(s));
    return slices;
  }();
  return samples;
}

double MotionDamagePsnr(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = (double(a[i]) - double(b[i])) / 16.0;
    sum += d * d;
  }
  return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

struct MotionDamageCase {
  const char* name;
  // The packet of the damaged slice's P frame that is lost: after skipping `skip` packets (from
  // packet 1 on) that hold a piece of section `lostSection`, the next one that does.
  int lostSection;
  int skip;
  // Whether the damage leaves the slice's first macroblock row (its first 16 luma rows) whole.
  bool firstRowKept;
};

void PrintTo(const MotionDamageCase& c, std::ostream* os) { *os << c.name; }

class MotionDamage : public ::testing::TestWithParam<MotionDamageCase> {};

TEST_P(MotionDamage, DamagedSliceIsConcealedAndTheOthersAreTheOraclesPictures) {
  const std::vector<MotionDamagePicture>& stream = MotionDamageStream();
  const MotionDamagePackets& whole = stream[1][kMotionDamageSlice];
  // The motion part of the P frame fills more than its first packet: the
  // vectors were searched.
  ASSERT_EQ(MotionDamagePieceIds(whole[0]).front(), zeml5::kSectionMvSign);
  ASSERT_FALSE(MotionDamageHolds(whole[0], zeml5::kSectionQmatrix));
  size_t lost = 1;
  for (int skip = GetParam().skip;; ++lost) {
    ASSERT_LT(lost, whole.size());
    if (MotionDamageHolds(whole[lost], GetParam().lostSection) && skip-- == 0) break;
  }
  MotionDamagePicture damaged = stream[1];
  damaged[kMotionDamageSlice].erase(damaged[kMotionDamageSlice].begin() + long(lost));

  const std::vector<bool> none(zemlcode::kSlices, false);
  const std::vector<std::vector<uint16_t>>& oracle = MotionDamageOracle();
  ASSERT_EQ(oracle.size(), size_t(zemlcode::kSlices));

  std::vector<bool> marked = none;
  marked[kMotionDamageSlice] = true;
  MotionDamageDecoders decoders;
  ASSERT_TRUE(decoders.Decode(stream[0], none));
  decoders.Swap();
  ASSERT_TRUE(decoders.Decode(damaged, marked)) << "a damaged P frame gave no picture";
  for (int s = 0; s < zemlcode::kSlices; ++s) {
    if (s == kMotionDamageSlice) {
      const std::vector<uint16_t> samples = decoders.Samples(s);
      EXPECT_GE(MotionDamagePsnr(samples, oracle[size_t(s)]), 20.0) << s;
      // What arrived before the damage is kept as it was coded.
      const auto firstRowEnd = long(16 * zemlcode::kWidth);
      if (GetParam().firstRowKept) {
        EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + firstRowEnd, oracle[size_t(s)].begin())) << s;
      }
    } else {
      EXPECT_EQ(decoders.Samples(s), oracle[size_t(s)]) << s;
    }
  }

  // The receiver shows the picture, counted as damaged.
  ReceiverDecoder receiver;
  receiver.SetClip(RecordedClipShape());
  auto received = [](const MotionDamagePicture& picture, uint32_t stamp) {
    ReceivedFrame frame;
    frame.stamp = stamp;
    for (int s = 0; s < zemlcode::kSlices; ++s) frame.slices[uint8_t(kMotionDamageFirstSliceType + s)] = picture[s];
    return frame;
  };
  ASSERT_EQ(receiver.Decode(received(stream[0], 0)), DecodeResult::kWhole);
  EXPECT_EQ(receiver.Decode(received(damaged, 1)), DecodeResult::kDamaged);
  EXPECT_EQ(receiver.LastClipFrame(), 3u);
  EXPECT_EQ(receiver.DamagedFigures().decoded, 1u);
  EXPECT_GE(receiver.DamagedFigures().psnrMin, 20.0);
}

INSTANTIATE_TEST_SUITE_P(
    LostPacket, MotionDamage,
    ::testing::Values(MotionDamageCase{"MotionAndQuantiserMatrix", zeml5::kSectionQmatrix, 0, false},
                      MotionDamageCase{"DcValues", zeml5::kSectionDcval, 2, true},
                      MotionDamageCase{"Interlace", zeml5::kSectionInterlace, 0, false},
                      MotionDamageCase{"LumaAc", zeml5::kSectionAcY, 4, true},
                      MotionDamageCase{"ChromaAc", zeml5::kSectionAcU, 0, true}),
    [](const ::testing::TestParamInfo<MotionDamageCase>& info) { return std::string(info.param.name); });

}  // namespace
