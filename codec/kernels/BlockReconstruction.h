// The reconstruction kernels of the codec: an inverse transform into a local block, then a put
// (intra) or an add (inter) with clipping into the plane. Each goes through the kernel pointers
// of its transform and its output (ZemlKernelTable.h), so their SIMD forms serve it too; the
// pointers of the same names reach these.
//
// block: a dequantised 8x8 coefficient block; dc: a dequantised DC value; destination: the
// block's first sample in a plane of 12-bit samples; stride in samples.
#pragma once

#include <cstdint>

namespace portable {

// InverseTransform8x8, InverseTransformLow8x8 or InverseTransformDc8x8, then PutBlockClip8x8.
void InversePut8x8(const int16_t* block, uint16_t* destination, int stride);
void InverseLowPut8x8(const int16_t* block, uint16_t* destination, int stride);
void InverseDcPut8x8(int16_t dc, uint16_t* destination, int stride);
// The same transforms, then AddBlockClip8x8.
void InverseAdd8x8(const int16_t* block, uint16_t* destination, int stride);
void InverseLowAdd8x8(const int16_t* block, uint16_t* destination, int stride);
void InverseDcAdd8x8(int16_t dc, uint16_t* destination, int stride);

// Does nothing; two kernel pointers hold it.
void NoOpCodecKernel();

}  // namespace portable
