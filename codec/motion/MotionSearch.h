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

#include "codec/coding/MvRecord.h"
#include "codec/coding/Slice.h"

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

// The 16x16 pass over the slice, in bands on the task pool (overlap: one call on this thread,
// predicting into prediction as it goes); mvPass becomes 1.
void RunBlockSearch(CSlice* slice, const ZemlPictureSet& prediction, int overlap);

}  // namespace zeml5
