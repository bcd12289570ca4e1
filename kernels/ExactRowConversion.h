// Exact rows through the width kernels, which convert whole groups of 8 and whose SIMD forms stop
// at the last whole group: the whole groups go through the kernel, the rest through a group-sized
// copy, so nothing is read or written past the row's count.
#pragma once

#include <cstring>

template <typename Out, typename In>
void ConvertRowExactly(Out* (*convert)(Out*, const In*, int), Out* destination, const In* source, int count) {
  constexpr int kGroup = 8;
  const int whole = count / kGroup * kGroup;
  if (whole > 0) convert(destination, source, whole);
  const int rest = count - whole;
  if (rest <= 0) return;
  In in[kGroup] = {};
  Out out[kGroup] = {};
  memcpy(in, source + whole, size_t(rest) * sizeof(In));
  convert(out, in, kGroup);
  memcpy(destination + whole, out, size_t(rest) * sizeof(Out));
}
