// Packets of coded frames both ways: hand-made records of every frame type round-trip at the
// encoder's packet sizes, pieces carry their flags and offsets, the limits and the malformed
// records give their results and messages, and lost or foreign packets never make a whole frame
// nor a write past the output (AddressSanitizer watches exact buffers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/packets/Packetizer.h"
#include "codec/coding/sections/SectionList.h"
#include "codec/coding/sections/SectionReader.h"
#include "codec_coding/SectionBytes.h"
#include "common/LogCapture.h"

namespace {

using namespace zeml5;

// A record of the frame type with these sections behind its header (1920x272).
Bytes PacketizerRecord(int type, const std::vector<Bytes>& sections) { return FrameRecord(type, 1920, 272, sections); }

// A non-empty QMATRIX, so that the residual sections follow it.
Bytes Qmatrix() { return StoredSection({0x05, 0x11, 0x22, 0x33}); }

// Frames of each type. Sizes cross packet borders at 200, 1400 and 2000 bytes; QUANT is
// byte-coded. seed varies the contents.
Bytes IFrame(uint32_t seed, size_t acBytes = 5000) {
  return PacketizerRecord(kFrameI, {Qmatrix(), CodedByteSection(RandomBytes(300, seed)), StoredSection(RandomBytes(90, seed + 1)),
                          StoredSection({}), StoredSection(RandomBytes(acBytes / 4, seed + 2)),
                          StoredSection(RandomBytes(acBytes / 4, seed + 3)), StoredSection(RandomBytes(acBytes, seed + 4))});
}

std::vector<Bytes> MotionPart(uint32_t seed) {
  // The second section is MVPRED and the last, of 12 bytes, is MVSIZE; the two of 2600 bytes are
  // long enough to be split at every packet size up to 2000.
  return {StoredSection(RandomBytes(40, seed)), StoredSection(RandomBytes(700, seed + 1)),
          StoredSection(RandomBytes(2600, seed + 2)), StoredSection(RandomBytes(2600, seed + 3)),
          StoredSection(RandomBytes(12, seed + 4))};
}

std::vector<Bytes> Residual(uint32_t seed) {
  return {Qmatrix(), StoredSection(RandomBytes(260, seed)), CodedByteSection(RandomBytes(200, seed + 1)),
          StoredSection(RandomBytes(30, seed + 2)), StoredSection(RandomBytes(900, seed + 3)), StoredSection({1, 2}),
          StoredSection(RandomBytes(3000, seed + 4)), StoredSection(RandomBytes(2999, seed + 5)),
          StoredSection(RandomBytes(7000, seed + 6))};
}

Bytes PFrame(uint32_t seed) {
  std::vector<Bytes> sections = MotionPart(seed);
  // MotionPart uses seed to seed + 4 and Residual starts at seed + 10, so the random contents of
  // the two parts come from different seeds.
  for (Bytes& s : Residual(seed + 10)) sections.push_back(s);
  return PacketizerRecord(kFrameP, sections);
}

Bytes RFrame(uint32_t seed) {
  std::vector<Bytes> sections = {StoredSection(RandomBytes(136, seed))};
  for (Bytes& s : MotionPart(seed + 1)) sections.push_back(s);
  for (Bytes& s : Residual(seed + 10)) sections.push_back(s);
  return PacketizerRecord(kFrameR, sections);
}

Bytes SFrame() { return PacketizerRecord(kFrameS, {}); }

// Packet slots as the slice keeps them.
struct Packets {
  std::vector<uint8_t> area = std::vector<uint8_t>(size_t(kMaxPackets) * kMaxPacketBytes);
  // These point into area, so a copied Packets would still write to the slots of the one it was
  // copied from. The tests keep it as a local object and do not copy it.
  std::vector<uint8_t*> pointers;
  std::vector<int32_t> lengths = std::vector<int32_t>(kMaxPackets);
  int count = 0;

