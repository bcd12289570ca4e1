// The candidate test, the cross search and the half-pel refinement shared by the block searches
// of the motion search (16x16 frames and fields, 8x8 blocks).
#pragma once

#include <cstdint>

#include "codec/kernels/ZemlKernelTable.h"
#include "codec/motion/MotionSearch.h"

namespace zeml5 {
namespace cross {

// Directions of the cross search, in the order it tests them.
enum Direction { kRight, kLeft, kUp, kDown, kNone };
constexpr int kDx[4] = {1, -1, 0, 0};
constexpr int kDy[4] = {0, 0, -1, 1};
inline int Opposite(int direction) { return direction == kNone ? kNone : direction ^ 1; }

inline int RoundToFullPel(int component) {
  if ((component & 1) == 0) return component;
  return component < kMvZero ? component + 1 : component - 1;
}

// Where candidates are measured: a search plane, the kernels of the block (ordered diagonal,
// vertical, horizontal, full-pel), the row step (1 for frames, 2 for fields) and the block's
// last column and row (15 for 16x16 blocks and fields, 7 for 8x8 blocks).
struct Matcher {
  const uint8_t* plane;
  int width;
  int height;
  const uint8_t* block;
  const SadKernel* kernels;
  int rowStep;
  int lastColumn = 15;
  int lastRow = 15;

  int IntegerX(int bx, int x) const { return bx + ((x - 16383) >> 1); }
  int IntegerY(int by, int y) const { return by + ((y - 16383) >> 1); }

  uint32_t Sad(int bx, int by, int x, int y) const {
    const int xi = IntegerX(bx, x);
    const int yi = IntegerY(by, y);
    const SadKernel kernel = kernels[(1 - (x & 1)) + 2 * (1 - (y & 1))];
    return kernel(plane + ptrdiff_t(yi) * width + xi, block, width * rowStep);
  }

  bool InReach(const SearchRecord& r, int bx, int by, int x, int y) const {
    const int xi = IntegerX(bx, x);
    const int yi = IntegerY(by, y);
    const int x0 = xi - (x & 1);
    const int x1 = xi + lastColumn;
    const int y0 = yi - rowStep * (y & 1);
    const int y1 = yi + lastRow;
    if (r.mv.refresh == 1) {
      if (x0 < 0 || x1 >= r.xl) return false;
      return (x1 < r.xf && y0 >= kRefreshedReachTop && y1 <= height + kRefreshedReachBottom) || (y0 >= 0 && y1 < r.yl);
    }
    return x0 >= -kReachColumns && x1 <= width + kReachColumns && y0 >= kReachTop && y1 <= height + kReachBottom;
  }

  bool Try(SearchRecord& r, int bx, int by, int x, int y, int penalty) const {
    if (x == r.mv.x1 && y == r.mv.y1) return false;
    if (!InReach(r, bx, by, x, y)) return false;
    const int32_t s = int32_t(Sad(bx, by, x, y));
    if (s + penalty >= r.mv.cost) return false;
    r.mv.x1 = uint16_t(x);
    r.mv.y1 = uint16_t(y);
    r.mv.cost = s;
    return true;
  }
};

// The four half-pel neighbours of the full-pel centre (x, y), then two diagonal positions on
// the side of the last neighbour taken.
void RefineHalfPel(const Matcher& m, SearchRecord& r, int bx, int by, int x, int y, int penalty);

// A move that never ends the cross search early.
constexpr int kNoEarlyStop = 0;

// The cross search from (x, y) rounded to full-pel with steps of firstStep, then half of it,
// down to 2 half samples, each step size sweeping until a sweep moves nothing; every step size
// and every sweep after a move costs one move of the budget. A move to a cost below stopBelow
// ends the search; the half-pel refinement follows only when all step sizes ran with budget
// left.
void CrossSearch(const Matcher& m, SearchRecord& r, int bx, int by, int x, int y, int penalty, int budget,
                 int stopBelow, int firstStep);

}  // namespace cross
}  // namespace zeml5
