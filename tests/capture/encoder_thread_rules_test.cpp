/*
 * Checks the rule functions around the encoder thread through direct calls with fixed inputs and
 * expected results: frame stamps, resolution steps, the audio/video offset, console lines and
 * extra-data packets. No device or encoder is opened. The stamp checks pass each result into the
 * next call, so their order matters. The extra-data tests hand the code a sender that stores
 * packets in memory, then read the bytes back to check headers and splitting.
 */
#include <gtest/gtest.h>

#include <vector>

#include "capture/chain/EncoderThreadRules.h"
#include "framework/VarInt.h"

namespace {

// The first argument is a shift in seconds added to the capture time, and the flag says whether a
// previous stamp counts. 10.0002 falls on 0 ms again, so it gets the previous stamp plus one;
// 10.04 is far enough on to stand as 40.
TEST(FrameStamps, EqualMillisecondsBecomeConsecutive) {
  uint32_t stamp = NextFrameStamp(-10.0, 10.0, false, 0);
  EXPECT_EQ(stamp, 0u);
  stamp = NextFrameStamp(-10.0, 10.0002, true, stamp);
  EXPECT_EQ(stamp, 1u);
  stamp = NextFrameStamp(-10.0, 10.04, true, stamp);
  EXPECT_EQ(stamp, 40u);
  // With epoch stamps (no shift) the capture clock in milliseconds, wrapping at 32 bits.
  EXPECT_EQ(NextFrameStamp(0.0, 5000000.001, false, 0), uint32_t(5000000001ull));
}

TEST(ResolutionSteps, FollowTheTable) {
  struct Case {
    bool up;
    int mode, sampling, other;  // other: the stream sampling (up) or the limit (down)
    bool change;
    int newMode, newSampling;
  };
  // In rows without a change the last two numbers are fillers and are not compared. A step can
  // also alter the sampling alone: mode 7 with sampling 1 under limit 3 stays in mode 7 and drops
  // to sampling 0, from where no further step down is left.
  const Case cases[] = {
      {true, 3, 0, 1, true, 3, 1},   {true, 0, 1, 1, true, 3, 1},   {true, 6, 1, 1, true, 3, 1},
      {true, 8, 1, 1, true, 3, 1},   {true, 3, 1, 1, false, 0, 0},  {true, 4, 1, 1, true, 6, 1},
      {true, 5, 1, 1, true, 6, 1},   {true, 7, 1, 1, true, 4, 1},   {false, 0, 1, 1, true, 4, 1},
      {false, 6, 1, 1, true, 4, 1},  {false, 6, 1, 0, false, 0, 0}, {false, 4, 1, 2, true, 7, 1},
      {false, 4, 1, 1, false, 0, 0}, {false, 3, 1, 0, true, 6, 1},  {false, 5, 1, 0, true, 6, 1},
      {false, 9, 1, 0, true, 6, 1},  {false, 7, 1, 3, true, 7, 0},  {false, 7, 0, 3, false, 0, 0},
      {false, 7, 1, 2, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.up ? "up" : "down") << " m=" << c.mode << " s=" << c.sampling);
    const ResolutionStep step =
        c.up ? StepUpResolution(c.mode, c.sampling, c.other) : StepDownResolution(c.mode, c.sampling, c.other);
    EXPECT_EQ(step.change, c.change);
    if (!c.change) continue;
    EXPECT_EQ(step.mode, c.newMode);
    EXPECT_EQ(step.sampling, c.newSampling);
  }
}

// Both limits are strict: for 20 the picture steps down above 20 and up below 16, while 20 and 16
// themselves change nothing. A step also sets q back inside the limits, to 19 or 17, so the same q
// cannot cause a second step on the next call.
TEST(ResolutionSteps, QuantiserLimits) {
  double q = 21;
  EXPECT_EQ(AutoResolutionStep(20, &q), -1);
  EXPECT_EQ(q, 19);
  q = 20;
  EXPECT_EQ(AutoResolutionStep(20, &q), 0);
  q = 16;
  EXPECT_EQ(AutoResolutionStep(20, &q), 0);
  q = 15.9;
  EXPECT_EQ(AutoResolutionStep(20, &q), 1);
  EXPECT_EQ(q, 17);
  // e = 4: K = 0, so the picture never steps up.
  q = 0;
  EXPECT_EQ(AutoResolutionStep(4, &q), 0);
  q = 5;
  EXPECT_EQ(AutoResolutionStep(4, &q), -1);
  // A first argument of 0 gives no step, even for a q of 99.
  q = 99;
  EXPECT_EQ(AutoResolutionStep(0, &q), 0);
}

// The difference of the two times is wrapped by a period of about one second, derived from the
// rate in thousandths of a frame per second, to the value nearest zero.
TEST(AvCheck, OffsetOfLeastMagnitude) {
  EXPECT_EQ(AvOffsetMs(1010, 1000, 25000), 10);
  EXPECT_EQ(AvOffsetMs(1990, 1000, 25000), -10);  // 990 - 1000
  EXPECT_EQ(AvOffsetMs(1000, 1995, 25000), 5);    // -995 + 1000
  // 29.97: thirty frames last 1001 ms.
  EXPECT_EQ(AvOffsetMs(2000, 1000, 29970), -1);
}