  Packets() {
    for (int i = 0; i < kMaxPackets; ++i) pointers.push_back(area.data() + size_t(i) * kMaxPacketBytes);
  }
  int Cut(const Bytes& record, int packetSize, const int32_t* sizes = nullptr, int tag = 0x1234) {
    // The result is kept even when it is 0 or -1; Exact then returns no packets. A null sizes
    // leaves the packetizer without a section-size table.
    count = PacketizeFrame(packetSize, record.data(), pointers.data(), lengths.data(), sizes, tag);
    return count;
  }
  const uint8_t* Packet(int i) const { return pointers[size_t(i)]; }
  // Each packet in a buffer of exactly its length.
  std::vector<Bytes> Exact() const {
    // Inside area a read past a packet's length would land in the same allocation and go
    // unnoticed. Copies of the exact length let AddressSanitizer see it.
    std::vector<Bytes> exact;
    for (int i = 0; i < count; ++i) exact.emplace_back(Packet(i), Packet(i) + lengths[size_t(i)]);
    return exact;
  }
};

// The descriptors in a packet: (piece, id, flags, size).
struct Piece {
  int bytes, id, flags;
  // bytes counts the data in this piece alone, while size is the payload of the whole section and
  // is repeated in each of its pieces.
  uint32_t size;
};
std::vector<Piece> PiecesOf(const uint8_t* packet, int length) {
  std::vector<Piece> pieces;
  int at = kPacketHeaderBytes;
  // The length is tested first so that the id at offset 10 is read only when a whole descriptor
  // fits. An id of zero ends the list. The piece's own byte count is not checked against the
  // packet, so this is for undamaged packets only.
  while (length - at >= kPieceDescriptorBytes && packet[at + 10] != 0) {
    const uint8_t* d = packet + at;
    const Piece piece{d[8] | d[9] << 8, d[10], d[11], uint32_t(d[0] | d[1] << 8 | d[2] << 16 | d[3] << 24)};
    pieces.push_back(piece);
    at += kPieceDescriptorBytes + piece.bytes;
  }
  return pieces;
}

// Rebuilds from the packets (null for a lost one) into an exact buffer of capacity bytes.
struct Rebuilt {
  int result;
  Bytes record;
};
Rebuilt Rebuild(const std::vector<Bytes>& packets, int capacity, std::vector<bool> lost = {}) {
  std::vector<const uint8_t*> pointers;
  std::vector<int32_t> lengths;
  for (size_t i = 0; i < packets.size(); ++i) {
    // A lost list shorter than the packets leaves the remaining packets present, so the default
    // empty list loses none.
    const bool gone = i < lost.size() && lost[i];
    pointers.push_back(gone ? nullptr : packets[i].data());
    lengths.push_back(gone ? 0 : int32_t(packets[i].size()));
  }
  std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(capacity)]);
  const int result = DepacketizeFrame(out.get(), capacity, int(packets.size()), pointers.data(), lengths.data());
  // The whole buffer is returned whatever the result, so tests can look at what a refused rebuild
  // left behind. Bytes the depacketizer did not write are indeterminate.
  return {result, Bytes(out.get(), out.get() + capacity)};
}

// Section-size table as the encoder leaves it: payload bytes by id.
std::vector<int32_t> SizeTable(const Bytes& record) {
  // Ids that the record does not hold stay at -1, which tells them apart from a section with an
  // empty payload of 0 bytes.
  std::vector<int32_t> sizes(kSectionIds, -1);
  int type = 0;
  int at = ParseFrameHeader(record.data(), &type, nullptr, nullptr, nullptr);
  const SectionList& list = SectionListOf(type);
  // Entry 0 of the list is the frame header, which has already been parsed, so the walk starts at
  // 1. It also stops at the end of the record, since a frame may end before its list does.
  for (int k = 1; k < list.count && at < int(record.size()); ++k) {
    const int size = GetSectionSize(record.data() + at, int(record.size()) - at);
    // GetSectionSize includes the three-byte length word, while the table holds payload bytes
    // only.
    sizes[size_t(list.ids[k])] = size - 3;
    at += size;
  }
  return sizes;
}

struct Shape {
  const char* name;
  Bytes record;
};

std::vector<Shape> Shapes() {
  return {{"I", IFrame(1)}, {"P", PFrame(2)}, {"R", RFrame(3)}, {"S", SFrame()}, {"small I", IFrame(4, 40)}};
}

TEST(Packetizer, EveryFrameTypeRoundTripsAtTheEncodersPacketSizes) {
  for (const Shape& shape : Shapes()) {
    const std::vector<int32_t> table = SizeTable(shape.record);
    // 4000 is larger than a packet may be: the length check below expects such a request to be
    // held to 2000 bytes.
    for (int packetSize : {200, 1400, 2000, 4000}) {
      for (const int32_t* sizes : {static_cast<const int32_t*>(nullptr), table.data()}) {
        SCOPED_TRACE(std::string(shape.name) + " at " + std::to_string(packetSize) + (sizes ? " with table" : ""));
        Packets packets;
        const int count = packets.Cut(shape.record, packetSize, sizes);
        ASSERT_GE(count, 1);
        for (int i = 0; i < count; ++i) {
          const uint8_t* p = packets.Packet(i);
          EXPECT_LE(packets.lengths[size_t(i)], std::min(packetSize, 2000));
          EXPECT_EQ(GetPacketIndex(p), i);
          EXPECT_EQ(GetPacketCount(p), count);
          EXPECT_EQ(IsLastPacket(p), i + 1 == count);
          // Only the low byte of the tag 0x1234 travels in a packet.
          EXPECT_EQ(GetPacketTag(p), 0x34);
          // The frame length leaves out the four bytes that hold it, so a record of n bytes is
          // announced as n - 4.
          EXPECT_EQ(GetPacketFrameLength(p), shape.record.size() - 4);
          EXPECT_EQ(GetPacketHeaderWord(p), uint32_t(shape.record[5] | shape.record[6] << 8));
        }
        // The capacity is exactly the record's size, so even one extra byte written would leave
        // the allocation.
        const Rebuilt rebuilt = Rebuild(packets.Exact(), int(shape.record.size()));
        EXPECT_EQ(rebuilt.result, int(shape.record.size()));
        EXPECT_EQ(rebuilt.record, shape.record);
        EXPECT_EQ(FrameSizeFromPackets(count, packets.pointers.data(), packets.lengths.data()),
                  int(shape.record.size()));
      }
    }
  }
}

