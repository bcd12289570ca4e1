// SIMD forms of the motion-search SADs and 16x16 predictions (codec/kernels/SadKernels.h). Each
// takes its portable kernel's arguments, gives its portable kernel's result on every input, and
// runs only through that kernel's pointer once the codec probe installed it.
// - The half-pel values are the rounding byte averages of the portable kernels (pavgb), the
//   diagonal one the average of the two rows' horizontal averages.
// - No alignment is required of any operand: the loads and stores are unaligned ones, which
//   cost nothing extra on aligned addresses. Any stride works.
// - The SSE forms use the MMX registers and empty the MMX state before they return.
// Declarations only: nothing here may be inline, since the variants are compiled for their own
// instruction level.
#pragma once

#include <cstdint>

uint32_t Sad8x8_SSE(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad8x8HalfH_SSE(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad8x8HalfV_SSE(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad8x8HalfHV_SSE(const uint8_t* reference, const uint8_t* block, int referenceStride);

uint32_t Sad8x8_SSE2(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad8x8HalfH_SSE2(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad8x8HalfV_SSE2(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad8x8HalfHV_SSE2(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x8_SSE2(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x8HalfH_SSE2(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x8HalfV_SSE2(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x8HalfHV_SSE2(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x16_SSE2(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x16HalfH_SSE2(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x16HalfV_SSE2(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x16HalfHV_SSE2(const uint8_t* reference, const uint8_t* block, int referenceStride);
void Pred16x16Copy_SSE2(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void Pred16x16HalfH_SSE2(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void Pred16x16HalfV_SSE2(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void Pred16x16HalfHV_SSE2(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);

// As the SSE2 forms, loading the reference rows with the SSE3 unaligned load (lddqu).
uint32_t Sad16x8_SSE3(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x8HalfH_SSE3(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x8HalfV_SSE3(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x8HalfHV_SSE3(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x16_SSE3(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x16HalfH_SSE3(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x16HalfV_SSE3(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x16HalfHV_SSE3(const uint8_t* reference, const uint8_t* block, int referenceStride);
void Pred16x16Copy_SSE3(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void Pred16x16HalfH_SSE3(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void Pred16x16HalfV_SSE3(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void Pred16x16HalfHV_SSE3(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);

// The mean difference and the SAD with 16-bit lanes; equal on every input of bytes.
uint32_t SadMeanRemoved16x16_AVX2(const uint8_t* block, const uint8_t* prediction, int blockStride);
