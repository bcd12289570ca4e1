// The 12-bit half-pel interpolators and block averages of motion-compensated prediction.
//
// Reached through the codec kernel pointers of the same names (ZemlKernelTable.h) and the
// half-pel tables. The reference pointer is the sample at the full-pel position rounded up; the
// half-pel kinds also read the row above and the column to the left of the block. Strides are
// in samples. The interpolators are part of what a coded frame means: encoder and decoder must
// form the very same prediction.
//
// The 8x8 and 8x4 kinds round every average half up (HalfPelValue.h). The 4x4 chroma kinds
// round symmetrically about the chroma centre 2048 instead, half away from it, in one stage
// for the diagonal, and clamp to 0..4095.
#pragma once

#include <cstdint>

namespace portable {

void Interp8x8Copy(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
void Interp8x8HalfH(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
void Interp8x8HalfV(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
void Interp8x8HalfHV(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
void Interp8x4Copy(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
void Interp8x4HalfH(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
void Interp8x4HalfV(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
void Interp8x4HalfHV(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
void Interp4x4Copy(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
void Interp4x4HalfH(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
void Interp4x4HalfV(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);
void Interp4x4HalfHV(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride);

// destination = (a + b + 1) >> 1 per sample; a and b contiguous (8 or 4 samples per row).
void AverageBlock8x8(uint16_t* destination, const uint16_t* a, const uint16_t* b, int destinationStride);
void AverageBlock4x4(uint16_t* destination, const uint16_t* a, const uint16_t* b, int destinationStride);

}  // namespace portable
