/*
 * Turns bands of 1280- or 1920-byte rows into 720-sample rows at 480- or 576-line pitch and hands
 * each to a caller's last kernel. A Geometry names the group size and the vertical mix; EachStep
 * walks the groups, mixes each into stack slots and passes the row pointers to a lambda in
 * DriveLuma, DriveSplit or DrivePair, which reduces the rows in place and writes the output. The
 * order is fixed: vertical at full width, then horizontal, then the final kernel. The twelve HD
 * drivers only choose a geometry and a shape, while the field drivers skip the mixing and run the
 * kernel straight on source rows.
 */
#include "kernels/scale/SubResDrivers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Samples (or interleaved bytes) a mixed row is reduced to before the final kernel.
constexpr int kReduced = 720;
// One stack row holds a full source row; a step holds up to 16 rows (1080 -> 576 frames) and
// the 720-line field merges need one spare row after theirs.
constexpr int kSlot = 1920;
constexpr int kSlots = 17;

// Rounds up for n of 0 or more and a positive group: 481 rows in groups of 2 give (481 + 1) / 2 =
// 241. The callers have already turned away rows of 0 or below.
ptrdiff_t CeilDiv(ptrdiff_t n, ptrdiff_t group) { return (n + group - 1) / group; }

// ---- Vertical step of one group: the mixed rows in output order, one stack slot each; returns
// how many. `t` is the second source's group, null for one field.

using VerticalStep = int (*)(const uint8_t* s, const uint8_t* t, ptrdiff_t stride, uint8_t* slots, uint8_t** ordered);

uint8_t* Slot(uint8_t* slots, int index) { return slots + ptrdiff_t(index) * kSlot; }

void InSlotOrder(uint8_t* slots, uint8_t** ordered, int count) {
  for (int i = 0; i < count; ++i) ordered[i] = Slot(slots, i);
}

int Vertical720To480(const uint8_t* s, const uint8_t* t, ptrdiff_t stride, uint8_t* slots, uint8_t** ordered) {
  constexpr int n = 1280;
  const auto S = [s, stride](int k) { return s + k * stride; };
  portable::RowMix171_85(Slot(slots, 0), S(0), S(1), n);
  if (t) {
    portable::RowMix171_85(Slot(slots, 1), t + 2 * stride, t + stride, n);
    InSlotOrder(slots, ordered, 2);
    return 2;
  }
  portable::RowMix171_85(Slot(slots, 1), S(2), S(1), n);
  // Averaging in place works because RowMix reads and writes the same index only. Slot 1 was
  // scratch, so just one row is reported, and the next group of a two-group step may overwrite
  // that slot.
  portable::RowMixAvg(Slot(slots, 0), Slot(slots, 0), Slot(slots, 1), n);
  InSlotOrder(slots, ordered, 1);
  return 1;
}

int Vertical720To576(const uint8_t* s, const uint8_t* t, ptrdiff_t stride, uint8_t* slots, uint8_t** ordered) {
  constexpr int n = 1280;
  const auto S = [s, stride](int k) { return s + k * stride; };
  if (t) {
    const auto T = [t, stride](int k) { return t + k * stride; };
    portable::RowMix205_51(Slot(slots, 0), S(0), S(1), n);
    portable::RowMix154_102(Slot(slots, 1), T(1), T(2), n);
    portable::RowMix154_102(Slot(slots, 2), S(3), S(2), n);
    portable::RowMix205_51(Slot(slots, 3), T(4), T(3), n);
    InSlotOrder(slots, ordered, 4);
    return 4;
  }
  portable::RowMix205_51(Slot(slots, 0), S(0), S(1), n);
  portable::RowMix154_102(Slot(slots, 1), S(1), S(2), n);
  // This merge has to come before the next mix, which reuses slot 1 for the lower output row. Slot
  // 2 then serves as scratch beyond the two rows returned.
  portable::RowMixAvg(Slot(slots, 0), Slot(slots, 0), Slot(slots, 1), n);
  portable::RowMix154_102(Slot(slots, 1), S(3), S(2), n);
  portable::RowMix205_51(Slot(slots, 2), S(4), S(3), n);
  portable::RowMixAvg(Slot(slots, 1), Slot(slots, 1), Slot(slots, 2), n);
  InSlotOrder(slots, ordered, 2);
  return 2;
}

