// The 16x16 block search: predicted candidates, the cross search with shrinking steps and
// half-pel refinement (or a cheap cross), the second reference, averaged pairs, field vectors
// and the zero vector after mean removal, block by block over a band of 16-row rows.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/coding/rate/RateMeasures.h"
#include "codec/kernels/ZemlKernelTable.h"
#include "codec/motion/MotionSearch.h"
#include "codec/motion/SearchMatcher.h"

namespace zeml5 {

namespace {

using cross::CrossSearch;
using cross::kDown;
using cross::kDx;
using cross::kDy;
using cross::kLeft;
using cross::kNone;
using cross::kRight;
using cross::kUp;
using cross::Matcher;
using cross::Opposite;
using cross::RefineHalfPel;

constexpr int kMinVectorPenalty = 10;
constexpr int kMaxVectorPenalty = 128;
constexpr int kMaxFieldPenalty = 256;
// A best cost above these is no match: the block falls back to the zero vector.
constexpr int32_t kFrameCostLimit = 12799;
// Half of the frame limit plus one is 6400, for half the samples: both limits allow just under 50
// for each sample on average.
constexpr int32_t kFieldCostLimit = 6399;
constexpr int kPairBudget = 64;
// The turn of the second vector stops when this much budget is left, so the first vector still
// gets some sweeps.
constexpr int kPairSecondTurnReserve = 4;
constexpr int kBlockBytes = 256;
constexpr int kFieldBytes = 128;
constexpr int kPairReachBottom = 12;
// The first step of the 16x16 cross searches, in half samples.
constexpr int kFrameFirstStep = 8;


Matcher FrameMatcher(const uint8_t* plane, int width, int height, const uint8_t* block) {
  return Matcher{plane, width, height, block, HalfPelSad16x16, 1};
}

Matcher FieldMatcher(const uint8_t* plane, int width, int height, const uint8_t* block) {
  return Matcher{plane, width, height, block, HalfPelSad16x8, 2};
}

// Two vectors alone do not tell the kinds apart: with ref at 0 they belong to the two fields,
// otherwise to the two references.
bool IsFieldRecord(const MvRecord& r) { return r.dual != 0 && r.ref == 0; }
bool IsPairRecord(const MvRecord& r) { return r.dual != 0 && r.ref != 0; }

// The pairs of the bi-predictive search: each vector's prediction of the 16x16 block.
class PairMatcher {
 public:
  PairMatcher(const uint8_t* plane1, const uint8_t* plane2, int width, int height, const uint8_t* block, int bx,
              int by)
      : plane1_(plane1), plane2_(plane2), width_(width), height_(height), block_(block), bx_(bx), by_(by) {}

  // The pair's SAD, or kUnsearchedCost when a vector is out of reach.
  int32_t Measure(int x1, int y1, int x2, int y2) const {
    alignas(16) uint8_t first[kBlockBytes];
    alignas(16) uint8_t second[kBlockBytes];
    if (!Predict(plane1_, x1, y1, first) || !Predict(plane2_, x2, y2, second)) return kUnsearchedCost;
    return int32_t(SadBiAvg16x16(block_, first, second));
  }

  // Takes the new pair only if it wins by more than the penalty, and stores its plain SAD. The
  // out-of-reach marker is tested before the penalty is added, so it never enters the sum.
  bool Try(MvRecord& q, int x1, int y1, int x2, int y2, int penalty) const {
    if (x1 == q.x1 && y1 == q.y1 && x2 == q.x2 && y2 == q.y2) return false;
    const int32_t s = Measure(x1, y1, x2, y2);
    if (s == kUnsearchedCost || s + penalty >= q.cost) return false;
    q.x1 = uint16_t(x1);
    q.y1 = uint16_t(y1);
    q.x2 = uint16_t(x2);
    q.y2 = uint16_t(y2);
    q.cost = s;
    return true;
  }

