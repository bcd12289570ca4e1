/*
 * Computes two CRC-32 variants a byte at a time from tables built at compile time; both use the
 * same polynomial, bit-reversed for the variant that shifts right.
 */
#include "capture/metadata/DolbyCrc.h"

#include <array>

namespace {

constexpr uint32_t kReflectedPolynomial = 0xEDB88320u;
constexpr uint32_t kPolynomial = 0x04C11DB7u;

constexpr std::array<uint32_t, 256> MakeReflectedTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ kReflectedPolynomial : value >> 1;
    table[i] = value;
  }
  return table;
}

constexpr std::array<uint32_t, 256> MakeStraightTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i << 24;
    for (int bit = 0; bit < 8; ++bit) value = (value & 0x80000000u) ? (value << 1) ^ kPolynomial : value << 1;
    table[i] = value;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kReflectedTable = MakeReflectedTable();
constexpr std::array<uint32_t, 256> kStraightTable = MakeStraightTable();

}  // namespace

// Inverting on entry and exit lets a result be passed back as crc to continue over the next piece;
// the first call passes 0, and an empty piece returns crc unchanged.
uint32_t DolbyCrc32(uint32_t crc, const uint8_t* data, size_t count) {
  uint32_t value = ~crc;
  for (size_t i = 0; i < count; ++i) value = kReflectedTable[(value ^ data[i]) & 0xFF] ^ (value >> 8);
  return ~value;
}

// Nothing is inverted at the end, so empty input gives 0xFFFFFFFF.
uint32_t DolbyCrc32Mpeg2(const uint8_t* data, size_t count) {
  uint32_t value = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) value = kStraightTable[((value >> 24) ^ data[i]) & 0xFF] ^ (value << 8);
  return value;
}