TEST(Packetizer, AnSFrameIsOneHeaderOnlyPacket) {
  Packets packets;
  ASSERT_EQ(packets.Cut(SFrame(), 200), 1);
  EXPECT_EQ(packets.lengths[0], 16);
  // An S record is only its 7-byte header, and 7 - 4 = 3.
  EXPECT_EQ(GetPacketFrameLength(packets.Packet(0)), 3u);
}

TEST(Packetizer, APayloadOfThePacketsRoomFitsOnePacketAndOneByteMoreDoesNot) {
  // Sections after the header of exactly 200 - 16 bytes: QMATRIX and one QUANT section.
  const Bytes exact = PacketizerRecord(kFrameI, {Qmatrix(), StoredSection(RandomBytes(174, 5))});
  // QMATRIX takes 3 + 4 bytes and the other section 3 + 174, together 184. With the 16-byte packet
  // header that is the full 200, so a frame in one packet carries its sections as they are,
  // without piece descriptors. Two of the seven sections are enough here.
  ASSERT_EQ(exact.size() - 7, 184u);
  Packets packets;
  ASSERT_EQ(packets.Cut(exact, 200), 1);
  EXPECT_EQ(packets.lengths[0], 200);
  const Bytes more = PacketizerRecord(kFrameI, {Qmatrix(), StoredSection(RandomBytes(176, 5)), StoredSection({}), StoredSection({}),
                                      StoredSection({}), StoredSection({}), StoredSection({})});
  ASSERT_GE(packets.Cut(more, 200), 2);
  EXPECT_EQ(Rebuild(packets.Exact(), int(more.size())).record, more);
}

