#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ReceivedStream.h"
#include "TransportPacketBytes.h"
#include "capture/chain/EncoderThreadRules.h"
#include "codec/coding/packets/ZemlPacket.h"

namespace {

// One packet with a payload of one byte.
std::vector<uint8_t> Packet(uint16_t sequence, uint8_t type, uint32_t stamp, uint8_t payload = 0, uint8_t stream = 1) {
  return TransportPacketBytes(sequence, type, stamp, {payload}, stream);
}

// A slice packet with the codec's packet header: packet index of count, then one byte.
std::vector<uint8_t> SlicePacket(uint16_t sequence, uint8_t type, uint32_t stamp, int index = 0, int count = 1,
                                 uint8_t stream = 1) {
  std::vector<uint8_t> payload(size_t(zeml5::kPacketHeaderBytes) + 1, 0);
  payload[zeml5::kPacketCountOffset] = uint8_t(count);
  payload[zeml5::kPacketIndexOffset] = uint8_t(index);
  return TransportPacketBytes(sequence, type, stamp, payload, stream);
}

struct Collected {
  std::vector<ReceivedFrame> frames;
  ReceivedStream stream{[this](ReceivedFrame&& frame) { frames.push_back(std::move(frame)); }};
  void Feed(const std::vector<uint8_t>& packet) { stream.OnPacket(packet.data(), packet.size()); }
};

TEST(ReceivedStream, GroupsSlicesByStampAndKeepsFirstCopies) {
  Collected c;
  c.Feed(Packet(10, 253, 0));  // metadata: counted, not video
  c.Feed(Packet(11, 72, 0, 1));
  c.Feed(Packet(12, 72, 0, 2));
  c.Feed(Packet(12, 72, 0, 9));  // a second copy is dropped
  c.Feed(Packet(13, 73, 0, 3));
  c.Feed(Packet(14, 72, 40, 4));  // a later stamp hands the first frame on
  ASSERT_EQ(c.frames.size(), 1u);
  const ReceivedFrame& first = c.frames[0];
  EXPECT_EQ(first.stamp, 0u);
  ASSERT_EQ(first.slices.size(), 2u);
  ASSERT_EQ(first.slices.at(72).size(), 2u);
  EXPECT_EQ(first.slices.at(72)[1], std::vector<uint8_t>{2});
  EXPECT_EQ(first.slices.at(73)[0], std::vector<uint8_t>{3});
  c.Feed(Packet(15, 72, 0));  // late: its frame is gone
  EXPECT_EQ(c.stream.LatePackets(), 1u);
  c.stream.Flush();
  EXPECT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.stream.Frames(), 2u);
  EXPECT_EQ(c.stream.Duplicates(), 1u);
  EXPECT_EQ(c.stream.Packets(), 6u);
  EXPECT_EQ(c.stream.LostPackets(), 0u);
}

TEST(ReceivedStream, AFrameCutOffByTheEndOfTheStreamIsNotCounted) {
  Collected c;
  c.Feed(Packet(1, 64, 0));
  c.Feed(Packet(2, 65, 0));
  c.Feed(Packet(3, 66, 0));
  c.Feed(Packet(4, 67, 0));
  c.Feed(Packet(5, 64, 40));
  c.Feed(Packet(6, 65, 40));  // the stream ends before slices 2 and 3 of this frame
  c.stream.FlushAtEnd();
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.stream.Frames(), 1u);
  Collected whole;
  whole.Feed(SlicePacket(1, 72, 0));
  whole.Feed(SlicePacket(2, 73, 0));
  whole.stream.FlushAtEnd();
  EXPECT_EQ(whole.stream.Frames(), 1u);
}

