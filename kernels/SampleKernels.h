// Fill, copy and sample-width kernels: fill a run of bytes or 16-bit words, copy a run, and
// change the width of samples between 8-bit bytes, 12-bit samples in 16-bit words and full
// 16-bit words.
//
// Callers outside this family call through the kernel pointers below, which start out at the
// portable kernels of namespace portable and may be pointed at SIMD variants at start-up
// (KernelPointers.h). Counts are elements (bytes for FillBytes and CopyBytes); a count of 0 or
// below writes nothing. The width kernels work in whole groups of 8: they read and write
// ceil(n / 8) x 8 elements, so callers leave room for up to 7 elements past n. Copies and width
// kernels return the end of what they wrote, fills their destination.
#pragma once

#include <cstdint>

using FillBytesKernel = uint8_t* (*)(uint8_t* destination, int value, int count);
using FillWordsKernel = uint16_t* (*)(uint16_t* destination, uint16_t value, int count);
using CopyBytesKernel = uint8_t* (*)(uint8_t* destination, const uint8_t* source, int count);
using CopyWordsKernel = uint16_t* (*)(uint16_t* destination, const uint16_t* source, int count);
using BytesToWordsKernel = uint16_t* (*)(uint16_t* destination, const uint8_t* source, int count);
using WordsToWordsKernel = uint16_t* (*)(uint16_t* destination, const uint16_t* source, int count);
using WordsToBytesKernel = uint8_t* (*)(uint8_t* destination, const uint16_t* source, int count);

namespace portable {

// count bytes take the value's low byte.
uint8_t* FillBytes(uint8_t* destination, int value, int count);
// count words take the value.
uint16_t* FillWords(uint16_t* destination, uint16_t value, int count);
// Plain copies of count bytes or words; the areas must not overlap.
uint8_t* CopyBytes(uint8_t* destination, const uint8_t* source, int count);
uint16_t* CopyWords(uint16_t* destination, const uint16_t* source, int count);
// out = in << 4: 8-bit samples into the 12-bit picture.
uint16_t* BytesTo12Bit(uint16_t* destination, const uint8_t* source, int count);
// out = in << 8: 8-bit samples into 16-bit words.
uint16_t* BytesToWordsHigh(uint16_t* destination, const uint8_t* source, int count);
// out = (in << 4) modulo 65536; destination may be the source itself.
uint16_t* WordsShiftUp4(uint16_t* destination, const uint16_t* source, int count);
// out = min((in + 8) >> 4, 255): the rounding narrowing of 12-bit samples to 8 bits; destination
// may be the source itself.
uint8_t* WordsTo8Bit(uint8_t* destination, const uint16_t* source, int count);
// out = min((in + 8) >> 4, 4095): 16-bit samples into the 12-bit picture.
uint16_t* Words16To12Bit(uint16_t* destination, const uint16_t* source, int count);
// out = min((in + 128) >> 8, 255).
uint8_t* Words16To8Bit(uint8_t* destination, const uint16_t* source, int count);

}  // namespace portable

// Kernel pointers of the family, each named after its kernel. The shared pointers serve the
// whole system; the private ones of the fills serve only the packed-to-planar frame converters
// and the tunnel picture writers, those of the copies nobody.
extern FillBytesKernel FillBytes;
extern FillBytesKernel FillBytesPrivate;
extern FillWordsKernel FillWords;
extern FillWordsKernel FillWordsPrivate;
extern CopyBytesKernel CopyBytes;
extern CopyBytesKernel CopyBytesPrivate;
extern CopyWordsKernel CopyWords;
extern CopyWordsKernel CopyWordsPrivate;
extern BytesToWordsKernel BytesTo12Bit;
extern BytesToWordsKernel BytesToWordsHigh;
extern WordsToWordsKernel WordsShiftUp4;
extern WordsToBytesKernel WordsTo8Bit;
extern WordsToWordsKernel Words16To12Bit;
extern WordsToBytesKernel Words16To8Bit;