// The 1080-line steps: each source's group gives `perSource` rows; with a second source its
// rows take the odd places.
template <int perSource, RowGroupMixKernel mix>
int Vertical1080(const uint8_t* s, const uint8_t* t, ptrdiff_t stride, uint8_t* slots, uint8_t** ordered) {
  // The group mixers write their rows n samples apart, so n has to equal kSlot for row i to land
  // at Slot(slots, i). A different width here would break the pointers set below.
  constexpr int n = 1920;
  mix(slots, s, n, int(stride));
  if (!t) {
    InSlotOrder(slots, ordered, perSource);
    return perSource;
  }
  mix(Slot(slots, perSource), t, n, int(stride));
  // Only the pointers are interleaved, no samples move. With perSource = 4 the order is slots 0,
  // 4, 1, 5, 2, 6, 3, 7.
  for (int i = 0; i < perSource; ++i) {
    ordered[2 * i] = Slot(slots, i);
    ordered[2 * i + 1] = Slot(slots, perSource + i);
  }
  return 2 * perSource;
}

// Fixed description of one conversion. groupRows and frameRows must agree with what `vertical`
// reads and returns, since EachStep advances the source by the first and StepOf computes the
// output row numbers from the second.
struct Geometry {
  int sourceWidth;  // samples (or interleaved bytes) read of every source row
  int groupRows;    // source rows of a group, in each source
  int frameRows;    // rows a group yields with a second source; half as many without
  VerticalStep vertical;
};

// Here 480 frame rows take 480 / 2 = 240 groups, hence 240 * 3 = 720 rows of each source.
constexpr Geometry k720To480{1280, 3, 2, Vertical720To480};
constexpr Geometry k720To576{1280, 5, 4, Vertical720To576};
// Here 480 frame rows take 480 / 8 = 60 groups, hence 60 * 9 = 540 rows of each source: the two
// sources together supply the 1080 lines, unlike in the 720-line geometries, where each supplies
// 720.
constexpr Geometry k1080To480{1920, 9, 8, Vertical1080<4, portable::SubResRows9To4>};
constexpr Geometry k1080To576{1920, 15, 16, Vertical1080<8, portable::SubResRows15To8>};

// ---- The walk over a band: steps of whole groups, each giving the rows of its output rows.

struct Step {
  int groups;  // source groups a step reads
  int rows;    // output rows it yields
};

// For 1080 to 576 with two sources this gives {1, 16} for luma and split chroma and {1, 8} for
// pairs; with one source the rows halve to 8 and 4. The mixed rows of a step always number `rows`,
// or twice that for pairs, which DrivePair relies on.
Step StepOf(const Geometry& geometry, bool pairs, bool frame) {
  const int mixed = frame ? geometry.frameRows : geometry.frameRows / 2;
  if (!pairs) return {1, mixed};
  // Pair drivers join two mixed rows into one; a 720 -> 240 field takes two groups for that.
  return mixed >= 2 ? Step{1, mixed / 2} : Step{2, 1};
}

// Calls consume(ordered rows, their count, first output row) for each step over `rows` output
// rows rounded up to whole steps.
template <typename Consume>
void EachStep(const Geometry& geometry, bool pairs, int rows, const uint8_t* source, const uint8_t* second,
              int sourceStride, Consume consume) {
  // Whole steps are always written, so the destination needs room for the rounded count and the
  // source must hold the matching groups. With 16 rows a step, a request for 20 rows makes 2
  // steps, writes 32 rows and reads 30 rows of each source.
  const Step step = StepOf(geometry, pairs, second != nullptr);
  const ptrdiff_t steps = CeilDiv(rows, step.rows);
  // Widened before any multiplication, so that row offsets are computed in ptrdiff_t and not in
  // int.
  const ptrdiff_t stride = sourceStride;
  const ptrdiff_t groupAdvance = geometry.groupRows * stride;
  // 17 * 1920 = 32640 bytes of stack, reused by every step. The row pointers given to `consume`
  // are therefore good only until it returns, and it may overwrite the rows.
  alignas(64) uint8_t slots[kSlots * kSlot];
  uint8_t* ordered[kSlots];
  for (ptrdiff_t k = 0; k < steps; ++k) {
    int made = 0;
    for (int g = 0; g < step.groups; ++g) {
      // Groups are numbered across steps: with two groups a step, step 3 reads groups 6 and 7.
      const ptrdiff_t offset = (k * step.groups + g) * groupAdvance;
      // A null second source stays null rather than getting the offset, because the vertical step
      // tells field from frame by that test. Slots and pointers both start at `made`, so a second
      // group lands after the rows of the first and over its scratch slot.
      made += geometry.vertical(source + offset, second ? second + offset : nullptr, stride, Slot(slots, made),
                                ordered + made);
    }
    consume(ordered, made, k * step.rows);
  }
}

