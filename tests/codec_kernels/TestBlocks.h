// 8x8 blocks for the known-answer tables of the codec kernels.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace test_blocks {

using Block = std::array<int16_t, 64>;

// Row-major, each value from the function of its row and column.
inline Block BlockOf(const std::function<int(int row, int column)>& value) {
  Block block;
  for (int i = 0; i < 64; ++i) block[size_t(i)] = int16_t(value(i / 8, i % 8));
  return block;
}

}  // namespace test_blocks
