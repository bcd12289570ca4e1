#include "frames/AncPacket.h"

#include <bit>
#include <cstring>

namespace {

int Mode(uint8_t flags) { return flags >> 6; }

int LineBytes(uint16_t line) { return line > 255 ? 2 : 1; }

int PayloadBytes(uint8_t flags, uint8_t count) { return Mode(flags) == 1 ? count : (10 * count + 7) / 8; }

// Everything before the payload: flags, line, DID, SDID, count.
int HeaderBytes(int lineBytes) { return 4 + lineBytes; }

uint16_t WordAt(const uint8_t* data, int index) {
  return uint16_t(data[2 * index] | data[2 * index + 1] << 8);
}

bool IsUserDataWord(uint16_t word) {
  const bool parity = std::popcount(unsigned(word & 0xFF)) & 1;
  const bool bit8 = word & 0x100;
  const bool bit9 = word & 0x200;
  return (word >> 10) == 0 && bit8 == parity && bit9 != bit8;
}

void PackWords(const uint8_t* data, int count, uint8_t* out) {
  uint32_t pending = 0;
  int pendingBits = 0;
  for (int k = 0; k < count; ++k) {
    pending |= uint32_t(WordAt(data, k) & 0x3FF) << pendingBits;
    pendingBits += 10;
    for (; pendingBits >= 8; pendingBits -= 8, pending >>= 8) *out++ = uint8_t(pending);
  }
  if (pendingBits > 0) *out = uint8_t(pending);
}

void UnpackWords(const uint8_t* in, int count, uint8_t* data) {
  uint32_t pending = 0;
  int pendingBits = 0;
  for (int k = 0; k < count; ++k) {
    while (pendingBits < 10) {
      pending |= uint32_t(*in++) << pendingBits;
      pendingBits += 8;
    }
    data[2 * k] = uint8_t(pending);
    data[2 * k + 1] = uint8_t((pending >> 8) & 3);
    pending >>= 10;
    pendingBits -= 10;
  }
}

}  // namespace

void AncPacketSet(AncPacket* packet, uint8_t did, uint8_t sdid, const uint8_t* data, size_t byteCount, uint16_t line,
                  uint8_t stream) {
  if (byteCount > size_t(kAncPacketDataSize)) return;
  packet->did = did;
  packet->sdid = sdid;
  packet->line = line;
  packet->count = uint8_t(byteCount / 2);
  if (byteCount) std::memcpy(packet->data, data, byteCount);
  packet->flags = uint8_t((packet->flags & 0x38) | (stream & kAncStreamMask));
}

bool AncPacketTo8Bit(AncPacket* packet) {
  if ((packet->flags & kAncModeMask) == kAncMode8Bit) return true;
  for (int i = 0; i < packet->count; ++i) {
    if (!IsUserDataWord(WordAt(packet->data, i))) return false;
  }
  // In place: byte i comes from byte 2i, which lies at or after it.
  for (int i = 0; i < packet->count; ++i) packet->data[i] = packet->data[2 * i];
  packet->flags = uint8_t((packet->flags & ~kAncModeMask) | kAncMode8Bit);
  return true;
}

int AncPacketWireSize(const AncPacket& packet) {
  if (Mode(packet.flags) > 1) return 0;
  return HeaderBytes(LineBytes(packet.line)) + PayloadBytes(packet.flags, packet.count);
}

int AncPacketSerialize(const AncPacket& packet, uint8_t* out) {
  if (Mode(packet.flags) > 1) return 0;
  const int lineBytes = LineBytes(packet.line);
  uint8_t* at = out;
  *at++ = uint8_t((packet.flags & (kAncModeMask | kAncStreamMask)) | (lineBytes == 2 ? 0x08 : 0));
  if (lineBytes == 2) *at++ = uint8_t(packet.line >> 8);
  *at++ = uint8_t(packet.line);
  *at++ = packet.did;
  *at++ = packet.sdid;
  *at++ = packet.count;
  if (Mode(packet.flags) == 1) {
    std::memcpy(at, packet.data, packet.count);
  } else {
    PackWords(packet.data, packet.count, at);
  }
  return AncPacketWireSize(packet);
}

int AncPacketDeserialize(AncPacket* packet, const uint8_t* in, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = in[0];
  if (Mode(flags) > 1) {
    packet->did = 0;
    packet->flags = 0;
    return 0;
  }
  const int lineBytes = flags & 0x08 ? 2 : 1;
  const int header = HeaderBytes(lineBytes);
  if (size < size_t(header)) return 0;
  const uint8_t count = in[header - 1];
  const int length = header + PayloadBytes(flags, count);
  if (size < size_t(length)) return 0;

  AncPacket read;
  read.flags = flags & (kAncModeMask | kAncStreamMask);
  read.line = lineBytes == 2 ? uint16_t(in[1] << 8 | in[2]) : in[1];
  read.did = in[lineBytes + 1];
  read.sdid = in[lineBytes + 2];
  read.count = count;
  if (Mode(flags) == 1) {
    std::memcpy(read.data, in + header, count);
  } else {
    UnpackWords(in + header, count, read.data);
  }
  *packet = read;
  return length;
}

void AncPacketCopy(AncPacket* to, const AncPacket& from) {
  to->line = from.line;
  to->did = from.did;
  to->sdid = from.sdid;
  to->count = from.count;
  to->flags = from.flags;
  const size_t payload = (from.flags & kAncModeMask) ? from.count : 2 * size_t(from.count);
  std::memcpy(to->data, from.data, payload);
}
