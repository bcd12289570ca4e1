// A deinterlacer for one plane of 8-bit samples (width x height bytes, rows contiguous).
//
// It finds combing, a sample of a line lying more than a threshold outside the range of the
// lines above and below it (where the two fields of an interlaced picture differ), drops marks
// that have no marked sample above or below them, and repairs the odd lines of every 4-sample
// group that has a mark: DeinterlaceField clamps each sample to the range of its even
// neighbours; DeinterlaceMotion first looks, along a spiral of offsets, for a matching run of 4
// samples elsewhere in the odd field and copies it. Both then smooth the repaired area with a
// fixed 3x3-plus-cross filter where its samples vary strongly.
//
// Both routines work in the planes of a DeintContext: the caller writes its picture into
// `input`, whose odd lines the routines change, and gets the result in dst. They return
// width - 2, or 0 (and touch nothing) for a width that is not a positive multiple of 4, a
// height that is not positive and even, a picture larger than the context's planes or, for the
// motion search, a context without a search table.
#pragma once

#include <cstddef>
#include <cstdint>

// One search offset: dy in field lines, dx in samples.
struct SpiralOffset {
  int32_t dy = 0;
  int32_t dx = 0;
};

// The spiral of search offsets, nearest first: room for (a - c + 1) x (b - d + 1) offsets, of
// which `written` are filled.
struct SpiralTable {
  SpiralOffset* offsets = nullptr;
  int capacity = 0;
  int written = 0;
};

// Builds the table for a search of a x b samples with a window of c x d (see Deinterlacer.cpp);
// offsets is null when the sizes give no room or the memory cannot be had.
SpiralTable BuildSpiralTable(int a, int b, int c, int d);

struct DeintContext {
  uint8_t* block = nullptr;      // 7 planes of width x height bytes
  uint8_t* plane1 = nullptr;     // spare planes, unused by the routines
  uint8_t* plane2 = nullptr;
  uint8_t* input = nullptr;      // the picture to process (the block's start)
  uint8_t* evenField = nullptr;  // height / 2 lines: the even lines of input
  uint8_t* oddField = nullptr;   // height / 2 lines: the odd lines of input
  uint8_t* combMask = nullptr;   // 1 where combing was found
  uint8_t* maskView = nullptr;   // the mask widened to 3x3 squares: the samples to smooth
  uint8_t* maskCopy = nullptr;   // scratch copy of the mask
  SpiralOffset* searchTable = nullptr;  // owned, or null
  uint8_t* rawBlock = nullptr;   // the allocation behind an aligned block, or null
  int searchEntries = 0;         // offsets written in searchTable
  size_t planeBytes = 0;         // bytes of each plane

  // Allocates the planes for width x height and a search table for searchWidth x searchHeight
  // (at least 4 x 1). Returns 1, or 0 on sizes it refuses or memory it cannot have.
  static int Init(DeintContext* ctx, int width, int height, int searchWidth, int searchHeight);
  // The planes alone, the block starting on a 1024-byte boundary. 1 or 0.
  static int InitAligned(DeintContext* ctx, int width, int height);
  // Free what Init or InitAligned allocated and clear every field.
  static void Release(DeintContext* ctx);
  static void ReleaseAligned(DeintContext* ctx);
};

int DeinterlaceField(uint8_t* dst, int width, int height, int threshold, DeintContext* ctx);
// searchWidth and searchHeight are those the context's table was built with.
int DeinterlaceMotion(uint8_t* dst, int width, int height, int matchThreshold, int acceptThreshold,
                      int combThreshold, DeintContext* ctx, int searchWidth, int searchHeight);

// Pieces the SIMD forms of the two routines share with them: the group of samples repaired
// together; the search gives up past kDeintSearchPatience offsets when fewer than
// kDeintCloseCandidatesWanted candidates came within the accept threshold.
constexpr int kDeintGroup = 4;
constexpr int kDeintSearchPatience = 42;
constexpr int kDeintCloseCandidatesWanted = 20;
// Whether the routines take a picture of width x height with this context.
bool DeintPictureFits(const DeintContext* ctx, int width, int height);
// Copies the input's even and odd lines into the fields and clears the comb mask's first two
// lines, which no comparison marks.
void DeintSplitFields(DeintContext* ctx, int width, int height);
// How many offsets of the context's table a search of searchWidth x searchHeight walks.
int DeintSearchSteps(const DeintContext* ctx, int searchWidth, int searchHeight);

// What the motion search of the group at field line i, column j settles on: the odd-field run at
// (line, column) to copy, or the clamp. marked(e, x) tells whether the comb mask holds a mark in
// the 4 samples at line 2e, column x; sad(e, x) the sum of absolute differences between the even
// samples above the group and the odd-field run at (e, x). The first candidate at or below match
// is taken; else the best if at or below accept. Past kDeintSearchPatience offsets with fewer
// than kDeintCloseCandidatesWanted candidates at or below accept, the search gives up.
struct DeintSearchOutcome {
  bool clamp = true;
  int line = 0;
  int column = 0;
};
template <typename Marked, typename Sad>
DeintSearchOutcome DeintSearchGroup(const DeintContext* ctx, int width, int height, int i, int j, long long match,
                                    long long accept, int steps, Marked marked, Sad sad) {
  const int fieldLines = height / 2;
  long long best = 0x7fffffff;
  DeintSearchOutcome found{false, i, j};
  int good = 0;
  for (int k = 0; k < steps; ++k) {
    const SpiralOffset offset = ctx->searchTable[k];
    const int e = i + offset.dy;
    const int x = j + offset.dx;
    if (e < 0 || x < 0 || e >= fieldLines - 1 || x >= width - kDeintGroup) continue;
    if (!marked(e, x)) continue;
    if (k > kDeintSearchPatience && good < kDeintCloseCandidatesWanted) return {};
    const long long difference = sad(e, x);
    if (difference < best) {
      if (difference <= match) return {false, e, x};
      best = difference;
      found = {false, e, x};
    }
    if (difference <= accept) ++good;
  }
  return best > accept ? DeintSearchOutcome{} : found;
}

using DeinterlaceClampKernel = int (*)(uint8_t* dst, int width, int height, int threshold, DeintContext* ctx);
using DeinterlaceSearchKernel = int (*)(uint8_t* dst, int width, int height, int matchThreshold,
                                        int acceptThreshold, int combThreshold, DeintContext* ctx, int searchWidth,
                                        int searchHeight);
// The kernel pointers of the two routines; they hold the portable routines.
extern DeinterlaceClampKernel DeinterlaceClamp8;
extern DeinterlaceSearchKernel DeinterlaceSearch8;
