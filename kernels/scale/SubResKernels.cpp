/*
 * Scales single rows of samples by fixed ratios and converts sample depth, in plain integer
 * arithmetic. A group struct holds the arithmetic of one ratio and reaches samples only through
 * the load and store callables it is given, so one formula can serve byte rows, word rows, one
 * component of an interleaved row or the average of two rows. The drivers in the unnamed namespace
 * cut a row into whole groups and supply those callables, and the functions in namespace portable
 * bind a driver to a formula. Composed kernels chain two passes through a line on the stack and
 * return without writing when that line would be too small. The global pointers at the end publish
 * the portable functions, and the descriptor table refers to those pointers by address.
 */
#include "kernels/scale/SubResKernels.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kernels/SampleKernels.h"

namespace {

// The sum is formed in int, so two 16-bit samples cannot overflow it. Halves go down here and up
// in Ravg: for 10 and 13 this gives 11, Ravg 12.
inline int Avg(int x, int y) { return (x + y) >> 1; }
inline int Ravg(int x, int y) { return (x + y + 1) >> 1; }
// Chosen at compile time, so that one group struct serves both the rounding row kernels and the
// truncating chroma kernels.
template <bool Rounded>
int Half(int x, int y) {
  return Rounded ? Ravg(x, y) : Avg(x, y);
}

// Expects a positive n, which is why the drivers return on a count of 0 or below first. CeilDiv(5,
// 3) is 7 / 3 = 2 groups.
ptrdiff_t CeilDiv(ptrdiff_t n, ptrdiff_t group) { return (n + group - 1) / group; }

// ---- Group formulas: kIn source samples of one component give kOut outputs. Apply takes
// load(i), the group's sample i, and store(j, value) for output j; it loads the whole group
// before it stores, so that a row may be reduced in place.

template <bool Rounded>
struct ThreeOfFour {
  // Four samples become three, so each output spans 4/3 of a sample: the outer two weigh their own
  // end sample 3/4 and its inner neighbour 1/4, the middle one takes s1 and s2 evenly.
  static constexpr int kIn = 4, kOut = 3;
  template <typename Load, typename Store>
  static void Apply(Load s, Store d) {
    const int s0 = s(0), s1 = s(1), s2 = s(2), s3 = s(3);
    // Rounded affects only the inner step; the outer one truncates in both forms. With s0 = 10 and
    // s1 = 13 the rounding form gives Avg(10, 12) = 11, the truncating form Avg(10, 11) = 10.
    d(0, Avg(s0, Half<Rounded>(s0, s1)));
    d(1, Avg(s1, s2));
    d(2, Avg(s3, Half<Rounded>(s3, s2)));
  }
};

// The nested averages approximate the weights 2/3 and 1/3 with shifts alone: the end sample gets
// 11/16 and the middle sample 5/16. Only the outermost step follows Rounded.
template <bool Rounded>
struct TwoOfThree {
  static constexpr int kIn = 3, kOut = 2;
  template <typename Load, typename Store>
  static void Apply(Load s, Store d) {
    const int s0 = s(0), s1 = s(1), s2 = s(2);
    // For s0 = 0 and s1 = 16 the steps from the inside out are 8, 4, 10 and then 5, which is 5/16
    // of 16. Regrouping the averages would change the truncations and so the result.
    d(0, Half<Rounded>(s0, Avg(s1, Avg(s0, Avg(s0, s1)))));
    d(1, Half<Rounded>(s2, Avg(s1, Avg(s2, Avg(s1, s2)))));
  }
};

// The group formula with a single output, so a driver writes exactly the requested count with it.
struct HalfOfTwo {
  static constexpr int kIn = 2, kOut = 1;
  template <typename Load, typename Store>
  static void Apply(Load s, Store d) {
    d(0, Avg(s(0), s(1)));
  }
};

// Each output spans 8/3 samples. Apart from truncation the weights are 3/8, 3/8, 1/4 for s0 to s2,
// then 1/8, 3/8, 3/8, 1/8 for s2 to s5, then 1/4, 3/8, 3/8 for s5 to s7, so every input
// contributes 3/8 in total.
struct ThreeOfEight {
  static constexpr int kIn = 8, kOut = 3;
  template <typename Load, typename Store>
  static void Apply(Load s, Store d) {
    const int h = Avg(s(0), s(1)), l = Avg(s(3), s(4)), m = Avg(s(6), s(7));
    // s2 and s5 straddle the borders between outputs and are used twice; reading them here keeps
    // all loads ahead of the first store.
    const int s2 = s(2), s5 = s(5);
    d(0, Avg(h, Avg(h, s2)));
    d(1, Avg(l, Avg(l, Avg(s2, s5))));
    d(2, Avg(m, Avg(m, s5)));
  }
};

// The first kOut of every kIn samples.
template <int In, int Out>
struct KeepFirst {
  // With In and Out both 1 this is the identity, which lets the split and pair drivers do a plain
  // separation or a purely vertical average.
  static constexpr int kIn = In, kOut = Out;
  template <typename Load, typename Store>
  static void Apply(Load s, Store d) {
    // The samples are held here so that this group too finishes loading before it stores.
    int kept[kOut];
    for (int j = 0; j < kOut; ++j) kept[j] = s(j);
    for (int j = 0; j < kOut; ++j) d(j, kept[j]);
  }
};

// count outputs rounded up to whole groups into consecutive elements; load(i) gives the i-th
// input sample.
template <typename Group, typename Out, typename Load>
void EachGroup(Out* destination, ptrdiff_t count, Load load) {
  // A count of 4 with a 4 to 3 group makes 2 groups: 6 elements are written and 8 samples read, so
  // both buffers must reach to the end of the last group.
  const ptrdiff_t groups = CeilDiv(count, Group::kOut);
  for (ptrdiff_t g = 0; g < groups; ++g) {
    // Group g writes below (g + 1) * kOut, which is not above (g + 1) * kIn, where the next group
    // starts reading. A reduction in place therefore never overwrites input that is still needed.
    Out* out = destination + g * Group::kOut;
    const ptrdiff_t in = g * Group::kIn;
    // The narrowing to Out loses nothing, as an average stays within the range of the samples it
    // is made from.
    Group::Apply([&](int i) { return load(in + i); }, [out](int j, int value) { out[j] = Out(value); });
  }
}

// destination and source share one sample type; the load widens each sample to int before the
// formula sees it.
template <typename Group, typename Sample>
void GroupRow(Sample* destination, int count, const Sample* source) {
  if (count <= 0) return;
  EachGroup<Group>(destination, count, [source](ptrdiff_t i) -> int { return source[i]; });
}

// count is per component, so each group reads 2 * kIn source bytes.
template <typename Group>
void GroupSplit(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count) {
  if (count <= 0) return;
  // The Cb pass covers the whole row before the Cr pass begins, so cb must not overlap source: the
  // Cr bytes are still to be read from it.
  EachGroup<Group>(cb, count, [source](ptrdiff_t i) -> int { return source[2 * i]; });
  EachGroup<Group>(cr, count, [source](ptrdiff_t i) -> int { return source[2 * i + 1]; });
}

// Vertically first: every sample is avg(A, B) before the group formula.
template <typename Group>
void GroupPairVertical(uint8_t* cb, uint8_t* cr, const uint8_t* rowA, const uint8_t* rowB, int count) {
  if (count <= 0) return;
  // The vertical average is made inside the load, so it truncates before the group formula does
  // and needs no intermediate row.
  EachGroup<Group>(cb, count, [rowA, rowB](ptrdiff_t i) { return Avg(rowA[2 * i], rowB[2 * i]); });
  EachGroup<Group>(cr, count, [rowA, rowB](ptrdiff_t i) { return Avg(rowA[2 * i + 1], rowB[2 * i + 1]); });
}

// Horizontally first: the group formula on each row, then avg of the two results.
template <typename Group>
void GroupPairHorizontal(uint8_t* cb, uint8_t* cr, const uint8_t* rowA, const uint8_t* rowB, int count) {
  // The order of the two directions shows in the result. For the middle 3/4 output with s1, s2 =
  // 1, 0 in row A and 1, 2 in row B, the rows give 0 and 1 and their average is 0; averaging
  // vertically first would give 1 and 1, and so 1.
  if (count <= 0) return;
  const ptrdiff_t groups = CeilDiv(count, Group::kOut);
  for (int component = 0; component < 2; ++component) {
    uint8_t* destination = component == 0 ? cb : cr;
    for (ptrdiff_t g = 0; g < groups; ++g) {
      // Offset of the group's first sample of this component: group 1 of a 4 to 3 reduction starts
      // its Cr samples at byte 2 * 1 * 4 + 1 = 9.
      const ptrdiff_t in = 2 * g * Group::kIn + component;
      uint8_t* out = destination + g * Group::kOut;
      // Row A's results wait here until row B's store callable combines them with its own, output
      // by output.
      int fromA[Group::kOut];
      Group::Apply([rowA, in](int i) -> int { return rowA[in + 2 * i]; },
                   [&fromA](int j, int value) { fromA[j] = value; });
      Group::Apply([rowB, in](int i) -> int { return rowB[in + 2 * i]; },
                   [&fromA, out](int j, int value) { out[j] = uint8_t(Avg(fromA[j], value)); });
    }
  }
}

// Interleaved rows: count output bytes in whole groups of both components. A group's Cb outputs
// land on even bytes and its Cr inputs lie on odd ones, so the row may be reduced in place.
template <typename Group>
void GroupInterleaved(uint8_t* destination, const uint8_t* source, int count) {
  if (count <= 0) return;
  // One group yields kOut bytes of each component. For 3/4 a count of 8 gives CeilDiv(8, 6) = 2
  // groups, which read 16 bytes and write 12.
  const ptrdiff_t groups = CeilDiv(count, 2 * Group::kOut);
  for (ptrdiff_t g = 0; g < groups; ++g) {
    const uint8_t* in = source + 2 * g * Group::kIn;
    // Output groups advance no faster than input groups, so in place this group's writes stay
    // clear of the later groups' input.
    uint8_t* out = destination + 2 * g * Group::kOut;
    for (int c = 0; c < 2; ++c) {
      Group::Apply([in, c](int i) -> int { return in[2 * i + c]; },
                   [out, c](int j, int value) { out[2 * j + c] = uint8_t(value); });
    }
  }
}

// ---- Exactly n.

// Every step-th sample filtered with its neighbours; the first with the next sample only.
template <int Step, typename Sample>
void FilteredEvery(Sample* destination, int count, const Sample* source) {
  if (count <= 0) return;
  // There is no sample to the left of the first, so source[0] stands in for it. source[1] is read
  // even for a count of 1. For 10 and 20 this is Ravg(10, 15) = 13.
  destination[0] = Sample(Ravg(source[0], Avg(source[0], source[1])));
  for (ptrdiff_t k = 1; k < count; ++k) {
    const Sample* s = source + Step * k;
    // The weights are 1/2 for the sample and 1/4 for each neighbour. Neighbours 10 and 40 around
    // 20 give Avg = 25 and then Ravg(20, 25) = 23.
    destination[k] = Sample(Ravg(s[0], Avg(s[-1], s[1])));
  }
}

// d[k] = s[step x k]; a forward loop, so a destination at the source runs in place.
template <int Step, typename Sample>
void KeepEvery(Sample* destination, int count, const Sample* source) {
  for (ptrdiff_t k = 0; k < count; ++k) destination[k] = source[Step * k];
}

// The test also keeps a negative count from turning into a huge size_t. As this is memcpy, the two
// rows must not overlap.
template <typename Sample>
void CopyRow(Sample* destination, int count, const Sample* source) {
  if (count > 0) memcpy(destination, source, size_t(count) * sizeof(Sample));
}

// ---- 2/1 up-rows over a line of ceil(n / 2) samples.

template <int Limit, typename Sample>
void UpCubic(Sample* destination, int count, const Sample* source) {
  if (count <= 0) return;
  // Whole pairs are written, so an odd count fills one sample more than asked: 5 outputs come from
  // 3 samples and write 6. The output runs ahead of the input, so the rows must not overlap.
  const ptrdiff_t m = CeilDiv(count, 2);
  // Clamping the index repeats the end samples outside the line; with a single sample every tap
  // reads it and the midpoint equals it.
  const auto at = [source, m](ptrdiff_t k) -> int { return source[std::clamp<ptrdiff_t>(k, 0, m - 1)]; };
  for (ptrdiff_t k = 0; k < m; ++k) {
    // The taps 9, 9, -1, -1 add up to 16, hence the shift by 4. Adding 7 instead of 8 sends exact
    // halves down.
    const int mid = (9 * at(k) + 9 * at(k + 1) - at(k - 1) - at(k + 2) + 7) >> 4;
    destination[2 * k] = source[k];
    // The negative taps can overshoot at edges: samples 0, 255, 255, 0 give 4597 >> 4 = 287, and
    // 255, 0, 0, 255 give -32. Without the clamp these would wrap in the narrowing. The copied
    // even outputs are not clamped.
    destination[2 * k + 1] = Sample(std::clamp(mid, 0, Limit));
  }
}

template <typename Sample>
void UpLinear(Sample* destination, int count, const Sample* source) {
  if (count <= 0) return;
  const ptrdiff_t m = CeilDiv(count, 2);
  for (ptrdiff_t k = 0; k < m; ++k) {
    destination[2 * k] = source[k];
    // Past the end the last sample is paired with itself, so the final output repeats it.
    destination[2 * k + 1] = Sample(Ravg(source[k], source[std::min(k + 1, m - 1)]));
  }
}

// ---- Composed kernels.

// Samples of the 4/9 line: whole groups of what the second 2/3 pass reads for n outputs.
ptrdiff_t FourNinthsLine(int count) { return 3 * CeilDiv(count, 2); }

// TwoThirds is bound at compile time, so the passes are direct calls and do not follow the global
// kernel pointers.
template <typename Sample, int Capacity, void (*TwoThirds)(Sample*, int, const Sample*)>
void FourNinths(Sample* destination, int count, const Sample* source) {
  if (count <= 0) return;
  const ptrdiff_t line = FourNinthsLine(count);
  // A line of 9 makes the first pass write 10 samples, so the even size is what must fit. With
  // 8216 bytes the largest count is 5476, whose line is 3 * 2738 = 8214.
  if (line + line % 2 > Capacity) return;  // the first pass writes whole pairs
  Sample middle[Capacity];
  TwoThirds(middle, int(line), source);
  TwoThirds(destination, count, middle);
}

}  // namespace