 private:
  bool Predict(const uint8_t* plane, int x, int y, uint8_t* out) const {
    const int xi = bx_ + ((x - 16383) >> 1);
    const int yi = by_ + ((y - 16383) >> 1);
    const int x0 = xi - (x & 1);
    const int y0 = yi - (y & 1);
    // Reach is judged here by the top-left sample read, not by the far edge of the block: x0 may
    // go up to width_ and y0 up to 12 rows past height_.
    if (x0 < -kReachColumns || x0 > width_ || y0 < kReachTop || y0 > height_ + kPairReachBottom) return false;
    HalfPelPred16x16[(1 - (x & 1)) + 2 * (1 - (y & 1))](plane + ptrdiff_t(yi) * width_ + xi, out, width_, 16);
    return true;
  }

  const uint8_t* plane1_;
  const uint8_t* plane2_;
  int width_;
  int height_;
  const uint8_t* block_;
  int bx_;
  int by_;
};

// One turn of the pair refinement: sweeps over the half-pel neighbours of one vector of the
// pair (second: the second vector) while the budget before a sweep is above reserve. Returns
// whether it moved.
bool RefinePairVector(const PairMatcher& m, MvRecord& q, bool second, int penalty, int reserve, int& budget) {
  // Tested -x, +x, -y, +y; kDx/kDy order is +x, -x, -y, +y.
  static constexpr int kOrder[4] = {kLeft, kRight, kUp, kDown};
  int back = kNone;
  bool movedAny = false;
  while (budget > reserve) {
    --budget;
    // Read once before the sweep, because Try overwrites q; all directions are then measured from
    // the same centre.
    const int cx = second ? q.x2 : q.x1;
    const int cy = second ? q.y2 : q.y1;
    int taken = kNone;
    for (int d : kOrder) {
      if (d == back) continue;
      const int nx = cx + kDx[d];
      const int ny = cy + kDy[d];
      const bool moved = second ? m.Try(q, q.x1, q.y1, nx, ny, penalty) : m.Try(q, nx, ny, q.x2, q.y2, penalty);
      // Each success lowers q.cost, so the last direction to succeed is the best of the sweep.
      if (moved) taken = d;
    }
    if (taken == kNone) break;
    back = Opposite(taken);
    movedAny = true;
  }
  return movedAny;
}

// Reads the cluster-map records a block's search takes as hints: inside the band from the map,
// outside it from the boundary copy (when there is one), outside the slice a no-motion record.
class BandNeighbours {
 public:
  BandNeighbours(const CSlice& slice, int firstRow, int endRow, const MvRecord* boundary)
      : map_(slice.clusterMap),
        boundary_(boundary),
        columns_(slice.MacroblockColumns()),
        total_(slice.MacroblockColumns() * slice.MacroblockRows()),
        firstRow_(firstRow),
        endRow_(endRow) {}

  // Takes a running index, so one step past the last block of a row gives the first block of the
  // next row. The row is worked out from the index, and so such a step can also lead out of the
  // band and into the boundary copy.
  MvRecord At(int index) const {
    if (index < 0 || index >= total_) return kNoMotionRecord;
    const int row = index / columns_;
    if (boundary_ != nullptr && (row < firstRow_ || row >= endRow_)) return boundary_[index];
    return map_[index];
  }

 private:
  const MvRecord* map_;
  const MvRecord* boundary_;
  int columns_;
  int total_;
  int firstRow_;
  int endRow_;
};

// One band's search state.
class BlockSearcher {
 public:
  BlockSearcher(CSlice& slice, int firstRow, int endRow, const MvRecord* boundary)
      : s_(slice),
        flags_(slice.searchFlags),
        penalties_(ComputeSearchPenalties(slice, slice.searchFlags)),
        neighbours_(slice, firstRow, endRow, boundary),
        firstRow_(firstRow),
        columns_(slice.MacroblockColumns()),
        rows_(slice.MacroblockRows()) {
    // The flags are cut down to what the references allow. With no first reference, Search returns
    // the no-motion template, with its refresh state, for each block.
    if (slice.reference.base8 == nullptr) flags_ = 0;
    if (slice.secondRef.base8 == nullptr) flags_ &= ~(kSearchSecondRef | kSearchBiPred);
  }