// ---- Horizontal step: a mixed row to 720 samples, the last pass into `to` (the row itself,
// or a destination row).

void ReduceLuma(const Geometry& geometry, uint8_t* row, uint8_t* to) {
  // 1920 samples reach 720 in one pass, 1920 * 3 / 8. 1280 samples need two, 1280 * 3 / 4 = 960
  // and 960 * 3 / 4 = 720, and the first of them overwrites `row` even when `to` is a destination
  // row. In either case 720 samples are written to `to`, so it must have room for them.
  if (geometry.sourceWidth == 1920) {
    portable::SubResRow8_3_8(to, kReduced, row);
    return;
  }
  portable::SubResRow8_3_4(row, 960, row);
  portable::SubResRow8_3_4(to, kReduced, row);
}

// The counts are interleaved bytes, so the 720 left in the row are 360 Cb/Cr pairs. Unlike in the
// luma kernels, the count is the last argument here.
void ReduceChroma(const Geometry& geometry, uint8_t* row) {
  if (geometry.sourceWidth == 1920) {
    portable::SubResInterleaved3_8(row, row, kReduced);
    return;
  }
  portable::SubResInterleaved3_4(row, row, 960);
  portable::SubResInterleaved3_4(row, row, kReduced);
}

// ---- How far each known final kernel may run on the 720 reduced samples (360 pairs): the
// largest count whose source fits in them. Kernels are known by the value of their pointer or
// by their portable function; others count as 1/1.

template <typename Kernel>
struct Reach {
  // Address of the global kernel pointer, not its value: the lookup reads the variable each time
  // and so follows a pointer that has been set to another function.
  const Kernel* pointer;
  // Lets a caller who passes the portable function directly be recognised even when the global
  // pointer holds something else.
  Kernel function;
  // Output samples in one row, per plane for chroma.
  int count;
};

// Each count is 720 times the kernel's ratio: 720 * 4 / 9 = 320, 720 * 3 / 8 = 270. The two
// doubling kernels may give 1440, so they alone can fill rows wider than 720. A kernel added here
// needs its count worked out the same way, or it falls back to 720.
const Reach<SubResRow8Kernel> kRowReach[] = {
    {&SubResRow8_3_4, portable::SubResRow8_3_4, 540},
    {&SubResDecRow8_3_4, portable::SubResDecRow8_3_4, 540},
    {&SubResRow8_2_3, portable::SubResRow8_2_3, 480},
    {&SubResDecRow8_2_3, portable::SubResDecRow8_2_3, 480},
    {&SubResRow8_1_2, portable::SubResRow8_1_2, 360},
    {&SubResDecRow8_1_2, portable::SubResDecRow8_1_2, 360},
    {&Packed422ToPlanarRow, portable::Packed422ToPlanarRow, 360},
    {&SubResRow8_4_9, portable::SubResRow8_4_9, 320},
    {&SubResRow8_3_8, portable::SubResRow8_3_8, 270},
    {&SubResRow8_1_4, portable::SubResRow8_1_4, 180},
    {&SubResDecRow8_1_4, portable::SubResDecRow8_1_4, 180},
    {&SubResTwoPassRow8_1_4, portable::SubResTwoPassRow8_1_4, 180},
    {&SubResUpRow8_2_1, portable::SubResUpRow8_2_1, 1440},
    {&SubResUpLinearRow8_2_1, portable::SubResUpLinearRow8_2_1, 1440},
};

// Counted from 360 pairs, since each output position takes one Cb and one Cr: 360 * 3 / 4 = 270,
// 360 * 3 / 8 = 135.
const Reach<SubResSplitKernel> kSplitReach[] = {
    {&SubResPlanar422_3_4, portable::SubResPlanar422_3_4, 270},
    {&SubResPlanar422_2_3, portable::SubResPlanar422_2_3, 240},
    {&SubResPlanar422_1_2, portable::SubResPlanar422_1_2, 180},
    {&SubResPlanar422_4_9, portable::SubResPlanar422_4_9, 160},
    {&SubResPlanar422_3_8, portable::SubResPlanar422_3_8, 135},
    {&SubResPlanar422_1_4, portable::SubResPlanar422_1_4, 90},
};

