// Frames of quantised levels for the tests of the coefficient sections: block records and
// levels as the quantisation pass leaves them, and the QMATRIX step that readies the usage map
// for the AC coders.
#pragma once

#include <cstdint>
#include <random>

#include "codec/coding/slices/Slice.h"

// Random levels and records for every block of the slice: every block coded in I frames, some
// in the others, each with its Quant; coded blocks ORed into the usage map (quantOrMatrix,
// block order) with their class in Bsize and their DC in stored_dc, an empty one given a DC of
// 1. Some scan positions are never used and some only by +-1 throughout the frame; uncoded
// blocks keep levels that no section may carry. The first coded luma block that can have one
// ends at row 2, column 2 (scan position 12): inside the 4x4 corner, but class 8.
void FillQuantisedFrame(zeml5::CSlice& slice, std::mt19937& random);

// Luma levels whose AC section outgrows its capacity: every luma block coded (Active, the other
// record fields cleared), every level random within 15 bits, all 64 positions used with
// magnitudes (qmCount 64, the scan-order usage map all -1, as QMATRIX leaves it).
void FillOutgrowingLuma(zeml5::CSlice& slice, std::mt19937& random);

// Puts the usage map into scan order, keeps N in qmCount and writes QMATRIX into qmatrix (3 +
// kQmatrixPayloadLimit bytes), which rewrites the map for the AC coders; returns its size.
int32_t CodeQmatrix(zeml5::CSlice& slice, uint8_t* qmatrix);
