// Sub-resolution kernels: fixed-ratio horizontal reductions (1/2, 2/3, 3/4, 1/4, 4/9, 3/8, 1/1)
// of one row, the depth and 2/1 up-rows, and the kernels of interleaved Cb/Cr rows (the chroma
// plane of NV12 and NV16: Cb of pair k at byte 2k, Cr at byte 2k + 1).
//
// Shapes (n counts output samples of one plane, of one component for split and pair kernels, of
// bytes, Cb and Cr together, for interleaved kernels; a count of 0 or below writes nothing):
// - row kernels (destination, n, source): bytes or 16-bit words holding 12-bit samples;
// - split kernels (Cb, Cr, interleaved source row, n): one row into a Cb and a Cr row;
// - pair kernels (Cb, Cr, row A, row B, n): two neighbouring interleaved rows into one Cb and
//   one Cr row (4:2:2 chroma becoming 4:2:0);
// - interleaved kernels (destination, source, n): an interleaved row into an interleaved row.
//
// Formulas, with avg(x, y) = (x + y) >> 1 and ravg(x, y) = (x + y + 1) >> 1; the truncations
// inside each formula are part of the result. A kernel whose group yields g outputs writes n
// rounded up to a multiple of g and reads the groups' whole inputs; callers leave room for that.
//   3/4 (4 to 3), rounding (SubResRow*_3_4): avg(s0, ravg(s0, s1)), avg(s1, s2), avg(s3, ravg(s3, s2));
//       truncating (SubResPlanar422_3_4, SubResInterleaved3_4): the same with avg for ravg.
//   2/3 (3 to 2), rounding (SubResRow*_2_3): ravg(s0, avg(s1, avg(s0, avg(s0, s1)))),
//       ravg(s2, avg(s1, avg(s2, avg(s1, s2)))); truncating (SubResPlanar422_2_3,
//       SubResInterleaved2_3): avg throughout.
//   1/2 (2 to 1, SubResRow*_1_2): avg(s0, s1).
//   3/8 (8 to 3): h = avg(s0, s1), l = avg(s3, s4), m = avg(s6, s7); avg(h, avg(h, s2)),
//       avg(l, avg(l, avg(s2, s5))), avg(m, avg(m, s5)).
//   Decimating 3/4 and 2/3: the first three of four, the first two of three samples.
//   Exactly n: SubResDecRow*_1_2 and SubResRow*_1_4 filter every 2nd or 4th sample,
//       d[0] = ravg(s[0], avg(s[0], s[1])), d[k] = ravg(s[ik], avg(s[ik - 1], s[ik + 1]))
//       (reading 2n or 4n samples); SubResDecRow*_1_4 keeps s[4k]; Packed422ToPlanarRow and
//       Planar422ToPackedRow keep s[2k] and may run in place; CopyRow* copy n samples.
//   2/1 (1 to 2) over a line of m = ceil(n / 2) samples: d[2k] = s[k]; SubResUpRow*_2_1
//       d[2k + 1] = (9 s[k] + 9 s[k + 1] - s[k - 1] - s[k + 2] + 7) >> 4 clamped to 0..255 or
//       0..4095, s[-1] read as s[0], s[m] and s[m + 1] as s[m - 1]; SubResUpLinearRow*_2_1
//       ravg(s[k], s[k + 1]), the last pair s[m - 1] twice.
//   Depth: SubResDepth10To8 d[k] = s[k] >> 2 (low byte kept) in whole groups of 8;
//       SubResDepth12To8 is WordsTo8Bit's portable kernel, min((s + 8) >> 4, 255) in groups of 8.
// Chroma: split kernels apply the formula of their ratio to the Cb bytes and to the Cr bytes
// (SubResPlanar422_1_1 copies, SubResPlanar422_1_2 is avg of pairs). Pair kernels combine rows
// A and B with avg: vertically first (each sample avg(A, B), then the split formula) for 2/3, 1/2
// and 1/1, horizontally first (the split formula on each row, then avg) for 3/4.
//
// Composed kernels run two stages through a line on the stack; a count whose line would not fit
// writes nothing (the capacities hold every row of a picture up to 8192 samples wide):
//   SubResRow*_4_9           2/3 row kernel into h = 3 x ceil(n / 2) samples, then into the
//                            destination (8216 bytes, 8192 words);
//   SubResTwoPassRow8_1_4    SubResRow8_1_2 into 2n samples, then again (4120 bytes);
//   SubResPlanar422_4_9      SubResInterleaved2_3 into 6 x ceil(n / 2) bytes, then
//                            SubResPlanar422_2_3 (8216 bytes);
//   SubResPlanar420_4_9      SubResPlanar420_2_3 into h samples per component, then
//                            SubResRow8_2_3 on each (4096 bytes per component);
//   SubResPlanar422_1_4, SubResPlanar420_1_4   the 1/2 split or pair kernel into 2n samples
//                            per component, then SubResRow8_1_2 on each (2048 bytes each).
// The 4/9 line holds whole groups of the second stage's reading, 3 x ceil(n / 2) samples: for
// an odd n the n * 3 / 2 samples of a plain halving would leave its last group partly unset.
//
// Every kernel is re-entrant and keeps no state. Callers outside the family call through the
// kernel pointers below, which hold the portable kernels; no processor gets another form.
#pragma once

