#include "kernels/SampleKernels.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

constexpr ptrdiff_t kGroup = 8;

// The width kernels read and write whole groups of 8; plain loops so that the compiler
// vectorises them at the baseline level.
template <typename Out, typename In, typename Convert>
Out* ConvertWholeGroups(Out* destination, const In* source, int count, Convert convert) {
  if (count <= 0) return destination;
  const ptrdiff_t total = (ptrdiff_t(count) + kGroup - 1) / kGroup * kGroup;
  for (ptrdiff_t i = 0; i < total; ++i) destination[i] = convert(source[i]);
  return destination + total;
}

// (in + 2^(bits-1)) >> bits without leaving 16 bits, so that the narrowing loops vectorise
// with 16-bit lanes at the baseline level.
template <int Bits>
uint16_t RoundingShift(uint16_t in) {
  return uint16_t((in >> Bits) + ((in >> (Bits - 1)) & 1));
}

template <int Bits, uint16_t Limit>
uint16_t RoundingShiftClamped(uint16_t in) {
  const uint16_t rounded = RoundingShift<Bits>(in);
  return rounded > Limit ? Limit : rounded;
}

}  // namespace

namespace portable {

uint8_t* FillBytes(uint8_t* destination, int value, int count) {
  if (count > 0) memset(destination, value & 0xFF, size_t(count));
  return destination;
}

uint16_t* FillWords(uint16_t* destination, uint16_t value, int count) {
  // A loop rather than wmemset: rows of words start on any even address, and a wchar_t
  // store there would be misaligned. Long runs (picture margins are megabytes) copy what is
  // filled onto what follows, doubling each time, so that the work is a few block copies
  // however the loop is compiled.
  constexpr int kLoopWords = 64;
  const int looped = std::min(count, kLoopWords);
  for (int i = 0; i < looped; ++i) destination[i] = value;
  for (int filled = looped; filled < count;) {
    const int step = std::min(filled, count - filled);
    memcpy(destination + filled, destination, size_t(step) * sizeof(uint16_t));
    filled += step;
  }
  return destination;
}

uint8_t* CopyBytes(uint8_t* destination, const uint8_t* source, int count) {
  if (count <= 0) return destination;
  memcpy(destination, source, size_t(count));
  return destination + count;
}

uint16_t* CopyWords(uint16_t* destination, const uint16_t* source, int count) {
  if (count <= 0) return destination;
  memcpy(destination, source, size_t(count) * sizeof(uint16_t));
  return destination + count;
}

uint16_t* BytesTo12Bit(uint16_t* destination, const uint8_t* source, int count) {
  return ConvertWholeGroups(destination, source, count, [](uint8_t in) { return uint16_t(in << 4); });
}

uint16_t* BytesToWordsHigh(uint16_t* destination, const uint8_t* source, int count) {
  return ConvertWholeGroups(destination, source, count, [](uint8_t in) { return uint16_t(in << 8); });
}

uint16_t* WordsShiftUp4(uint16_t* destination, const uint16_t* source, int count) {
  return ConvertWholeGroups(destination, source, count, [](uint16_t in) { return uint16_t(in << 4); });
}

uint8_t* WordsTo8Bit(uint8_t* destination, const uint16_t* source, int count) {
  return ConvertWholeGroups(destination, source, count,
                            [](uint16_t in) { return uint8_t(RoundingShiftClamped<4, 255>(in)); });
}

uint16_t* Words16To12Bit(uint16_t* destination, const uint16_t* source, int count) {
  return ConvertWholeGroups(destination, source, count, RoundingShiftClamped<4, 4095>);
}

uint8_t* Words16To8Bit(uint8_t* destination, const uint16_t* source, int count) {
  return ConvertWholeGroups(destination, source, count,
                            [](uint16_t in) { return uint8_t(RoundingShiftClamped<8, 255>(in)); });
}

}  // namespace portable

constinit FillBytesKernel FillBytes = portable::FillBytes;
constinit FillBytesKernel FillBytesPrivate = portable::FillBytes;
constinit FillWordsKernel FillWords = portable::FillWords;
constinit FillWordsKernel FillWordsPrivate = portable::FillWords;
constinit CopyBytesKernel CopyBytes = portable::CopyBytes;
constinit CopyBytesKernel CopyBytesPrivate = portable::CopyBytes;
constinit CopyWordsKernel CopyWords = portable::CopyWords;
constinit CopyWordsKernel CopyWordsPrivate = portable::CopyWords;
constinit BytesToWordsKernel BytesTo12Bit = portable::BytesTo12Bit;
constinit BytesToWordsKernel BytesToWordsHigh = portable::BytesToWordsHigh;
constinit WordsToWordsKernel WordsShiftUp4 = portable::WordsShiftUp4;
constinit WordsToBytesKernel WordsTo8Bit = portable::WordsTo8Bit;
constinit WordsToWordsKernel Words16To12Bit = portable::Words16To12Bit;
constinit WordsToBytesKernel Words16To8Bit = portable::Words16To8Bit;