namespace portable {

void SubResRow8_3_4(uint8_t* destination, int count, const uint8_t* source) {
  GroupRow<ThreeOfFour<true>>(destination, count, source);
}
void SubResRow16_3_4(uint16_t* destination, int count, const uint16_t* source) {
  GroupRow<ThreeOfFour<true>>(destination, count, source);
}
void SubResDecRow8_3_4(uint8_t* destination, int count, const uint8_t* source) {
  GroupRow<KeepFirst<4, 3>>(destination, count, source);
}
void SubResDecRow16_3_4(uint16_t* destination, int count, const uint16_t* source) {
  GroupRow<KeepFirst<4, 3>>(destination, count, source);
}
void SubResRow8_2_3(uint8_t* destination, int count, const uint8_t* source) {
  GroupRow<TwoOfThree<true>>(destination, count, source);
}
void SubResRow16_2_3(uint16_t* destination, int count, const uint16_t* source) {
  GroupRow<TwoOfThree<true>>(destination, count, source);
}
void SubResDecRow8_2_3(uint8_t* destination, int count, const uint8_t* source) {
  GroupRow<KeepFirst<3, 2>>(destination, count, source);
}
void SubResDecRow16_2_3(uint16_t* destination, int count, const uint16_t* source) {
  GroupRow<KeepFirst<3, 2>>(destination, count, source);
}
void SubResRow8_1_2(uint8_t* destination, int count, const uint8_t* source) {
  GroupRow<HalfOfTwo>(destination, count, source);
}
void SubResRow16_1_2(uint16_t* destination, int count, const uint16_t* source) {
  GroupRow<HalfOfTwo>(destination, count, source);
}
// Filters with both neighbours, unlike the 3/4 and 2/3 Dec kernels, which only drop samples.
void SubResDecRow8_1_2(uint8_t* destination, int count, const uint8_t* source) {
  FilteredEvery<2>(destination, count, source);
}
void SubResDecRow16_1_2(uint16_t* destination, int count, const uint16_t* source) {
  FilteredEvery<2>(destination, count, source);
}
// Only samples 4k - 1, 4k and 4k + 1 enter output k; sample 4k + 2 has no influence.
// SubResTwoPassRow8_1_4 uses all four samples of each group instead.
void SubResRow8_1_4(uint8_t* destination, int count, const uint8_t* source) {
  FilteredEvery<4>(destination, count, source);
}
void SubResRow16_1_4(uint16_t* destination, int count, const uint16_t* source) {
  FilteredEvery<4>(destination, count, source);
}

void SubResTwoPassRow8_1_4(uint8_t* destination, int count, const uint8_t* source) {
  // The product is formed in ptrdiff_t so that a large count cannot overflow before the
  // comparison. The largest count that fits is 2060. One-output groups add no padding, so 2n
  // itself is compared.
  if (count <= 0 || 2 * ptrdiff_t(count) > kSubResLineTwoPass1_4) return;
  uint8_t half[kSubResLineTwoPass1_4];
  SubResRow8_1_2(half, 2 * count, source);
  // Both passes truncate: 1, 2, 3, 4 become 1 and 3, and then 2.
  SubResRow8_1_2(destination, count, half);
}

void SubResRow8_4_9(uint8_t* destination, int count, const uint8_t* source) {
  FourNinths<uint8_t, kSubResLine4_9Bytes, SubResRow8_2_3>(destination, count, source);
}
void SubResRow16_4_9(uint16_t* destination, int count, const uint16_t* source) {
  FourNinths<uint16_t, kSubResLine4_9Words, SubResRow16_2_3>(destination, count, source);
}

void SubResRow8_3_8(uint8_t* destination, int count, const uint8_t* source) {
  GroupRow<ThreeOfEight>(destination, count, source);
}

void CopyRow8(uint8_t* destination, int count, const uint8_t* source) { CopyRow(destination, count, source); }
void CopyRow16(uint16_t* destination, int count, const uint16_t* source) { CopyRow(destination, count, source); }

// Takes the bytes at even offsets; a source pointer moved on by one byte would select the odd
// ones.
void Packed422ToPlanarRow(uint8_t* destination, int count, const uint8_t* source) {
  KeepEvery<2>(destination, count, source);
}
// The same selection as Packed422ToPlanarRow, on words: it drops every second word and interleaves
// nothing.
void Planar422ToPackedRow(uint16_t* destination, int count, const uint16_t* source) {
  KeepEvery<2>(destination, count, source);
}
void SubResDecRow8_1_4(uint8_t* destination, int count, const uint8_t* source) {
  KeepEvery<4>(destination, count, source);
}
void SubResDecRow16_1_4(uint16_t* destination, int count, const uint16_t* source) {
  KeepEvery<4>(destination, count, source);
}

// Reads and writes whole groups of 8, so a count of 9 touches 16 samples on both sides. The cast
// does not saturate: 1023 gives 255, but 1024 gives 256, which is stored as 0.
void SubResDepth10To8(uint8_t* destination, int count, const uint16_t* source) {
  if (count <= 0) return;
  const ptrdiff_t total = CeilDiv(count, 8) * 8;
  for (ptrdiff_t k = 0; k < total; ++k) destination[k] = uint8_t(source[k] >> 2);
}

// The called kernel takes source before count, the reverse of the order here.
void SubResDepth12To8(uint8_t* destination, int count, const uint16_t* source) {
  // The portable kernel, not the WordsTo8Bit pointer: its SIMD forms give 0 for samples from
  // 32760 on.
  portable::WordsTo8Bit(destination, source, count);
}

void SubResUpRow8_2_1(uint8_t* destination, int count, const uint8_t* source) {
  UpCubic<255>(destination, count, source);
}
// The limit 4095 is the top of the 12-bit range, not of the word, and applies to the interpolated
// samples only.
void SubResUpRow16_2_1(uint16_t* destination, int count, const uint16_t* source) {
  UpCubic<4095>(destination, count, source);
}
void SubResUpLinearRow8_2_1(uint8_t* destination, int count, const uint8_t* source) {
  UpLinear(destination, count, source);
}
void SubResUpLinearRow16_2_1(uint16_t* destination, int count, const uint16_t* source) {
  UpLinear(destination, count, source);
}

// Uses the truncating form, so results can be one lower than those of SubResRow8_3_4 on the same
// samples.
void SubResPlanar422_3_4(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count) {
  GroupSplit<ThreeOfFour<false>>(cb, cr, source, count);
}
void SubResPlanar422_2_3(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count) {
  GroupSplit<TwoOfThree<false>>(cb, cr, source, count);
}
void SubResPlanar422_1_2(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count) {
  GroupSplit<HalfOfTwo>(cb, cr, source, count);
}
// With the one-to-one group this only separates Cb from Cr and writes exactly count bytes to each.
void SubResPlanar422_1_1(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count) {
  GroupSplit<KeepFirst<1, 1>>(cb, cr, source, count);
}
void SubResPlanar422_3_8(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count) {
  GroupSplit<ThreeOfEight>(cb, cr, source, count);
}

void SubResPlanar422_4_9(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count) {
  if (count <= 0) return;
  // The first stage counts bytes of both components, hence twice the line of one component.
  const ptrdiff_t bytes = 2 * FourNinthsLine(count);
  // A count of 5 needs 18 bytes, and the first stage writes 20. The largest count that fits is
  // 2738: 6 * 1369 = 8214 bytes, rounded up to 8216.
  if ((bytes + 3) / 4 * 4 > kSubResLinePlanar422_4_9) return;  // the first pass writes groups of 4
  uint8_t middle[kSubResLinePlanar422_4_9];
  SubResInterleaved2_3(middle, source, int(bytes));
  // Both stages truncate here, whereas SubResRow8_4_9 uses the rounding 2/3 formula twice.
  SubResPlanar422_2_3(cb, cr, middle, count);
}

void SubResPlanar422_1_4(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count) {
  // The capacity is per component, so the largest count is 1024.
  if (count <= 0 || 2 * ptrdiff_t(count) > kSubResLinePlanar1_4) return;
  uint8_t halfCb[kSubResLinePlanar1_4], halfCr[kSubResLinePlanar1_4];
  SubResPlanar422_1_2(halfCb, halfCr, source, 2 * count);
  SubResRow8_1_2(cb, count, halfCb);
  SubResRow8_1_2(cr, count, halfCr);
}

// The only pair kernel here that reduces horizontally before averaging the rows, so its
// truncations fall in a different order from the others.
void SubResPlanar420_3_4(uint8_t* cb, uint8_t* cr, const uint8_t* rowA, const uint8_t* rowB, int count) {
  GroupPairHorizontal<ThreeOfFour<false>>(cb, cr, rowA, rowB, count);
}
void SubResPlanar420_2_3(uint8_t* cb, uint8_t* cr, const uint8_t* rowA, const uint8_t* rowB, int count) {
  GroupPairVertical<TwoOfThree<false>>(cb, cr, rowA, rowB, count);
}
void SubResPlanar420_1_2(uint8_t* cb, uint8_t* cr, const uint8_t* rowA, const uint8_t* rowB, int count) {
  GroupPairVertical<HalfOfTwo>(cb, cr, rowA, rowB, count);
}
void SubResPlanar420_1_1(uint8_t* cb, uint8_t* cr, const uint8_t* rowA, const uint8_t* rowB, int count) {
  GroupPairVertical<KeepFirst<1, 1>>(cb, cr, rowA, rowB, count);
}

void SubResPlanar420_4_9(uint8_t* cb, uint8_t* cr, const uint8_t* rowA, const uint8_t* rowB, int count) {
  if (count <= 0) return;
  const ptrdiff_t line = FourNinthsLine(count);
  // The largest count that fits is 2730: its line of 3 * 1365 = 4095 samples is written as 4096.
  if (line + line % 2 > kSubResLinePlanar420_4_9) return;  // the first pass writes whole pairs
  uint8_t middleCb[kSubResLinePlanar420_4_9], middleCr[kSubResLinePlanar420_4_9];
  SubResPlanar420_2_3(middleCb, middleCr, rowA, rowB, int(line));
  // The rows are already merged and split, so a plain row kernel finishes each component. This
  // stage rounds, while the first one truncates.
  SubResRow8_2_3(cb, count, middleCb);
  SubResRow8_2_3(cr, count, middleCr);
}

void SubResPlanar420_1_4(uint8_t* cb, uint8_t* cr, const uint8_t* rowA, const uint8_t* rowB, int count) {
  if (count <= 0 || 2 * ptrdiff_t(count) > kSubResLinePlanar1_4) return;
  uint8_t halfCb[kSubResLinePlanar1_4], halfCr[kSubResLinePlanar1_4];
  // Each final output draws on eight samples of its component, four across in each of two rows:
  // averaged vertically first, then in horizontal pairs twice.
  SubResPlanar420_1_2(halfCb, halfCr, rowA, rowB, 2 * count);
  SubResRow8_1_2(cb, count, halfCb);
  SubResRow8_1_2(cr, count, halfCr);
}

void SubResInterleaved3_4(uint8_t* destination, const uint8_t* source, int count) {
  GroupInterleaved<ThreeOfFour<false>>(destination, source, count);
}
// Counts bytes in groups of 4 output bytes from 6 input bytes; it is also the first stage of
// SubResPlanar422_4_9.
void SubResInterleaved2_3(uint8_t* destination, const uint8_t* source, int count) {
  GroupInterleaved<TwoOfThree<false>>(destination, source, count);
}
void SubResInterleaved3_8(uint8_t* destination, const uint8_t* source, int count) {
  GroupInterleaved<ThreeOfEight>(destination, source, count);
}

}  // namespace portable