TEST(Packetizer, ASectionOverThreePacketsCarriesFirstMiddleAndLastFlagsWithItsOffsets) {
  struct Case {
    const char* name;
    Bytes ac;
    int flags;
  };
  const Case cases[] = {{"stored", StoredSection(RandomBytes(400, 7)), 0},
                        {"byte-coded", CodedByteSection(RandomBytes(400, 8)), 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // QMATRIX leaves room for part of the big section; it needs two more packets.
    const Bytes empty = StoredSection({});
    const Bytes record = PacketizerRecord(kFrameI, {Qmatrix(), c.ac, empty, empty, empty, empty, empty});
    // A continuation packet carries 200 - 16 - 12 = 172 bytes of data. Packet 0 has 156 left for
    // this section after the header, the QMATRIX piece and a second descriptor, so the 400 stored
    // bytes split into 156, 172 and 72.
    ASSERT_GT(c.ac.size(), 2u * (200 - 28));
    Packets packets;
    ASSERT_EQ(packets.Cut(record, 200), 3);
    std::vector<int> flags;
    // Offsets count from the start of the record and point at data, not at a length word: 7 + 7 +
    // 3 = 17. For the stored case packet 1 then starts at 17 + 156 = 173 and packet 2 at 345.
    int32_t offset = 7 + int32_t(Qmatrix().size()) + 3;  // the big section's data
    for (int i = 0; i < 3; ++i) {
      for (const Piece& piece : PiecesOf(packets.Packet(i), packets.lengths[size_t(i)])) {
        if (piece.id != kSectionQuant) continue;
        flags.push_back(piece.flags);
        EXPECT_EQ(piece.size, c.ac.size() - 3);
        // Packet 0 begins with the QMATRIX piece, so its header offset is not that of the big
        // section.
        if (i > 0) {
          EXPECT_EQ(packets.Packet(i)[8] | packets.Packet(i)[9] << 8, offset) << "packet " << i;
        }
        offset += piece.bytes;
      }
    }
    // Bit 1 marks the first piece, 2 the last and 4 a byte-coded section: the stored case gives 1,
    // 0, 2 and the byte-coded one 5, 4, 6.
    EXPECT_EQ(flags, (std::vector<int>{1 | c.flags, c.flags, 2 | c.flags}));
    EXPECT_EQ(packets.lengths[0], 200);
    EXPECT_EQ(packets.lengths[1], 200);
    EXPECT_EQ(Rebuild(packets.Exact(), int(record.size())).record, record);
  }
}

TEST(Packetizer, TheLastPacketCountsOneZeroByteAndEndsWithAZeroId) {
  const Bytes record = IFrame(9);
  Packets packets;
  // The slots are filled with a non-zero value first, so the zeros checked below must have been
  // written by the packetizer.
  std::memset(packets.area.data(), 0xEE, packets.area.size());
  const int count = packets.Cut(record, 1400);
  ASSERT_GT(count, 1);
  const uint8_t* last = packets.Packet(count - 1);
  const int length = packets.lengths[size_t(count - 1)];
  EXPECT_EQ(last[length - 1], 0);
  // A descriptor starting at the counted zero byte would have its id 10 bytes further on. That
  // byte lies past the packet's length but inside its slot, and it must be zero as well.
  EXPECT_EQ(last[length - 1 + 10], 0);
}

TEST(Packetizer, AFrameThatNeedsA256thPacketGivesMinusOne) {
  // 255 packets of 200 bytes carry at most 255 x 184 bytes.
  const Bytes record = PacketizerRecord(kFrameI, {Qmatrix(), StoredSection(RandomBytes(30000, 11)), StoredSection(RandomBytes(30000, 12))});
  LogCapture log;
  Packets packets;
  EXPECT_EQ(packets.Cut(record, 200), -1);
  EXPECT_EQ(log.Starting("5 DSTR: packetizer overflow npackets=256(MAX=255) OrgSize=").size(), 1u);
  // At the smallest size, continuation packets have no room for data.
  EXPECT_EQ(packets.Cut(IFrame(13, 40), 28), -1);
  EXPECT_EQ(packets.Cut(SFrame(), 28), 1);
  // 28 bytes are the 16-byte packet header and one 12-byte descriptor. Anything smaller is refused
  // with 0, even for a frame that needs only the header; -1 is kept for running out of packets.
  EXPECT_EQ(packets.Cut(SFrame(), 27), 0);
}

TEST(Packetizer, ResidualAfterAnEmptyQuantiserMatrixGivesTheIntegrityReport) {
  std::vector<Bytes> sections = MotionPart(20);
  sections.push_back(StoredSection({0x00, 0x00}));
  Bytes ended = PacketizerRecord(kFrameP, sections);  // nothing follows the empty matrix: a whole frame
  Packets packets;
  ASSERT_GT(packets.Cut(ended, 200), 1);
  EXPECT_EQ(Rebuild(packets.Exact(), int(ended.size())).record, ended);

  sections.push_back(StoredSection(RandomBytes(20, 21)));
  const Bytes record = PacketizerRecord(kFrameP, sections);
  // The table comes from the record without the extra section, so the report shows -1 as the
  // described size of section 7.
  const std::vector<int32_t> table = SizeTable(ended);
  LogCapture log;
  EXPECT_EQ(packets.Cut(record, 200, table.data()), 0);
  const std::vector<std::string> lines = log.Lines();
  // The report is a blank line, two summary lines, one line for each of the 15 list entries and a
  // closing blank line. Entry n is therefore lines[3 + n], and Size 23 is the 20 stray bytes with
  // their length word.
  ASSERT_EQ(lines.size(), 4u + 15u);
  EXPECT_EQ(lines[0], "5 DSTR:  ");
  EXPECT_EQ(lines[1], "5 DSTR: Packet integrity crash: Size 23 Sect 7 of 15 ");
  EXPECT_EQ(lines[2], "5 DSTR: Packet Size= " + std::to_string(record.size() - 4) + " Type #1");
  EXPECT_EQ(lines[3], "5 DSTR: # 0 HEADER    : Descr -1 B : Read 3 B");
  EXPECT_EQ(lines[5], "5 DSTR: # 2 MVPRED    : Descr 700 B : Read 700 B");
  EXPECT_EQ(lines[9], "5 DSTR: # 6 QMATRIX   : Descr 2 B : Read 2 B");
  EXPECT_EQ(lines[10], "5 DSTR: # 7 PRESENT   : Descr -1 B : Read 0 B");
  EXPECT_EQ(lines[18], "5 DSTR:  ");
}

TEST(Packetizer, MalformedRecordsGiveZeroWithTheirMessage) {
  const Bytes good = PFrame(30);
  struct Case {
    const char* name;
    Bytes record;
    std::string line;
  };
  Bytes shortened = good;  // the last section runs past the record
  // The frame length is lowered before the bytes are cut, so it agrees with the shortened record.
  // Only the last section's own length word still claims the 10 missing bytes.
  PutFrameLength(shortened.data(), int(shortened.size() - 4 - 10));
  shortened.resize(shortened.size() - 10);
  Bytes missing = PacketizerRecord(kFrameP, MotionPart(31));  // the residual is absent
  Bytes badHeader = good;
  badHeader[4] = 0xD6;
  const Case cases[] = {
      {"section past the end", shortened, "5 DSTR: packetizer overflow npackets="},
      {"sections missing", missing, "5 DSTR: Bad compressed data stream!!!"},
      {"not a frame", badHeader, "5 DSTR: V5 Wrong Video type"},
      {"an S frame with sections", PacketizerRecord(kFrameS, {StoredSection(RandomBytes(400, 32))}),
       "5 DSTR: Packet integrity crash: Size 403 Sect 1 of 1 "},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Packets packets;
    EXPECT_EQ(packets.Cut(c.record, 200), 0) << c.name;
    // substr(8) drops the leading \"5 DSTR: \", so only the message text is looked for.
    EXPECT_TRUE(log.Contains(c.line.substr(8))) << c.name << ": " << testing::PrintToString(log.Lines());
  }
}

TEST(Depacketizer, ASectionWhosePacketsAreLostBecomesAnEmptyStoredSection) {
  // QMATRIX and QUANT fill packet 0; every later section fills a packet of its own.
  const Bytes record = PacketizerRecord(kFrameI, {Qmatrix(), StoredSection(RandomBytes(156, 41)), StoredSection(RandomBytes(170, 42)),
                                        StoredSection(RandomBytes(170, 43)), StoredSection(RandomBytes(170, 44)),
                                        StoredSection(RandomBytes(170, 45)), StoredSection(RandomBytes(170, 46))});
  Packets packets;
  const int count = packets.Cut(record, 200);
  ASSERT_GE(count, 4);
  std::vector<int> firstIds;
  for (int i = 0; i < count; ++i) {
    const std::vector<Piece> pieces = PiecesOf(packets.Packet(i), packets.lengths[size_t(i)]);
    firstIds.push_back(pieces.empty() ? 0 : pieces.front().id);
  }
  // Find a packet whose pieces are whole sections of their own.
  int lostIndex = -1;
  for (int i = 1; i + 1 < count && lostIndex < 0; ++i) {
    const std::vector<Piece> pieces = PiecesOf(packets.Packet(i), packets.lengths[size_t(i)]);
    // Flags of 3 mean first and last at once, so losing this packet removes one whole section and
    // leaves the others untouched.
    if (pieces.size() == 1 && pieces[0].flags == 3) lostIndex = i;
  }
  ASSERT_GE(lostIndex, 1);
  const int lostId = firstIds[size_t(lostIndex)];
  std::vector<bool> lost(static_cast<size_t>(count));
  lost[size_t(lostIndex)] = true;
  LogCapture log;
  const Rebuilt rebuilt = Rebuild(packets.Exact(), int(record.size()) + 64, lost);
  EXPECT_EQ(rebuilt.result, 0);
  // The length field is zeroed to mark the frame as unusable, yet the sections behind the header
  // have been rebuilt and can still be walked.
  EXPECT_EQ(GetFrameRecordLength(rebuilt.record.data()), 0u);
  EXPECT_TRUE(log.Contains("frame of " + std::to_string(record.size()) + " bytes rebuilt to"));
  // Walk the rebuilt sections: the lost one is 00 00 80, the others equal the record's.
  const SectionList& list = SectionListOf(kFrameI);
  // Two positions are needed because the rebuilt record is shorter from the lost section on: at
  // moves 3 bytes there while original moves past the full section.
  size_t at = 7;
  size_t original = 7;
  for (int k = 1; k < list.count; ++k) {
    const size_t size = size_t(GetSectionSize(record.data() + original, int(record.size() - original)));
    if (list.ids[k] == lostId) {
      EXPECT_EQ(Bytes(rebuilt.record.begin() + long(at), rebuilt.record.begin() + long(at) + 3), (Bytes{0, 0, 0x80}));
      at += 3;
    } else {
      EXPECT_EQ(Bytes(rebuilt.record.begin() + long(at), rebuilt.record.begin() + long(at + size)),
                Bytes(record.begin() + long(original), record.begin() + long(original + size)))
          << "section " << k;
      at += size;
    }
    original += size;
  }
}

TEST(Depacketizer, AnIncompleteMotionPartLeavesAnEmptySizeSection) {
  const Bytes record = PFrame(50);
  Packets packets;
  const int count = packets.Cut(record, 1400);
  // Find a packet that carries a middle piece of MVX or MVY.
  int lostIndex = -1;
  for (int i = 1; i < count && lostIndex < 0; ++i) {
    for (const Piece& piece : PiecesOf(packets.Packet(i), packets.lengths[size_t(i)])) {
      // A piece without the first flag is a middle or last one, so the start of its vector section
      // still arrives and the section is left incomplete rather than absent.
      if ((piece.id == kSectionMvX || piece.id == kSectionMvY) && !(piece.flags & 1)) lostIndex = i;
    }
  }
  ASSERT_GE(lostIndex, 1);
  std::vector<bool> lost(static_cast<size_t>(count));
  lost[size_t(lostIndex)] = true;
  const Rebuilt rebuilt = Rebuild(packets.Exact(), int(record.size()) + 64, lost);
  EXPECT_EQ(rebuilt.result, 0);
  // MVSIZE comes right before QMATRIX; both are found after the cut-back position.
  const Bytes empty = {0, 0, 0x80};
  const Bytes qmatrix = Qmatrix();
  // The motion part is cut back, so QMATRIX no longer sits at its old offset and is found by its
  // bytes. The section just before it is MVSIZE, which held 12 bytes in the original.
  const auto qmatrixAt = std::search(rebuilt.record.begin(), rebuilt.record.end(), qmatrix.begin(), qmatrix.end());
  ASSERT_NE(qmatrixAt, rebuilt.record.end());
  EXPECT_EQ(Bytes(qmatrixAt - 3, qmatrixAt), empty);
}

TEST(Depacketizer, PacketsOfAnotherFrameCountAsLost) {
  const Bytes record = IFrame(60);
  Packets packets;
  const int count = packets.Cut(record, 1400);
  ASSERT_GT(count, 2);
  const std::vector<Bytes> good = packets.Exact();
  struct Case {
    const char* name;
    int index, offset;
  };
  // The offsets lie in the packet header: the header word at 0, the frame length at 4, the tag at
  // 10 and the packet count at 11. Flipping one bit in a later packet makes it disagree with
  // packet 0.
  const Case cases[] = {{"word", 2, 0}, {"length", 2, 4}, {"tag", 1, 10}, {"count", 1, 11}};
  for (const Case& c : cases) {
    std::vector<Bytes> mixed = good;
    mixed[size_t(c.index)][size_t(c.offset)] ^= 1;
    EXPECT_EQ(Rebuild(mixed, int(record.size()) + 64).result, 0) << c.name;
  }
  std::vector<Bytes> cut = good;
  cut[1].resize(15);
  EXPECT_EQ(Rebuild(cut, int(record.size()) + 64).result, 0) << "a packet under 16 bytes";
  EXPECT_EQ(Rebuild(good, int(record.size())).result, int(record.size())) << "the untouched packets";
}

TEST(Depacketizer, RefusesWhatItCannotRebuildWithoutWritingPastTheOutput) {
  const Bytes record = IFrame(70);
  Packets packets;
  const int count = packets.Cut(record, 1400);
  const std::vector<Bytes> good = packets.Exact();
  const int size = int(record.size());
  EXPECT_EQ(Rebuild(good, size - 1).result, 0) << "capacity below the record";
  EXPECT_EQ(Rebuild(good, 4).result, 0);
  // The last packet is left out of the call altogether, so the number passed is one less than the
  // count written in every packet.
  EXPECT_EQ(Rebuild(std::vector<Bytes>(good.begin(), good.end() - 1), size).result, 0) << "count byte differs";
  std::vector<Bytes> huge = good;
  for (Bytes& p : huge) PutFrameLength(p.data() + 4, 510001);
  EXPECT_EQ(Rebuild(huge, size).result, 0) << "L above the limit";
  std::vector<const uint8_t*> none;
  std::vector<int32_t> noLengths;
  // The first four bytes start as ones, so the zero length read below must have been written by
  // the call.
  uint8_t out[8] = {1, 1, 1, 1};
  EXPECT_EQ(DepacketizeFrame(out, 8, 0, none.data(), noLengths.data()), 0);
  EXPECT_EQ(GetFrameRecordLength(out), 0u);
  // A piece claiming more than its packet holds.
  std::vector<Bytes> longPiece = good;
  // Bytes 8 and 9 of the first descriptor become 0x07FF, a claim of 2047 bytes in a packet of at
  // most 1400. The spare capacity makes sure the refusal is not due to a small output.
  longPiece[1][16 + 8] = 0xFF;
  longPiece[1][16 + 9] = 0x07;
  EXPECT_EQ(Rebuild(longPiece, size + 3 * 8).result, 0);
  // Reordered packets do not rebuild the frame.
  std::vector<Bytes> swapped = good;
  std::swap(swapped[1], swapped[size_t(count - 1)]);
  EXPECT_EQ(Rebuild(swapped, size + 3 * 8).result, 0);
}

TEST(Depacketizer, RandomDamageNeverWritesPastTheOutput) {
  const std::vector<Shape> shapes = Shapes();
  std::mt19937 random(80);
  for (int round = 0; round < 400; ++round) {
    const Shape& shape = shapes[size_t(round) % shapes.size()];
    Packets packets;
    const int count = packets.Cut(shape.record, 200 + int(random() % 1800));
    ASSERT_GE(count, 1);
    std::vector<Bytes> damaged = packets.Exact();
    for (int flips = 0; flips < 4; ++flips) {
      Bytes& p = damaged[random() % damaged.size()];
      if (!p.empty()) p[random() % p.size()] ^= uint8_t(1 << (random() % 8));
    }
    // The resize may leave a packet empty, where there would be no byte to flip, and it may also
    // lengthen a short packet with zeros.
    if (random() % 3 == 0) damaged[random() % damaged.size()].resize(random() % 40);  // after the flips
    // Exact made copies, so the slots still hold the undamaged packets and give the true frame
    // size. The extra 48 bytes leave room for 16 more length words.
    const int capacity = FrameSizeFromPackets(count, packets.pointers.data(), packets.lengths.data()) + 3 * 16;
    const Rebuilt rebuilt = Rebuild(damaged, capacity);
    // A flipped payload bit can go unnoticed and still give a full-length record, so the contents
    // are not compared.
    EXPECT_TRUE(rebuilt.result == 0 || rebuilt.result == int(shape.record.size()));
  }
}

// Damaged rebuilds: the same packets with some lost, through the entry that keeps what arrived.
Rebuilt RebuildDamaged(const std::vector<Bytes>& packets, int capacity, const std::vector<bool>& lost) {
  std::vector<const uint8_t*> pointers;
  std::vector<int32_t> lengths;
  for (size_t i = 0; i < packets.size(); ++i) {
    // lost is indexed without a bounds check here, so it needs one entry for each packet.
    pointers.push_back(lost[i] ? nullptr : packets[i].data());
    lengths.push_back(lost[i] ? 0 : int32_t(packets[i].size()));
  }
  std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(capacity)]);
  const int result =
      DepacketizeDamagedFrame(out.get(), capacity, int(packets.size()), pointers.data(), lengths.data());
  return {result, Bytes(out.get(), out.get() + capacity)};
}

