// What the motion part's coder and decoder share: the neighbour predictor and its contexts,
// group sides and the section capacities.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/kernels/MvRecord.h"

namespace zeml5::mv_syntax {

// Section order within the part.
constexpr int kSign = 0;
constexpr int kPred = 1;
constexpr int kX = 2;
constexpr int kY = 3;
constexpr int kSize = 4;

// Size code contexts: the first coded block of a slice, every later one.
constexpr uint32_t kFirstSizeContext = 196;
constexpr uint32_t kSizeContext = 64;
constexpr uint32_t kRefContextBase = 8;
constexpr uint32_t kMagnitudeBitsContext = 512;
// The longest magnitude prefix: a difference of two components lies below 32768.
constexpr int kMaxMagnitudePrefix = 15;

// The first vector's and the ten shared bytes' neighbour for the first block of a slice.
constexpr MvRecord kZeroNeighbour = {kMvZero, kMvZero, kMvZero, kMvZero, 0, 0, 0, 1, 0};

// The unbiased mean of two biased components, rounded half away from zero, biased again.
inline int NeighbourMean(int a, int b) {
  const int u = a + b;
  if (u > 32767) return kMvZero + ((u - 32767) >> 1);
  return kMvZero - ((32769 - u) >> 1);
}

// Contexts of one vector: S for the signs, M the base of the magnitude prefixes.
struct VectorContexts {
  uint32_t sign;
  uint32_t magnitude;
};
inline VectorContexts ContextsOf(bool neighbourPredictor, int px, int py) {
  if (!neighbourPredictor) return {1, 16};
  const uint32_t s = 4 * uint32_t(px < kMvZero) + 2 * uint32_t(py < kMvZero);
  return {s, 16 * s};
}

// Group side in 8x8 blocks of a coded level (0..3).
inline int GroupSide(int level) { return 1 << level; }

// Records are equal for merging when their vectors, dual and ref match.
inline bool SameMotion(const MvRecord& a, const MvRecord& b) { return std::memcmp(&a, &b, 10) == 0; }

// The neighbours of the 8x8 position (row, col) of a map whose record at a position is
// at(row, col): A the left (the upper in the first column), B the upper (the left in the first
// row); the zero neighbour for the first position.
template <typename At>
void ChooseNeighbours(const At& at, int row, int col, const MvRecord*& a, const MvRecord*& b) {
  if (row == 0 && col == 0) {
    a = b = &kZeroNeighbour;
    return;
  }
  const MvRecord* left = col > 0 ? &at(row, col - 1) : nullptr;
  const MvRecord* upper = row > 0 ? &at(row - 1, col) : nullptr;
  a = left ? left : upper;
  b = upper ? upper : left;
}

}  // namespace zeml5::mv_syntax
