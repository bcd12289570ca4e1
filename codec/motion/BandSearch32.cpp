// The 32-row band search: one vector for each group of 2x2 16x16 blocks (32x32 pixels), merged
// at once when it costs little more than the four vectors of the 16x16 pass (or always, when
// asked to merge all); and the vector clustering that merges the remaining groups by a rising
// threshold on their merge cost.
#include <algorithm>
#include <cstring>

#include "codec/coding/rate/RateMeasures.h"
#include "codec/kernels/ZemlKernelTable.h"
#include "codec/motion/MotionSearch.h"

namespace zeml5 {

namespace {

constexpr int kGroupSide = 32;
constexpr int kPartBytes = 256;
constexpr int kMinGroupPenalty = 10;
constexpr int kMaxGroupPenalty = 128;
// A group merges at once below this merge cost.
constexpr int32_t kMergeAtOnce = 128;
// A best group cost above this is no match: the group falls back to the zero vector.
constexpr int32_t kGroupCostLimit = 163839;
// Cross spends this by the sweep, not by the candidate: one unit for each step size begun and one
// for each move.
constexpr int kCrossBudget = 64;
// Differs from the zero vector, so the first zero candidate is measured and not skipped as a
// repeat of the vector already in the record.
constexpr uint16_t kNoVector = 65535;

// x takes the low half and y the high half, as MergeGroup32 unpacks them. The result fits the
// 32-bit cost field that carries a group's vector to ClusterVectors32.
uint32_t PackVector(uint16_t x, uint16_t y) { return uint32_t(x) | (uint32_t(y) << 16); }

// Records copy their vectors, dual and ref; their own refresh, level and cost stay.
void CopyMotion(const MvRecord& from, MvRecord* to) { std::memcpy(to, &from, offsetof(MvRecord, refresh)); }

}  // namespace

// A negative answer means there was no bitrate or block count to derive a penalty from, and gives
// the highest one, 128. Otherwise the result is held within 10 to 128, so it is never zero.
int Band32Penalty(const CSlice& slice) {
  const int l = BudgetPenalty(slice, 1, kMaxGroupPenalty);
  return l < 0 ? kMaxGroupPenalty : std::clamp(l, kMinGroupPenalty, kMaxGroupPenalty);
}

// Votes on one component at a time, so x and y may come from different blocks. A value shared by
// more blocks than any other wins. Four different values give the rounded mean: 16384, 16386,
// 16388 and 16390 give 16387.
int VoteMvComponent(int a, int b, int c, int d) {
  const int v[4] = {a, b, c, d};
  int values[4];
  int counts[4];
  int distinct = 0;
  for (int x : v) {
    int k = 0;
    while (k < distinct && values[k] != x) ++k;
    if (k == distinct) {
      values[distinct] = x;
      counts[distinct++] = 0;
    }
    ++counts[k];
  }
  if (distinct == 4) return (a + b + c + d + 2) >> 2;
  if (distinct == 1) return a;
  if (distinct == 3) {
    for (int k = 0; k < 3; ++k) {
      if (counts[k] == 2) return values[k];
    }
  }
  // Two distinct values: three and one, or two pairs.
  if (counts[0] != counts[1]) return counts[0] > counts[1] ? values[0] : values[1];
  // With two pairs the value nearer to kMvZero wins; at equal distance it is the one met second,
  // because the comparison is strict.
  const int d0 = std::abs(values[0] - kMvZero);
  const int d1 = std::abs(values[1] - kMvZero);
  return d0 < d1 ? values[0] : values[1];
}

// Writes one vector to each present block of the group, in the cluster map and in the 2x2 entries
// below it in the block map. wide and tall must be false where the slice has no right column or
// lower row. Only the top-left cluster record gets level 2, so ask that one whether a group is
// merged; no cost in the cluster map changes.
void MergeGroup32(CSlice* slice, int col, int row, bool wide, bool tall, uint32_t vector) {
  CSlice& s = *slice;
  const int columns = s.MacroblockColumns();
  const int blockColumns = s.width / kBlockSide;
  MvRecord* tl = &s.clusterMap[row * columns + col];
  tl->x1 = tl->x2 = uint16_t(vector & 0xFFFF);
  tl->y1 = tl->y2 = uint16_t(vector >> 16);
  tl->dual = 0;
  tl->ref = 0;
  tl->level = 2;
  const int parts[3][2] = {{1, 0}, {0, 1}, {1, 1}};
  const bool present[3] = {wide, tall, wide && tall};
  FillMvRecord2x2(tl, &s.blockMap[2 * row * blockColumns + 2 * col], blockColumns, 1);
  for (int p = 0; p < 3; ++p) {
    if (!present[p]) continue;
    const int c = col + parts[p][0];
    const int r = row + parts[p][1];
    CopyMotion(*tl, &s.clusterMap[r * columns + c]);
    FillMvRecord2x2(tl, &s.blockMap[2 * r * blockColumns + 2 * c], blockColumns, 1);
  }
}

// Returns 1 after storing the candidate; a refused one returns 0 and leaves the record as it was.
// The penalty is a margin to win by and is not stored: with cost 1000 and penalty 20, a sum of 979
// is taken and kept as 979, while 980 is refused.
int TryCandidate32(const uint8_t* plane, int width, int height, const uint8_t* blocks, SearchRecord* record, int gx,
                   int gy, int x, int y, int penalty, int wide, int tall) {
  SearchRecord& r = *record;
  if (x == r.mv.x1 && y == r.mv.y1) return 0;
  // Vectors count half samples from 16384. For x = 16387 the displacement is 1.5: the shift gives
  // 2, the odd bit puts x0 at 1, and the reach tests cover both samples.
  const int xi = gx + ((x - 16383) >> 1);
  const int yi = gy + ((y - 16383) >> 1);
  const int x0 = xi - (x & 1);
  const int x1 = xi + 15 + (wide ? 16 : 0);
  const int y0 = yi - (y & 1);
  const int y1 = yi + 15 + (tall ? 16 : 0);
  const bool zero = x == kMvZero && y == kMvZero;
  // With refresh at 1 the area read must stay inside a stepped region: columns left of xf within
  // the kRefreshedReach rows, or columns left of xl in the rows from 0 to above yl. The zero
  // vector is exempt and takes the plain reach test.
  if (r.mv.refresh == 1 && !zero) {
    if (x0 < 0 || x1 >= r.xl) return 0;
    if (!((x1 < r.xf && y0 >= kRefreshedReachTop && y1 <= height + kRefreshedReachBottom) || (y0 >= 0 && y1 < r.yl))) {
      return 0;
    }
  } else if (x0 < -kReachColumns || x1 > width + kReachColumns || y0 < kReachTop || y1 > height + kReachBottom) {
    return 0;
  }
  // Index 3 is for full samples, 2 for a half in x only, 1 for a half in y only, and 0 for both.
  const SadKernel kernel = HalfPelSad16x16[(1 - (x & 1)) + 2 * (1 - (y & 1))];
  const int offsets[4][2] = {{0, 0}, {16, 0}, {0, 16}, {16, 16}};
  const bool present[4] = {true, bool(wide), bool(tall), wide && tall};
  int32_t sum = 0;
  for (int p = 0; p < 4; ++p) {
    if (!present[p]) continue;
    sum += int32_t(kernel(plane + ptrdiff_t(yi + offsets[p][1]) * width + xi + offsets[p][0], blocks + p * kPartBytes,
                          width));
    // A SAD is never negative, so a partial sum that fails here cannot recover with the remaining
    // blocks.
    if (sum + penalty >= r.mv.cost) return 0;
  }
  r.mv.x1 = uint16_t(x);
  r.mv.y1 = uint16_t(y);
  r.mv.cost = sum;
  return 1;
}

namespace {

class GroupSearcher {
 public:
  GroupSearcher(CSlice& slice, int firstBand, int endBand, int mergeAll, const MvRecord* boundary)
      : s_(slice),
        penalty_(Band32Penalty(slice)),
        mergeAll_(mergeAll != 0),
        columns_(slice.MacroblockColumns()),
        rows_(slice.MacroblockRows()),
        firstRow_(2 * firstBand),
        endRow_(std::min(2 * endBand, slice.MacroblockRows())),
        boundary_(boundary) {}