// The counts follow the split table, because the second row handed to these kernels adds lines and
// not samples per line.
const Reach<SubResPairKernel> kPairReach[] = {
    {&SubResPlanar420_3_4, portable::SubResPlanar420_3_4, 270},
    {&SubResPlanar420_2_3, portable::SubResPlanar420_2_3, 240},
    {&SubResPlanar420_1_2, portable::SubResPlanar420_1_2, 180},
    {&SubResPlanar420_4_9, portable::SubResPlanar420_4_9, 160},
    {&SubResPlanar420_1_4, portable::SubResPlanar420_1_4, 90},
};

// The smaller of the width asked for and the kernel's reach. With SubResRow8_3_4 a width of 480
// stays 480 and 640 becomes 540; the same 640 with a kernel outside the table stays 640, as
// `unknown` is 720 for luma.
template <typename Kernel, size_t N>
int FinalCount(int width, Kernel kernel, const Reach<Kernel> (&reaches)[N], int unknown) {
  for (const Reach<Kernel>& reach : reaches) {
    if (kernel == *reach.pointer || kernel == reach.function) return std::min(width, reach.count);
  }
  return std::min(width, unknown);
}

// ---- The three driver shapes.

void DriveLuma(const Geometry& geometry, uint8_t* destination, int width, int rows, const uint8_t* source,
               const uint8_t* second, int stride, SubResRow8Kernel kernel) {
  if (width <= 0 || rows <= 0) return;
  // A width of 720 needs no further scaling, so a kernel passed with it is not called. Without a
  // kernel, other widths are cropped or left short, not scaled.
  const bool direct = width == kReduced || !kernel;
  const int count = direct ? std::min(width, kReduced) : FinalCount(width, kernel, kRowReach, kReduced);
  EachStep(geometry, false, rows, source, second, stride, [&](uint8_t** ordered, int made, ptrdiff_t first) {
    for (int i = 0; i < made; ++i) {
      uint8_t* out = destination + (first + i) * width;
      // Only a full 720-sample row may be reduced straight into the destination, as the last pass
      // writes 720 samples whatever the width. For a width above 720 without a kernel, the samples
      // from 720 on are left untouched.
      if (direct && count == kReduced) {
        ReduceLuma(geometry, ordered[i], out);
        continue;
      }
      // Narrower rows are finished in their slot first. A direct width of 352 then copies the
      // first 352 samples; writing them straight out would run 368 samples into the next row.
      ReduceLuma(geometry, ordered[i], ordered[i]);
      if (direct) {
        memcpy(out, ordered[i], size_t(count));
      } else {
        kernel(out, count, ordered[i]);
      }
    }
  });
}

void DriveSplit(const Geometry& geometry, uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source,
                const uint8_t* second, int stride, SubResSplitKernel kernel) {
  // Unlike luma, chroma has no direct path: the interleaved row must still be separated into Cb
  // and Cr, which is the kernel's work, so without one there is nothing to write.
  if (!kernel || width <= 0 || rows <= 0) return;
  // `width` is the samples of one chroma plane, and a reduced row holds kReduced / 2 = 360 of
  // each.
  const int count = FinalCount(width, kernel, kSplitReach, kReduced / 2);
  EachStep(geometry, false, rows, source, second, stride, [&](uint8_t** ordered, int made, ptrdiff_t first) {
    for (int i = 0; i < made; ++i) {
      ReduceChroma(geometry, ordered[i]);
      kernel(cb + (first + i) * width, cr + (first + i) * width, ordered[i], count);
    }
  });
}