// The sections of a record, each with its length word, walked from behind the header; empty
// when they do not add up to exactly the record's size.
std::vector<Bytes> SectionsOf(const Bytes& record, int size) {
  std::vector<Bytes> sections;
  int at = 7;
  while (at < size) {
    const int bytes = GetSectionSize(record.data() + at, size - at);
    // A size of zero or less would keep the walk from moving on, and a larger one would read past
    // the record. An empty result also stands for a record with no sections.
    if (bytes <= 0 || bytes > size - at) return {};
    sections.emplace_back(record.begin() + at, record.begin() + at + bytes);
    at += bytes;
  }
  return sections;
}

TEST(Depacketizer, ADamagedRebuildKeepsEachSectionUpToItsFirstLostPiece) {
  const Bytes record = IFrame(90, 9000);  // AC Y over several 1400-byte packets
  const std::vector<Bytes> original = SectionsOf(record, int(record.size()));
  ASSERT_EQ(original.size(), 7u);
  Packets packets;
  const int count = packets.Cut(record, 1400);
  const std::vector<Bytes> exact = packets.Exact();
  // The packets holding only a middle piece of AC Y, and the last packet.
  int middle = -1;
  for (int i = 1; i < count && middle < 0; ++i) {
    const std::vector<Piece> pieces = PiecesOf(packets.Packet(i), packets.lengths[size_t(i)]);
    // Flags of 0 mean neither first, last nor byte-coded. The packet holds nothing else, so losing
    // it opens a gap in AC Y alone.
    if (pieces.size() == 1 && pieces[0].id == kSectionAcY && pieces[0].flags == 0) middle = i;
  }
  ASSERT_GT(middle, 0);
  const Bytes empty = {0, 0, 0x80};
  struct Case {
    const char* name;
    std::vector<int> lost;
    size_t acYBytes;  // the AC Y payload kept: the pieces before the gap (then even)
  };
  size_t beforeMiddle = 0;
  for (int i = 0; i < middle; ++i) {
    for (const Piece& piece : PiecesOf(packets.Packet(i), packets.lengths[size_t(i)])) {
      // Only pieces ahead of the gap count towards what is kept. Pieces that arrive after it are
      // dropped, which is why the first two cases expect the same number of bytes.
      if (piece.id == kSectionAcY) beforeMiddle += size_t(piece.bytes);
    }
  }
  const Case cases[] = {
      {"a middle piece", {middle}, beforeMiddle},
      {"a middle piece and every packet after it", {}, beforeMiddle},
      {"nothing", {}, 9000},
  };
  for (size_t c = 0; c < std::size(cases); ++c) {
    std::vector<bool> lost(static_cast<size_t>(count));
    for (int index : cases[c].lost) lost[size_t(index)] = true;
    if (c == 1) std::fill(lost.begin() + middle, lost.end(), true);
    const Rebuilt rebuilt = RebuildDamaged(exact, int(record.size()) + 3 * 8, lost);
    ASSERT_GT(rebuilt.result, 0) << cases[c].name;
    EXPECT_EQ(int(GetFrameRecordLength(rebuilt.record.data())) + 4, rebuilt.result) << cases[c].name;
    const std::vector<Bytes> sections = SectionsOf(rebuilt.record, rebuilt.result);
    ASSERT_EQ(sections.size(), 7u) << cases[c].name;
    for (size_t k = 0; k + 1 < sections.size(); ++k) EXPECT_EQ(sections[k], original[k]) << cases[c].name << " " << k;
    const Bytes& acY = sections.back();
    // An odd number of kept bytes is rounded up: 1001 becomes 1002, while 1002 stays. The contents
    // are compared over the kept bytes only, so the value of the added byte is left open.
    const size_t even = (cases[c].acYBytes + 1) & ~size_t(1);
    ASSERT_EQ(acY.size(), 3 + even) << cases[c].name;
    EXPECT_EQ(LengthWordBytes(acY[0] | acY[1] << 8 | acY[2] << 16), int32_t(even)) << cases[c].name;
    EXPECT_TRUE(acY[2] & 0x80) << cases[c].name;
    EXPECT_TRUE(std::equal(acY.begin() + 3, acY.begin() + 3 + long(cases[c].acYBytes), original.back().begin() + 3))
        << cases[c].name;
  }
  // Without packet 0 nothing is rebuilt.
  std::vector<bool> first(static_cast<size_t>(count));
  first[0] = true;
  const Rebuilt none = RebuildDamaged(exact, int(record.size()) + 3 * 8, first);
  EXPECT_EQ(none.result, 0);
  EXPECT_EQ(GetFrameRecordLength(none.record.data()), 0u);
}

