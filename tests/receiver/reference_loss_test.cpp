// The receiver's decoder after a frame lost or damaged on the way: the P and R frames after it are
// predicted from pictures unlike the sender's, so they are shown but count as damaged (their PSNR
// apart) until an I frame or a whole refresh sweep has rebuilt every slice; before the stream's
// first sound picture nothing is shown. A 1080p 4:2:2 clip with noise, coded as the encoder
// codes it, its packets taken away as the cases say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ReceiverDecoder.h"
#include "RecordedClipStream.h"
#include "tools/zemlcode/SliceStream.h"

namespace {

constexpr uint8_t kReferenceLossFirstSliceType = 68;  // four slices of 4:2:2
constexpr int kReferenceLossMbps = 60;
constexpr int kReferenceLossFps = 50;

// kWholeFrame: the picture never arrives, and the stream marks the next one (afterLostFrame).
// kLengthened and kShortened: every packet arrives, but the second one as a repair rebuilt with
// a wrong length gives it: zero bytes behind its pieces (a zero section id, where the frame's
// pieces end), or its last bytes cut off.
enum class Loss { kFirstPacket, kLastPacket, kWholeSlice, kWholeFrame, kLengthened, kShortened };

struct PacketLoss {
  size_t picture;
  int slice;
  Loss loss;
};

enum class Prediction { kP, kR };

// I P P P I P: the first and fifth pictures I frames.
const std::vector<RecordedPicture>& PredictedStream() {
  static const std::vector<RecordedPicture> stream =
      RecordClipStream({0, 1, 2, 3, 4, 5}, kReferenceLossMbps, kReferenceLossFps, 0, RecordingChoices{{4}, 0});
  return stream;
}

// An I frame, then R frames whose refresh band sweeps the picture every four frames.
const std::vector<RecordedPicture>& RefreshedStream() {
  static const std::vector<RecordedPicture> stream =
      RecordClipStream({0, 1, 2, 3, 4, 5, 6, 7}, kReferenceLossMbps, kReferenceLossFps, 0, RecordingChoices{{}, 4});
  return stream;
}

struct ReferenceLossCase {
  const char* name;
  Prediction prediction;
  std::vector<PacketLoss> losses;
  // Each picture's result: W whole, D damaged, L lost; - for a picture that never arrived.
  std::string results;
};

void PrintTo(const ReferenceLossCase& c, std::ostream* os) { *os << c.name; }

ReceivedFrame ReceivedPicture(const RecordedPicture& picture, size_t index, const std::vector<PacketLoss>& losses) {
  ReceivedFrame frame;
  frame.stamp = uint32_t(index * 20);
  for (size_t s = 0; s < picture.size(); ++s) frame.slices[uint8_t(kReferenceLossFirstSliceType + s)] = picture[s];
  for (const PacketLoss& loss : losses) {
    if (loss.picture != index) continue;
    const auto type = uint8_t(kReferenceLossFirstSliceType + loss.slice);
    auto& packets = frame.slices[type];
    if (loss.loss == Loss::kWholeFrame) {
      frame.slices.clear();
    } else if (loss.loss == Loss::kWholeSlice) {
      frame.slices.erase(type);
    } else if (loss.loss == Loss::kLengthened || loss.loss == Loss::kShortened) {
      EXPECT_GT(packets.size(), 2u);
      std::vector<uint8_t>& packet = packets[1];
      packet.resize(loss.loss == Loss::kLengthened ? packet.size() + 40 : packet.size() - 40, 0);
    } else {
      // A slice of several packets, so that its last one is not its first.
      EXPECT_GT(packets.size(), 2u);
      packets.erase(loss.loss == Loss::kFirstPacket ? packets.begin() : packets.end() - 1);
    }
  }
  return frame;
}

char ResultLetter(DecodeResult result) {
  return result == DecodeResult::kWhole ? 'W' : result == DecodeResult::kDamaged ? 'D' : 'L';
}

class ReferenceLoss : public ::testing::TestWithParam<ReferenceLossCase> {};

TEST_P(ReferenceLoss, FramesAfterALossCountAsDamagedUntilEverySliceIsRebuilt) {
  const ReferenceLossCase& c = GetParam();
  const std::vector<RecordedPicture>& stream = c.prediction == Prediction::kP ? PredictedStream() : RefreshedStream();
  ASSERT_EQ(stream.size(), c.results.size());
  ReceiverDecoder decoder;
  decoder.SetClip(RecordedClipShape());
  std::string results;
  bool afterLostFrame = false;
  for (size_t i = 0; i < stream.size(); ++i) {
    ReceivedFrame frame = ReceivedPicture(stream[i], i, c.losses);
    if (frame.slices.empty()) {
      results += '-';
      afterLostFrame = true;
      continue;
    }
    frame.afterLostFrame = std::exchange(afterLostFrame, false);
    results += ResultLetter(decoder.Decode(frame));
  }
  EXPECT_EQ(results, c.results);
  const auto tally = [&results](char letter) { return uint32_t(std::count(results.begin(), results.end(), letter)); };
  EXPECT_EQ(decoder.Figures().decoded, tally('W'));
  EXPECT_EQ(decoder.DamagedFigures().decoded, tally('D'));
  EXPECT_EQ(decoder.FramesWithoutPicture(), tally('L'));
  // Whole pictures are the sender's: the clip at its coded quality.
  if (tally('W') > 0) {
    EXPECT_GE(decoder.Figures().MinimumPsnr(), 30.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ReferenceLoss,
    ::testing::Values(
        ReferenceLossCase{"Whole", Prediction::kP, {}, "WWWWWW"},
        ReferenceLossCase{"PFrameWithoutItsFirstPacket", Prediction::kP, {{1, 2, Loss::kFirstPacket}}, "WLDDWW"},
        ReferenceLossCase{"PFrameWithoutAnAcPacket", Prediction::kP, {{1, 2, Loss::kLastPacket}}, "WDDDWW"},
        ReferenceLossCase{"PFrameWithoutASlice", Prediction::kP, {{2, 0, Loss::kWholeSlice}}, "WWLDWW"},
        ReferenceLossCase{"PFrameLostWhole", Prediction::kP, {{2, 0, Loss::kWholeFrame}}, "WW-DWW"},
        ReferenceLossCase{"LostWholeBeforeTheIFrame", Prediction::kP, {{3, 0, Loss::kWholeFrame}}, "WWW-WW"},
        ReferenceLossCase{"IFrameWithoutAnAcPacket", Prediction::kP, {{0, 3, Loss::kLastPacket}}, "DDDDWW"},
        ReferenceLossCase{"LossAgainBeforeTheIFrame", Prediction::kP,
                          {{1, 1, Loss::kFirstPacket}, {3, 0, Loss::kLastPacket}}, "WLDDWW"},
        ReferenceLossCase{"SecondIFrameWithoutAnAcPacket", Prediction::kP, {{4, 1, Loss::kLastPacket}}, "WWWWDD"},
        // Nothing is shown before the first sound picture.
        ReferenceLossCase{"FirstIFrameWithoutItsFirstPacket", Prediction::kP, {{0, 0, Loss::kFirstPacket}}, "LLLLWW"},
        // A slice whose packets all came but do not rebuild it whole is decoded as far as they
        // rebuild it, damaged: never whole, never a silent gap before the next I frame.
        ReferenceLossCase{"FirstIFrameWithAPacketLengthened", Prediction::kP, {{0, 0, Loss::kLengthened}}, "DDDDWW"},
        ReferenceLossCase{"FirstIFrameWithAPacketShortened", Prediction::kP, {{0, 1, Loss::kShortened}}, "DDDDWW"},
        ReferenceLossCase{"PFrameWithAPacketLengthened", Prediction::kP, {{1, 2, Loss::kLengthened}}, "WDDDWW"},
        ReferenceLossCase{"RefreshedWhole", Prediction::kR, {}, "WWWWWWWW"},
        // The sweep under way when the damage came is not enough: the next one must run whole.
        ReferenceLossCase{"RFrameWithoutAnAcPacket", Prediction::kR, {{1, 2, Loss::kLastPacket}}, "WDDDDDWW"},
        ReferenceLossCase{"RFrameWithoutItsFirstPacket", Prediction::kR, {{2, 0, Loss::kFirstPacket}}, "WWLDDDWW"}),
    [](const ::testing::TestParamInfo<ReferenceLossCase>& info) { return std::string(info.param.name); });

}  // namespace
