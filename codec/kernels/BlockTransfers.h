// Kernels that move 8x8 and 16x16 blocks of the codec: clear and copy, put and add into a plane
// of 12-bit samples with clipping, the 12-bit to 8-bit packers that feed motion search, and two
// members nothing calls (MaxBlock8x8, CopyBorderedBlock10x10).
//
// Reached through the codec kernel pointers of the same names (ZemlKernelTable.h). Strides are
// in 16-bit samples; contiguous blocks are rows of 8 values (16 bytes per row for the packed
// 16-wide blocks). Every kernel is a pure function of its arguments.
#pragma once

#include <cstdint>

namespace portable {

void ClearBlock8x8(int16_t* block);
void CopyBlock8x8(int16_t* destination, const int16_t* source);

// plane[r][c] = block[r][c] limited to 0..4095. Note the order: block first.
void PutBlockClip8x8(const int16_t* block, uint16_t* plane, int stride);
// plane[r][c] = plane[r][c] + block[r][c], the sum wrapping in 16 bits (two's complement) and
// then limited to 0..4095. Note the order: plane first.
void AddBlockClip8x8(uint16_t* plane, const int16_t* block, int stride);

// Each sample becomes min((x + 8) >> 4, 255); rows are written one after another (16, 16 and 8
// bytes per row): 256, 128 and 64 bytes.
void Pack16x16To8Bit(const uint16_t* source, uint8_t* destination, int stride);
void Pack16x8To8Bit(const uint16_t* source, uint8_t* destination, int stride);
void Pack8x8To8Bit(const uint16_t* source, uint8_t* destination, int stride);

// Element-wise unsigned maximum of 64 values.
void MaxBlock8x8(uint16_t* destination, const uint16_t* a, const uint16_t* b);
// The 10x10 samples from one row above and one column left of the block position, into 100
// contiguous values.
void CopyBorderedBlock10x10(uint16_t* destination, const uint16_t* block, int stride);

}  // namespace portable
