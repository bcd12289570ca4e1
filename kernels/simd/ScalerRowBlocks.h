// The row walks of the scaler variants: a SIMD block runs over the whole blocks of a row, and
// the samples after the last whole block go through the same block on a padded copy, so that
// every sample of the row follows the variant's own arithmetic and nothing past the row is read
// or written. Internal linkage on purpose, as in SimdBlocks.h: each level's file gets its copy.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernels/scale/LineKernels.h"
#include "kernels/simd/SimdBlocks.h"

namespace scaler_blocks {
namespace {

template <bool Aligned>
using AlignedTag = std::bool_constant<Aligned>;

// Four rows into one: block(AlignedTag, r0, r1, r2, r3, out) makes Block output samples, each
// from the same sample of the four rows, so the output may be one of the rows. The aligned form
// runs when every row starts on a 16-byte boundary, which steps of 16 bytes or more keep.
template <int Block, typename Sample, typename BlockFunction>
void FourRowsInBlocks(const Sample* r0, const Sample* r1, const Sample* r2, const Sample* r3, Sample* out, int count,
                      BlockFunction block) {
  if (count <= 0) return;
  const int whole = count / Block * Block;
  if (simd_blocks::Aligned16(r0, r1, r2, r3, out)) {
    for (int i = 0; i < whole; i += Block) block(AlignedTag<true>(), r0 + i, r1 + i, r2 + i, r3 + i, out + i);
  } else {
    for (int i = 0; i < whole; i += Block) block(AlignedTag<false>(), r0 + i, r1 + i, r2 + i, r3 + i, out + i);
  }
  const int rest = count - whole;
  if (rest == 0) return;
  alignas(16) Sample rows[4][Block] = {};
  alignas(16) Sample result[Block];
  const size_t bytes = size_t(rest) * sizeof(Sample);
  memcpy(rows[0], r0 + whole, bytes);
  memcpy(rows[1], r1 + whole, bytes);
  memcpy(rows[2], r2 + whole, bytes);
  memcpy(rows[3], r3 + whole, bytes);
  block(AlignedTag<true>(), rows[0], rows[1], rows[2], rows[3], result);
  memcpy(out + whole, result, bytes);
}

// Doubling in blocks of 8 source samples: block(window, out) reads window[0] to window[10], the
// samples s[i - 1] to s[i + 9] around the block at i, and writes the 16 outputs s[i], mid, ...,
// s[i + 7], mid at out. The count is the portable kernels' (DoublingCount) and so are the edges:
// a block whose window reaches past either end of the n used samples, and the n mod 8 samples
// after the last whole block, take their window from a copy with s[-1] read as s[0] and every
// sample from s[n] on as s[n - 1]. Returns out + 2n.
template <typename Sample, typename BlockFunction>
Sample* DoubleInBlocks(Sample* out, int outLength, const Sample* source, int sourceLength, BlockFunction block) {
  constexpr int kBlock = 8;
  constexpr int kWindow = kBlock + 3;
  const int n = DoublingCount(outLength, sourceLength);
  if (n <= 0) return out;
  auto edgeWindow = [source, n](int i, Sample* window) {
    for (int j = 0; j < kWindow; ++j) {
      const int k = i - 1 + j;
      window[j] = source[k < 0 ? 0 : k >= n ? n - 1 : k];
    }
  };
  Sample window[16];
  const int whole = n / kBlock * kBlock;
  for (int i = 0; i < whole; i += kBlock) {
    if (i >= 1 && i + kWindow - 1 <= n) {
      block(source + i - 1, out + 2 * i);
    } else {
      edgeWindow(i, window);
      block(window, out + 2 * i);
    }
  }
  if (whole < n) {
    Sample result[2 * kBlock];
    edgeWindow(whole, window);
    block(window, result);
    memcpy(out + 2 * whole, result, size_t(2 * (n - whole)) * sizeof(Sample));
  }
  return out + 2 * n;
}

}  // namespace
}  // namespace scaler_blocks
