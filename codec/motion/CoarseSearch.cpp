// The coarse pass: each 16x16 block of the block map tries four 8x8 vectors and keeps them
// where the four matches beat the block's single match by more than the vector penalties.
#include <algorithm>

#include "codec/kernels/ZemlKernelTable.h"
#include "codec/motion/MotionSearch.h"
#include "codec/motion/SearchMatcher.h"

namespace zeml5 {

namespace {

constexpr int kMinCoarsePenalty = 5;
constexpr int kMaxCoarsePenalty = 64;
// A best 8x8 cost above this (and above the penalty) is no match: the zero vector it is.
constexpr int32_t kCoarseCostLimit = 3199;
constexpr int kCoarseBudget = 5;
constexpr int kCoarseFirstStep = 4;
constexpr int kCoarseBlockBytes = 64;
// A vector no candidate has.
constexpr uint16_t kNoVector = 65535;

bool IsFieldBlock(const MvRecord& r) { return r.dual != 0 && r.ref == 0; }

// The 8x8 kernels in the order the matcher indexes them (diagonal, vertical, horizontal,
// full-pel); the table itself runs the other way.
struct CoarseKernels {
  SadKernel k[kHalfPelKinds];
  CoarseKernels() {
    for (int i = 0; i < kHalfPelKinds; ++i) k[i] = HalfPelSad8x8[kHalfPelKinds - 1 - i];
  }
};

// Reads the block-map records a block's candidates come from: inside the band from the map,
// outside it from the boundary copy (when there is one), outside the slice a no-motion record.
class CoarseNeighbours {
 public:
  CoarseNeighbours(const CSlice& slice, int firstRow, int endRow, const MvRecord* boundary)
      : map_(slice.blockMap),
        boundary_(boundary),
        columns_(slice.width / kBlockSide),
        rows_(slice.height / kBlockSide),
        firstRow_(firstRow),
        endRow_(endRow) {}

  MvRecord At(int col, int row) const {
    if (col < 0 || row < 0 || col >= columns_ || row >= rows_) return kNoMotionRecord;
    const size_t index = size_t(row) * size_t(columns_) + size_t(col);
    if (boundary_ != nullptr && (row < firstRow_ || row >= endRow_)) return boundary_[index];
    return map_[index];
  }