// constinit sets these pointers at compile time, so they can be used from other static
// initialisers. They stay assignable, but a new value reaches only callers that go through the
// pointer: the composed kernels above call the portable functions directly.
constinit SubResRow8Kernel SubResRow8_3_4 = portable::SubResRow8_3_4;
constinit SubResRow16Kernel SubResRow16_3_4 = portable::SubResRow16_3_4;
constinit SubResRow8Kernel SubResDecRow8_3_4 = portable::SubResDecRow8_3_4;
constinit SubResRow16Kernel SubResDecRow16_3_4 = portable::SubResDecRow16_3_4;
constinit SubResRow8Kernel SubResRow8_2_3 = portable::SubResRow8_2_3;
constinit SubResRow16Kernel SubResRow16_2_3 = portable::SubResRow16_2_3;
constinit SubResRow8Kernel SubResDecRow8_2_3 = portable::SubResDecRow8_2_3;
constinit SubResRow16Kernel SubResDecRow16_2_3 = portable::SubResDecRow16_2_3;
constinit SubResRow8Kernel SubResRow8_1_2 = portable::SubResRow8_1_2;
constinit SubResRow16Kernel SubResRow16_1_2 = portable::SubResRow16_1_2;
constinit SubResRow8Kernel SubResDecRow8_1_2 = portable::SubResDecRow8_1_2;
constinit SubResRow16Kernel SubResDecRow16_1_2 = portable::SubResDecRow16_1_2;
constinit SubResRow8Kernel SubResRow8_1_4 = portable::SubResRow8_1_4;
constinit SubResRow16Kernel SubResRow16_1_4 = portable::SubResRow16_1_4;
constinit SubResRow8Kernel SubResTwoPassRow8_1_4 = portable::SubResTwoPassRow8_1_4;
constinit SubResRow8Kernel SubResRow8_4_9 = portable::SubResRow8_4_9;
constinit SubResRow16Kernel SubResRow16_4_9 = portable::SubResRow16_4_9;
constinit SubResRow8Kernel SubResRow8_3_8 = portable::SubResRow8_3_8;
constinit SubResRow8Kernel CopyRow8 = portable::CopyRow8;
constinit SubResRow16Kernel CopyRow16 = portable::CopyRow16;
constinit SubResRow8Kernel Packed422ToPlanarRow = portable::Packed422ToPlanarRow;
constinit SubResRow16Kernel Planar422ToPackedRow = portable::Planar422ToPackedRow;
constinit SubResRow8Kernel SubResDecRow8_1_4 = portable::SubResDecRow8_1_4;
constinit SubResRow16Kernel SubResDecRow16_1_4 = portable::SubResDecRow16_1_4;
constinit SubResDepthKernel SubResDepth10To8 = portable::SubResDepth10To8;
constinit SubResDepthKernel SubResDepth12To8 = portable::SubResDepth12To8;
constinit SubResRow8Kernel SubResUpRow8_2_1 = portable::SubResUpRow8_2_1;
constinit SubResRow16Kernel SubResUpRow16_2_1 = portable::SubResUpRow16_2_1;
constinit SubResRow8Kernel SubResUpLinearRow8_2_1 = portable::SubResUpLinearRow8_2_1;
constinit SubResRow16Kernel SubResUpLinearRow16_2_1 = portable::SubResUpLinearRow16_2_1;
constinit SubResSplitKernel SubResPlanar422_3_4 = portable::SubResPlanar422_3_4;
constinit SubResSplitKernel SubResPlanar422_2_3 = portable::SubResPlanar422_2_3;
constinit SubResSplitKernel SubResPlanar422_1_2 = portable::SubResPlanar422_1_2;
constinit SubResSplitKernel SubResPlanar422_1_1 = portable::SubResPlanar422_1_1;
constinit SubResSplitKernel SubResPlanar422_4_9 = portable::SubResPlanar422_4_9;
constinit SubResSplitKernel SubResPlanar422_1_4 = portable::SubResPlanar422_1_4;
constinit SubResSplitKernel SubResPlanar422_3_8 = portable::SubResPlanar422_3_8;
constinit SubResPairKernel SubResPlanar420_3_4 = portable::SubResPlanar420_3_4;
constinit SubResPairKernel SubResPlanar420_2_3 = portable::SubResPlanar420_2_3;
constinit SubResPairKernel SubResPlanar420_1_2 = portable::SubResPlanar420_1_2;
constinit SubResPairKernel SubResPlanar420_1_1 = portable::SubResPlanar420_1_1;
constinit SubResPairKernel SubResPlanar420_4_9 = portable::SubResPlanar420_4_9;
constinit SubResPairKernel SubResPlanar420_1_4 = portable::SubResPlanar420_1_4;
// The interleaved kernels have no slot in the descriptor table and are reached by these names
// only.
constinit SubResInterleavedKernel SubResInterleaved3_4 = portable::SubResInterleaved3_4;
constinit SubResInterleavedKernel SubResInterleaved2_3 = portable::SubResInterleaved2_3;
constinit SubResInterleavedKernel SubResInterleaved3_8 = portable::SubResInterleaved3_8;

