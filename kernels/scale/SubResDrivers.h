// HD downconversion frame drivers: bring 8-bit 1280x720 and 1920x1080 planes down to 720
// samples by 480 or 576 lines (or one field of 240 or 288 lines), then apply a sub-resolution
// kernel (SubResKernels.h); with the vertical kernels they mix rows by, and three generic field
// drivers.
//
// Vertical kernels (bytes; count samples, nothing for 0 or below; the destination may be a row):
//   RowMixAvg (d, a, b, n)     (a + b) >> 1
//   RowMix171_85, RowMix154_102, RowMix205_51, RowMix3_1: (wa a + wb b) >> 8 with those
//                              weights ((3a + b) >> 2 for RowMix3_1)
//   SubResRows9To4 (d, s, n, stride): four rows from rows r0..r8 at `stride` bytes, written n
//       samples apart: ((r0 + r1) 29120 + r2 7280) >> 16, (r2 21840 + r3 43680) >> 16,
//       (r5 29120 + r4 14560 + r6 21840) >> 16, ((r7 + r8) 29120 + r6 7280) >> 16; the weights
//       add up to 65520, so flat 255 gives 254.
//   SubResRows15To8 (d, s, n, stride): eight rows from r0..r14, row j being
//       (17j r(2j-1) + 137 r(2j) + (119 - 17j) r(2j+1)) >> 8 (137 r0 + 119 r1 for j = 0,
//       119 r13 + 137 r14 for j = 7); the weights add up to 256.
//
// Frame drivers. Luma: (destination, width, rows, source, second source or null, source stride,
// row kernel or null); chroma: (Cb, Cr, width, rows, interleaved source, second source or null,
// source stride, split or pair kernel). Source rows are read at 1280 samples (or interleaved
// bytes) for the 720-line drivers, 1920 for the 1080-line ones, `stride` bytes apart in each
// source; destination rows are `width` samples apart. Each group of source rows is mixed
// vertically at full width, each mixed row reduced in place to 720 samples (1280 -> 960 -> 720
// by SubResRow8_3_4 or SubResInterleaved3_4 twice, 1920 -> 720 by SubResRow8_3_8 or
// SubResInterleaved3_8), then the final kernel writes the output row:
//   1 to 3    720 -> 480, groups of 3: RowMix171_85(s0, s1) and RowMix171_85(t2, t1)
//   4 to 6    720 -> 576, groups of 5: RowMix205_51(s0, s1), RowMix154_102(t1, t2),
//             RowMix154_102(s3, s2), RowMix205_51(t4, t3)
//   7 to 9    1080 -> 480, groups of 9: SubResRows9To4 of the first source gives the even, of
//             the second the odd rows of 8
//   10 to 12  1080 -> 576, groups of 15: SubResRows15To8 likewise, 16 rows
// (s the first source's group, t the second's.) Without a second source the driver makes one
// field from the first: the 720-line drivers merge each two rows above (t read as s) with
// RowMixAvg (1 row per 3, 2 per 5), the 1080-line drivers take the first source's rows in turn
// (4 per 9, 8 per 15).
// Final step. Luma: with `width` 720 or no row kernel the last horizontal pass writes
// min(width, 720) samples of each row itself; otherwise the row kernel writes (row, width,
// reduced row). Split drivers (2, 5, 8, 11): the split kernel writes (Cb row, Cr row, reduced
// row, width) for every row. Pair drivers (3, 6, 9, 12): the two rows the luma driver would
// write as 2k and 2k + 1 (or two consecutive field rows) yield chroma row k through (Cb row, Cr
// row, row A, row B, width), half as many rows as the split driver.
// `rows` counts output rows and is rounded up to whole groups (the rows one step of the driver
// yields). The final kernel never reads past the 720 reduced samples: a `width` above what the
// kernel's ratio draws from them is cut to that (540 for SubResRow8_3_4, 270 for
// SubResPlanar422_3_4 on 360 pairs; a kernel the driver does not know counts as 1/1); rows stay
// `width` apart. A null chroma
// kernel, a width or rows of 0 or below write nothing. Intermediate rows live on the stack.
//
// Field drivers (the arguments of the HD drivers, any row length): for each pair of output rows
// the kernel runs on the first source row and on the second (the second source, or the first
// plus one stride without one), writing rows 2k and 2k + 1; both sources then advance by one
// stride with a second source, by two without. The split form writes Cb and Cr rows; the pair
// form hands the two source rows to its kernel together and writes one chroma row per pair.
// Rows are rounded up to pairs (plain, split) and count chroma rows (pair); a null kernel
// writes nothing.
//
// Every driver and vertical kernel is re-entrant and keeps no state. Callers outside the family
// call through the kernel pointers below, which hold the portable functions; the drivers run
// their vertical and horizontal steps through the portable kernels and the final kernel through
// the pointer value the caller hands them.
#pragma once

