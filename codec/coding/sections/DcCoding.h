// The DC values of coded blocks: their prediction from neighbouring records and their coding
// as bins of the DCVAL section.
//
// A value v predicted as p is sent as the difference v - p, or raw when |v - p| > 2|v| + 1, in
// class c = 4 intra + (raw: 1; difference: 2 when p < 0, else 0): the raw/difference bin
// (context 1023), k = floor(log2(m + 1)) zeros and a one in contexts 16c + i, the k low bits of
// m + 1 in contexts 512 + i (least significant first), and, for a value sent that is not 0,
// its sign in context 1022 - c.
#pragma once

#include <climits>
#include <cstdint>

#include "codec/coding/sections/SectionWriter.h"
#include "codec/coding/slices/BlockRecord.h"
#include "codec/kernels/RangeCoder.h"

namespace zeml5 {

// DecodeDcValue's answer for a value whose unary prefix runs longer than any value has.
constexpr int kBadDcValue = INT_MIN;

// I frames: from the stored_dc of the records to the left (L) and above (A) of record, which
// lies at column, row of a plane of perRow records per row: g = 0 at the first record, 4A in
// column 0, 4L in row 0, else 2(L + A); the prediction is 4 trunc(g / 16).
int PredictDcAverage(const BlockRecord* record, int column, int row, int perRow);
// P and R frames: from the nearest records to the left and above that are coded and share the
// record's intra bit, weighted towards the nearer one by their distances.
int PredictDcNearest(const BlockRecord* record, int column, int row, int perRow);
// The prediction of the frame's type: PredictDcAverage in I frames, else PredictDcNearest.
int PredictDc(const BlockRecord* record, int column, int row, int perRow, bool intraFrame);

// Appends the bins of value, predicted as prediction, for a block of the intra bit.
void PutDcValue(BinSectionWriter& writer, int value, int prediction, int intra);
// Decodes one value; kBadDcValue when its prefix passes 16 zeros.
int DecodeDcValue(int prediction, CBinDecoder& decoder, int intra);
int DecodeDcValueIntra(int prediction, CBinDecoder& decoder);

}  // namespace zeml5
