// The codec kernel pointers and the half-pel kernel tables.
//
// Every block kernel of the codec is reached through a global function pointer named after its
// portable kernel (namespace portable) and statically set to it; the codec CPU probe
// (CodecCpuProbe.h) may point it at a SIMD variant of the same signature once, at codec
// initialisation, before any slice is coded. Callers always call through the pointer. A pointer
// whose portable kernel is not part of the program yet holds null and must not be called.
//
// Conventions: 12-bit samples live in planes of uint16_t with strides in samples; the 8-bit
// motion-search kernels take strides in bytes; contiguous 8x8 blocks of samples, residuals,
// coefficients and levels are 64 int16_t, row by row.
#pragma once

#include <cstdint>

// The 16-byte motion record of a block (codec/kernels/MvRecord.h).
struct MvRecord;

// --- 8-bit motion search -------------------------------------------------------------------
// Sum of |block - reference| over the block at one half-pel kind; the block is contiguous.
using SadKernel = uint32_t (*)(const uint8_t* reference, const uint8_t* block, int referenceStride);
// 16 rows of 16 bytes of the reference at one half-pel kind.
using Predict16x16Kernel = void (*)(const uint8_t* reference, uint8_t* destination, int referenceStride,
                                    int destinationStride);
// Contiguous 16x16 block against the rounded average of two contiguous predictions.
using SadBiAverageKernel = uint32_t (*)(const uint8_t* block, const uint8_t* prediction1, const uint8_t* prediction2);
// Strided block against a contiguous prediction after removing the mean difference.
using SadMeanRemovedKernel = uint32_t (*)(const uint8_t* block, const uint8_t* prediction, int blockStride);
using RemoveMeanDiffKernel = void (*)(uint8_t* a, const uint8_t* b);
// Two contiguous runs of bytes of a fixed length.
using SadRunKernel = uint32_t (*)(const uint8_t* a, const uint8_t* b);
// 1 when the contiguous 16x16 block matches better line to line within each field.
using FieldMotionTestKernel = int (*)(const uint8_t* block);
// Strided 12-bit samples to contiguous 8-bit rows, (x + 8) >> 4 limited to 255.
using PackTo8BitKernel = void (*)(const uint16_t* source, uint8_t* destination, int sourceStride);

// --- 12-bit prediction ---------------------------------------------------------------------
// A block of the reference at one half-pel kind.
using InterpolateKernel = void (*)(const uint16_t* reference, uint16_t* destination, int referenceStride,
                                   int destinationStride);
// destination = (a + b + 1) >> 1 of two contiguous blocks.
using AverageBlockKernel = void (*)(uint16_t* destination, const uint16_t* a, const uint16_t* b, int destinationStride);
// Smooths the samples on both sides of the edge before the given sample.
using EdgeFilterKernel = void (*)(uint16_t* samples, int stride);

// --- Block statistics, put and add -----------------------------------------------------------
using BlockMeasureKernel = int (*)(const int16_t* block);
using StridedBlockMeasureKernel = int (*)(const uint16_t* block, int stride);
using GatherActivityKernel = int (*)(const uint16_t* source, int16_t* destination, int stride);
using CopyStridedBlockKernel = void (*)(const uint16_t* source, int16_t* destination, int stride);
using ResidualEnergyKernel = int (*)(const int16_t* block, const uint16_t* prediction, int16_t* destination,
                                     int stride);
using SubtractStridedBlockKernel = void (*)(const int16_t* block, const uint16_t* strided, int16_t* destination,
                                            int stride);
using PreferFieldTransformKernel = int (*)(const int16_t* a, const int16_t* b);
using LineDiffKernel = void (*)(int16_t* destination, const int16_t* a, const int16_t* b);
using SumOfSquaresKernel = uint64_t (*)(const uint16_t* values, int count);
using SumOfSquaredDiffsKernel = uint64_t (*)(const int16_t* a, const int16_t* b, int count);
using ClearBlockKernel = void (*)(int16_t* block);
using CopyBlockKernel = void (*)(int16_t* destination, const int16_t* source);
// Note the argument order: the put takes the block first, the add the plane first.
using PutBlockClipKernel = void (*)(const int16_t* block, uint16_t* plane, int stride);
using AddBlockClipKernel = void (*)(uint16_t* plane, const int16_t* block, int stride);
using MaxBlockKernel = void (*)(uint16_t* destination, const uint16_t* a, const uint16_t* b);
using CopyBorderedBlockKernel = void (*)(uint16_t* destination, const uint16_t* block, int stride);

// --- 8x8 transforms ------------------------------------------------------------------------
using ForwardTransformKernel = void (*)(const int16_t* source, int stride, int16_t* out);
using InverseTransformKernel = void (*)(const int16_t* coefficients, int16_t* out);
// Only the low 16 bits of dc count, as a signed value.
using InverseTransformDcKernel = void (*)(int dc, int16_t* out);
using ForwardTransform8Kernel = void (*)(const int16_t* source, int16_t* out, int stride);
using InverseTransform8Kernel = void (*)(const int16_t* source, int16_t* out, int stride, unsigned shift);

