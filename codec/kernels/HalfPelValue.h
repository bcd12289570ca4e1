// The value of one sample of a half-pel shifted block, shared by the 8-bit SADs and 16x16
// predictions and the 12-bit 8x8 and 8x4 interpolators.
//
// The reference pointer is the sample at the full-pel position rounded up; a half step averages
// it with the sample before it: to the left (H), above (V), or both and the one above-left (HV).
// Every average rounds half up, and the diagonal rounds in two stages (each row's pair first),
// so that an 8-bit or 12-bit input stays within its range at every stage.
#pragma once

namespace half_pel {

enum class Kind { Copy, H, V, HV };

inline int Average(int a, int b) { return (a + b + 1) >> 1; }

// The value at `sample` (any element type) with rows `stride` elements apart.
template <Kind K, typename T>
inline int ValueAt(const T* sample, int stride) {
  if constexpr (K == Kind::Copy) {
    return sample[0];
  } else if constexpr (K == Kind::H) {
    return Average(sample[-1], sample[0]);
  } else if constexpr (K == Kind::V) {
    return Average(sample[-stride], sample[0]);
  } else {
    return Average(Average(sample[-stride - 1], sample[-stride]), Average(sample[-1], sample[0]));
  }
}

}  // namespace half_pel