#include <cstdint>

#include "kernels/scale/SubResKernels.h"

using RowMixKernel = void (*)(uint8_t* destination, const uint8_t* a, const uint8_t* b, int count);
using RowGroupMixKernel = void (*)(uint8_t* destination, const uint8_t* source, int count, int sourceStride);
using SubResLumaDriver = void (*)(uint8_t* destination, int width, int rows, const uint8_t* source,
                                  const uint8_t* secondSource, int sourceStride, SubResRow8Kernel kernel);
using SubResSplitDriver = void (*)(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source,
                                   const uint8_t* secondSource, int sourceStride, SubResSplitKernel kernel);
using SubResPairDriver = void (*)(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source,
                                  const uint8_t* secondSource, int sourceStride, SubResPairKernel kernel);

namespace portable {

void RowMixAvg(uint8_t* destination, const uint8_t* a, const uint8_t* b, int count);
void RowMix171_85(uint8_t* destination, const uint8_t* a, const uint8_t* b, int count);
void RowMix154_102(uint8_t* destination, const uint8_t* a, const uint8_t* b, int count);
void RowMix205_51(uint8_t* destination, const uint8_t* a, const uint8_t* b, int count);
void RowMix3_1(uint8_t* destination, const uint8_t* a, const uint8_t* b, int count);
void SubResRows9To4(uint8_t* destination, const uint8_t* source, int count, int sourceStride);
void SubResRows15To8(uint8_t* destination, const uint8_t* source, int count, int sourceStride);

void SubResHdDriver1(uint8_t* destination, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResRow8Kernel kernel);
void SubResHdDriver2(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResSplitKernel kernel);
void SubResHdDriver3(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResPairKernel kernel);
void SubResHdDriver4(uint8_t* destination, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResRow8Kernel kernel);
void SubResHdDriver5(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResSplitKernel kernel);
void SubResHdDriver6(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResPairKernel kernel);
void SubResHdDriver7(uint8_t* destination, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResRow8Kernel kernel);
void SubResHdDriver8(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResSplitKernel kernel);
void SubResHdDriver9(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                     int sourceStride, SubResPairKernel kernel);
void SubResHdDriver10(uint8_t* destination, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                      int sourceStride, SubResRow8Kernel kernel);
void SubResHdDriver11(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                      int sourceStride, SubResSplitKernel kernel);
void SubResHdDriver12(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                      int sourceStride, SubResPairKernel kernel);

void SubResFieldDriver(uint8_t* destination, int width, int rows, const uint8_t* source, const uint8_t* secondSource,
                       int sourceStride, SubResRow8Kernel kernel);
void SubResFieldDriverSplit(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source,
                            const uint8_t* secondSource, int sourceStride, SubResSplitKernel kernel);
void SubResFieldDriverPair(uint8_t* cb, uint8_t* cr, int width, int rows, const uint8_t* source,
                           const uint8_t* secondSource, int sourceStride, SubResPairKernel kernel);

}  // namespace portable

// Kernel pointers, each named after its kernel.
extern RowMixKernel RowMixAvg;
extern RowMixKernel RowMix171_85;
extern RowMixKernel RowMix154_102;
extern RowMixKernel RowMix205_51;
extern RowMixKernel RowMix3_1;
extern RowGroupMixKernel SubResRows9To4;
extern RowGroupMixKernel SubResRows15To8;
extern SubResLumaDriver SubResHdDriver1;
extern SubResSplitDriver SubResHdDriver2;
extern SubResPairDriver SubResHdDriver3;
extern SubResLumaDriver SubResHdDriver4;
extern SubResSplitDriver SubResHdDriver5;
extern SubResPairDriver SubResHdDriver6;
extern SubResLumaDriver SubResHdDriver7;
extern SubResSplitDriver SubResHdDriver8;
extern SubResPairDriver SubResHdDriver9;
extern SubResLumaDriver SubResHdDriver10;
extern SubResSplitDriver SubResHdDriver11;
extern SubResPairDriver SubResHdDriver12;
extern SubResLumaDriver SubResFieldDriver;
extern SubResSplitDriver SubResFieldDriverSplit;
extern SubResPairDriver SubResFieldDriverPair;