TEST(Depacketizer, ADamagedRebuildEmptiesSectionsWithoutTheirStartAndCutByteCodedOnes) {
  const Bytes record = IFrame(91, 2000);
  const std::vector<Bytes> original = SectionsOf(record, int(record.size()));
  Packets packets;
  const int count = packets.Cut(record, 200);  // the byte-coded section over several packets
  const std::vector<Bytes> exact = packets.Exact();
  int quantMiddle = -1;
  int sectionStart = -1;  // a packet that ends with the first piece of a stored section
  for (int i = 1; i < count; ++i) {
    const std::vector<Piece> pieces = PiecesOf(packets.Packet(i), packets.lengths[size_t(i)]);
    // A byte-coded section that loses a middle piece is emptied, not cut short, unlike the stored
    // AC Y section in the test above.
    if (quantMiddle < 0 && !pieces.empty() && (pieces[0].flags & kPieceByteCoded) && !(pieces[0].flags & kPieceFirst))
      quantMiddle = i;
    if (sectionStart < 0 && !pieces.empty() &&
        (pieces.back().flags & (kPieceFirst | kPieceLast | kPieceByteCoded)) == kPieceFirst)
      sectionStart = i;
  }
  ASSERT_GT(quantMiddle, 0);
  ASSERT_GT(sectionStart, 0);
  for (int lostIndex : {quantMiddle, sectionStart}) {
    // The section the packet starts, or the byte-coded one it continues, becomes empty; sections
    // the packet holds nothing of stay as they were.
    const std::vector<Piece> pieces = PiecesOf(packets.Packet(lostIndex), packets.lengths[size_t(lostIndex)]);
    const int lostId = lostIndex == quantMiddle ? pieces.front().id : pieces.back().id;
    std::vector<int> touched;
    // The packet may also hold part of another section, such as the tail of the one before. Those
    // are recorded so that they are neither expected to be empty nor compared with the original.
    for (const Piece& piece : pieces) touched.push_back(piece.id);
    std::vector<bool> lost(static_cast<size_t>(count));
    lost[size_t(lostIndex)] = true;
    const Rebuilt rebuilt = RebuildDamaged(exact, int(record.size()) + 3 * 8, lost);
    ASSERT_GT(rebuilt.result, 0) << lostIndex;
    const std::vector<Bytes> sections = SectionsOf(rebuilt.record, rebuilt.result);
    ASSERT_EQ(sections.size(), original.size()) << lostIndex;
    const SectionList& list = SectionListOf(kFrameI);
    for (size_t k = 0; k < sections.size(); ++k) {
      // sections starts behind the header while ids starts with it, so section k has the id at k +
      // 1.
      if (list.ids[k + 1] == lostId) {
        EXPECT_EQ(sections[k], (Bytes{0, 0, 0x80})) << lostIndex << " " << k;
      } else if (std::find(touched.begin(), touched.end(), list.ids[k + 1]) == touched.end()) {
        EXPECT_EQ(sections[k], original[k]) << lostIndex << " " << k;
      }
    }
  }
}