  // Relies on the costs the 16x16 pass left in the map, then overwrites two of them: the top-left
  // with the merge cost and its right or lower neighbour with the packed vector. Searching a group
  // again needs fresh 16x16 costs first.
  void Search(int i, int j) {
    const int gx = kGroupSide * i;
    const int gy = kGroupSide * j;
    const bool wide = gx + 31 < s_.width;
    const bool tall = gy + 31 < s_.height;
    const int col = 2 * i;
    const int row = 2 * j;
    MvRecord& tl = Map(col, row);
    if ((!wide && !tall) || tl.level >= 2) {
      tl.cost = kUnsearchedCost;
      if (wide) Map(col + 1, row).cost = int32_t(PackVector(tl.x1, tl.y1));
      return;
    }
    // Absent blocks stand in as the top-left one, so their candidates only repeat its vector; the
    // sum below leaves them out through wide and tall.
    const MvRecord& tr = wide ? Map(col + 1, row) : tl;
    const MvRecord& bl = tall ? Map(col, row + 1) : tl;
    const MvRecord& br = wide && tall ? Map(col + 1, row + 1) : tl;
    const int32_t separate = tl.cost + (wide ? tr.cost : 0) + (tall ? bl.cost : 0) + (wide && tall ? br.cost : 0);

    const int w = s_.width;
    const uint16_t* luma = s_.source[kPlaneY];
    const bool present[4] = {true, wide, tall, wide && tall};
    const int offsets[4][2] = {{0, 0}, {16, 0}, {0, 16}, {16, 16}};
    for (int p = 0; p < 4; ++p) {
      if (present[p]) Pack16x16To8Bit(luma + ptrdiff_t(gy + offsets[p][1]) * w + gx + offsets[p][0], blocks_ + p * kPartBytes, w);
    }

    const RefreshEdges& edges = s_.RefreshLimits(0);
    SearchRecord g{MvRecord{kNoVector, kNoVector, kNoVector, kNoVector, 0, 0, tl.refresh, 2, kUnsearchedCost},
                   edges.xCeil, edges.y, edges.xFloor};
    wide_ = wide;
    tall_ = tall;
    gx_ = gx;
    gy_ = gy;
    Candidates(g, i, j, tl, tr, bl, br);
    if (g.mv.cost > penalty_) Cross(g);
    if (g.mv.cost > kGroupCostLimit) {
      g.mv.x1 = g.mv.y1 = kMvZero;
      g.mv.cost = zeroCost_;
    }
    int32_t delta = g.mv.cost - separate;
    // Two-block groups count double to share the limits of four-block ones: 1100 against 500 + 520
    // is 80, doubled to 160, which does not merge at once.
    if (!(wide && tall)) delta *= 2;
    const uint32_t vector = PackVector(g.mv.x1, g.mv.y1);
    // ClusterVectors32 picks the right or lower cell by the same test, so the two must agree. One
    // of them exists, because a lone corner block has already returned.
    tl.cost = delta;
    (wide ? Map(col + 1, row) : Map(col, row + 1)).cost = int32_t(vector);
    if (delta < kMergeAtOnce || mergeAll_) MergeGroup32(&s_, col, row, wide, tall, vector);
  }