  // Collects the hints before the caller writes the result into the map. own_ is therefore the
  // record this position held before the pass, while left_ points at a record the pass has already
  // renewed.
  MvRecord Search(int row, int col) {
    const int index = row * columns_ + col;
    const SearchRecord tmpl = Template(row, col, 0);
    SearchRecord r = tmpl;
    if ((flags_ & kSearchOn) == 0) return r.mv;
    own_ = s_.clusterMap[index];
    right_ = neighbours_.At(index + 1);
    // The first row of a band has no searched row of its own above it, so it takes the block
    // below, whose record is from before this pass. Later rows take the block above, already
    // renewed. At the bottom of the slice the hint is the no-motion record.
    vertical_ = neighbours_.At(row == firstRow_ ? index + columns_ : index - columns_);
    left_ = col > 0 ? &s_.clusterMap[index - 1] : nullptr;
    upperRecord_ = neighbours_.At(index - columns_);
    // Points at a member copy, since the upper record may come from the boundary copy and At
    // returns by value. It stays valid until the next Search.
    upper_ = row > 0 ? &upperRecord_ : nullptr;
    bx_ = col * kMacroblockSide;
    by_ = row * kMacroblockSide;
    SearchBlock(r, tmpl);
    return r.mv;
  }

 private:
  SearchRecord Template(int row, int col, int reference) const {
    const RefreshEdges& edges = s_.RefreshLimits(reference);
    SearchRecord t{kNoMotionRecord, edges.xCeil, edges.y, edges.xFloor};
    // This map is stored column by column, unlike the cluster map, which runs row by row.
    t.mv.refresh = s_.recycleMap[col * rows_ + row];
    return t;
  }

  void SearchBlock(SearchRecord& r, const SearchRecord& tmpl) {
    const int w = s_.width;
    const int h = s_.height;
    const int L = penalties_.vector;
    Pack16x16To8Bit(s_.source[kPlaneY] + ptrdiff_t(by_) * w + bx_, block_, w);
    const Matcher m = FrameMatcher(s_.reference.plane8, w, h, block_);
    const int32_t zero = int32_t(m.Sad(bx_, by_, kMvZero, kMvZero));
    r.mv.cost = zero;
    // A zero-vector SAD of L or less ends the search here, before the second reference, fields or
    // mean removal are considered.
    if (zero <= L) return;

    m.Try(r, bx_, by_, MeanComponent(right_.x1, vertical_.x1), MeanComponent(right_.y1, vertical_.y1), L);
    m.Try(r, bx_, by_, right_.x1, right_.y1, L);
    m.Try(r, bx_, by_, vertical_.x1, vertical_.y1, L);
    m.Try(r, bx_, by_, own_.x1, own_.y1, L);

    // The second reference, field and mean-removal flags act only together with the full search,
    // because this path returns before them.
    if ((flags_ & kSearchFull) == 0) {
      CheapCross(m, r);
      return;
    }
    // Steps of 8, 4 and 2 half samples, that is 4, 2 and 1 samples, then the half-pel neighbours.
    // A cost below L ends it early.
    CrossSearch(m, r, bx_, by_, r.mv.x1, r.mv.y1, L, penalties_.moves, L, kFrameFirstStep);
    if (r.mv.cost > kFrameCostLimit) {
      r.mv = tmpl.mv;
      r.mv.cost = zero;
    }
    if (flags_ & kSearchSecondRef) SearchSecondReference(r);
    if ((flags_ & kSearchFieldChoice) && r.mv.cost > L) ChooseFields(r);
    if ((flags_ & kSearchMeanRemoved) && r.mv.cost > L && (r.mv.x1 != kMvZero || r.mv.y1 != kMvZero)) {
      const int32_t removed =
          int32_t(SadMeanRemoved16x16(s_.reference.plane8 + ptrdiff_t(by_) * w + bx_, block_, w));
      // Competes at the zero vector with the mean taken out. Against a single vector it must win
      // by more than L; against two vectors any gain is enough. With L = 20 and a cost of 3000, it
      // needs less than 2980 or less than 3000.
      if (removed + (r.mv.dual == 0 ? L : 0) < r.mv.cost) {
        r.mv.x1 = r.mv.y1 = r.mv.x2 = r.mv.y2 = kMvZero;
        r.mv.dual = 0;
        r.mv.ref = 0;
        r.mv.cost = removed;
      }
    }
  }

