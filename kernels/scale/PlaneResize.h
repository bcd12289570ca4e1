// Plain plane resizers: the destination rows of one band of a plane, each from the nearest
// source row and the nearest source samples, with the sample depth changed between 8 bits
// (bytes) and 12 bits (16-bit words) where the two planes differ. The frame resize runs them
// per slice on several threads at once; bands of one plane write disjoint rows.
//
// Vertical: step = (source height << 16) / destination height in 64 bits; destination row r
// reads source row (r * step + step / 2) >> 16. Each row: with samples of the same width
// (bits above 8 mean 16-bit words) a copy when the widths are equal, else NearestLine8/16;
// from words to bytes the rounding narrowing (WordsTo8Bit), from bytes to words a shift by 4
// (BytesTo12Bit). With unequal widths and a depth change the nearest samples are picked first,
// on the narrower samples when widening and on the words when narrowing (the same bytes: picking
// and narrowing commute), into a row buffer of 16384 bytes that holds one destination row.
// Exactly the band's rows of destination width are written and exactly the rows read of source
// width are read, whatever the widths (the group kernels' rounding stays inside).
//
// Both return 0 when they scaled their band (an empty band included) and -1, writing nothing,
// when a size is 0 or below, the band starts above the plane (a negative slice or first row), or
// a depth change with unequal widths needs a destination row wider than the row buffer (8192
// words, 16384 bytes).
#pragma once

#include <cstddef>

// The band is slice `slice` of `slices` equal bands of m = ceil(destination height / slices)
// rows: rows [slice * m, min((slice + 1) * m, destination height)), empty past the plane; a
// slice count of 0 or below means the whole plane. Strides are in bytes.
int ScalePlaneSlice8(void* destination, int destinationWidth, int destinationHeight, ptrdiff_t destinationStride,
                     int destinationBits, const void* source, int sourceWidth, int sourceHeight,
                     ptrdiff_t sourceStride, int sourceBits, int slice, int slices);

// The band is `rows` rows from row `first`, cut at the destination height.
int ScalePlaneSlice16(void* destination, int destinationWidth, int destinationHeight, ptrdiff_t destinationStride,
                      int destinationBits, int rows, int first, const void* source, int sourceWidth,
                      int sourceHeight, ptrdiff_t sourceStride, int sourceBits);
