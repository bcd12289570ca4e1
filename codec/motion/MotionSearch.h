// The motion search of P and R frames: the search flags, the 16x16 block search and its runner.
//
// The 16x16 pass gives every 16x16 block of the slice one of four predictions: a vector into the
// first reference, a vector into the second, a pair of vectors averaged over both references, or
// two field vectors into the first reference; the zero vector is the fallback. Matching is the
// SAD of 8-bit samples in the references' search planes; every vector other than the zero vector
// pays a penalty derived from the frame's quality and bit budget. The pass writes the cluster
// map (one record per 16x16 block) and copies each result into the block map.
#pragma once

#include <cstdint>

#include "codec/coding/slices/Slice.h"
#include "codec/kernels/MvRecord.h"
#include "framework/SmpTaskPool.h"

namespace zeml5 {

// Search flags (CSlice::searchFlags).
constexpr uint32_t kSearchOn = 0x1;               // without it every block keeps the zero vector
constexpr uint32_t kSearchFull = 0x2;             // cross search and half-pel refinement
constexpr uint32_t kSearchEffort = 0x4;           // 64 moves, half the vector penalty
constexpr uint32_t kSearchFieldChoice = 0x8;      // frame or field vectors per block
constexpr uint32_t kSearchMeanRemoved = 0x10;     // zero vector after removing the mean difference
constexpr uint32_t kSearchSecondRef = 0x20;       // the second reference picture
constexpr uint32_t kSearchBiPred = 0x40;          // pairs averaged over both references
constexpr uint32_t kSearchBand32 = 0x80;          // 32-row band search and clustering
constexpr uint32_t kSearchThorough = 0x100;       // coarse pass and re-coding in the frame driver
constexpr uint32_t kSearchCoarseSecondRef = 0x200;  // the coarse pass searches the second reference

// The cost of a block no search measured.
constexpr int32_t kUnsearchedCost = 1048576;
// A neighbour that lies outside the slice.
constexpr MvRecord kNoMotionRecord{kMvZero, kMvZero, kMvZero, kMvZero, 0, 0, 0, 1, kUnsearchedCost};
// The reach of a candidate, in luma samples around the slice; refreshed blocks keep their own.
constexpr int kReachColumns = 16;
constexpr int kReachTop = -29;
constexpr int kReachBottom = 28;
constexpr int kRefreshedReachTop = -30;
constexpr int kRefreshedReachBottom = 29;

// The state of one search: the record being searched and the refresh limits of its reference
// (column limit, row limit and full-height column limit, in luma samples).
struct SearchRecord {
  MvRecord mv;
  int32_t xl;
  int32_t yl;
  int32_t xf;
};

// The vector penalty L, the pair penalty, the field penalty and the move budget of a band.
struct SearchPenalties {
  int32_t vector;
  int32_t pair;
  int32_t field;
  int32_t moves;
};
SearchPenalties ComputeSearchPenalties(const CSlice& slice, uint32_t flags);
// scale x plannedQuality over the bits a 16x16 block may spend per frame (30 % of the frame's
// budget), rounded and at most 4 x limit; -1 without a budget (bitrate 0 or below).
int BudgetPenalty(const CSlice& slice, int scale, int limit);

// The mean of two vector components, halves rounded away from no motion.
int MeanComponent(int a, int b);

// Measures the frame candidate (x, y) of the 16x16 block at (bx, by) in a search plane of width
// (its stride) x height and takes it into the record when its SAD plus penalty is below the
// record's cost (the cost then being the SAD). A candidate equal to the record's first vector or
// out of the record's reach is not measured. Returns 1 when taken.
int TryCandidate16x16(const uint8_t* plane, int width, int height, const uint8_t* block, SearchRecord* record,
                      int bx, int by, int x, int y, int penalty);
// The cross search and half-pel refinement of one field (8 lines of 16 bytes at fieldBlock)
// from the record's vector, within a budget of moves.
void RefineField16x8(const uint8_t* plane, int width, int height, const uint8_t* fieldBlock, SearchRecord* record,
                     int bx, int by, int penalty, int budget);
// The best pair of vectors (first into plane1, second into plane2) for the block, from the
// pair record's start pair: pair->cost is the pair's SAD against the rounded mean of the two
// predictions. left and upper are the neighbours' records, null where the block has none.
void SearchBiPair16x16(const uint8_t* plane1, const uint8_t* plane2, int width, int height, const MvRecord& own,
                       const MvRecord* left, const MvRecord* upper, MvRecord* pair, const uint8_t* block, int bx,
                       int by, int penalty);

// Searches the 16x16 blocks of rows [firstRow, endRow) by slice->searchFlags and writes their
// cluster-map and block-map records. Neighbours outside the rows are read from boundary (a copy
// of the cluster map as the pass found it) when given, else from the map itself. With overlap
// set the blocks are predicted into prediction as the search leaves them. Returns 0.
int SearchBand16(CSlice* slice, int firstRow, int endRow, const ZemlPictureSet& prediction, int overlap,
                 const MvRecord* boundary);

// The row bands of a runner: one for workers below 2, two for 2 or 3, four from 4 on. Fills
// starts (bands + 1 entries, the last the end row) and returns the band count.
constexpr int kMaxSearchBands = 4;
int BlockSearchBands(int height, int workers, int starts[kMaxSearchBands + 1]);
// The split of rows (of any unit) into bands, the first of four ending at firstQuarterEnd.
int SplitSearchRows(int rows, int firstQuarterEnd, int workers, int starts[kMaxSearchBands + 1]);
// Runs callback on the task pool once per band (arguments: slice, first row, end row, a copy of
// the map as it stands now (the cluster map, or with blockMap the block map), argument) and
// waits for all of them.
void RunSearchTasks(CSlice* slice, SmpCallback callback, const int* starts, int bands, intptr_t argument,
                    bool blockMap = false);

// The 16x16 pass over the slice, in bands on the task pool (overlap: one call on this thread,
// predicting into prediction as it goes); mvPass becomes 1.
void RunBlockSearch(CSlice* slice, const ZemlPictureSet& prediction, int overlap);

// ---- The coarse 8x8 pass.
//
// After the 16x16 pass every 16x16 block of the block map may split into four 8x8 blocks with
// a vector each (in the first reference, or with the 0x200 flag in the second), where the four
// matches beat the 16x16 match by more than their vector penalties. Field blocks stay whole.

// The vector penalty P8 of an 8x8 block.
int CoarsePenalty(const CSlice& slice);
// Searches the 8x8 block at pixel (bx, by) in a search plane of the slice's size for the
// block-map record: the zero vector, the record's vector, the mean of left and upper, left,
// upper, then a short cross search and half-pel refinement. left and upper are the records the
// candidates come from. Returns the record's final cost; the record holds the best vector and
// its SAD.
int32_t SearchBlock8x8(const CSlice& slice, const uint8_t* plane, MvRecord* record, int bx, int by, int penalty,
                       const MvRecord& left, const MvRecord& upper);
// Splits the 16x16 blocks of 8x8 rows [firstRow, endRow) (firstRow even) where it pays. Records
// outside the rows are read from boundary (the block map as the pass found it) when given.
// Returns 0.
int SearchBandCoarse(CSlice* slice, int firstRow, int endRow, const MvRecord* boundary);
// The bands of the coarse pass, in 8-row units, each starting on an even row.
int CoarseSearchBands(int height, int workers, int starts[kMaxSearchBands + 1]);
// The coarse pass over the slice, in bands on the task pool; mvPass becomes 0.
void RunCoarseSearch(CSlice* slice);

// ---- The 32-row band search and the vector clustering.
//
// A group is the 2x2 16x16 blocks TL, TR, BL, BR of the cluster map at (2i, 2j); it is wide when
// its right half lies inside the slice and tall when its lower half does. For every group the
// band search did not merge, TL.cost holds the merge cost (the group vector's cost above its
// four vectors', doubled for a half group) and the cost field of TR (of BL when the group is not
// wide) holds the group's vector: horizontal component in the low 16 bits, vertical in the high.

// The vector penalty of a group.
int Band32Penalty(const CSlice& slice);
// The vote of four vector components: a value found three or four times, else a value found
// twice beside two singles, else of two pairs the one nearer no motion (the pair without a on a
// tie), else the rounded mean.
int VoteMvComponent(int a, int b, int c, int d);
// Measures the candidate (x, y) of the group at pixel (gx, gy) part by part (blocks: four
// 256-byte parts TL, TR, BL, BR) and takes it into the record when its SAD plus penalty is below
// the record's cost (the cost then being the SAD). A candidate equal to the record's vector or
// out of its reach is not measured. Returns 1 when taken.
int TryCandidate32(const uint8_t* plane, int width, int height, const uint8_t* blocks, SearchRecord* record, int gx,
                   int gy, int x, int y, int penalty, int wide, int tall);
// Gives the group whose TL is the cluster-map block (col, row) the single vector (packed as
// above) in both maps; TL's level becomes 2.
void MergeGroup32(CSlice* slice, int col, int row, bool wide, bool tall, uint32_t vector);
// Searches the groups of 32-row bands [firstBand, endBand) and merges those whose merge cost is
// below 128, or all of them with mergeAll. Records outside the bands are read from boundary (the
// cluster map as the pass found it) when given. Returns 0.
int SearchBand32(CSlice* slice, int firstBand, int endBand, int mergeAll, const MvRecord* boundary);
// The bands of the 32-row pass (as BlockSearchBands, in units of 32 rows, the last one possibly
// shorter).
int Band32SearchBands(int height, int workers, int starts[kMaxSearchBands + 1]);
// The band search over the slice, in bands on the task pool; with mergeAll mvPass becomes 2.
void RunBand32Search(CSlice* slice, int mergeAll);
// Merges every group not yet merged whose merge cost lies below 251 << id. Returns 1 when some
// group stayed unmerged because its cost reached that threshold, else 0.
int ClusterVectors32(CSlice* slice, int id);

}  // namespace zeml5