// The position of an entry is its meaning, so the order must match the index list in the header.
// Entries 5, 7 and 8 all have the ratio 1/1 and differ in which kernels are set, so the ratio
// alone does not identify an entry. Kernel slots must be tested for null first: 3/8 has no pair
// kernel and 2/1 only a row kernel. The 1/4 entry uses the composed kernels with their count
// limits, 2060 for the row and 1024 for split and pair.
constinit const std::array<SubResDescriptor, kSubResDescriptorCount> SubResDescriptorTable = {{
    {1, 4, &SubResTwoPassRow8_1_4, nullptr, &SubResPlanar422_1_4, &SubResPlanar420_1_4},
    {3, 8, &SubResRow8_3_8, nullptr, &SubResPlanar422_3_8, nullptr},
    {1, 2, &SubResRow8_1_2, nullptr, &SubResPlanar422_1_2, &SubResPlanar420_1_2},
    {2, 3, &SubResRow8_2_3, nullptr, &SubResPlanar422_2_3, &SubResPlanar420_2_3},
    {3, 4, &SubResRow8_3_4, nullptr, &SubResPlanar422_3_4, &SubResPlanar420_3_4},
    {1, 1, &CopyRow8, nullptr, &SubResPlanar422_1_1, &SubResPlanar420_1_1},
    {2, 1, &SubResUpRow8_2_1, nullptr, nullptr, nullptr},
    {1, 1, nullptr, &SubResDepth10To8, nullptr, nullptr},
    {1, 1, nullptr, &SubResDepth12To8, nullptr, nullptr},
}};