 private:
  MvRecord& Map(int col, int row) { return s_.clusterMap[row * columns_ + col]; }

  // A record as a candidate: outside the band from the map as the pass found it.
  MvRecord Hint(int col, int row) const {
    if (col < 0 || row < 0 || col >= columns_ || row >= rows_) return kNoMotionRecord;
    // The copy keeps hints independent of how far other bands have got. It shows vectors from
    // before this pass, while rows inside the band already show the merges of earlier groups.
    if (boundary_ != nullptr && (row < firstRow_ || row >= endRow_)) return boundary_[row * columns_ + col];
    return s_.clusterMap[row * columns_ + col];
  }

  bool Try(SearchRecord& g, int x, int y, int penalty) {
    return TryCandidate32(s_.reference.plane8, s_.width, s_.height, blocks_, &g, gx_, gy_, x, y, penalty, wide_,
                          tall_) != 0;
  }

  void Candidates(SearchRecord& g, int i, int j, const MvRecord& tl, const MvRecord& tr, const MvRecord& bl,
                  const MvRecord& br) {
    const int L = penalty_;
    // Must come first and without a penalty: the record still has the unsearched cost, so the cost
    // read next is that of the zero vector itself.
    Try(g, kMvZero, kMvZero, 0);
    zeroCost_ = g.mv.cost;
    // At L or below nothing can win any more, since any sum plus L is at least L and
    // TryCandidate32 refuses it.
    if (g.mv.cost <= L) return;
    const int col = 2 * i;
    const int row = 2 * j;
    const MvRecord left = col > 0 ? Hint(col - 1, row) : tl;
    const MvRecord upper = row > 0 ? Hint(col, row - 1) : tl;
    int list[16][2];
    int n = 0;
    const auto add = [&](int x, int y) {
      list[n][0] = x;
      list[n][1] = y;
      ++n;
    };
    add(MeanComponent(left.x1, upper.x1), MeanComponent(left.y1, upper.y1));
    add(VoteMvComponent(tl.x1, tr.x1, bl.x1, br.x1), VoteMvComponent(tl.y1, tr.y1, bl.y1, br.y1));
    add(tl.x1, tl.y1);
    add(tr.x1, tr.y1);
    add(bl.x1, bl.y1);
    add(br.x1, br.y1);
    add(MeanComponent(tl.x1, tr.x1), MeanComponent(tl.y1, tr.y1));
    add(MeanComponent(bl.x1, br.x1), MeanComponent(bl.y1, br.y1));
    add(MeanComponent(tl.x1, bl.x1), MeanComponent(tl.y1, bl.y1));
    add(MeanComponent(tr.x1, br.x1), MeanComponent(tr.y1, br.y1));
    const MvRecord leftGroup = Hint(col - 2, row);
    const MvRecord upperGroup = Hint(col, row - 2);
    if (i > 0 && j > 0) {
      add(leftGroup.x1, upperGroup.y1);
      add(MeanComponent(leftGroup.x1, upperGroup.x1), MeanComponent(leftGroup.y1, upperGroup.y1));
    }
    if (i > 0) add(leftGroup.x1, leftGroup.y1);
    if (j > 0) add(upperGroup.x1, upperGroup.y1);
    // Order matters: a later candidate must beat the best so far by more than L, so near ties stay
    // with the earlier entry.
    for (int k = 0; k < n; ++k) {
      if (Try(g, list[k][0], list[k][1], L) && g.mv.cost <= L) return;
    }
  }