  // Without the full search: the two crossed predictions, then one cross at a step size from
  // the cost.
  void CheapCross(const Matcher& m, SearchRecord& r) {
    const int L = penalties_.vector;
    m.Try(r, bx_, by_, vertical_.x1, right_.y1, L);
    m.Try(r, bx_, by_, right_.x1, vertical_.y1, L);
    if (r.mv.cost <= L) return;
    // The worse the match, the wider the cross: a cost of 5000 gives 190000 >> 15 = 5, plus 1 is 6
    // half samples, or 3 samples. From a cost of 12935 the step reaches 16, and step and centre
    // are made even, so only full-sample positions are tried.
    int step = ((r.mv.cost * 38) >> 15) + 1;
    int x = r.mv.x1;
    int y = r.mv.y1;
    if (step >= 16) {
      step &= ~1;
      x &= ~1;
      y &= ~1;
    }
    // All four points are taken around the saved centre; a success does not shift the later ones.
    m.Try(r, bx_, by_, x - step, y, L);
    m.Try(r, bx_, by_, x + step, y, L);
    m.Try(r, bx_, by_, x, y - step, L);
    m.Try(r, bx_, by_, x, y + step, L);
  }

  void SearchSecondReference(SearchRecord& r) {
    const int L = penalties_.vector;
    // Kept because r may switch to the second reference below, while the pair still needs the
    // vector found in the first one.
    const MvRecord first = r.mv;
    SearchRecord r2 = Template(by_ / kMacroblockSide, bx_ / kMacroblockSide, 1);
    const Matcher m2 = FrameMatcher(s_.secondRef.plane8, s_.width, s_.height, block_);
    // The zero vector is not measured first: it only comes up as a later candidate.
    const int candidates[3][2] = {{right_.x1, right_.y1}, {vertical_.x1, vertical_.y1}, {first.x1, first.y1}};
    m2.Try(r2, bx_, by_, own_.x1, own_.y1, L);
    m2.Try(r2, bx_, by_, MeanComponent(right_.x1, vertical_.x1), MeanComponent(right_.y1, vertical_.y1), L);
    for (const auto& c : candidates) {
      if (r2.mv.cost <= L) break;
      m2.Try(r2, bx_, by_, c[0], c[1], L);
    }
    // Only the half-pel neighbours are searched here, with no wide cross, so the result depends
    // heavily on the candidates above.
    RefineHalfPel(m2, r2, bx_, by_, r2.mv.x1, r2.mv.y1, L);
    // Remembered because the reset loses the vector: the pair then starts its second half from
    // own_ instead of from zero.
    const bool dropped = r2.mv.cost > kFrameCostLimit;
    if (dropped) {
      r2.mv.x1 = r2.mv.y1 = kMvZero;
      r2.mv.cost = kUnsearchedCost;
    }
    if (r2.mv.cost + L < r.mv.cost) {
      r.mv.x1 = r2.mv.x1;
      r.mv.y1 = r2.mv.y1;
      r.mv.cost = r2.mv.cost;
      r.mv.ref = 1;
    }
    if ((flags_ & kSearchBiPred) == 0) return;
    MvRecord pair = kNoMotionRecord;
    pair.x1 = first.x1;
    pair.y1 = first.y1;
    pair.x2 = dropped ? own_.x1 : r2.mv.x1;
    pair.y2 = dropped ? own_.y1 : r2.mv.y1;
    SearchBiPair16x16(s_.reference.plane8, s_.secondRef.plane8, s_.width, s_.height, own_, left_, upper_, &pair,
                      block_, bx_, by_, penalties_.pair);
    // The penalty is asked for once more against the best single vector, and is left out of the
    // stored cost, so later choices compare plain SADs.
    if (pair.cost + penalties_.pair < r.mv.cost) {
      r.mv.x1 = pair.x1;
      r.mv.y1 = pair.y1;
      r.mv.x2 = pair.x2;
      r.mv.y2 = pair.y2;
      r.mv.dual = 1;
      r.mv.ref = 1;
      r.mv.cost = pair.cost;
    }
  }