 private:
  const MvRecord* map_;
  const MvRecord* boundary_;
  int columns_;
  int rows_;
  int firstRow_;
  int endRow_;
};

int CoarseTask(intptr_t slice, intptr_t firstRow, intptr_t endRow, intptr_t boundary, intptr_t, intptr_t, intptr_t,
               intptr_t) {
  return SearchBandCoarse(reinterpret_cast<CSlice*>(slice), int(firstRow), int(endRow),
                          reinterpret_cast<const MvRecord*>(boundary));
}

}  // namespace

int CoarsePenalty(const CSlice& slice) {
  const int p = BudgetPenalty(slice, 5, kMaxCoarsePenalty);
  return p < 0 ? kMaxCoarsePenalty : std::clamp(p, kMinCoarsePenalty, kMaxCoarsePenalty);
}

int32_t SearchBlock8x8(const CSlice& slice, const uint8_t* plane, MvRecord* record, int bx, int by, int penalty,
                       const MvRecord& left, const MvRecord& upper) {
  static const CoarseKernels kernels;
  const int w = slice.width;
  alignas(16) uint8_t block[kCoarseBlockBytes];
  Pack8x8To8Bit(slice.source[kPlaneY] + ptrdiff_t(by) * w + bx, block, w);
  const cross::Matcher m{plane, w, slice.height, block, kernels.k, 1, 7, 7};
  const RefreshEdges& edges = slice.RefreshLimits(record->ref);
  SearchRecord r{*record, edges.xCeil, edges.y, edges.xFloor};
  r.mv.cost = kUnsearchedCost;
  const int e = penalty;
  const auto finish = [&]() {
    *record = r.mv;
    return r.mv.cost;
  };

  // The zero vector, then the vector the record holds (unmeasured when the zero vector was out
  // of reach: the parent's, or in the second reference the first reference's result).
  const uint16_t heldX = r.mv.x1;
  const uint16_t heldY = r.mv.y1;
  r.mv.x1 = kNoVector;
  const bool zeroTaken = m.Try(r, bx, by, kMvZero, kMvZero, e);
  const int32_t zero = r.mv.cost;
  if (zeroTaken && r.mv.cost <= e) return finish();
  if (!zeroTaken) {
    r.mv.x1 = kNoVector;
    if (!m.Try(r, bx, by, heldX, heldY, e)) {
      r.mv.x1 = heldX;
      r.mv.y1 = heldY;
    }
    if (r.mv.cost <= e) return finish();
  }
  const int candidates[3][2] = {
      {MeanComponent(upper.x1, left.x1), MeanComponent(upper.y1, left.y1)}, {left.x1, left.y1}, {upper.x1, upper.y1}};
  for (const auto& c : candidates) {
    m.Try(r, bx, by, c[0], c[1], e);
    if (r.mv.cost <= e) return finish();
  }

  cross::CrossSearch(m, r, bx, by, r.mv.x1, r.mv.y1, e, kCoarseBudget, cross::kNoEarlyStop, kCoarseFirstStep);
  if (r.mv.cost > e && r.mv.cost > kCoarseCostLimit) {
    r.mv.x1 = r.mv.y1 = kMvZero;
    r.mv.cost = zero;
  }
  return finish();
}

int SearchBandCoarse(CSlice* slice, int firstRow, int endRow, const MvRecord* boundary) {
  CSlice& s = *slice;
  if (s.reference.plane8 == nullptr) return 0;
  const CoarseNeighbours neighbours(s, firstRow, endRow, boundary);
  const int columns = s.width / kBlockSide;
  const int p8 = CoarsePenalty(s);
  const bool secondRef = (s.searchFlags & kSearchCoarseSecondRef) != 0 && s.secondRef.plane8 != nullptr;
  for (int row = firstRow; row < endRow; row += 2) {
    for (int col = 0; col < columns; col += 2) {
      MvRecord* tl = &s.blockMap[size_t(row) * columns + col];
      if (IsFieldBlock(*tl)) continue;
      const MvRecord parent = *tl;
      MvRecord* const quarter[4] = {tl, tl + 1, tl + columns, tl + columns + 1};
      int32_t sum = 0;
      for (int q = 0; q < 4; ++q) {
        const int c = col + (q & 1);
        const int r = row + (q >> 1);
        MvRecord& record = *quarter[q];
        // The neighbours: left, or two columns right in the first column; upper, or two rows
        // down in the slice's first row.
        const MvRecord left = neighbours.At(c > 0 ? c - 1 : c + 2, r);
        const MvRecord upper = neighbours.At(c, r > 0 ? r - 1 : r + 2);
        record.dual = 0;
        record.ref = 0;
        const int bx = c * kBlockSide;
        const int by = r * kBlockSide;
        const int32_t first = SearchBlock8x8(s, s.reference.plane8, &record, bx, by, p8, left, upper);
        if (secondRef) {
          const MvRecord kept = record;
          record.ref = 1;
          const int32_t second = SearchBlock8x8(s, s.secondRef.plane8, &record, bx, by, 2 * p8, left, upper);
          if (second + 2 * p8 >= first) record = kept;
        }
        record.x2 = record.x1;
        record.y2 = record.y1;
        sum += record.cost;
      }
      const int32_t vectorPenalties = 4 * (2 * p8 - (parent.dual == 1 ? p8 : 0));
      if (sum + vectorPenalties < parent.cost) {
        tl->level = 0;
        tl->cost = sum;
      } else {
        FillMvPair2x2(&parent, tl, columns, 1);
      }
    }
  }
  return 0;
}

int CoarseSearchBands(int height, int workers, int starts[kMaxSearchBands + 1]) {
  const int rows = height >> 3;
  const int a = height >> 6;
  if (workers < 2) {
    starts[0] = 0;
    starts[1] = rows;
    return 1;
  }
  if (workers < 4) {
    starts[0] = 0;
    starts[1] = 4 * a;
    starts[2] = rows;
    return 2;
  }
  for (int i = 0; i < 4; ++i) starts[i] = 2 * a * i;
  starts[4] = rows;
  return 4;
}

void RunCoarseSearch(CSlice* slice) {
  int starts[kMaxSearchBands + 1];
  const int bands = CoarseSearchBands(slice->height, slice->Workers(), starts);
  if (bands == 1) {
    SearchBandCoarse(slice, 0, starts[1], nullptr);
  } else {
    RunSearchTasks(slice, CoarseTask, starts, bands, 0, true);
  }
  slice->mvPass = 0;
}

}  // namespace zeml5
