#include "DolbyEmbed.h"

namespace {

constexpr uint32_t kParityMask = 0xff3fcff0u;

void SetBit(uint8_t* p, int bit, bool on) {
  p += bit / 8;
  const uint8_t mask = uint8_t(1u << (bit % 8));
  *p = on ? uint8_t(*p | mask) : uint8_t(*p & ~mask);
}

// The byte and bit of tunnel bit k of a row.
void TunnelBitPlace(bool twelveBit, size_t k, size_t* byte, int* bit) {
  if (twelveBit) {
    // Component k of a pair starts at bit 0 (even) or bit 12 (odd) of its three bytes.
    const int start = (k & 1) ? 12 : 0;
    *byte = k / 2 * 3 + size_t(start + 2) / 8;
    *bit = (start + 2) % 8;
    return;
  }
  static constexpr int kShifts[3] = {22, 12, 2};
  *byte = k / 3 * 4 + size_t(kShifts[k % 3] / 8);
  *bit = kShifts[k % 3] % 8;
}

// Writes the bytes perRow to a row from the first row on: writeByte(row, index in the row, byte).
template <class WriteByte>
bool EmbedBytes(const DolbyEmbedPicture& picture, size_t perRow, const uint8_t* bytes, size_t n, WriteByte writeByte) {
  if (perRow == 0) return n == 0;
  size_t done = 0;
  for (size_t line = 0; line < picture.lines && done < n; ++line) {
    uint8_t* row = picture.rows + line * picture.stride;
    for (size_t i = 0; i < perRow && done < n; ++i, ++done) writeByte(row, i, bytes[done]);
  }
  return done == n;
}

}  // namespace

bool DolbyEmbedTunnel(const DolbyEmbedPicture& picture, bool twelveBit, const uint8_t* bytes, size_t n) {
  const size_t rowBits = twelveBit ? picture.rowBytes / 3 * 2 : picture.rowBytes / 4 * 3;
  return EmbedBytes(picture, rowBits / 8, bytes, n, [twelveBit](uint8_t* row, size_t i, uint8_t value) {
    for (int b = 0; b < 8; ++b) {
      size_t byte = 0;
      int bit = 0;
      TunnelBitPlace(twelveBit, i * 8 + size_t(b), &byte, &bit);
      SetBit(row + byte, bit, (value >> (7 - b)) & 1);
    }
  });
}

bool DolbyEmbedParity(const DolbyEmbedPicture& picture, size_t pixels, const uint8_t* bytes, size_t n) {
  if (pixels * 4 > picture.rowBytes) return false;
  return EmbedBytes(picture, pixels / 8, bytes, n, [](uint8_t* row, size_t i, uint8_t value) {
    for (int b = 0; b < 8; ++b) {
      uint8_t* p = row + (i * 8 + size_t(b)) * 4;
      const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      const unsigned want = (value >> (7 - b)) & 1;
      if (unsigned(__builtin_popcount(word & kParityMask) & 1) != want) p[0] ^= 0x10;
    }
  });
}