TEST(Depacketizer, RandomLossesGiveRecordsWhoseSectionsAddUp) {
  const std::vector<Shape> shapes = Shapes();
  std::mt19937 random(81);
  for (int round = 0; round < 300; ++round) {
    const Shape& shape = shapes[size_t(round) % shapes.size()];
    Packets packets;
    const int count = packets.Cut(shape.record, 200 + int(random() % 1800));
    ASSERT_GE(count, 1);
    std::vector<bool> lost(static_cast<size_t>(count));
    // Packet 0 is always kept, because without it nothing is rebuilt. About one in four of the
    // others is lost.
    for (int i = 1; i < count; ++i) lost[size_t(i)] = random() % 4 == 0;
    const int capacity = FrameSizeFromPackets(count, packets.pointers.data(), packets.lengths.data()) + 3 * 16;
    const Rebuilt rebuilt = RebuildDamaged(packets.Exact(), capacity, lost);
    ASSERT_GT(rebuilt.result, 0) << round;
    ASSERT_LE(rebuilt.result, capacity);
    EXPECT_EQ(int(GetFrameRecordLength(rebuilt.record.data())) + 4, rebuilt.result) << round;
    int type = 0;
    ASSERT_GT(ParseFrameHeader(rebuilt.record.data(), &type, nullptr, nullptr, nullptr), 0);
    if (type == kFrameI) {
      EXPECT_FALSE(SectionsOf(rebuilt.record, rebuilt.result).empty()) << round;
    }
  }
}

