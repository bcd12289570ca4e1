// The 8-bit kernels of motion search: sums of absolute differences of a contiguous block
// against a half-pel shifted reference, the 16x16 half-pel predictions, and the SADs against an
// average of two predictions and after removing the mean difference. Three members nothing
// calls complete the family (RemoveMeanDiff16x16, SadRow16, SadContiguous8x8).
//
// Reached through the codec kernel pointers of the same names (ZemlKernelTable.h) and the
// half-pel tables. The reference pointer is the sample at the full-pel position rounded up; the
// half-pel kinds also read the row above and the column to the left of the block
// (HalfPelValue.h). Strides are in bytes; the block being matched is contiguous (8 or 16 bytes
// per row). Every kernel is a pure function of its arguments.
#pragma once

#include <cstdint>

namespace portable {

uint32_t Sad8x8(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad8x8HalfH(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad8x8HalfV(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad8x8HalfHV(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x8(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x8HalfH(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x8HalfV(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x8HalfHV(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x16(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x16HalfH(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x16HalfV(const uint8_t* reference, const uint8_t* block, int referenceStride);
uint32_t Sad16x16HalfHV(const uint8_t* reference, const uint8_t* block, int referenceStride);

// 16 rows of 16 bytes of the reference at one half-pel kind.
void Pred16x16Copy(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void Pred16x16HalfH(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void Pred16x16HalfV(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void Pred16x16HalfHV(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);

// Sum of |block - ((p1 + p2 + 1) >> 1)|, all three contiguous 16x16.
uint32_t SadBiAvg16x16(const uint8_t* block, const uint8_t* prediction1, const uint8_t* prediction2);
// With m = (sum of prediction - sum of block) >> 8 (rounded towards minus infinity), the sum of
// |block + m - prediction|; the block is strided, the prediction contiguous.
uint32_t SadMeanRemoved16x16(const uint8_t* block, const uint8_t* prediction, int blockStride);
// Subtracts the mean difference D / 256 (D the sum of a - b, rounded half up) from every byte
// of a, modulo 256; both contiguous 16x16.
void RemoveMeanDiff16x16(uint8_t* a, const uint8_t* b);
uint32_t SadRow16(const uint8_t* a, const uint8_t* b);
uint32_t SadContiguous8x8(const uint8_t* a, const uint8_t* b);

}  // namespace portable
