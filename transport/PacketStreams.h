// The two byte streams the send layer writes besides single datagrams, with their readers (a
// receiver reads them from the network or from disk, so every input gives a result or a refusal):
// - a TCP link: records of a u16 little-endian total length followed by the packet;
// - the record file: records of the byte 0xB6, a u32 little-endian total length and the packet.
// A sender of this system writes only packets of kTransportHeaderSize to kTransportPacketMax
// bytes; any other length means the stream is out of step or not ours.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/TransportPacket.h"

constexpr int kTcpPrefixSize = 2;
constexpr uint8_t kRecordMark = 0xB6;
constexpr int kRecordHeadSize = 5;

// The 2-byte prefix of a TCP record.
void WriteTcpPrefix(uint8_t* out, uint16_t packetLength);
// The 5-byte head of a record-file record.
void WriteRecordHead(uint8_t* out, uint32_t packetLength);

// Splits a TCP link's bytes into packets, whatever the sizes of the reads that deliver them.
class TcpRecordReader {
 public:
  enum class Status { kNeedMore, kPacket, kBroken };

  // Consumes bytes from *data (advancing *data, lowering *size) until a packet is complete
  // (kPacket: Packet() holds it), the input is used up (kNeedMore) or a record announces a
  // length no sender writes (kBroken, for good: nothing after it can be trusted).
  Status Take(const uint8_t** data, size_t* size);
  const uint8_t* Packet() const { return record_ + kTcpPrefixSize; }
  size_t PacketSize() const { return filled_ - kTcpPrefixSize; }

 private:
  uint8_t record_[kTcpPrefixSize + kTransportPacketMax] = {};
  size_t filled_ = 0;
  bool complete_ = false;
  bool broken_ = false;
};

enum class RecordStatus { kRecord, kEnd, kTruncated, kBroken };

// Reads the record at *offset of data[0, size): kRecord points *packet at its packet, sets
// *length and advances *offset; kEnd at the end of the data; kTruncated when the data ends inside
// the record (a file cut while being written); kBroken for a wrong mark or length.
RecordStatus ReadRecord(const uint8_t* data, size_t size, size_t* offset, const uint8_t** packet, size_t* length);
