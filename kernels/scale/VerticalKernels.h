// Vertical kernels of the plane scaler: each output row is made sample by sample from rows at
// the same positions of other rows, 8-bit samples in bytes or 12-bit samples in 16-bit words.
// They take the rows, the output row and the sample count n, and write n samples (nothing for
// n of 0 or below); the output row may be one of the input rows.
//
// Callers outside the plane scaler call through the kernel pointers at the end, which start out
// at the portable kernels and may be pointed at SIMD variants at start-up.
#pragma once

#include <cstdint>

template <typename Sample>
using MidRow4TapKernel = void (*)(const Sample* r0, const Sample* r1, const Sample* r2, const Sample* r3,
                                  Sample* destination, int count);
template <typename Sample>
using LerpRowsKernel = void (*)(const Sample* a, int weightA, const Sample* b, int weightB, Sample* destination,
                                int count);
template <typename Sample>
using MidRow6TapKernel = void (*)(const Sample* r0, const Sample* r1, const Sample* r2, const Sample* r3,
                                  const Sample* r4, const Sample* r5, Sample* destination, int count);

namespace portable {

// The row half-way between r1 and r2: (9 r1 + 9 r2 - r0 - r3 + 7) >> 4 (rounding constant 7),
// clamped to 0..255 or 0..4095.
void MidRow4Tap8(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, uint8_t* destination,
                 int count);
void MidRow4Tap16(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, const uint16_t* r3,
                  uint16_t* destination, int count);

// (weightA a + weightB b) >> 15, with weights of 0 to 32768 that add up to at most 32768.
void LerpRows8(const uint8_t* a, int weightA, const uint8_t* b, int weightB, uint8_t* destination, int count);
void LerpRows16(const uint16_t* a, int weightA, const uint16_t* b, int weightB, uint16_t* destination, int count);

// The six-tap row half-way between r2 and r3: (19 (r2 + r3) + r0 + r5 - 4 r1 - 4 r4) >> 5,
// clamped to 0..255 or 0..4095.
void MidRow6Tap8(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, const uint8_t* r4,
                 const uint8_t* r5, uint8_t* destination, int count);
void MidRow6Tap16(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, const uint16_t* r3,
                  const uint16_t* r4, const uint16_t* r5, uint16_t* destination, int count);

}  // namespace portable

// Kernel pointers of the family, each named after its kernel; MidRow6Tap* complete the family
// and no scaler reads them.
extern MidRow4TapKernel<uint8_t> MidRow4Tap8;
extern MidRow4TapKernel<uint16_t> MidRow4Tap16;
extern LerpRowsKernel<uint8_t> LerpRows8;
extern LerpRowsKernel<uint16_t> LerpRows16;
extern MidRow6TapKernel<uint8_t> MidRow6Tap8;
extern MidRow6TapKernel<uint16_t> MidRow6Tap16;
