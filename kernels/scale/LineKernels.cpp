#include "kernels/scale/LineKernels.h"

#include <algorithm>
#include <cstddef>

#include "kernels/SampleKernels.h"

namespace {

template <typename Sample>
Sample* NearestLine(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  if (destinationLength <= 0 || sourceLength <= 0) return destination;
  // 16.16 positions in 64 bits: a 32-bit step wraps for sources of 32768 samples and more,
  // and i * step for wide rows long before that.
  const int64_t step = (int64_t(sourceLength) << 16) / destinationLength;
  if (step == 0) return destination;
  int64_t position = step / 2;
  for (int i = 0; i < destinationLength; ++i, position += step) destination[i] = source[position >> 16];
  return destination + destinationLength;
}

// The smaller length when both are positive, else the positive one.
int CopyLineCount(int destinationLength, int sourceLength) {
  if (destinationLength > 0 && sourceLength > 0) return std::min(destinationLength, sourceLength);
  return std::max(destinationLength, sourceLength);
}

}  // namespace

namespace portable {

uint8_t* NearestLine8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength) {
  return NearestLine(destination, destinationLength, source, sourceLength);
}

uint16_t* NearestLine16(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength) {
  return NearestLine(destination, destinationLength, source, sourceLength);
}

uint8_t* CopyLine8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength) {
  const int count = CopyLineCount(destinationLength, sourceLength);
  return count > 0 ? CopyBytes(destination, source, count) : destination;
}

uint16_t* CopyLine16(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength) {
  const int count = CopyLineCount(destinationLength, sourceLength);
  return count > 0 ? CopyWords(destination, source, count) : destination;
}

}  // namespace portable

constinit LineKernel<uint8_t> NearestLine8 = portable::NearestLine8;
constinit LineKernel<uint16_t> NearestLine16 = portable::NearestLine16;
constinit LineKernel<uint8_t> CopyLine8 = portable::CopyLine8;
constinit LineKernel<uint16_t> CopyLine16 = portable::CopyLine16;
