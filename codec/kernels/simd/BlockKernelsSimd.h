// SIMD forms of the kernels that reconstruct blocks, in the decoder as in the encoder's own
// reconstruction: clear and copy of contiguous blocks, add with clipping into a plane, the
// 12-bit half-pel interpolators of 8x8 blocks and the 4x4 copy (BlockTransfers.h,
// HalfPelInterpolation.h), the OR of a block into an accumulator (Quantize.h), the
// dequantisers (Dequantize.h), the put with clipping, the strided copy and subtraction, the
// energies, the activity measures and the field choice of motion search (BlockStatistics.h),
// the edge filters (EdgeFilters.h); and the 12-bit to 8-bit packers that feed motion search.
// Each takes its portable kernel's arguments, gives its portable kernel's result on every input
// (every 16-bit value, not only the codec's ranges; the activity measures and the quantisers
// say where they differ) and writes exactly what the portable kernel writes; each runs only
// through its kernel's pointer once the codec probe installed it.
// - No alignment is required of any operand and any stride works: the loads and stores are
//   unaligned ones, which cost nothing extra on the codec's aligned buffers.
// - The half-pel values are the unsigned rounding word averages (pavgw) of the portable
//   kernels, the diagonal one the average of the two rows' horizontal averages.
// Declarations only: nothing here may be inline, since the variants are compiled for their own
// instruction level.
#pragma once

#include <cstdint>

void ClearBlock8x8_SSE2(int16_t* block);
void CopyBlock8x8_SSE2(int16_t* destination, const int16_t* source);
// The 16-bit wrapping sum, then limited to 0..4095.
void AddBlockClip8x8_SSE2(uint16_t* plane, const int16_t* block, int stride);
void AddBlockClip8x8_AVX2(uint16_t* plane, const int16_t* block, int stride);
// The block limited to 0..4095 into the plane.
void PutBlockClip8x8_AVX2(const int16_t* block, uint16_t* plane, int stride);
// The strided block into a contiguous one, and a contiguous block less a strided one (wrapping
// in 16 bits), as BlockStatistics.h gives them.
void CopyStridedBlock8x8_AVX2(const uint16_t* source, int16_t* destination, int stride);
void SubtractStridedBlock8x8_AVX2(const int16_t* block, const uint16_t* strided, int16_t* destination, int stride);
// The energies: the wrapping 32-bit sum of squares >> 8, of the block or of the residual the
// subtraction writes.
int BlockEnergy8x8_AVX2(const int16_t* block);
int ResidualEnergy8x8_AVX2(const int16_t* block, const uint16_t* prediction, int16_t* destination, int stride);
// The activity measure of the block, and of the strided block copied into the contiguous
// destination (as CopyStridedBlock8x8 copies it). Unlike the rest of this file, the measure is
// the portable one only for values within -4095..4095: samples of 0..4095 and their residuals,
// all the codec passes (its sums live in 16-bit lanes).
int BlockActivity8x8_AVX2(const int16_t* block);
int GatherActivity8x8_AVX2(const uint16_t* source, int16_t* destination, int stride);
// 1 when the sum of the SADs of rows two apart is below that of neighbouring rows.
int PreferFieldMotion16x16_SSE2(const uint8_t* block);
// The line differences of the field and frame decision (BlockStatistics.h), wrapping as there.
void FieldLineDiff8x8_SSE2(int16_t* destination, const int16_t* a, const int16_t* b);
void FrameLineDiff8x8_SSE2(int16_t* destination, const int16_t* a, const int16_t* b);

// The 12-bit to 8-bit packers of motion search: min((x + 8) >> 4, 255) of every 16-bit sample.
void Pack16x16To8Bit_SSE2(const uint16_t* source, uint8_t* destination, int stride);
void Pack16x8To8Bit_SSE2(const uint16_t* source, uint8_t* destination, int stride);
void Pack8x8To8Bit_SSE2(const uint16_t* source, uint8_t* destination, int stride);
void Pack16x16To8Bit_AVX2(const uint16_t* source, uint8_t* destination, int stride);
void Pack16x8To8Bit_AVX2(const uint16_t* source, uint8_t* destination, int stride);
void Pack8x8To8Bit_AVX2(const uint16_t* source, uint8_t* destination, int stride);

void OrBlock8x8_SSE2(const int16_t* block, uint16_t* accumulator);

void Interp8x8Copy_SSE2(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
void Interp8x8HalfH_SSE2(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
void Interp8x8HalfV_SSE2(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
void Interp8x8HalfHV_SSE2(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
// Rows of four samples as 8-byte units.
void Interp4x4Copy_SSE2(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
// Two rows to a register; exact on every 16-bit sample, as the portable clamp is.
void Interp4x4HalfH_SSE2(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
void Interp4x4HalfV_SSE2(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
void Interp4x4HalfHV_SSE2(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);

// The edge filters of motion-compensated prediction (EdgeFilters.h), exact on every 16-bit
// sample. FilterLeftEdge4_SSE41 stores columns -4 and 3 of each line back unchanged.
void FilterTopEdge4_SSE2(uint16_t* samples, int stride);
void FilterLeftEdge8_SSE2(uint16_t* samples, int stride);
void FilterLeftEdge4_SSE41(uint16_t* samples, int stride);

// The low forms write the 16 words of the low 4x4 corner only, as the portable kernel does.
void DequantizeBlock8x8_SSE2(const int16_t* levels, const int16_t* table, int16_t* output);
void DequantizeBlockLow8x8_SSE2(const int16_t* levels, const int16_t* table, int16_t* output);
void DequantizeBlock8x8_AVX2(const int16_t* levels, const int16_t* table, int16_t* output);
void DequantizeBlockLow8x8_AVX2(const int16_t* levels, const int16_t* table, int16_t* output);

// The quantisers (Quantize.h): the portable results on every coefficient but -32768, which
// they quantise to 0 (the codec's coefficients stay within +-25876); the classifier gives the
// portable classes and ORs the magnitudes.
int QuantizeBlock8x8_SSSE3(const int16_t* coefficients, const uint16_t* thresholds, const int16_t* scales,
                           int16_t* levels);
int ClassifyQuantBlock8x8_SSSE3(const int16_t* levels, uint16_t* accumulator);
int QuantizeAndClassify8x8_SSSE3(const int16_t* coefficients, const uint16_t* table, int16_t* levels,
                                 uint16_t* accumulator);
int QuantizeAndClassify8x8_AVX2(const int16_t* coefficients, const uint16_t* table, int16_t* levels,
                                uint16_t* accumulator);
