/*
 * Frames packets for two byte streams and takes them apart again. The TCP reader keeps a partial
 * record between calls, so one packet may arrive over several reads; the record-file reader works
 * on a block in memory and moves its offset only past a whole record. Both check an announced
 * length against the packet range before using it.
 */
#include "transport/PacketStreams.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsPacketLength(size_t length) {
  return length >= size_t(kTransportHeaderSize) && length <= size_t(kTransportPacketMax);
}

}  // namespace

void WriteTcpPrefix(uint8_t* out, uint16_t packetLength) { PutLe16(out, packetLength); }

void WriteRecordHead(uint8_t* out, uint32_t packetLength) {
  out[0] = kRecordMark;
  PutLe32(out + 1, packetLength);
}

TcpRecordReader::Status TcpRecordReader::Take(const uint8_t** data, size_t* size) {
  if (broken_) return Status::kBroken;
  // The finished packet stays readable until this next call, which starts a new record over it.
  if (complete_) {
    filled_ = 0;
    complete_ = false;
  }
  while (*size > 0) {
    const size_t wanted = filled_ < size_t(kTcpPrefixSize) ? kTcpPrefixSize : kTcpPrefixSize + GetLe16(record_);
    const size_t step = std::min(wanted - filled_, *size);
    memcpy(record_ + filled_, *data, step);
    filled_ += step;
    *data += step;
    *size -= step;
    // Checked as soon as the prefix is in, so no oversized length can run past the buffer.
    if (filled_ == size_t(kTcpPrefixSize) && !IsPacketLength(GetLe16(record_))) {
      broken_ = true;
      return Status::kBroken;
    }
    if (filled_ > size_t(kTcpPrefixSize) && filled_ == kTcpPrefixSize + size_t(GetLe16(record_))) {
      complete_ = true;
      return Status::kPacket;
    }
  }
  return Status::kNeedMore;
}

RecordStatus ReadRecord(const uint8_t* data, size_t size, size_t* offset, const uint8_t** packet, size_t* length) {
  if (*offset >= size) return RecordStatus::kEnd;
  const size_t left = size - *offset;
  const uint8_t* head = data + *offset;
  if (head[0] != kRecordMark) return RecordStatus::kBroken;
  if (left < size_t(kRecordHeadSize)) return RecordStatus::kTruncated;
  const uint32_t announced = GetLe32(head + 1);
  if (!IsPacketLength(announced)) return RecordStatus::kBroken;
  // The head is known to fit here, so the subtraction cannot wrap.
  if (left - kRecordHeadSize < announced) return RecordStatus::kTruncated;
  *packet = head + kRecordHeadSize;
  *length = announced;
  *offset += kRecordHeadSize + announced;
  return RecordStatus::kRecord;
}