void DrivePair(const Geometry& geometry, uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source,
               const uint8_t* second, int stride, SubResPairKernel kernel) {
  if (!kernel || width <= 0 || rows <= 0) return;
  const int count = FinalCount(width, kernel, kPairReach, kReduced / 2);
  EachStep(geometry, true, rows, source, second, stride, [&](uint8_t** ordered, int made, ptrdiff_t first) {
    // All rows are reduced before any are joined, since the kernel reads two finished rows at
    // once.
    for (int i = 0; i < made; ++i) ReduceChroma(geometry, ordered[i]);
    // `made` is even in every geometry: 2, 4, 8 or 16 rows from one group, or 1 + 1 from two.
    // Mixed rows 2i and 2i + 1 give chroma row first + i, so with two sources each chroma row
    // blends one row of either source.
    for (int i = 0; i < made / 2; ++i) {
      kernel(cb + (first + i) * width, cr + (first + i) * width, ordered[2 * i], ordered[2 * i + 1], count);
    }
  });
}

// ---- Vertical kernels.

template <int WeightA, int WeightB, int Shift>
void RowMix(uint8_t* destination, const uint8_t* a, const uint8_t* b, int count) {
  // In each instantiation the weights add up to 1 << Shift, so flat areas keep their value and the
  // sum stays within 256 * 255 = 65280. The result is truncated, not rounded: the average of 10
  // and 11 is 10.
  for (ptrdiff_t i = 0; i < count; ++i) destination[i] = uint8_t((WeightA * a[i] + WeightB * b[i]) >> Shift);
}

// The source rows of a group, `stride` bytes apart.
template <int Count>
struct GroupRows {
  // The row index is widened before the multiplication, so large strides do not overflow int.
  GroupRows(const uint8_t* source, int stride) {
    for (int i = 0; i < Count; ++i) row[i] = source + ptrdiff_t(i) * stride;
  }
  const uint8_t* row[Count];
};

// The two source rows of pair k for the field drivers.
struct FieldRows {
  const uint8_t* first;
  const uint8_t* second;
};

// With two sources, pair k is row k of each; with one, it is rows 2k and 2k + 1, so k = 3 reads
// rows 6 and 7. One source therefore has to hold twice as many rows for the same output.
FieldRows FieldPair(const uint8_t* source, const uint8_t* secondSource, int sourceStride, ptrdiff_t k) {
  const ptrdiff_t stride = sourceStride;
  if (secondSource) return {source + k * stride, secondSource + k * stride};
  const uint8_t* first = source + 2 * k * stride;
  return {first, first + stride};
}

}  // namespace

