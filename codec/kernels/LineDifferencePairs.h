// The row pairs of the field and frame line differences (BlockStatistics.h), shared by the
// portable kernels and their SIMD twins. Rows 0-7 are block a's and 8-15 block b's; destination
// row r is the first row of pair r less the second.
#pragma once

namespace line_pairs {

struct RowPair {
  int first;
  int second;
};

constexpr int kB = 8;  // the first row of block b
constexpr RowPair kFieldPairs[8] = {{0, 2}, {4, 6}, {kB + 0, kB + 2}, {kB + 4, kB + 6},
                                    {1, 3}, {5, 7}, {kB + 1, kB + 3}, {kB + 5, kB + 7}};
constexpr RowPair kFramePairs[8] = {{0, 1}, {kB + 0, kB + 1}, {2, 3}, {kB + 2, kB + 3},
                                    {4, 5}, {kB + 4, kB + 5}, {6, 7}, {kB + 6, kB + 7}};

}  // namespace line_pairs
