// The strided block copy's loop, written once for the portable kernel and its AVX2 variant: the
// variant is this loop compiled at that level, where the compiler vectorises it faster than the
// same loads and stores written with intrinsics timed (7 to 10 % slower than the portable kernel
// in the block benchmark). Internal linkage, so that the two instruction levels never share a
// copy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace {

void CopyStridedRows(const uint16_t* source, int16_t* destination, int stride) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) destination[8 * r + c] = int16_t(source[std::ptrdiff_t(r) * stride + c]);
  }
}

}  // namespace