// The encoder may stop inside its last frame with every slice begun: that frame is not counted.
// Packets its slices' headers count but that never came are the cut when the sequence numbers
// since the frame began show fewer gaps; a packet lost on the way leaves a gap.
TEST(ReceivedStream, TheLastFrameCountsOnlyWhenTheSenderDidNotStopInsideIt) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> last;  // the packets of the stream's last frame
    uint32_t frames;
  };
  const Case cases[] = {
      {"whole, out of order", {SlicePacket(3, 73, 40, 1, 2), SlicePacket(4, 72, 40), SlicePacket(5, 73, 40, 0, 2)}, 2},
      {"slice 73 stopped after its first packet", {SlicePacket(3, 72, 40), SlicePacket(4, 73, 40, 0, 2)}, 1},
      {"slice 73's first packet lost on the way", {SlicePacket(3, 72, 40), SlicePacket(5, 73, 40, 1, 2)}, 2},
      {"one packet lost on the way, the tail never sent",
       {SlicePacket(3, 72, 40), SlicePacket(5, 73, 40, 1, 3)}, 1},
      {"reordered: a later packet first, then one lost on the way",
       {SlicePacket(4, 73, 40, 1, 3), SlicePacket(3, 72, 40), SlicePacket(6, 73, 40, 2, 3)}, 2},
      {"a sound packet within the frame is no gap",
       {SlicePacket(3, 72, 40), TransportPacketBytes(4, 0xA1, 40, {1}), SlicePacket(5, 73, 40, 0, 2)}, 1},
      {"a packet too short for its header", {SlicePacket(3, 72, 40), Packet(4, 73, 40)}, 1},
      {"an index beyond the count", {SlicePacket(3, 72, 40), SlicePacket(4, 73, 40, 0, 2), SlicePacket(5, 73, 40, 2, 2)},
       1},
  };
  for (const Case& k : cases) {
    Collected c;
    c.Feed(SlicePacket(1, 72, 0));
    c.Feed(SlicePacket(2, 73, 0));
    for (const auto& packet : k.last) c.Feed(packet);
    c.stream.FlushAtEnd();
    EXPECT_EQ(c.stream.Frames(), k.frames) << k.name;
    EXPECT_EQ(c.frames.size(), size_t(k.frames)) << k.name;
  }
}

TEST(ReceivedStream, FollowsANewStreamWithItsOwnSequenceBaseAndStamps) {
  struct Case {
    const char* name;
    uint8_t stream;          // the new stream's id
    uint16_t firstSequence;  // its first sequence number
  };
  // The old stream runs 1000..1006 with stamps 5000, 5040, 5080 (two slices each, one number
  // lost), then the sender opens again: stamps from 0.
  const Case cases[] = {{"new id, sequence continues", 0, 1007},
                        {"new id, sequence restarts", 0, 3},
                        {"same id, sequence restarts far away", 1, 30000}};
  for (const Case& k : cases) {
    Collected c;
    c.Feed(Packet(1000, 72, 5000));
    c.Feed(Packet(1001, 73, 5000));
    c.Feed(Packet(1002, 72, 5040));
    c.Feed(Packet(1004, 72, 5080));  // 1003 (slice 73 of 5040) never came
    c.Feed(Packet(1005, 73, 5080));
    c.Feed(Packet(1006, 72, 5120));  // cut off by the rebuild: its slice 73 never comes
    for (uint16_t i = 0; i < 6; ++i) {
      c.Feed(SlicePacket(uint16_t(k.firstSequence + i), uint8_t(72 + i % 2), 40 * (i / 2), 0, 1, k.stream));
    }
    if (k.stream != 1) c.Feed(Packet(1003, 73, 5040));  // a straggler of the old stream is late
    c.stream.FlushAtEnd();
    std::vector<uint32_t> stamps;
    for (const ReceivedFrame& frame : c.frames) stamps.push_back(frame.stamp);
    EXPECT_EQ(stamps, (std::vector<uint32_t>{5000, 5040, 5080, 0, 40, 80})) << k.name;
    EXPECT_EQ(c.frames[3].slices.size(), 2u) << k.name;
    EXPECT_EQ(c.stream.Frames(), 6u) << k.name;
    EXPECT_EQ(c.stream.LostPackets(), 1u) << k.name;
    EXPECT_EQ(c.stream.LatePackets(), k.stream != 1 ? 1u : 0u) << k.name;
    EXPECT_EQ(c.stream.Streams(), 2u) << k.name;
  }
  // Within one stream an older stamp is still late, and a gap below the reorder window is a loss.
  Collected same;
  same.Feed(Packet(10, 72, 400));
  same.Feed(Packet(11, 72, 360));
  same.Feed(Packet(200, 72, 440));
  EXPECT_EQ(same.stream.LatePackets(), 1u);
  EXPECT_EQ(same.stream.LostPackets(), 188u);
  EXPECT_EQ(same.stream.Streams(), 1u);
}

