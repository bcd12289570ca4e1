// Little-endian fields of the codec's byte formats (frame records, packets).
#pragma once

#include <cstdint>

namespace zeml5 {

inline void PutLe16(uint8_t* out, uint32_t value) {
  out[0] = uint8_t(value);
  out[1] = uint8_t(value >> 8);
}
inline void PutLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(value >> (8 * i));
}
inline uint32_t GetLe16(const uint8_t* in) { return uint32_t(in[0]) | uint32_t(in[1]) << 8; }
inline uint32_t GetLe32(const uint8_t* in) {
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

}  // namespace zeml5