  void ChooseFields(SearchRecord& r) {
    const int L = penalties_.vector;
    const bool fieldHint = IsFieldRecord(right_) || IsFieldRecord(vertical_) || IsFieldRecord(own_);
    if (!fieldHint && !PreferFieldMotion16x16(block_)) return;
    const int w = s_.width;
    const uint16_t* luma = s_.source[kPlaneY] + ptrdiff_t(by_) * w + bx_;
    const SearchRecord tmpl = Template(by_ / kMacroblockSide, bx_ / kMacroblockSide, 0);

    // Doubling the stride takes every second line, from the first one on. The matcher keeps a
    // pointer to field_, so the top search has to finish before the buffer is packed again for the
    // other field.
    Pack16x8To8Bit(luma, field_, 2 * w);
    const Matcher top = FieldMatcher(s_.reference.plane8, w, s_.height, field_);
    SearchRecord t = tmpl;
    const int32_t zeroTop = int32_t(top.Sad(bx_, by_, kMvZero, kMvZero));
    t.mv.cost = zeroTop;
    if (zeroTop > L) {
      // Two half samples are one row. Second vectors are measured from the same origin as first
      // ones, so own_.y2 - 2 brings the old bottom-field vector back to the top field.
      const int candidates[3][2] = {{r.mv.x1, r.mv.y1},
                                    {own_.x2, own_.y2 - 2},
                                    {MeanComponent(right_.x1, vertical_.x1), MeanComponent(right_.y1, vertical_.y1)}};
      for (const auto& c : candidates) {
        if (t.mv.cost <= L) break;
        top.Try(t, bx_, by_, c[0], c[1], L);
      }
    }
    RefineField16x8(s_.reference.plane8, w, s_.height, field_, &t, bx_, by_, L, penalties_.moves);
    if (t.mv.cost > kFieldCostLimit) {
      t.mv.x1 = t.mv.y1 = kMvZero;
      t.mv.cost = zeroTop;
    }

    Pack16x8To8Bit(luma + w, field_, 2 * w);
    const Matcher bottom = FieldMatcher(s_.reference.plane8, w, s_.height, field_);
    SearchRecord u = tmpl;
    // The lower field starts one row further down but is matched from the same by_, so no motion
    // is kMvZero + 2 for it. For the same reason 2 is added to the frame and top-field vectors
    // among its candidates.
    u.mv.y1 = kMvZero + 2;
    const int32_t zeroBottom = int32_t(bottom.Sad(bx_, by_, kMvZero, kMvZero + 2));
    u.mv.cost = zeroBottom;
    if (zeroBottom > L) {
      const int candidates[4][2] = {{own_.x2, own_.y2},
                                    {r.mv.x1, r.mv.y1 + 2},
                                    {MeanComponent(right_.x2, vertical_.x2), MeanComponent(right_.y2, vertical_.y2)},
                                    {t.mv.x1, t.mv.y1 + 2}};
      for (const auto& c : candidates) {
        if (u.mv.cost <= L) break;
        bottom.Try(u, bx_, by_, c[0], c[1], L);
      }
    }
    RefineField16x8(s_.reference.plane8, w, s_.height, field_, &u, bx_, by_, L, penalties_.moves);
    if (u.mv.cost > kFieldCostLimit) {
      u.mv.x1 = kMvZero;
      u.mv.y1 = kMvZero + 2;
      u.mv.cost = zeroBottom;
    }

    // Both field SADs together cover the same 256 samples as the frame SAD, so they compare
    // directly. ref goes back to 0 even if the second reference had won, which is what marks the
    // record as fields.
    if (t.mv.cost + u.mv.cost + penalties_.field < r.mv.cost) {
      r.mv.x1 = t.mv.x1;
      r.mv.y1 = t.mv.y1;
      r.mv.x2 = u.mv.x1;
      r.mv.y2 = u.mv.y1;
      r.mv.dual = 1;
      r.mv.ref = 0;
      r.mv.cost = t.mv.cost + u.mv.cost;
    }
  }