// --- Reconstruction ------------------------------------------------------------------------
// Inverse transform of a dequantised block, then put or add with clipping into the plane.
using InverseBlockKernel = void (*)(const int16_t* block, uint16_t* destination, int stride);
using InverseDcKernel = void (*)(int16_t dc, uint16_t* destination, int stride);
using NoOpKernel = void (*)();

// --- Quantisation --------------------------------------------------------------------------
// Returns the number of non-zero levels.
using QuantizeBlockKernel = int (*)(const int16_t* coefficients, const uint16_t* thresholds, const int16_t* scales,
                                    int16_t* levels);
// ORs the magnitudes into the 64-word accumulator; returns the block's class 0, 1, 4 or 8.
using ClassifyQuantBlockKernel = int (*)(const int16_t* levels, uint16_t* accumulator);
// table: 64 thresholds followed by 64 scales.
using QuantizeAndClassifyKernel = int (*)(const int16_t* coefficients, const uint16_t* table, int16_t* levels,
                                          uint16_t* accumulator);
using DequantizeBlockKernel = void (*)(const int16_t* levels, const int16_t* table, int16_t* output);
using OrBlockKernel = void (*)(const int16_t* block, uint16_t* accumulator);

// --- Motion records ------------------------------------------------------------------------
using CopyMvRecord3Kernel = void (*)(const MvRecord* source, MvRecord* first, MvRecord* second,
                                     MvRecord* third);
// Writes the source into destination[0], [1], [stride] and [stride + 1] (stride in records).
using FillMvRecord2x2Kernel = void (*)(const MvRecord* source, MvRecord* destination, int stride, int level);

// --- Range-coded byte blocks (RangeByteBlock.h) ---------------------------------------------
// capacity: the bytes output may take; a longer code is counted in the result, not written.
using RangeEncodeByteBlockKernel = int32_t (*)(const uint8_t* bytes, int32_t count, uint8_t* output, int32_t capacity);
// size: the coded bytes really available at input.
using RangeDecodeByteBlockKernel = int32_t (*)(const uint8_t* input, int32_t size, int32_t count, uint8_t* output);

// The kernel pointers, family by family. ---------------------------------------------------

// SADs and 16x16 predictions of motion search.
extern SadKernel Sad8x8;
extern SadKernel Sad8x8HalfH;
extern SadKernel Sad8x8HalfV;
extern SadKernel Sad8x8HalfHV;
extern SadKernel Sad16x8;
extern SadKernel Sad16x8HalfH;
extern SadKernel Sad16x8HalfV;
extern SadKernel Sad16x8HalfHV;
extern SadKernel Sad16x16;
extern SadKernel Sad16x16HalfH;
extern SadKernel Sad16x16HalfV;
extern SadKernel Sad16x16HalfHV;
extern Predict16x16Kernel Pred16x16Copy;
extern Predict16x16Kernel Pred16x16HalfH;
extern Predict16x16Kernel Pred16x16HalfV;
extern Predict16x16Kernel Pred16x16HalfHV;
extern SadBiAverageKernel SadBiAvg16x16;
extern SadMeanRemovedKernel SadMeanRemoved16x16;
extern RemoveMeanDiffKernel RemoveMeanDiff16x16;  // nothing reads it
extern SadRunKernel SadRow16;                     // nothing reads it
extern SadRunKernel SadContiguous8x8;             // nothing reads it

// 12-bit interpolators and averages of motion-compensated prediction.
extern InterpolateKernel Interp8x8Copy;
extern InterpolateKernel Interp8x8HalfH;
extern InterpolateKernel Interp8x8HalfV;
extern InterpolateKernel Interp8x8HalfHV;
extern InterpolateKernel Interp8x4Copy;
extern InterpolateKernel Interp8x4HalfH;
extern InterpolateKernel Interp8x4HalfV;
extern InterpolateKernel Interp8x4HalfHV;
extern InterpolateKernel Interp4x4Copy;
extern InterpolateKernel Interp4x4HalfH;
extern InterpolateKernel Interp4x4HalfV;
extern InterpolateKernel Interp4x4HalfHV;
extern AverageBlockKernel AverageBlock8x8;
extern AverageBlockKernel AverageBlock4x4;

// Edge filters of motion-compensated prediction.
extern EdgeFilterKernel FilterTopEdge4;
extern EdgeFilterKernel FilterLeftEdge8;
extern EdgeFilterKernel FilterLeftEdge4;