TEST(PacketReaders, ReadTheHeaderFields) {
  uint8_t packet[16] = {};
  packet[11] = 9;
  packet[12] = 8;
  // 510000 is the largest frame length accepted; 510001 below is the first that is refused.
  PutFrameLength(packet + 4, 510000);
  EXPECT_EQ(GetPacketIndex(packet), 8);
  EXPECT_EQ(GetPacketCount(packet), 9);
  EXPECT_EQ(IsLastPacket(packet), 1);
  EXPECT_EQ(IsPacketSizeValid(packet), 1);
  // Index 8 of 9 packets was the last one; 7 is not, since the index counts from 0.
  packet[12] = 7;
  PutFrameLength(packet + 4, 510001);
  EXPECT_EQ(IsLastPacket(packet), 0);
  EXPECT_EQ(IsPacketSizeValid(packet), 0);
  const uint8_t* pointers[] = {packet};
  const int32_t lengths[] = {15};
  EXPECT_EQ(FrameSizeFromPackets(1, pointers, lengths), 0) << "short packet 0";
  const int32_t full[] = {16};
  EXPECT_EQ(FrameSizeFromPackets(1, pointers, full), 0) << "L above the limit";
  PutFrameLength(packet + 4, 3);
  // The result is the whole record, the length of 3 plus its own four bytes.
  EXPECT_EQ(FrameSizeFromPackets(1, pointers, full), 7);
  EXPECT_EQ(FrameSizeFromPackets(0, pointers, full), 0);
}

}  // namespace