#include <array>
#include <cstdint>

using SubResRow8Kernel = void (*)(uint8_t* destination, int count, const uint8_t* source);
using SubResRow16Kernel = void (*)(uint16_t* destination, int count, const uint16_t* source);
using SubResDepthKernel = void (*)(uint8_t* destination, int count, const uint16_t* source);
using SubResSplitKernel = void (*)(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count);
using SubResPairKernel = void (*)(uint8_t* cb, uint8_t* cr, const uint8_t* rowA, const uint8_t* rowB, int count);
using SubResInterleavedKernel = void (*)(uint8_t* destination, const uint8_t* source, int count);

// Lines of the composed kernels, in samples of their kind.
constexpr int kSubResLine4_9Bytes = 8216;
constexpr int kSubResLine4_9Words = 8192;
constexpr int kSubResLineTwoPass1_4 = 4120;
constexpr int kSubResLinePlanar422_4_9 = 8216;
constexpr int kSubResLinePlanar420_4_9 = 4096;
constexpr int kSubResLinePlanar1_4 = 2048;

namespace portable {

void SubResRow8_3_4(uint8_t* destination, int count, const uint8_t* source);
void SubResRow16_3_4(uint16_t* destination, int count, const uint16_t* source);
void SubResDecRow8_3_4(uint8_t* destination, int count, const uint8_t* source);
void SubResDecRow16_3_4(uint16_t* destination, int count, const uint16_t* source);
void SubResRow8_2_3(uint8_t* destination, int count, const uint8_t* source);
void SubResRow16_2_3(uint16_t* destination, int count, const uint16_t* source);
void SubResDecRow8_2_3(uint8_t* destination, int count, const uint8_t* source);
void SubResDecRow16_2_3(uint16_t* destination, int count, const uint16_t* source);
void SubResRow8_1_2(uint8_t* destination, int count, const uint8_t* source);
void SubResRow16_1_2(uint16_t* destination, int count, const uint16_t* source);
void SubResDecRow8_1_2(uint8_t* destination, int count, const uint8_t* source);
void SubResDecRow16_1_2(uint16_t* destination, int count, const uint16_t* source);
void SubResRow8_1_4(uint8_t* destination, int count, const uint8_t* source);
void SubResRow16_1_4(uint16_t* destination, int count, const uint16_t* source);
void SubResTwoPassRow8_1_4(uint8_t* destination, int count, const uint8_t* source);
void SubResRow8_4_9(uint8_t* destination, int count, const uint8_t* source);
void SubResRow16_4_9(uint16_t* destination, int count, const uint16_t* source);
void SubResRow8_3_8(uint8_t* destination, int count, const uint8_t* source);
void CopyRow8(uint8_t* destination, int count, const uint8_t* source);
void CopyRow16(uint16_t* destination, int count, const uint16_t* source);
void Packed422ToPlanarRow(uint8_t* destination, int count, const uint8_t* source);
void Planar422ToPackedRow(uint16_t* destination, int count, const uint16_t* source);
void SubResDecRow8_1_4(uint8_t* destination, int count, const uint8_t* source);
void SubResDecRow16_1_4(uint16_t* destination, int count, const uint16_t* source);
void SubResDepth10To8(uint8_t* destination, int count, const uint16_t* source);
void SubResDepth12To8(uint8_t* destination, int count, const uint16_t* source);
void SubResUpRow8_2_1(uint8_t* destination, int count, const uint8_t* source);
void SubResUpRow16_2_1(uint16_t* destination, int count, const uint16_t* source);
void SubResUpLinearRow8_2_1(uint8_t* destination, int count, const uint8_t* source);
void SubResUpLinearRow16_2_1(uint16_t* destination, int count, const uint16_t* source);

void SubResPlanar422_3_4(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count);
void SubResPlanar422_2_3(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count);
void SubResPlanar422_1_2(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count);
void SubResPlanar422_1_1(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count);
void SubResPlanar422_4_9(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count);
void SubResPlanar422_1_4(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count);
void SubResPlanar422_3_8(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count);

void SubResPlanar420_3_4(uint8_t* cb, uint8_t* cr, const uint8_t* rowA, const uint8_t* rowB, int count);
void SubResPlanar420_2_3(uint8_t* cb, uint8_t* cr, const uint8_t* rowA, const uint8_t* rowB, int count);
void SubResPlanar420_1_2(uint8_t* cb, uint8_t* cr, const uint8_t* rowA, const uint8_t* rowB, int count);
void SubResPlanar420_1_1(uint8_t* cb, uint8_t* cr, const uint8_t* rowA, const uint8_t* rowB, int count);
void SubResPlanar420_4_9(uint8_t* cb, uint8_t* cr, const uint8_t* rowA, const uint8_t* rowB, int count);
void SubResPlanar420_1_4(uint8_t* cb, uint8_t* cr, const uint8_t* rowA, const uint8_t* rowB, int count);

// In place allowed (the frame drivers reduce their stack rows so).
void SubResInterleaved3_4(uint8_t* destination, const uint8_t* source, int count);
void SubResInterleaved2_3(uint8_t* destination, const uint8_t* source, int count);
void SubResInterleaved3_8(uint8_t* destination, const uint8_t* source, int count);

}  // namespace portable