namespace portable {

void RowMixAvg(uint8_t* destination, const uint8_t* a, const uint8_t* b, int count) {
  RowMix<1, 1, 1>(destination, a, b, count);
}
void RowMix171_85(uint8_t* destination, const uint8_t* a, const uint8_t* b, int count) {
  RowMix<171, 85, 8>(destination, a, b, count);
}
void RowMix154_102(uint8_t* destination, const uint8_t* a, const uint8_t* b, int count) {
  RowMix<154, 102, 8>(destination, a, b, count);
}
void RowMix205_51(uint8_t* destination, const uint8_t* a, const uint8_t* b, int count) {
  RowMix<205, 51, 8>(destination, a, b, count);
}
// The same truncation at a smaller scale: a = 10 and b = 20 give (30 + 20) >> 2 = 12.
void RowMix3_1(uint8_t* destination, const uint8_t* a, const uint8_t* b, int count) {
  RowMix<3, 1, 2>(destination, a, b, count);
}

// The weights are ninths in units of 7280: the rows are (4, 4, 1) of r0 to r2, (3, 6) of r2 and
// r3, (2, 4, 3) of r4 to r6 and (1, 4, 4) of r6 to r8. Nine units make 65520, a little under
// 65536, which is why results come out slightly low. The largest sum, 255 * 65520, fits an int.
void SubResRows9To4(uint8_t* destination, const uint8_t* source, int count, int sourceStride) {
  if (count <= 0) return;
  const GroupRows<9> g(source, sourceStride);
  const auto r = [&g](int row, ptrdiff_t i) -> int { return g.row[row][i]; };
  uint8_t* o[4];
  for (int j = 0; j < 4; ++j) o[j] = destination + ptrdiff_t(j) * count;
  for (ptrdiff_t i = 0; i < count; ++i) {
    o[0][i] = uint8_t(((r(0, i) + r(1, i)) * 29120 + r(2, i) * 7280) >> 16);
    o[1][i] = uint8_t((r(2, i) * 21840 + r(3, i) * 43680) >> 16);
    o[2][i] = uint8_t((r(5, i) * 29120 + r(4, i) * 14560 + r(6, i) * 21840) >> 16);
    o[3][i] = uint8_t(((r(7, i) + r(8, i)) * 29120 + r(6, i) * 7280) >> 16);
  }
}

// Row j is centred on source row 2j and its outer weight moves from the row below to the row above
// as j grows. For j = 3 it is (51 r5 + 137 r6 + 68 r7) >> 8.
void SubResRows15To8(uint8_t* destination, const uint8_t* source, int count, int sourceStride) {
  if (count <= 0) return;
  const GroupRows<15> g(source, sourceStride);
  uint8_t* out = destination;
  // Row j: 17j r(2j - 1) + 137 r(2j) + (119 - 17j) r(2j + 1); the outer weights vanish at the ends.
  for (int j = 0; j < 8; ++j, out += count) {
    const uint8_t* centre = g.row[2 * j];
    // At the ends the neighbour would be row -1 or row 15, outside the group's array. Its weight
    // is 0 there, so pointing at the centre row keeps the loop free of branches without changing
    // the result.
    const uint8_t* above = j > 0 ? g.row[2 * j - 1] : centre;
    const uint8_t* below = j < 7 ? g.row[2 * j + 1] : centre;
    const int weightAbove = 17 * j, weightBelow = 119 - 17 * j;
    for (ptrdiff_t i = 0; i < count; ++i) {
      out[i] = uint8_t((weightAbove * above[i] + 137 * centre[i] + weightBelow * below[i]) >> 8);
    }
  }
}

// Yields 2 rows per group of 3 with a second source, 1 without, so an odd `rows` is rounded up to
// even only in the first case.
void SubResHdDriver1(uint8_t* destination, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResRow8Kernel kernel) {
  DriveLuma(k720To480, destination, width, rows, source, secondSource, sourceStride, kernel);
}
void SubResHdDriver2(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResSplitKernel kernel) {
  DriveSplit(k720To480, cb, cr, width, rows, source, secondSource, sourceStride, kernel);
}
// With one source each chroma row takes two groups, 6 source rows; with two sources it takes one
// group, 3 rows of each.
void SubResHdDriver3(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResPairKernel kernel) {
  DrivePair(k720To480, cb, cr, width, rows, source, secondSource, sourceStride, kernel);
}
// Steps are 4 rows with a second source and 2 without: a request for 10 frame rows writes 12 and
// reads 15 rows of each source.
void SubResHdDriver4(uint8_t* destination, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResRow8Kernel kernel) {
  DriveLuma(k720To576, destination, width, rows, source, secondSource, sourceStride, kernel);
}
void SubResHdDriver5(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResSplitKernel kernel) {
  DriveSplit(k720To576, cb, cr, width, rows, source, secondSource, sourceStride, kernel);
}
void SubResHdDriver6(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResPairKernel kernel) {
  DrivePair(k720To576, cb, cr, width, rows, source, secondSource, sourceStride, kernel);
}
// Steps are 8 rows with a second source and 4 without; either way a step reads 9 rows of each
// source it has.
void SubResHdDriver7(uint8_t* destination, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResRow8Kernel kernel) {
  DriveLuma(k1080To480, destination, width, rows, source, secondSource, sourceStride, kernel);
}
void SubResHdDriver8(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResSplitKernel kernel) {
  DriveSplit(k1080To480, cb, cr, width, rows, source, secondSource, sourceStride, kernel);
}
void SubResHdDriver9(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResPairKernel kernel) {
  DrivePair(k1080To480, cb, cr, width, rows, source, secondSource, sourceStride, kernel);
}
// The largest step, 16 rows from 15 rows of each source, which is what sets the number of slots
// needed.
void SubResHdDriver10(uint8_t* destination, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                      int sourceStride, SubResRow8Kernel kernel) {
  DriveLuma(k1080To576, destination, width, rows, source, secondSource, sourceStride, kernel);
}
void SubResHdDriver11(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                      int sourceStride, SubResSplitKernel kernel) {
  DriveSplit(k1080To576, cb, cr, width, rows, source, secondSource, sourceStride, kernel);
}
void SubResHdDriver12(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                      int sourceStride, SubResPairKernel kernel) {
  DrivePair(k1080To576, cb, cr, width, rows, source, secondSource, sourceStride, kernel);
}

// ---- Field drivers: rows 2k and 2k + 1 from the first and the second source row of pair k.

void SubResFieldDriver(uint8_t* destination, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                       int sourceStride, SubResRow8Kernel kernel) {
  // No stack rows and no cut of the width here: the kernel gets the source row and the caller's
  // full width, so each source row must hold all that the kernel's ratio draws from it.
  if (!kernel || width <= 0 || rows <= 0) return;
  // An odd count still writes a full last pair: 5 rows make 3 pairs and 6 rows written.
  for (ptrdiff_t k = 0; k < CeilDiv(rows, 2); ++k) {
    const FieldRows pair = FieldPair(source, secondSource, sourceStride, k);
    kernel(destination + 2 * k * width, width, pair.first);
    kernel(destination + (2 * k + 1) * width, width, pair.second);
  }
}

void SubResFieldDriverSplit(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source,
                            const uint8_t* secondSource, int sourceStride, SubResSplitKernel kernel) {
  if (!kernel || width <= 0 || rows <= 0) return;
  for (ptrdiff_t k = 0; k < CeilDiv(rows, 2); ++k) {
    const FieldRows pair = FieldPair(source, secondSource, sourceStride, k);
    // The split kernel takes the count after the source, the luma kernel before it.
    kernel(cb + 2 * k * width, cr + 2 * k * width, pair.first, width);
    kernel(cb + (2 * k + 1) * width, cr + (2 * k + 1) * width, pair.second, width);
  }
}

void SubResFieldDriverPair(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source,
                           const uint8_t* secondSource, int sourceStride, SubResPairKernel kernel) {
  if (!kernel || width <= 0 || rows <= 0) return;
  // `rows` is not halved, as one pair of source rows makes one chroma row; 5 rows read 5 pairs and
  // write exactly 5 rows.
  for (ptrdiff_t k = 0; k < rows; ++k) {
    const FieldRows pair = FieldPair(source, secondSource, sourceStride, k);
    kernel(cb + k * width, cr + k * width, pair.first, pair.second, width);
  }
}

}  // namespace portable

