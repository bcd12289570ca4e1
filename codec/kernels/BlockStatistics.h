// Block measures of the codec: the activity and energy with which quantisation judges an 8x8
// block and chooses between frame and field order, the field test of a 16x16 block for motion
// search, and the sums of squares of the error measures.
//
// Reached through the codec kernel pointers of the same names (ZemlKernelTable.h); the
// composite kernels (GatherActivity8x8, ResidualEnergy8x8, PreferFieldTransform) call their
// parts through those pointers too, so a SIMD part serves them as well. Blocks are 8 rows of 8
// values, contiguous unless a stride (in 16-bit samples) is given. Every kernel is a pure
// function of its arguments.
#pragma once

#include <cstdint>

namespace portable {

// About one plus the variance of the block in 8-bit units, at least 1: with S the sum of
// (x >> 4) and a = S - 4x for every value x (signed 16-bit), ((T + 2048) >> 12) + 1 where
// T = (sum of a * a + 32) >> 6, summed in two parts so that nothing leaves 32 bits for
// samples and residuals within -4095..4095.
int BlockActivity8x8(const int16_t* block);
// BlockActivity8x8 of a strided block, its samples read as signed 16-bit values.
int BlockVariance8x8(const uint16_t* block, int stride);
// Copies the strided block into the contiguous destination (CopyStridedBlock8x8) and returns
// BlockActivity8x8 of the copy. Row r stays row r: nothing is transposed.
int GatherActivity8x8(const uint16_t* source, int16_t* destination, int stride);
void CopyStridedBlock8x8(const uint16_t* source, int16_t* destination, int stride);

// destination = block - prediction (SubtractStridedBlock8x8), then BlockEnergy8x8 of it.
int ResidualEnergy8x8(const int16_t* block, const uint16_t* prediction, int16_t* destination, int stride);
// destination[r][c] = block[r][c] - strided[r][c], wrapping in 16 bits.
void SubtractStridedBlock8x8(const int16_t* block, const uint16_t* strided, int16_t* destination, int stride);
// (sum of x * x over the 64 signed values, in 32 bits) >> 8.
int BlockEnergy8x8(const int16_t* block);

// 1 when the vertical luma pair A (upper) and B (lower) is better transformed as two fields:
// F + 256 < G with F and G the energies of the field and the frame line differences.
int PreferFieldTransform(const int16_t* a, const int16_t* b);
// Differences of lines two apart within each field of the pair: destination rows A0-A2,
// A4-A6, B0-B2, B4-B6, A1-A3, A5-A7, B1-B3, B5-B7 (Ak: row k of A), wrapping in 16 bits.
void FieldLineDiff8x8(int16_t* destination, const int16_t* a, const int16_t* b);
// Differences of adjacent lines: A0-A1, B0-B1, A2-A3, B2-B3, A4-A5, B4-B5, A6-A7, B6-B7.
void FrameLineDiff8x8(int16_t* destination, const int16_t* a, const int16_t* b);

// 1 when the rows of the contiguous 16x16 8-bit block match better two apart (within each
// field) than adjacent, by the sums of their absolute differences; a tie gives 0.
int PreferFieldMotion16x16(const uint8_t* block);

// Exact 64-bit sums for count values; 0 for a count of 0 or below. SumOfSquaredDiffs takes
// each difference in 16 bits (two's complement).
uint64_t SumOfSquares(const uint16_t* values, int count);
uint64_t SumOfSquaredDiffs(const int16_t* a, const int16_t* b, int count);

}  // namespace portable