TEST(ConsoleCommands, LinesBecomeActions) {
  auto only = [](const char* line) {
    const std::vector<ConsoleAction> actions = ParseConsoleLine(line);
    EXPECT_EQ(actions.size(), 1u) << line;
    // EXPECT_EQ does not leave the lambda, so an empty result needs a substitute action;
    // actions[0] would read past the end.
    return actions.empty() ? ConsoleAction{ConsoleCommand::Exit, -1, {}} : actions[0];
  };
  EXPECT_EQ(only("id").command, ConsoleCommand::ImitationDrop);
  EXPECT_EQ(only("id").count, 1);
  EXPECT_EQ(only("id0").count, 1);
  EXPECT_EQ(only("id12").count, 12);
  EXPECT_EQ(only("is 3").count, 3);
  EXPECT_EQ(only("ii5").command, ConsoleCommand::IntraFrames);
  EXPECT_EQ(only("ip250").count, 250);
  EXPECT_EQ(only("il40").command, ConsoleCommand::PauseSend);
  EXPECT_EQ(only("ijshot").name, "shot");
  EXPECT_EQ(only("ib").name, "img");
  EXPECT_EQ(only("q").command, ConsoleCommand::Exit);

  // The 'x' matches no command and is passed over.
  const std::vector<ConsoleAction> walk = ParseConsoleLine("uxdiuid2s");
  ASSERT_EQ(walk.size(), 4u);  // u, d, then 'i' 'u': the walk goes on with 'u', then "id2" ends the line
  EXPECT_EQ(walk[0].command, ConsoleCommand::StepUp);
  EXPECT_EQ(walk[1].command, ConsoleCommand::StepDown);
  EXPECT_EQ(walk[2].command, ConsoleCommand::StepUp);
  EXPECT_EQ(walk[3].command, ConsoleCommand::ImitationDrop);
  EXPECT_EQ(walk[3].count, 2);
  // Only the first 31 characters are read.
  EXPECT_TRUE(ParseConsoleLine("                               q").empty());
}

struct Sent {
  std::vector<std::vector<uint8_t>> packets;
  // The returned function keeps a pointer to this Sent, which must therefore outlive the writer
  // using it. It copies the bytes and reports success for each packet.
  ExtraDataSender Sender() {
    return [this](const uint8_t* data, int length) {
      packets.emplace_back(data, data + length);
      return true;
    };
  }
};

TEST(ExtraData, RawDataGoesOutInPiecesWithTheirPlace) {
  std::vector<uint8_t> raw(300);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i);
  Sent sent;
  // A limit of 107 leaves 100 data bytes after the 7-byte header, so 300 bytes make three packets.
  // The header is the first argument as one byte, then total length, offset and piece length, each
  // 16 bits with the low byte first.
  EXPECT_EQ(SendRawDataPieces(2, raw.data(), int(raw.size()), 107, sent.Sender()), 3);
  ASSERT_EQ(sent.packets.size(), 3u);
  const std::vector<uint8_t>& last = sent.packets[2];
  ASSERT_EQ(last.size(), 7u + 100u);
  EXPECT_EQ(last[0], 2);
  EXPECT_EQ(last[1] | last[2] << 8, 300);
  EXPECT_EQ(last[3] | last[4] << 8, 200);
  EXPECT_EQ(last[5] | last[6] << 8, 100);
  EXPECT_EQ(last[7], 200);
  EXPECT_EQ(sent.packets[0].size(), 107u);
  EXPECT_EQ(SendRawDataPieces(2, raw.data(), 300, 7, sent.Sender()), 0);  // no room for a piece
}

TEST(ExtraData, AncillaryRecordsFillPacketsAndNeverSplit) {
  Sent sent;
  AncillaryRecordWriter writer(20, sent.Sender());
  const uint8_t timecode[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t anc[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  writer.Add(0x01, timecode, 4);   // 6 bytes
  writer.Add(0x11, timecode, 8);   // 10 bytes: 16 collected
  writer.Add(0x00, anc, 12);       // 14 bytes: does not fit, the first two go out first
  writer.Finish();
  ASSERT_EQ(sent.packets.size(), 2u);
  const std::vector<uint8_t> first = {0x01, 4, 1, 2, 3, 4, 0x11, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(sent.packets[0], first);
  ASSERT_EQ(sent.packets[1].size(), 14u);
  EXPECT_EQ(sent.packets[1][0], 0x00);
  EXPECT_EQ(sent.packets[1][1], 12);
  EXPECT_EQ(writer.PacketsSent(), 2);
  writer.Finish();  // nothing left
  EXPECT_EQ(sent.packets.size(), 2u);
}

TEST(ExtraData, LongBodiesCarryAVarintLength) {
  Sent sent;
  AncillaryRecordWriter writer(400, sent.Sender());
  std::vector<uint8_t> body(300, 7);
  writer.Add(0x10, body.data(), int(body.size()));
  writer.Finish();
  ASSERT_EQ(sent.packets.size(), 1u);
  uint64_t length = 0;
  // Steps over the tag byte; size - 1 bytes remain, so the decoder's end is the packet's end. A
  // length of 300 needs more than one byte.
  const uint8_t* p = sent.packets[0].data() + 1;
  EXPECT_EQ(VarintDecode(p, p + sent.packets[0].size() - 1, &length), VarintSize(300));
  EXPECT_EQ(length, 300u);
  EXPECT_EQ(sent.packets[0].size(), 1u + VarintSize(300) + 300u);
}

}  // namespace