TEST(ReceivedStream, MarksAFrameThatFollowsAFrameLostWhole) {
  struct Sent {
    uint16_t sequence;
    uint8_t type;  // 50: the one slice of a picture; 72, 73: the two slices of one; 253: metadata
    uint32_t stamp;
  };
  struct Case {
    const char* name;
    std::vector<Sent> arrived;
    std::vector<bool> afterLostFrame;  // of each frame handed on
  };
  const Case cases[] = {
      {"every packet",
       {{1, 50, 0}, {2, 50, 40}, {3, 253, 40}, {4, 50, 80}, {5, 50, 120}},
       {false, false, false, false}},
      {"a frame lost whole", {{1, 50, 0}, {2, 50, 40}, {4, 50, 120}, {5, 50, 160}}, {false, false, true, false}},
      {"a frame and a metadata packet lost", {{1, 50, 0}, {2, 50, 40}, {5, 50, 120}}, {false, false, true}},
      // Sound, metadata or the frame before's last packet: the frames come in step.
      {"a packet lost between frames in step", {{1, 50, 0}, {2, 50, 40}, {4, 50, 80}}, {false, false, false}},
      {"a frame the sender skipped",
       {{1, 50, 0}, {2, 50, 40}, {3, 50, 120}, {4, 50, 160}},
       {false, false, false, false}},
      {"a two-slice frame lost whole",
       {{1, 72, 0}, {2, 73, 0}, {3, 72, 40}, {4, 73, 40}, {7, 72, 120}, {8, 73, 120}},
       {false, false, true}},
      // Fewer packets than a frame has slices: other packets lost beside a frame the sender skipped.
      {"one packet lost before a two-slice frame a step late",
       {{1, 72, 0}, {2, 73, 0}, {3, 72, 40}, {4, 73, 40}, {6, 72, 120}, {7, 73, 120}},
       {false, false, false}},
  };
  for (const Case& k : cases) {
    Collected c;
    for (const Sent& sent : k.arrived) c.Feed(Packet(sent.sequence, sent.type, sent.stamp));
    c.stream.Flush();
    std::vector<bool> marks;
    for (const ReceivedFrame& frame : c.frames) marks.push_back(frame.afterLostFrame);
    EXPECT_EQ(marks, k.afterLostFrame) << k.name;
  }
}

// Error correction of large groups: the sender skips a frame while the repair packets of a whole
// group are lost between two frames. Repair packets hold no video: the next frame follows no lost
// frame once the reorder stage has told which sequence numbers they were.
TEST(ReceivedStream, LostRepairPacketsBetweenFramesAreNoLostFrame) {
  for (const bool told : {false, true}) {
    Collected c;
    c.Feed(Packet(1, 50, 0));
    c.Feed(Packet(2, 50, 40));
    if (told) {
      c.stream.OnRepairLost(3);
      c.stream.OnRepairLost(4);
    }
    c.Feed(Packet(5, 50, 120));  // a step late: the sender skipped the frame at 80
    c.Feed(Packet(6, 50, 160));
    c.stream.Flush();
    std::vector<bool> marks;
    for (const ReceivedFrame& frame : c.frames) marks.push_back(frame.afterLostFrame);
    EXPECT_EQ(marks, (std::vector<bool>{false, false, !told, false})) << told;
    EXPECT_EQ(c.stream.LostPackets(), 2u);
  }
}

// Lost video packets are placed by the frames that lack them; lost stuffing, metadata and sound
// packets only leave gaps in the sequence.
TEST(ReceivedStream, CountsTheVideoPacketsTheFramesLackedApartFromOtherLosses) {
  Collected c;
  c.Feed(Packet(1, 253, 0));
  c.Feed(SlicePacket(2, 72, 0, 0, 3));  // 3 lost: packet 1 of this slice's 3
  c.Feed(SlicePacket(4, 72, 0, 2, 3));
  c.Feed(SlicePacket(5, 73, 0, 0, 1));
  c.Feed(Packet(6, 253, 0));  // 7 lost: a stuffing packet
  c.Feed(SlicePacket(8, 72, 40, 0, 1));  // 9 lost: the frame's second slice, its only packet
  c.Feed(Packet(10, 0xA1, 40));  // 11 and 12 lost: the frame of stamp 80, both slices
  c.Feed(SlicePacket(13, 72, 120, 0, 1));
  c.Feed(SlicePacket(14, 73, 120, 0, 1));
  c.Feed(SlicePacket(15, 72, 160, 0, 1));
  c.Feed(Packet(17, 0xA1, 160));  // 16 lost: a sound packet
  c.Feed(SlicePacket(18, 73, 160, 0, 1));
  c.stream.Flush();
  ASSERT_EQ(c.frames.size(), 4u);
  EXPECT_TRUE(c.frames[2].afterLostFrame);
  EXPECT_EQ(c.stream.LostPackets(), 6u);
  EXPECT_EQ(c.stream.LostVideoPackets(), 4u);
}