  CSlice& s_;
  uint32_t flags_;
  SearchPenalties penalties_;
  BandNeighbours neighbours_;
  int firstRow_;
  int columns_;
  int rows_;
  int bx_ = 0;
  int by_ = 0;
  MvRecord own_{};
  MvRecord right_{};
  MvRecord vertical_{};
  MvRecord upperRecord_{};
  const MvRecord* left_ = nullptr;
  const MvRecord* upper_ = nullptr;
  alignas(16) uint8_t block_[kBlockBytes];
  alignas(16) uint8_t field_[kFieldBytes];
};

}  // namespace

namespace cross {

// Tries the four half-sample neighbours of (x, y), then the two diagonals on the side of the last
// success, so at most six positions. If no neighbour wins, the diagonals are left out. The centre
// stays at (x, y) even when r changes.
void RefineHalfPel(const Matcher& m, SearchRecord& r, int bx, int by, int x, int y, int penalty) {
  int last = kNone;
  for (int d = kRight; d <= kDown; ++d) {
    if (m.Try(r, bx, by, x + kDx[d], y + kDy[d], penalty)) last = d;
  }
  switch (last) {
    case kDown:
      m.Try(r, bx, by, x - 1, y + 1, penalty);
      m.Try(r, bx, by, x + 1, y + 1, penalty);
      break;
    case kUp:
      m.Try(r, bx, by, x - 1, y - 1, penalty);
      m.Try(r, bx, by, x + 1, y - 1, penalty);
      break;
    case kLeft:
      m.Try(r, bx, by, x - 1, y - 1, penalty);
      m.Try(r, bx, by, x - 1, y + 1, penalty);
      break;
    case kRight:
      m.Try(r, bx, by, x + 1, y - 1, penalty);
      m.Try(r, bx, by, x + 1, y + 1, penalty);
      break;
    default:
      break;
  }
}

// Tries only points around the start; the rounded start itself is not measured. The budget pays
// one unit for the first sweep of each step size and one for each sweep after a move. With a
// budget of 2, one move at the first step uses it up, and the smaller steps and the half-pel stage
// are skipped.
void CrossSearch(const Matcher& m, SearchRecord& r, int bx, int by, int x, int y, int penalty, int budget,
                 int stopBelow, int firstStep) {
  int cx = RoundToFullPel(x);
  int cy = RoundToFullPel(y);
  int b = budget;
  for (int step = firstStep; step >= 2; step >>= 1) {
    if (b <= 0) return;
    --b;
    int back = kNone;
    for (;;) {
      int taken = kNone;
      int tx = cx;
      int ty = cy;
      for (int d = kRight; d <= kDown; ++d) {
        if (d == back) continue;
        const int nx = cx + step * kDx[d];
        const int ny = cy + step * kDy[d];
        if (m.Try(r, bx, by, nx, ny, penalty)) {
          taken = d;
          tx = nx;
          ty = ny;
        }
      }
      // No direction won, so the centre stays and the step is halved.
      if (taken == kNone) break;
      back = Opposite(taken);
      cx = tx;
      cy = ty;
      if (r.mv.cost < stopBelow || b <= 0) return;
      --b;
    }
  }
  // Reached only if the sweeps ended by themselves with budget left, and it starts from the last
  // full-sample centre, not from r's vector.
  if (b > 0) RefineHalfPel(m, r, bx, by, cx, cy, penalty);
}

}  // namespace cross

// Averages two components and rounds halves away from zero displacement, alike on both sides:
// offsets 2 and 1 give 2, and -2 and -1 give -2. A plain shift of the sum would round both the
// same way. Two zero components add up to 32768 and give kMvZero.
int MeanComponent(int a, int b) {
  const int u = a + b;
  if (u > 32767) return kMvZero + ((u - 32767) >> 1);
  return kMvZero - ((32769 - u) >> 1);
}

// The penalty grows with plannedQuality and shrinks with the bits each 16x16 block can have. At
// bitrate 8000, 25 frames a second and 1920x1088, 8160 blocks get about 12.05 each; quality 24 at
// scale 10 then gives about 19.9. Returns -1 when there is no bitrate or no block, which callers
// must handle before clamping.
int BudgetPenalty(const CSlice& slice, int scale, int limit) {
  const int blocks = (slice.width * slice.height) >> 8;
  if (slice.bitrate <= 0 || blocks <= 0) return -1;
  const double perBlock = double(slice.bitrate) * 1024.0 / RateFps(slice) * 0.3 / double(blocks);
  const double value = double(scale) * double(slice.plannedQuality) / perBlock;
  // Anything above twice the clamp stays above it when halved.
  return value > 4.0 * limit ? 4 * limit : int(RoundRate(value));
}

// Effort halves the penalty before the clamp, so a raw 16 becomes 8 and then 10, and it doubles
// the move budget from 32 to 64. Without a usable bitrate the penalty is 128 with or without
// effort. At 128 the pair penalty is 512, while the field penalty stops at 256.
SearchPenalties ComputeSearchPenalties(const CSlice& slice, uint32_t flags) {
  int l = BudgetPenalty(slice, 10, kMaxVectorPenalty);
  if (l < 0) {
    l = kMaxVectorPenalty;
  } else {
    if (flags & kSearchEffort) l /= 2;
    l = std::clamp(l, kMinVectorPenalty, kMaxVectorPenalty);
  }
  return SearchPenalties{l, 4 * l, std::min(4 * l, kMaxFieldPenalty), (flags & kSearchEffort) ? 64 : 32};
}

int TryCandidate16x16(const uint8_t* plane, int width, int height, const uint8_t* block, SearchRecord* record,
                      int bx, int by, int x, int y, int penalty) {
  return FrameMatcher(plane, width, height, block).Try(*record, bx, by, x, y, penalty) ? 1 : 0;
}

// Starts from the vector in the record, so the caller must have set it and its cost. The penalty
// also serves as the cost below which the search stops.
void RefineField16x8(const uint8_t* plane, int width, int height, const uint8_t* fieldBlock, SearchRecord* record,
                     int bx, int by, int penalty, int budget) {
  CrossSearch(FieldMatcher(plane, width, height, fieldBlock), *record, bx, by, record->mv.x1, record->mv.y1, penalty,
              budget, penalty, kFrameFirstStep);
}

void SearchBiPair16x16(const uint8_t* plane1, const uint8_t* plane2, int width, int height, const MvRecord& own,
                       const MvRecord* left, const MvRecord* upper, MvRecord* pair, const uint8_t* block, int bx,
                       int by, int penalty) {
  const PairMatcher m(plane1, plane2, width, height, block, bx, by);
  MvRecord& q = *pair;
  const MvRecord start = q;
  // A start pair out of reach leaves the unsearched cost here, and the search goes on from there.
  q.cost = m.Measure(start.x1, start.y1, start.x2, start.y2);
  m.Try(q, kMvZero, kMvZero, kMvZero, kMvZero, penalty);
  // A missing neighbour is replaced by the best pair so far, the start pair or the zero pair, so
  // the means below stay usable.
  const MvRecord l = left != nullptr ? *left : q;
  const MvRecord u = upper != nullptr ? *upper : q;
  // Neighbour candidates are tried only when one of the three records is a pair itself; otherwise
  // their second vectors do not refer to the second reference.
  if (IsPairRecord(l) || IsPairRecord(u) || IsPairRecord(own)) {
    const int mx1 = MeanComponent(l.x1, u.x1);
    const int my1 = MeanComponent(l.y1, u.y1);
    const int mx2 = MeanComponent(l.x2, u.x2);
    const int my2 = MeanComponent(l.y2, u.y2);
    m.Try(q, mx1, my1, mx2, my2, penalty);
    m.Try(q, u.x1, u.y1, u.x2, u.y2, penalty);
    m.Try(q, l.x1, l.y1, l.x2, l.y2, penalty);
    // Mixed pairs: one vector from a neighbour, the other from the best pair at that moment, so
    // each line builds on the successes before it.
    m.Try(q, mx1, my1, q.x2, q.y2, penalty);
    m.Try(q, q.x1, q.y1, mx2, my2, penalty);
    m.Try(q, u.x1, u.y1, q.x2, q.y2, penalty);
    m.Try(q, q.x1, q.y1, u.x2, u.y2, penalty);
    m.Try(q, l.x1, l.y1, q.x2, q.y2, penalty);
    m.Try(q, q.x1, q.y1, l.x2, l.y2, penalty);
  }
  if (start.x2 != kMvZero || start.y2 != kMvZero) m.Try(q, start.x1, start.y1, kMvZero, kMvZero, penalty);
  if (start.x1 != kMvZero || start.y1 != kMvZero) m.Try(q, kMvZero, kMvZero, start.x2, start.y2, penalty);
  int budget = kPairBudget;
  // The two vectors take turns on one shared budget, since moving one can open a better place for
  // the other. It ends when neither moves or the budget is gone; with 4 or less left only the
  // first vector is refined.
  for (;;) {
    const bool movedSecond = RefinePairVector(m, q, true, penalty, kPairSecondTurnReserve, budget);
    const bool movedFirst = RefinePairVector(m, q, false, penalty, 0, budget);
    if (!(movedSecond || movedFirst) || budget <= 0) break;
  }
}

int SearchBand16(CSlice* slice, int firstRow, int endRow, const ZemlPictureSet& prediction, int overlap,
                 const MvRecord* boundary) {
  CSlice& s = *slice;
  BlockSearcher searcher(s, firstRow, endRow, boundary);
  const int columns = s.MacroblockColumns();
  const int blockColumns = s.width / kBlockSide;
  const bool lowerRowAfterRow = s.samplingType == kSampling444;
  for (int row = firstRow; row < endRow; ++row) {
    for (int col = 0; col < columns; ++col) {
      MvRecord& out = s.clusterMap[row * columns + col];
      MvRecord r = searcher.Search(row, col);
      // Single-vector records repeat their vector in the second slot, because later searches read
      // x2 and y2 as hints without looking at dual.
      if (r.dual == 0) {
        r.x2 = r.x1;
        r.y2 = r.y1;
      }
      out = r;
      MvRecord* blocks = &s.blockMap[2 * row * blockColumns + 2 * col];
      FillMvPair2x2(&out, blocks, blockColumns, 1);
      if (!overlap) continue;
      // Each 8x8 block is predicted once its left and upper neighbours are final; the lower
      // row trails by one block (in 4:4:4, whose edge gate reads the record before the block in
      // the map, by the whole row).
      const auto predict = [&](int c8, int r8) { s.PredictBlock(&s.blockMap[r8 * blockColumns + c8], c8, r8, prediction); };
      predict(2 * col, 2 * row);
      predict(2 * col + 1, 2 * row);
      if (lowerRowAfterRow) continue;
      // At column 3 the upper blocks 6 and 7 come first, then lower blocks 5 and 6; lower block 7
      // waits for the next column, or is done at once in the last one.
      if (col > 0) predict(2 * col - 1, 2 * row + 1);
      predict(2 * col, 2 * row + 1);
      if (col == columns - 1) predict(2 * col + 1, 2 * row + 1);
    }
    if (overlap && lowerRowAfterRow) {
      for (int c8 = 0; c8 < blockColumns; ++c8) {
        s.PredictBlock(&s.blockMap[(2 * row + 1) * blockColumns + c8], c8, 2 * row + 1, prediction);
      }
    }
  }
  return 0;
}

}  // namespace zeml5
