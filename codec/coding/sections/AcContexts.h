// The contexts of the AC bins (AcCoding.h), shared by the coder and the decoder.
#pragma once

#include <cstdint>

namespace zeml5::ac_contexts {

constexpr uint32_t kEndOfBlockBase = 128;
constexpr uint32_t kMagnitudeBase = 256;
constexpr uint32_t kMagnitudePerPosition = 12;
constexpr uint32_t kMagnitudeBitBase = 1000;
constexpr uint32_t kSign = 1023;
constexpr uint32_t kContextMask = 1023;
// Magnitudes have at most 15 bits: no level exceeds 32767.
constexpr int kMagnitudeBits = 15;
// Run zeros with an index below this get a context of their own (odd), the rest share one.
constexpr int kLongScanFrom = 37;

// I: the run zeros with a context of their own, in short and in long scans.
constexpr int kShortScanRunSplit = 3;
constexpr int kLongScanRunSplit = 2;

inline int RunSplit(int count) { return count < kLongScanFrom ? kShortScanRunSplit : kLongScanRunSplit; }
inline uint32_t EndOfBlock(int q, int g) { return kEndOfBlockBase + uint32_t(q + g); }
inline uint32_t Run(int g, int z, int split) { return uint32_t(2 * (g + z) + (z < split ? 1 : 0)); }
inline uint32_t MagnitudeNext(int s, int i) {
  return (kMagnitudeBase + kMagnitudePerPosition * uint32_t(s) + uint32_t(i)) & kContextMask;
}
inline uint32_t MagnitudeBit(int i) { return kMagnitudeBitBase + uint32_t(i); }

}  // namespace zeml5::ac_contexts