// Block statistics, packers, clear, copy, put and add.
extern BlockMeasureKernel BlockActivity8x8;
extern StridedBlockMeasureKernel BlockVariance8x8;
extern GatherActivityKernel GatherActivity8x8;
extern CopyStridedBlockKernel CopyStridedBlock8x8;
extern ResidualEnergyKernel ResidualEnergy8x8;
extern SubtractStridedBlockKernel SubtractStridedBlock8x8;
extern BlockMeasureKernel BlockEnergy8x8;
extern PreferFieldTransformKernel PreferFieldTransform;
extern LineDiffKernel FieldLineDiff8x8;
extern LineDiffKernel FrameLineDiff8x8;
extern FieldMotionTestKernel PreferFieldMotion16x16;
extern SumOfSquaresKernel SumOfSquares;
extern SumOfSquaredDiffsKernel SumOfSquaredDiffs;
extern ClearBlockKernel ClearBlock8x8;
extern CopyBlockKernel CopyBlock8x8;
extern PutBlockClipKernel PutBlockClip8x8;
extern AddBlockClipKernel AddBlockClip8x8;
extern PackTo8BitKernel Pack16x16To8Bit;
extern PackTo8BitKernel Pack16x8To8Bit;
extern PackTo8BitKernel Pack8x8To8Bit;
extern MaxBlockKernel MaxBlock8x8;                      // nothing reads it
extern CopyBorderedBlockKernel CopyBorderedBlock10x10;  // nothing reads it

// 8x8 transforms.
extern ForwardTransformKernel ForwardTransform8x8;
extern InverseTransformKernel InverseTransform8x8;
extern InverseTransformKernel InverseTransformLow8x8;
extern InverseTransformDcKernel InverseTransformDc8x8;
extern ForwardTransform8Kernel ForwardTransform8;     // nothing reads it
extern InverseTransform8Kernel InverseTransform8;     // nothing reads it
extern InverseTransform8Kernel InverseTransformLow8;  // nothing reads it

// Plane reconstruction.
extern InverseBlockKernel InversePut8x8;
extern InverseBlockKernel InverseLowPut8x8;
extern InverseDcKernel InverseDcPut8x8;
extern InverseBlockKernel InverseAdd8x8;
extern InverseBlockKernel InverseLowAdd8x8;
extern InverseDcKernel InverseDcAdd8x8;
// Two pointers that hold the empty kernel NoOpCodecKernel; nothing reads them.
extern NoOpKernel NoOpCodecKernel1;
extern NoOpKernel NoOpCodecKernel2;

// Quantisation and dequantisation.
extern QuantizeBlockKernel QuantizeBlock8x8;
extern ClassifyQuantBlockKernel ClassifyQuantBlock8x8;
extern QuantizeAndClassifyKernel QuantizeAndClassify8x8;
extern DequantizeBlockKernel DequantizeBlock8x8;
extern DequantizeBlockKernel DequantizeBlockLow8x8;
extern OrBlockKernel OrBlock8x8;

// Motion records.
extern CopyMvRecord3Kernel CopyMvRecord3;
extern FillMvRecord2x2Kernel FillMvRecord2x2;
extern FillMvRecord2x2Kernel FillMvPair2x2;

// Range-coded byte blocks; nothing reads them.
extern RangeEncodeByteBlockKernel RangeEncodeByteBlock;
extern RangeDecodeByteBlockKernel RangeDecodeByteBlock;

// The half-pel kernel tables. ---------------------------------------------------------------
// Each entry holds the value its kernel pointer had when the tables were last filled: the
// portable kernels from program load, the selected variants after InitCodecKernels.
//
// All but HalfPelSad8x8 are ordered diagonal, vertical, horizontal, full-pel and are indexed
// by (1 - (dx & 1)) + 2 * (1 - (dy & 1)); HalfPelSad8x8 is ordered full-pel, horizontal,
// vertical, diagonal and indexed by (dx & 1) + 2 * (dy & 1), dx and dy in half-pel units.
constexpr int kHalfPelKinds = 4;
extern InterpolateKernel HalfPelInterp4x4[kHalfPelKinds];
extern InterpolateKernel HalfPelInterp8x4[kHalfPelKinds];
extern InterpolateKernel HalfPelInterp8x8[kHalfPelKinds];
extern Predict16x16Kernel HalfPelPred16x16[kHalfPelKinds];
extern SadKernel HalfPelSad16x16[kHalfPelKinds];
extern SadKernel HalfPelSad16x8[kHalfPelKinds];
extern SadKernel HalfPelSad8x8[kHalfPelKinds];

// Copies the 28 half-pel kernel pointers into the seven tables. Runs once at program load
// (before main) and again in InitCodecKernels.
void FillHalfPelTables();

// Probes the processor and installs the codec kernel variants (DetectCpuAndSelectCodecKernels;
// ends the program without usable AVX), then refills the half-pel tables. Runs once per
// process, under the codec's one-time initialisation, on the main thread before any slice is
// coded; afterwards pointers and tables are only read, from any thread, without locks.
void InitCodecKernels();
