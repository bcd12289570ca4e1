/*
 * Checks the byte layout of the transport header and the two ways packets are strung together:
 * with a length prefix for TCP and with a marked head for record files. Packets are built with
 * known contents, joined into a stream or file, and read back through TcpRecordReader or
 * ReadRecord. Both readers are also given lengths outside the valid range, where the TCP reader
 * stays broken and the record reader leaves its offset alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/PacketStreams.h"
#include "transport/TransportPacket.h"

namespace {

std::vector<uint8_t> Packet(uint16_t sequence, size_t payload) {
  std::vector<uint8_t> packet(kTransportHeaderSize + payload);
  TransportHeader header;
  header.sequence = sequence;
  header.streamId = 1;
  header.type = 0x50;
  header.timeStamp = 0x01020304;
  WriteTransportHeader(packet.data(), header);
  // The payload counts up from the low byte of the sequence number, wrapping at 256, so bytes that
  // are lost, moved or taken from another packet make the comparison fail.
  for (size_t i = 0; i < payload; ++i) packet[kTransportHeaderSize + i] = uint8_t(sequence + i);
  return packet;
}

// The prefix holds the size of the whole packet, header included, so a packet without payload is
// announced as 8.
std::vector<uint8_t> TcpStream(const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<uint8_t> stream;
  for (const auto& packet : packets) {
    uint8_t prefix[kTcpPrefixSize];
    WriteTcpPrefix(prefix, uint16_t(packet.size()));
    stream.insert(stream.end(), prefix, prefix + kTcpPrefixSize);
    stream.insert(stream.end(), packet.begin(), packet.end());
  }
  return stream;
}

TEST(TransportHeader, IsEightLittleEndianBytes) {
  TransportHeader header;
  header.sequence = 0xBEEF;
  header.streamId = 0x11;
  header.type = 253;
  header.timeStamp = 0xA1B2C3D4;
  uint8_t bytes[kTransportHeaderSize];
  WriteTransportHeader(bytes, header);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{0xEF, 0xBE, 0x11, 253, 0xD4, 0xC3, 0xB2, 0xA1}));
  TransportHeader read;
  ASSERT_TRUE(ReadTransportHeader(bytes, sizeof(bytes), &read));
  EXPECT_EQ(read.sequence, 0xBEEF);
  EXPECT_EQ(read.timeStamp, 0xA1B2C3D4u);
  // One byte short of a header must be refused, not read in part.
  EXPECT_FALSE(ReadTransportHeader(bytes, 7, &read));
}

// Whatever sizes the reads come in, the packets come out whole and in order.
TEST(TcpRecordReader, ReassemblesPacketsFromReadsOfAnySize) {
  // Covers both ends of the size range: a bare 8-byte header, and 8 + 1992 = 2000 bytes, the
  // largest packet accepted.
  const std::vector<std::vector<uint8_t>> packets = {Packet(1, 0), Packet(2, 1), Packet(3, 1992), Packet(4, 700)};
  const std::vector<uint8_t> stream = TcpStream(packets);
  // Small chunks split the prefix and the header across reads, while the last size hands over all
  // four packets at once.
  for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(1000), stream.size()}) {
    TcpRecordReader reader;
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      const uint8_t* data = stream.data() + at;
      size_t size = std::min(chunk, stream.size() - at);
      // One read can complete several packets, so Take is called until it asks for more. It moves
      // data and size past what it has used, and each packet is copied out before the next call.
      for (;;) {
        const TcpRecordReader::Status status = reader.Take(&data, &size);
        ASSERT_NE(status, TcpRecordReader::Status::kBroken);
        if (status == TcpRecordReader::Status::kNeedMore) break;
        out.emplace_back(reader.Packet(), reader.Packet() + reader.PacketSize());
      }
    }
    EXPECT_EQ(out, packets) << "chunk " << chunk;
  }
}

TEST(TcpRecordReader, LengthsNoSenderWritesBreakTheStreamForGood) {
  // These lie just outside the range of 8 to 2000 and at the extremes of the 16-bit field.
  for (uint16_t length : {uint16_t(0), uint16_t(7), uint16_t(2001), uint16_t(65535)}) {
    TcpRecordReader reader;
    uint8_t record[kTcpPrefixSize + 16] = {};
    WriteTcpPrefix(record, length);
    const uint8_t* data = record;
    size_t size = sizeof(record);
    EXPECT_EQ(reader.Take(&data, &size), TcpRecordReader::Status::kBroken) << length;
    // A correct record afterwards must not revive the reader: once a length is wrong, nothing
    // tells where the next record begins.
    const std::vector<uint8_t> good = TcpStream({Packet(1, 4)});
    data = good.data();
    size = good.size();
    EXPECT_EQ(reader.Take(&data, &size), TcpRecordReader::Status::kBroken) << length;
  }
}

TEST(RecordFile, RecordsReadBackAndCutOrForeignDataIsRefused) {
  std::vector<uint8_t> file;
  const std::vector<std::vector<uint8_t>> packets = {Packet(7, 3), Packet(8, 0)};
  for (const auto& packet : packets) {
    uint8_t head[kRecordHeadSize];
    WriteRecordHead(head, uint32_t(packet.size()));
    file.insert(file.end(), head, head + kRecordHeadSize);
    file.insert(file.end(), packet.begin(), packet.end());
  }
  EXPECT_EQ(file[0], 0xB6);
  // The marker byte is followed by the packet length, low byte first: 8 header bytes + 3 of
  // payload.
  EXPECT_EQ(file[1], 11);
  size_t offset = 0;
  const uint8_t* packet = nullptr;
  size_t length = 0;
  for (const auto& expected : packets) {
    ASSERT_EQ(ReadRecord(file.data(), file.size(), &offset, &packet, &length), RecordStatus::kRecord);
    EXPECT_EQ(std::vector<uint8_t>(packet, packet + length), expected);
  }
  // Ending exactly behind the last record counts as a normal end, not as a cut file.
  EXPECT_EQ(ReadRecord(file.data(), file.size(), &offset, &packet, &length), RecordStatus::kEnd);

  struct Case {
    std::vector<uint8_t> data;
    RecordStatus status;
  };
  // The first two are cut, one inside the 5-byte head and one with 2 of its 9 bytes present. The
  // others have a wrong marker or a length outside 8 to 2000: 0x07D1 is 2001. A bad length counts
  // as broken even when the data is missing too, so it is judged before the remaining size.
  const Case cases[] = {
      {{0xB6, 8, 0, 0}, RecordStatus::kTruncated},
      {{0xB6, 9, 0, 0, 0, 1, 2}, RecordStatus::kTruncated},
      {{0xB7, 8, 0, 0, 0}, RecordStatus::kBroken},
      {{0xB6, 7, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}, RecordStatus::kBroken},
      {{0xB6, 0xD1, 0x07, 0, 0}, RecordStatus::kBroken},
      {{0xB6, 0xFF, 0xFF, 0xFF, 0xFF}, RecordStatus::kBroken},
  };
  for (const Case& c : cases) {
    offset = 0;
    EXPECT_EQ(ReadRecord(c.data.data(), c.data.size(), &offset, &packet, &length), c.status);
    // A failed read must not move the offset, so the caller still knows where the last good record
    // ended.
    EXPECT_EQ(offset, 0u);
  }
}

}  // namespace