TEST(ReceivedStream, CountsGapsAcrossTheSequenceWrap) {
  Collected c;
  for (uint16_t s : {65533, 65534, 0, 1, 4, 3, 65535}) c.Feed(Packet(s, 253, 0));
  // 65533 .. 4 is 8 numbers; 2 never came.
  EXPECT_EQ(c.stream.Packets(), 7u);
  EXPECT_EQ(c.stream.LostPackets(), 1u);
  c.Feed(Packet(2, 253, 0));
  EXPECT_EQ(c.stream.LostPackets(), 0u);
}

// Re-sends that come thousands of numbers late (seconds of a fast stream), across the wrap, are
// first copies of this stream: nothing is lost and no new stream starts, before or after them.
TEST(ReceivedStream, AReSendFarBehindIsLateNotANewStream) {
  Collected c;
  const uint16_t late = 60000;
  for (int i = 0; i <= 25000; ++i) {
    if (uint16_t(late + i) != uint16_t(late + 100)) c.Feed(Packet(uint16_t(late + i), 253, 0));
  }
  c.Feed(Packet(uint16_t(late + 100), 253, 0));  // 24900 behind the highest
  for (int i = 25001; i <= 25010; ++i) c.Feed(Packet(uint16_t(late + i), 253, 0));
  EXPECT_EQ(c.stream.Streams(), 1u);
  EXPECT_EQ(c.stream.Packets(), 25011u);
  EXPECT_EQ(c.stream.LostPackets(), 0u);
  // Told of a new sender with the same id, numbers that far behind are its stream.
  c.stream.OnNewStream();
  for (int i = 0; i < 5; ++i) c.Feed(Packet(uint16_t(late + i), 253, 0));
  EXPECT_EQ(c.stream.Streams(), 2u);
  EXPECT_EQ(c.stream.Packets(), 25016u);
}

// Over two paths an older metadata packet can arrive after a newer one: the stream's settings are
// the newest packet's, so a straggler is not handed on. Across the sequence wrap and into a new
// stream (its own sequence base) the newest is still taken.
TEST(ReceivedStream, HandsOnOnlyMetadataNewerThanTheLastHandedOn) {
  Collected c;
  std::vector<uint8_t> bodies;
  c.stream.SetMetadataSink([&bodies](const uint8_t* body, size_t size) {
    ASSERT_EQ(size, 1u);
    bodies.push_back(body[0]);
  });
  c.Feed(Packet(65534, 253, 0, 1));
  c.Feed(Packet(1, 253, 0, 2));      // across the wrap: newer
  c.Feed(Packet(65535, 253, 0, 3));  // built before 1, came after it
  c.Feed(Packet(0, 253, 0, 4));      // likewise
  c.Feed(Packet(2, 253, 0, 5));
  c.Feed(Packet(40000, 253, 0, 6, 2));  // the sender opened again
  c.Feed(Packet(39999, 253, 0, 7, 2));
  EXPECT_EQ(bodies, (std::vector<uint8_t>{1, 2, 5, 6}));
  EXPECT_EQ(c.stream.Packets(), 7u) << "a straggler is still a packet that came";
}

TEST(ReceivedStream, ShortDatagramsAreCountedAndDropped) {
  Collected c;
  const uint8_t bytes[7] = {};
  c.stream.OnPacket(bytes, sizeof(bytes));
  c.stream.OnPacket(nullptr, 0);
  EXPECT_EQ(c.stream.Malformed(), 2u);
  EXPECT_EQ(c.stream.Packets(), 0u);
  c.stream.Flush();
  EXPECT_TRUE(c.frames.empty());
}

TEST(ReceivedStream, SliceTypesNameTheirLayout) {
  EXPECT_EQ(LayoutOfSliceType(73).base, 72);
  EXPECT_EQ(LayoutOfSliceType(73).slices, 2);
  EXPECT_EQ(LayoutOfSliceType(70).sampling, 1);
  EXPECT_EQ(LayoutOfSliceType(99).base, 96);
  EXPECT_EQ(LayoutOfSliceType(99).sampling, 2);
  EXPECT_EQ(LayoutOfSliceType(95).base, 88);
  EXPECT_EQ(LayoutOfSliceType(52).slices, 1);
  EXPECT_EQ(LayoutOfSliceType(108).slices, 0);
}

