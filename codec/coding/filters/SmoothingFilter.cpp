#include "codec/coding/filters/SmoothingFilter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace zeml5 {

namespace {

constexpr int kTile = 4;
constexpr int kBufferRows = kTile + 2;
constexpr int kTileSamples = 24;

// Six unfiltered rows, tile row y-1 .. y+4, each with its first and last pixel repeated once
// at the ends (index x + 1 holds pixel x).
using RowBuffers = uint8_t[kBufferRows][kMaxSmoothingWidth + 2];

void LoadRow(uint8_t* buffer, const uint8_t* plane, int rows, int width, int y) {
  const uint8_t* row = plane + ptrdiff_t(std::clamp(y, 0, rows - 1)) * width;
  std::memcpy(buffer + 1, row, size_t(width));
  buffer[0] = row[0];
  buffer[width + 1] = row[width - 1];
}

// The variance of the tile at buffer column x (pixel x - 1): its 16 pixels, the pixels left and
// right of its middle rows, the two middle pixels above and below it.
int TileVariance(const RowBuffers& b, int x) {
  int32_t sum = 0;
  int32_t squares = 0;
  auto take = [&](int row, int column) {
    const int32_t p = b[row][column];
    sum += p;
    squares += p * p;
  };
  for (int r = 1; r <= kTile; ++r) {
    for (int c = 0; c < kTile; ++c) take(r, x + c);
  }
  take(2, x - 1), take(2, x + kTile), take(3, x - 1), take(3, x + kTile);
  take(0, x + 1), take(0, x + 2), take(kTile + 1, x + 1), take(kTile + 1, x + 2);
  return (kTileSamples * squares - sum * sum) / (kTileSamples * kTileSamples);
}

void SmoothTile(const RowBuffers& b, int x, uint8_t* out, int width, const SmoothingWeights& w) {
  for (int r = 1; r <= kTile; ++r) {
    for (int c = x; c < x + kTile; ++c) {
      const int32_t edges = b[r - 1][c] + b[r + 1][c] + b[r][c - 1] + b[r][c + 1];
      const int32_t corners = b[r - 1][c - 1] + b[r - 1][c + 1] + b[r + 1][c - 1] + b[r + 1][c + 1];
      const int32_t value = (w.centre * b[r][c] + w.edge * edges + w.diagonal * corners + 2048) >> 12;
      out[ptrdiff_t(r - 1) * width + c - 1] = uint8_t(std::clamp(value, 0, 255));
    }
  }
}

}  // namespace

int BuildSmoothingTable(SmoothingWeights* table, double strength) {
  if (strength < 0.01) return 0;
  const double k = 0.64 * strength;
  for (int i = 0; i < kMaxSmoothingEntries; ++i) {
    const int32_t b = int32_t(std::ceil(8192.0 * std::exp(-i / k) - 0.5));
    const int32_t c = int32_t(std::ceil(8192.0 * std::exp(-2.0 * i / k) - 0.5));
    const int32_t e = 4 * (b + c) + 8192;
    if (double(b + c) * 1020.0 / e <= 0.5) return i;
    table[i] = {b * 4096 / e, c * 4096 / e, 33554432 / e, 0};
  }
  return kMaxSmoothingEntries;
}

void SmoothPlane3x3(uint8_t* plane, int rows, int width, const SmoothingWeights* table, int entries) {
  if (rows <= 2 || width <= 0 || rows % kTile || width % kTile || width > kMaxSmoothingWidth || entries <= 0) return;
  entries = std::min(entries, kMaxSmoothingEntries);
  RowBuffers buffers;
  for (int y = 0; y < rows; y += kTile) {
    // Row y-1 was smoothed with the tiles above: its unfiltered copy is the old row y+3.
    if (y == 0) {
      LoadRow(buffers[0], plane, rows, width, -1);
    } else {
      std::memcpy(buffers[0], buffers[kTile], size_t(width) + 2);
    }
    for (int r = 1; r < kBufferRows; ++r) LoadRow(buffers[r], plane, rows, width, y + r - 1);
    uint8_t* out = plane + ptrdiff_t(y) * width;
    for (int x = 1; x <= width; x += kTile) {
      const int variance = TileVariance(buffers, x);
      if (variance < entries) SmoothTile(buffers, x, out, width, table[variance]);
    }
  }
}

}  // namespace zeml5