// constinit sets these pointers at compile time, so static initialisers elsewhere can already call
// through them. They are not const, but changing a mix pointer does not affect the drivers above,
// which name the portable functions directly.
constinit RowMixKernel RowMixAvg = portable::RowMixAvg;
constinit RowMixKernel RowMix171_85 = portable::RowMix171_85;
constinit RowMixKernel RowMix154_102 = portable::RowMix154_102;
constinit RowMixKernel RowMix205_51 = portable::RowMix205_51;
constinit RowMixKernel RowMix3_1 = portable::RowMix3_1;
constinit RowGroupMixKernel SubResRows9To4 = portable::SubResRows9To4;
constinit RowGroupMixKernel SubResRows15To8 = portable::SubResRows15To8;
// A driver's pointer type tells its shape: within each three consecutive HD drivers come luma,
// split chroma and paired chroma, and the last kernel argument differs accordingly.
constinit SubResLumaDriver SubResHdDriver1 = portable::SubResHdDriver1;
constinit SubResSplitDriver SubResHdDriver2 = portable::SubResHdDriver2;
constinit SubResPairDriver SubResHdDriver3 = portable::SubResHdDriver3;
constinit SubResLumaDriver SubResHdDriver4 = portable::SubResHdDriver4;
constinit SubResSplitDriver SubResHdDriver5 = portable::SubResHdDriver5;
constinit SubResPairDriver SubResHdDriver6 = portable::SubResHdDriver6;
constinit SubResLumaDriver SubResHdDriver7 = portable::SubResHdDriver7;
constinit SubResSplitDriver SubResHdDriver8 = portable::SubResHdDriver8;
constinit SubResPairDriver SubResHdDriver9 = portable::SubResHdDriver9;
constinit SubResLumaDriver SubResHdDriver10 = portable::SubResHdDriver10;
constinit SubResSplitDriver SubResHdDriver11 = portable::SubResHdDriver11;
constinit SubResPairDriver SubResHdDriver12 = portable::SubResHdDriver12;
constinit SubResLumaDriver SubResFieldDriver = portable::SubResFieldDriver;
constinit SubResSplitDriver SubResFieldDriverSplit = portable::SubResFieldDriverSplit;
constinit SubResPairDriver SubResFieldDriverPair = portable::SubResFieldDriverPair;