  // The cross search with steps of 8, 4, 2 and 1 samples from the best vector at full-pel,
  // sweeping each step size until a sweep moves nothing, within the move budget.
  void Cross(SearchRecord& g) {
    static constexpr int kDx[4] = {1, -1, 0, 0};
    static constexpr int kDy[4] = {0, 0, -1, 1};
    const int L = penalty_;
    // Odd values move half a sample towards kMvZero, and the even steps then keep to full samples.
    // The rounded centre is not measured itself; g keeps a half-sample vector until a tried
    // position beats it.
    const auto toFullPel = [](int c) { return (c & 1) == 0 ? c : (c < kMvZero ? c + 1 : c - 1); };
    int cx = toFullPel(g.mv.x1);
    int cy = toFullPel(g.mv.y1);
    int b = kCrossBudget;
    for (int step : {16, 8, 4, 2}) {
      if (b <= 0) return;
      --b;
      int back = -1;
      for (;;) {
        int taken = -1;
        int tx = cx;
        int ty = cy;
        for (int d = 0; d < 4; ++d) {
          if (d == back) continue;
          const int nx = cx + step * kDx[d];
          const int ny = cy + step * kDy[d];
          if (Try(g, nx, ny, L)) {
            // Each success lowers the cost the next direction must beat, so the last one taken is
            // the best of the sweep.
            taken = d;
            tx = nx;
            ty = ny;
          }
        }
        if (taken < 0) break;
        back = taken ^ 1;
        cx = tx;
        cy = ty;
        if (g.mv.cost <= L || b <= 0) return;
        --b;
      }
    }
  }

