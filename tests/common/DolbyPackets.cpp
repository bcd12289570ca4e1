#include "common/DolbyPackets.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

void PutLe(uint8_t* p, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(value >> (8 * i));
}
void PutFloat(uint8_t* p, float value) {
  uint32_t bits;
  memcpy(&bits, &value, 4);
  PutLe(p, bits, 4);
}
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

std::vector<uint8_t> BuildDolbyTunnelPacket(const DolbyTunnelSpec& spec) {
  const int shift = spec.version == 3 ? 0 : 2;
  const size_t fixed = 106 + size_t(shift);
  const size_t natural = fixed + 40 * spec.trimTargets.size();
  const uint32_t length = spec.lengthOverride ? spec.lengthOverride : uint32_t(natural);
  std::vector<uint8_t> p(std::max<size_t>(length, 8), 0);
  if (p.size() < natural) p.resize(natural);
  p[0] = uint8_t(spec.version);
  p[1] = 0x4C;
  p[2] = 0x1B;
  p[3] = 0xD0;
  PutLe(p.data() + 8, length, spec.version == 2 || spec.version == 3 ? 2 : 4);
  memcpy(p.data() + 10 + shift, spec.address, 4);
  PutLe(p.data() + 14 + shift, spec.port, 2);
  const float primaries[8] = {0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.329f};
  for (int i = 0; i < 8; ++i) PutFloat(p.data() + 34 + shift + 4 * i, primaries[i]);
  PutFloat(p.data() + 66 + shift, 0.005f);
  PutFloat(p.data() + 70 + shift, 1000.0f);
  p[74 + shift] = spec.colourSpace;
  p[75 + shift] = spec.encoding;
  p[76 + shift] = spec.range;
  PutLe(p.data() + 78 + shift, uint32_t(spec.frame), 4);
  PutLe(p.data() + 82 + shift, spec.sourceId, 2);
  for (int i = 0; i < 4; ++i) PutLe(p.data() + 84 + shift + 2 * i, uint32_t(10 * (i + 1)), 2);
  PutLe(p.data() + 92 + shift, 2, 2);
  PutFloat(p.data() + 94 + shift, spec.crush);
  PutFloat(p.data() + 98 + shift, spec.mid);
  PutFloat(p.data() + 102 + shift, spec.clip);
  for (size_t t = 0; t < spec.trimTargets.size(); ++t) {
    uint8_t* trim = p.data() + fixed + 40 * t;
    PutLe(trim, spec.trimTargets[t], 2);
    trim[2] = 2;
    trim[3] = 1;
    for (int v = 0; v < 6; ++v) PutFloat(trim + 16 + 4 * v, 0.5f * float(v + 1));
  }
  p.resize(std::max<size_t>(length, 8));
  SealDolbyTunnelPacket(&p);
  return p;
}

void SealDolbyTunnelPacket(std::vector<uint8_t>* packet) {
  std::vector<uint8_t>& p = *packet;
  const int64_t length = int64_t(p.size());
  int64_t end = 0;
  switch (p[0]) {
    case 2: end = 100 + 40 * FloorDiv(length - 100, 40); break;
    case 3: end = 146 + 40 * FloorDiv(length - 146, 40); break;
    default: end = 148 + 40 * FloorDiv(length - 146, 40); break;
  }
  end = std::min(end, length);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, p.data(), 4);
  if (end > 8) crc = crc32(crc, p.data() + 8, uInt(end - 8));
  PutLe(p.data() + 4, uint32_t(crc), 4);
}

std::vector<uint8_t> BuildDolbyPayload(size_t size, uint16_t minPq, uint16_t maxPq, uint16_t diagonal, int blocks) {
  std::vector<uint8_t> payload(size);
  for (size_t i = 0; i < size; ++i) payload[i] = uint8_t(i * 7 + 3);
  const auto put16 = [&](size_t at, uint16_t v) {
    payload[at] = uint8_t(v >> 8);
    payload[at + 1] = uint8_t(v);
  };
  put16(64, minPq);
  put16(66, maxPq);
  put16(68, diagonal);
  payload[70] = uint8_t(blocks);
  size_t at = 71;
  for (int b = 0; b < blocks && at + 11 <= size; ++b, at += 11) {
    payload[at] = payload[at + 1] = payload[at + 2] = 0;
    payload[at + 3] = 6;
    payload[at + 4] = 1;
    put16(at + 5, uint16_t(100 + b));
    put16(at + 7, uint16_t(200 + b));
    put16(at + 9, uint16_t(300 + b));
  }
  return payload;
}

uint32_t BitwiseCrc32Mpeg2(const uint8_t* data, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const uint32_t in = (data[i] >> bit) & 1u;
      const uint32_t top = crc >> 31;
      crc <<= 1;
      if (top ^ in) crc ^= 0x04C11DB7u;
    }
  }
  return crc;
}

std::vector<uint8_t> BuildDolbyHdmiPacket(uint8_t type, uint16_t length, const uint8_t* bytes, size_t n) {
  std::vector<uint8_t> packet(128, 0);
  packet[0] = type;
  size_t at = 3;
  if (type == 0x00 || type == 0x40) {
    packet[3] = uint8_t(length >> 8);
    packet[4] = uint8_t(length);
    at = 5;
  }
  memcpy(packet.data() + at, bytes, std::min(n, 124 - at));
  const uint32_t crc = BitwiseCrc32Mpeg2(packet.data(), 124);
  for (int i = 0; i < 4; ++i) packet[124 + i] = uint8_t(crc >> (24 - 8 * i));
  return packet;
}

std::vector<uint8_t> DolbyHdmiStream(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> stream;
  const auto thrice = [&](const std::vector<uint8_t>& packet) {
    for (int i = 0; i < 3; ++i) stream.insert(stream.end(), packet.begin(), packet.end());
  };
  const uint16_t length = uint16_t(payload.size());
  if (payload.size() <= 119) {
    thrice(BuildDolbyHdmiPacket(0x00, length, payload.data(), payload.size()));
    return stream;
  }
  thrice(BuildDolbyHdmiPacket(0x40, length, payload.data(), 119));
  size_t at = 119;
  while (payload.size() - at > 121) {
    thrice(BuildDolbyHdmiPacket(0x80, 0, payload.data() + at, 121));
    at += 121;
  }
  thrice(BuildDolbyHdmiPacket(0xC0, 0, payload.data() + at, payload.size() - at));
  return stream;
}