// Kernel pointers, each named after its kernel. SubResRow*_3_4 and SubResRow8_3_8 may also run
// in place, as the interleaved kernels.
extern SubResRow8Kernel SubResRow8_3_4;
extern SubResRow16Kernel SubResRow16_3_4;
extern SubResRow8Kernel SubResDecRow8_3_4;
extern SubResRow16Kernel SubResDecRow16_3_4;
extern SubResRow8Kernel SubResRow8_2_3;
extern SubResRow16Kernel SubResRow16_2_3;
extern SubResRow8Kernel SubResDecRow8_2_3;
extern SubResRow16Kernel SubResDecRow16_2_3;
extern SubResRow8Kernel SubResRow8_1_2;
extern SubResRow16Kernel SubResRow16_1_2;
extern SubResRow8Kernel SubResDecRow8_1_2;
extern SubResRow16Kernel SubResDecRow16_1_2;
extern SubResRow8Kernel SubResRow8_1_4;
extern SubResRow16Kernel SubResRow16_1_4;
extern SubResRow8Kernel SubResTwoPassRow8_1_4;
extern SubResRow8Kernel SubResRow8_4_9;
extern SubResRow16Kernel SubResRow16_4_9;
extern SubResRow8Kernel SubResRow8_3_8;
extern SubResRow8Kernel CopyRow8;
extern SubResRow16Kernel CopyRow16;
extern SubResRow8Kernel Packed422ToPlanarRow;
extern SubResRow16Kernel Planar422ToPackedRow;
extern SubResRow8Kernel SubResDecRow8_1_4;
extern SubResRow16Kernel SubResDecRow16_1_4;
extern SubResDepthKernel SubResDepth10To8;
extern SubResDepthKernel SubResDepth12To8;
extern SubResRow8Kernel SubResUpRow8_2_1;
extern SubResRow16Kernel SubResUpRow16_2_1;
extern SubResRow8Kernel SubResUpLinearRow8_2_1;
extern SubResRow16Kernel SubResUpLinearRow16_2_1;
extern SubResSplitKernel SubResPlanar422_3_4;
extern SubResSplitKernel SubResPlanar422_2_3;
extern SubResSplitKernel SubResPlanar422_1_2;
extern SubResSplitKernel SubResPlanar422_1_1;
extern SubResSplitKernel SubResPlanar422_4_9;
extern SubResSplitKernel SubResPlanar422_1_4;
extern SubResSplitKernel SubResPlanar422_3_8;
extern SubResPairKernel SubResPlanar420_3_4;
extern SubResPairKernel SubResPlanar420_2_3;
extern SubResPairKernel SubResPlanar420_1_2;
extern SubResPairKernel SubResPlanar420_1_1;
extern SubResPairKernel SubResPlanar420_4_9;
extern SubResPairKernel SubResPlanar420_1_4;
extern SubResInterleavedKernel SubResInterleaved3_4;
extern SubResInterleavedKernel SubResInterleaved2_3;
extern SubResInterleavedKernel SubResInterleaved3_8;

// One ratio of the cascade scaler, by the addresses of its kernel pointers (so that a pointer
// changed later is seen through the table); absent kernels are null. The row kernel takes bytes
// (rowKernel) in entries 0 to 6 and 12-bit words (depthKernel, to bytes) in entries 7 and 8.
struct SubResDescriptor {
  int32_t numerator;
  int32_t denominator;
  SubResRow8Kernel* rowKernel;
  SubResDepthKernel* depthKernel;
  SubResSplitKernel* splitKernel;
  SubResPairKernel* pairKernel;
};

// 0: 1/4, 1: 3/8, 2: 1/2, 3: 2/3, 4: 3/4, 5: 1/1 (copy), 6: 2/1, 7: 10 to 8 bits, 8: 12 to 8 bits.
constexpr int kSubResDescriptorCount = 9;
extern const std::array<SubResDescriptor, kSubResDescriptorCount> SubResDescriptorTable;