  CSlice& s_;
  int penalty_;
  bool mergeAll_;
  int columns_;
  int rows_;
  int firstRow_;
  int endRow_;
  const MvRecord* boundary_;
  bool wide_ = false;
  bool tall_ = false;
  int gx_ = 0;
  int gy_ = 0;
  int32_t zeroCost_ = 0;
  alignas(16) uint8_t blocks_[4 * kPartBytes];
};

int Band32Task(intptr_t slice, intptr_t firstBand, intptr_t endBand, intptr_t boundary, intptr_t mergeAll, intptr_t,
               intptr_t, intptr_t) {
  return SearchBand32(reinterpret_cast<CSlice*>(slice), int(firstBand), int(endBand), int(mergeAll),
                      reinterpret_cast<const MvRecord*>(boundary));
}

}  // namespace

int SearchBand32(CSlice* slice, int firstBand, int endBand, int mergeAll, const MvRecord* boundary) {
  CSlice& s = *slice;
  if (s.reference.plane8 == nullptr) return 0;
  GroupSearcher searcher(s, firstBand, endBand, mergeAll, boundary);
  for (int j = firstBand; j < endBand; ++j) {
    for (int i = 0; kGroupSide * i < s.width; ++i) searcher.Search(i, j);
  }
  return 0;
}

int Band32SearchBands(int height, int workers, int starts[kMaxSearchBands + 1]) {
  return SplitSearchRows((height + 31) >> 5, (height + 31) >> 7, workers, starts);
}

void RunBand32Search(CSlice* slice, int mergeAll) {
  int starts[kMaxSearchBands + 1];
  const int bands = Band32SearchBands(slice->height, slice->Workers(), starts);
  // A single band reads its hints from the live map and needs no copy. Its upper hints then
  // include merges made in this pass, so the number of bands can change the vectors found.
  if (bands == 1) {
    SearchBand32(slice, 0, starts[1], mergeAll, nullptr);
  } else {
    RunSearchTasks(slice, Band32Task, starts, bands, mergeAll);
  }
  if (mergeAll) slice->mvPass = 2;
}

// Runs after RunBand32Search, with a rising id: thresholds are 251, 502, 1004 and so on. Returns 1
// while a visited group costs the threshold or more. The first step picks up merge costs from 128
// to 250, which were too high to merge at once.
int ClusterVectors32(CSlice* slice, int id) {
  CSlice& s = *slice;
  const int32_t threshold = int32_t(251) << id;
  const int groupColumns = s.width >> 5;
  const int groupRows = s.height >> 5;
  const int columns = s.MacroblockColumns();
  int unmerged = 0;
  const auto visit = [&](int col, int row, bool wide, bool tall) {
    MvRecord& tl = s.clusterMap[row * columns + col];
    if (tl.level > 1) return;
    if (tl.cost >= threshold) {
      unmerged = 1;
      return;
    }
    // The cost field of this cell holds the packed vector that Search stored, not a cost.
    const MvRecord& second = wide ? s.clusterMap[row * columns + col + 1] : s.clusterMap[(row + 1) * columns + col];
    MergeGroup32(&s, col, row, wide, tall, uint32_t(second.cost));
  };
  for (int i = 0; i < groupColumns; ++i) {
    for (int j = 0; j < groupRows; ++j) visit(2 * i, 2 * j, true, true);
  }
  // Edge groups have two blocks. A corner block left over in both directions is not visited, so it
  // never counts as unmerged.
  if (s.height % kGroupSide != 0) {
    for (int i = 0; i < groupColumns; ++i) visit(2 * i, 2 * groupRows, true, false);
  }
  if (s.width % kGroupSide != 0) {
    for (int j = 0; j < groupRows; ++j) visit(2 * groupColumns, 2 * j, false, true);
  }
  return unmerged;
}

}  // namespace zeml5