TEST(ReceivedStream, VideoTypesAreTheSlicePacketTypes) {
  for (int type : {50, 51, 52, 64, 67, 68, 71, 72, 77, 80, 87, 88, 95, 96, 99, 100, 107}) {
    EXPECT_TRUE(IsVideoPacketType(uint8_t(type))) << type;
  }
  for (int type : {0, 1, 35, 36, 49, 53, 63, 78, 79, 108, 160, 236, 237, 253}) {
    EXPECT_FALSE(IsVideoPacketType(uint8_t(type))) << type;
  }
}

TEST(LumaPsnr, MeasuresAtEightBits) {
  const uint8_t reference[4] = {16, 100, 200, 235};
  uint16_t decoded[4] = {16 << 4, 100 << 4, 200 << 4, 235 << 4};
  EXPECT_EQ(LumaPsnr8(decoded, 4, reference, 4, 4, 1), 99.0);
  // Rounding shift: 100.5 rounds up to 101, one off in one of four samples.
  decoded[1] = (100 << 4) + 8;
  EXPECT_NEAR(LumaPsnr8(decoded, 4, reference, 4, 4, 1), 10 * std::log10(255.0 * 255.0 / 0.25), 1e-9);
  // 12-bit samples above 8 bits clamp at 255.
  decoded[1] = 100 << 4;
  decoded[3] = 4095;
  EXPECT_NEAR(LumaPsnr8(decoded, 4, reference, 4, 4, 1), 10 * std::log10(255.0 * 255.0 / (20.0 * 20.0 / 4)), 1e-9);
  // Words past 12 bits round without wrapping in 16 bits: 65535 clamps as 4095 does.
  decoded[3] = 65535;
  EXPECT_NEAR(LumaPsnr8(decoded, 4, reference, 4, 4, 1), 10 * std::log10(255.0 * 255.0 / (20.0 * 20.0 / 4)), 1e-9);
}

TEST(LumaPsnr, ReadsEveryRowWithinItsWidth) {
  // Two rows of three samples at strides 4 and 5: the samples past the width differ wildly and
  // must not count; the second row is one off in each sample.
  const uint8_t reference[10] = {10, 20, 30, 0, 0, 40, 50, 60, 0, 0};
  const uint16_t decoded[8] = {10 << 4, 20 << 4, 30 << 4, 4095, 41 << 4, 51 << 4, 61 << 4, 4095};
  EXPECT_NEAR(LumaPsnr8(decoded, 4, reference, 5, 3, 2), 10 * std::log10(255.0 * 255.0 / 0.5), 1e-9);
}

}  // namespace

namespace {

// The encoder's record writer fills extra-data packets; the stream counts the records in the
// first copy of each, and nothing in other packet types.
TEST(ReceivedStream, CountsTheRecordsOfExtraDataPackets) {
  std::vector<std::vector<uint8_t>> payloads;
  AncillaryRecordWriter writer(100, [&payloads](const uint8_t* data, int length) {
    payloads.emplace_back(data, data + length);
    return true;
  });
  const std::vector<uint8_t> body(30, 0x5A);
  for (int i = 0; i < 7; ++i) writer.Add(uint8_t(i % 2), body.data(), i == 3 ? 0 : int(body.size()));
  writer.Finish();
  ASSERT_GE(payloads.size(), 2u);  // records never straddle packets
  Collected c;
  uint16_t sequence = 0;
  for (const auto& payload : payloads) c.Feed(TransportPacketBytes(sequence++, kExtraDataPacket, 0, payload));
  c.Feed(TransportPacketBytes(uint16_t(sequence - 1), kExtraDataPacket, 0, payloads.back()));  // a second copy
  c.Feed(TransportPacketBytes(sequence++, 253, 0, payloads[0]));  // not extra data
  EXPECT_EQ(c.stream.ExtraRecords(), 7u);
}

// Records are counted up to the first one that does not fit its payload.
TEST(ReceivedStream, ExtraRecordsEndAtTheFirstCutOne) {
  struct Case {
    std::vector<uint8_t> payload;
    uint32_t records;
  };
  const Case cases[] = {
      {{}, 0},
      {{0x01, 0x00}, 1},                      // an empty body
      {{0x01, 0x02, 0xAA, 0xBB, 0x10, 0x01, 0xCC}, 2},
      {{0x01, 0x02, 0xAA}, 0},                // body cut short
      {{0x01, 0x00, 0x10}, 1},                // a code without its length
      {{0x01, 0x00, 0x10, 0x80}, 1},          // a length cut inside its varint
      {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0},  // a huge length
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountExtraRecords(c.payload.data(), c.payload.size()), c.records) << c.payload.size();
  }
}

}  // namespace
