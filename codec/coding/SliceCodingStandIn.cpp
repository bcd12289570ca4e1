// Stand-ins for the slice frame driver, the packetizer and the rate booking until the codec
// brings them: frames are planned as the caller asks (S when skipping, else I), but every frame
// is coded as a header-only S frame (the codec's own skip decision) and leaves as one
// packet in the packet layout of the codec (16-byte header: frame header word, length, offset,
// tag, count, index). Remove this file when the codec's own definitions land.
#include <cstring>

#include "codec/coding/FrameHeader.h"
#include "codec/coding/SliceCodingCalls.h"

namespace zeml5 {

namespace {

constexpr int kPacketHeaderBytes = 16;

void PutU16(uint8_t* out, uint32_t value) {
  out[0] = uint8_t(value);
  out[1] = uint8_t(value >> 8);
}

void PutU32(uint8_t* out, uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out + 2, value >> 16);
}

}  // namespace

int PlanSliceFrame(CSlice* slice, int skip, int) {
  slice->frameType = skip ? kFrameS : kFrameI;
  slice->skipRequest.store(0, std::memory_order_relaxed);
  return 0;
}

int EncodeSliceFrame(CSlice* slice) {
  WriteSkipFrame(slice);
  ++slice->frameNumber;
  return slice->totalBytes;
}

int PacketizeSliceFrame(CSlice* slice, int packetSize, int tag) {
  const uint8_t* record = slice->frameBuffer;
  const uint32_t length = GetFrameRecordLength(record);
  const int body = int(length) - kFrameHeaderBytes;
  if (body < 0 || body > packetSize - kPacketHeaderBytes || body > kPacketSlotBytes - kPacketHeaderBytes) {
    slice->packetCount = -1;
    return -1;
  }
  uint8_t* packet = slice->packets[0];
  memset(packet, 0, kPacketHeaderBytes);
  packet[0] = record[kFrameLengthBytes + 1];
  packet[1] = record[kFrameLengthBytes + 2];
  PutU32(packet + 4, length);
  PutU16(packet + 8, kFrameLengthBytes + kFrameHeaderBytes);
  packet[10] = uint8_t(tag);
  packet[11] = 1;
  packet[12] = 0;
  memcpy(packet + kPacketHeaderBytes, record + kSkipFrameBytes, size_t(body));
  slice->packetLengths[0] = kPacketHeaderBytes + body;
  slice->packetCount = 1;
  return 1;
}

void UpdateRateAfterFrame(CSlice*) {}

}  // namespace zeml5
