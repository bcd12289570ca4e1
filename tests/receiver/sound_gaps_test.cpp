// Lost sound packets found by their stamps against the play time their payloads state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "SoundGaps.h"

namespace {

constexpr double kSoundGapsAacFrameMs = 1024 * 1000.0 / 48000;

// An AAC packet as the encoder sends it at 48000 Hz: one ADTS frame of the given raw blocks.
std::vector<uint8_t> SoundGapsAdts(int blocks, size_t bytes = 40) {
  std::vector<uint8_t> frame(bytes, 0x11);
  frame[0] = 0xFF;
  frame[1] = 0xF1;
  frame[2] = uint8_t(1 << 6 | 3 << 2);  // AAC LC, rate index 3 (48000 Hz)
  frame[3] = uint8_t(2 << 6 | (bytes >> 11 & 3));
  frame[4] = uint8_t(bytes >> 3);
  frame[5] = uint8_t((bytes & 7) << 5 | 0x1F);
  frame[6] = uint8_t(0xFC | (blocks - 1));
  return frame;
}

struct SoundGapsCase {
  const char* name;
  std::vector<int> blocks;     // AAC frames in each packet sent
  std::vector<size_t> lost;    // packets lost on the way
  int jitterMs;                // added to every other stamp
  uint64_t found;
  bool neverSent = false;      // the packets of `lost` were skipped by the sender: no sequence gap
};

TEST(SoundGaps, LostAacPacketsAreFoundByTheirStampsAgainstThePlayTimeOfThoseBefore) {
  const SoundGapsCase cases[] = {
      {"nothing lost, stamps rounded", {2, 1, 2, 2, 1, 2, 2}, {}, 1, 0},
      {"a packet of two frames", {2, 2, 2, 2, 2}, {2}, 0, 1},
      {"a packet of one frame among packets of two", {2, 2, 1, 2, 2}, {2}, 1, 1},
      {"two packets in a row", {2, 2, 2, 2, 2, 2}, {2, 3}, 0, 2},
      {"one of one frame and one of two in a row", {2, 2, 1, 2, 2}, {2, 3}, 0, 2},
      {"losses apart", {2, 2, 2, 2, 2, 2, 2}, {1, 5}, 1, 2},
      {"skipped by the sender", {2, 2, 2, 2, 2}, {2}, 0, 0, true},
      {"two skipped by the sender", {2, 2, 2, 2, 2, 2}, {2, 3}, 1, 0, true},
  };
  for (const SoundGapsCase& c : cases) {
    SoundGaps gaps;
    double ms = 1000;
    uint64_t missing = 0;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      const uint32_t stamp = uint32_t(std::lround(ms)) + (i % 2 ? c.jitterMs : 0);
      ms += kSoundGapsAacFrameMs * c.blocks[i];
      if (std::find(c.lost.begin(), c.lost.end(), i) != c.lost.end()) {
        if (!c.neverSent) ++missing;
        continue;
      }
      const std::vector<uint8_t> packet = SoundGapsAdts(c.blocks[i]);
      gaps.OnPacket(0xB1, stamp, packet.data(), packet.size(), missing);
    }
    EXPECT_EQ(gaps.Lost(), c.found) << c.name;
  }
}

TEST(SoundGaps, PiecesArePacketsAndOnlyDurationsThePayloadStatesCount) {
  // An AAC packet in two pieces (one stamp) plays its whole length; without its second piece its
  // frame is cut and states no duration.
  const std::vector<uint8_t> whole = SoundGapsAdts(2, 60);
  for (const bool pieceLost : {false, true}) {
    SoundGaps gaps;
    const uint64_t missing = pieceLost ? 1 : 0;
    gaps.OnPacket(0xB1, 1000, whole.data(), 30, 0);
    if (!pieceLost) gaps.OnPacket(0xB1, 1000, whole.data() + 30, 30, 0);
    gaps.OnPacket(0xB1, 1043, whole.data(), whole.size(), missing);
    gaps.OnPacket(0xB1, 1086, whole.data(), whole.size(), missing);
    EXPECT_EQ(gaps.Lost(), 0u) << pieceLost;
  }
  // PCM at 48000 Hz: a channel byte and 20 ms of stereo samples a packet; a packet lost, then a
  // packet without its second piece, which then ends 10 ms early.
  std::vector<uint8_t> pcm(1 + 960 * 2 * 2, 0);
  pcm[0] = 1;
  SoundGaps pcmGaps;
  pcmGaps.OnPacket(0xB4, 100, pcm.data(), pcm.size(), 0);
  pcmGaps.OnPacket(0xB4, 120, pcm.data(), pcm.size(), 0);
  pcmGaps.OnPacket(0xB4, 160, pcm.data(), pcm.size(), 1);
  EXPECT_EQ(pcmGaps.Lost(), 1u);
  pcmGaps.OnPacket(0xB4, 180, pcm.data(), 1 + 480 * 2 * 2, 1);
  pcmGaps.OnPacket(0xB4, 200, pcm.data(), pcm.size(), 2);
  EXPECT_EQ(pcmGaps.Lost(), 2u);
  // A packet stamped 0 comes from before the stream's start; GSM states no duration here; a new
  // stream follows nothing (sequence numbers go missing beside each, so only those rules hold the
  // count at 0).
  SoundGaps unmeasured;
  const std::vector<uint8_t> aac = SoundGapsAdts(1);
  unmeasured.OnPacket(0xB1, 0, aac.data(), aac.size(), 10);
  unmeasured.OnPacket(0xB1, 64, aac.data(), aac.size(), 20);
  std::vector<uint8_t> gsm(33, 0);
  unmeasured.OnPacket(0xA0, 200, gsm.data(), gsm.size(), 30);
  unmeasured.OnPacket(0xA0, 400, gsm.data(), gsm.size(), 40);
  unmeasured.OnPacket(0xB1, 500, aac.data(), aac.size(), 50);
  unmeasured.Restart();
  unmeasured.OnPacket(0xB1, 9000, aac.data(), aac.size(), 60);
  EXPECT_EQ(unmeasured.Lost(), 0u);
}

TEST(SoundGaps, ThePlayTimeOfAPayload) {
  double unit = 0;
  std::vector<uint8_t> two = SoundGapsAdts(2);
  std::vector<uint8_t> frames = SoundGapsAdts(1);
  frames.insert(frames.end(), two.begin(), two.end());
  EXPECT_NEAR(SoundGaps::PacketMs(0xB1, frames.data(), frames.size(), &unit), 3 * kSoundGapsAacFrameMs, 1e-9);
  EXPECT_NEAR(unit, kSoundGapsAacFrameMs, 1e-9);
  // A frame longer than the payload, a broken sync word, a rate index past the table.
  std::vector<uint8_t> cut(frames.begin(), frames.end() - 1);
  EXPECT_LT(SoundGaps::PacketMs(0xB1, cut.data(), cut.size(), &unit), 0);
  std::vector<uint8_t> unsynced = two;
  unsynced[1] = 0xE1;
  EXPECT_LT(SoundGaps::PacketMs(0xB1, unsynced.data(), unsynced.size(), &unit), 0);
  std::vector<uint8_t> badRate = two;
  badRate[2] = uint8_t(1 << 6 | 13 << 2);
  EXPECT_LT(SoundGaps::PacketMs(0xB1, badRate.data(), badRate.size(), &unit), 0);
  EXPECT_LT(SoundGaps::PacketMs(0xB1, nullptr, 0, &unit), 0);
  EXPECT_LT(SoundGaps::PacketMs(0xA3, two.data(), two.size(), &unit), 0);
}

}  // namespace
