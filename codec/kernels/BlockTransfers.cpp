#include "codec/kernels/BlockTransfers.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kBlockSide = 8;
constexpr int kBlockValues = kBlockSide * kBlockSide;
constexpr int kMaxSample = 4095;

uint16_t ClampToSample(int value) { return uint16_t(std::clamp(value, 0, kMaxSample)); }

// The packers differ only in their block size.
template <int Rows, int Columns>
void PackTo8Bit(const uint16_t* source, uint8_t* destination, int stride) {
  for (int r = 0; r < Rows; ++r) {
    for (int c = 0; c < Columns; ++c) {
      destination[r * Columns + c] = uint8_t(std::min((int(source[r * stride + c]) + 8) >> 4, 255));
    }
  }
}

}  // namespace

namespace portable {

void ClearBlock8x8(int16_t* block) { memset(block, 0, kBlockValues * sizeof(int16_t)); }

void CopyBlock8x8(int16_t* destination, const int16_t* source) {
  memcpy(destination, source, kBlockValues * sizeof(int16_t));
}

void PutBlockClip8x8(const int16_t* block, uint16_t* plane, int stride) {
  for (int r = 0; r < kBlockSide; ++r) {
    for (int c = 0; c < kBlockSide; ++c) plane[r * stride + c] = ClampToSample(block[r * kBlockSide + c]);
  }
}

void AddBlockClip8x8(uint16_t* plane, const int16_t* block, int stride) {
  for (int r = 0; r < kBlockSide; ++r) {
    for (int c = 0; c < kBlockSide; ++c) {
      uint16_t& sample = plane[r * stride + c];
      sample = ClampToSample(int16_t(sample + block[r * kBlockSide + c]));
    }
  }
}

void Pack16x16To8Bit(const uint16_t* source, uint8_t* destination, int stride) {
  PackTo8Bit<16, 16>(source, destination, stride);
}

void Pack16x8To8Bit(const uint16_t* source, uint8_t* destination, int stride) {
  PackTo8Bit<8, 16>(source, destination, stride);
}

void Pack8x8To8Bit(const uint16_t* source, uint8_t* destination, int stride) {
  PackTo8Bit<8, 8>(source, destination, stride);
}

void MaxBlock8x8(uint16_t* destination, const uint16_t* a, const uint16_t* b) {
  for (int i = 0; i < kBlockValues; ++i) destination[i] = std::max(a[i], b[i]);
}

void CopyBorderedBlock10x10(uint16_t* destination, const uint16_t* block, int stride) {
  constexpr int kSide = 10;
  const uint16_t* corner = block - stride - 1;
  for (int r = 0; r < kSide; ++r) memcpy(destination + r * kSide, corner + r * stride, kSide * sizeof(uint16_t));
}

}  // namespace portable
