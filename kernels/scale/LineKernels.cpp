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

template <typename Sample>
constexpr int kMaxSample = sizeof(Sample) == 1 ? 255 : 4095;

template <typename Sample>
Sample Clamped(int value) {
  return Sample(std::clamp(value, 0, kMaxSample<Sample>));
}

// The four-tap midpoint between b and c.
template <typename Sample>
Sample Mid(int a, int b, int c, int d) {
  return Clamped<Sample>((9 * b + 9 * c - a - d + 7) >> 4);
}

// Samples used in whole groups: the smaller of the two counts, rounded down to the group.
int WholeGroups(int wanted, int sourceLength, int group) {
  const int count = std::min(wanted, sourceLength);
  return count > 0 ? count / group : 0;
}

template <typename Sample>
Sample* Up2(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  const int n = DoublingCount(destinationLength, sourceLength);
  if (n <= 0) return destination;
  auto at = [source, n](int k) -> int { return source[std::clamp(k, 0, n - 1)]; };
  // Edges read through the clamp, the inner samples directly.
  const int innerEnd = std::max(1, n - 2);
  for (int k = 0; k < n; ++k) {
    destination[2 * k] = source[k];
    if (k >= 1 && k < innerEnd) {
      destination[2 * k + 1] = Mid<Sample>(source[k - 1], source[k], source[k + 1], source[k + 2]);
    } else {
      destination[2 * k + 1] = Mid<Sample>(at(k - 1), at(k), at(k + 1), at(k + 2));
    }
  }
  return destination + 2 * n;
}

template <typename Sample>
Sample* Up2Linear(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  const int n = DoublingCount(destinationLength, sourceLength);
  if (n <= 0) return destination;
  for (int k = 0; k < n - 1; ++k) {
    destination[2 * k] = source[k];
    destination[2 * k + 1] = Sample((source[k] + source[k + 1] + 1) >> 1);
  }
  destination[2 * n - 2] = source[n - 1];
  destination[2 * n - 1] = source[n - 1];
  return destination + 2 * n;
}

// Each group of `Group` source samples is kept and followed by the midpoint between its last
// sample and the next group's first; the last group repeats its last sample instead.
template <int Group, typename Sample>
Sample* KeepGroupsAddMidpoints(Sample* destination, int groups, const Sample* source) {
  for (int g = 0; g < groups; ++g) {
    const Sample* s = source + Group * g;
    Sample* d = destination + (Group + 1) * g;
    std::copy(s, s + Group, d);
    d[Group] = g + 1 < groups ? Mid<Sample>(s[Group - 2], s[Group - 1], s[Group], s[Group + 1]) : s[Group - 1];
  }
  return destination + (Group + 1) * groups;
}

template <typename Sample>
Sample* Up3To4(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  const int groups = WholeGroups(3 * std::max(destinationLength >> 2, 0), sourceLength, 3);
  return KeepGroupsAddMidpoints<3>(destination, groups, source);
}

template <typename Sample>
Sample* Up2To3(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  const int pairs = WholeGroups(2 * std::max(destinationLength / 3, 0), sourceLength, 2);
  return KeepGroupsAddMidpoints<2>(destination, pairs, source);
}

// 15 outputs per group of `Group` (16 or 32) samples, between samples Stride apart.
template <int Group, typename Sample>
Sample* DownTo15(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  constexpr int kStride = Group / 16;
  const int groups = WholeGroups(Group * std::max(destinationLength / 15, 0), sourceLength, Group);
  for (int g = 0; g < groups; ++g) {
    const Sample* s = source + Group * g;
    Sample* d = destination + 15 * g;
    for (int i = 0; i < 15; ++i) d[i] = Sample(((15 - i) * s[kStride * i] + (i + 1) * s[kStride * (i + 1)]) >> 4);
  }
  return destination + 15 * groups;
}

template <typename Sample>
Sample* Down3To2(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  const int groups = WholeGroups(3 * std::max(destinationLength >> 1, 0), sourceLength, 3);
  for (int g = 0; g < groups; ++g) {
    const Sample* s = source + 3 * g;
    destination[2 * g] = Sample((s[0] * 21845 + s[1] * 10923) >> 15);
    destination[2 * g + 1] = Sample((s[1] * 10922 + s[2] * 21846) >> 15);
  }
  return destination + 2 * groups;
}

template <typename Sample>
Sample* SplineRow(Sample* destination, int destinationLength, const Sample* source, int sourceLength,
                  const SplineTables& tables) {
  if (destinationLength <= 0) return destination;
  for (int i = 0; i < destinationLength; ++i) {
    const int v = tables.index[i];
    const int a = source[v];
    const bool hasNext = v + 1 < sourceLength;
    const int b = v > 0 ? a - source[v - 1] : 0;
    const int f = hasNext ? source[v + 1] : a;
    const int e = hasNext ? 2 * a - 2 * f : 0;
    const int g = v + 2 < sourceLength ? source[v + 2] - f : 0;
    // 64 bits: words above 12 bits would overflow the sum of the three products.
    const int64_t sum = int64_t(7 * b + 10 * (f - a) - 2 * g) * tables.x1[i] +
                        int64_t(-4 * b + 5 * (f - a) - g) * tables.x2[i] + int64_t(g + b + e) * tables.x3[i];
    const int64_t change = sum >= 0 ? (sum + 16384) >> 15 : -((16384 - sum) >> 15);
    destination[i] = Clamped<Sample>(int(std::clamp<int64_t>(a + change, -1, 65536)));
  }
  return destination + destinationLength;
}

template <typename Sample>
Sample* CopySamples(Sample* destination, int count, const Sample* source) {
  if (count <= 0) return destination;
  std::copy(source, source + count, destination);
  return destination + count;
}

// The smaller length when both are positive, else the positive one.
int CopyLineCount(int destinationLength, int sourceLength) {
  if (destinationLength > 0 && sourceLength > 0) return std::min(destinationLength, sourceLength);
  return std::max(destinationLength, sourceLength);
}

}  // namespace

// The source length stands in when there is no destination length; the doubling cascade passes
// 0 for the source instead.
int DoublingCount(int destinationLength, int sourceLength) {
  if (destinationLength <= 0) return sourceLength;
  return sourceLength > 0 ? std::min(destinationLength / 2, sourceLength) : destinationLength / 2;
}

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

uint8_t* Up2Line8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength) {
  return Up2(destination, destinationLength, source, sourceLength);
}

uint16_t* Up2Line16(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength) {
  return Up2(destination, destinationLength, source, sourceLength);
}

uint8_t* Up2LinearLine8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength) {
  return Up2Linear(destination, destinationLength, source, sourceLength);
}

uint16_t* Up2LinearLine16(uint16_t* destination, int destinationLength, const uint16_t* source,
                          int sourceLength) {
  return Up2Linear(destination, destinationLength, source, sourceLength);
}

uint8_t* Up3To4Line8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength) {
  return Up3To4(destination, destinationLength, source, sourceLength);
}

uint16_t* Up3To4Line16(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength) {
  return Up3To4(destination, destinationLength, source, sourceLength);
}

uint8_t* Up2To3Line8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength) {
  return Up2To3(destination, destinationLength, source, sourceLength);
}

uint16_t* Up2To3Line16(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength) {
  return Up2To3(destination, destinationLength, source, sourceLength);
}

uint8_t* Down16To15Line8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength) {
  return DownTo15<16>(destination, destinationLength, source, sourceLength);
}

uint16_t* Down16To15Line16(uint16_t* destination, int destinationLength, const uint16_t* source,
                           int sourceLength) {
  return DownTo15<16>(destination, destinationLength, source, sourceLength);
}

uint8_t* Down32To15Line8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength) {
  return DownTo15<32>(destination, destinationLength, source, sourceLength);
}

uint16_t* Down32To15Line16(uint16_t* destination, int destinationLength, const uint16_t* source,
                           int sourceLength) {
  return DownTo15<32>(destination, destinationLength, source, sourceLength);
}

uint8_t* Down3To2Line8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength) {
  return Down3To2(destination, destinationLength, source, sourceLength);
}

uint16_t* Down3To2Line16(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength) {
  return Down3To2(destination, destinationLength, source, sourceLength);
}

uint8_t* SplineRow8(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength,
                    const SplineTables& tables) {
  return SplineRow(destination, destinationLength, source, sourceLength, tables);
}

uint16_t* SplineRow16(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength,
                      const SplineTables& tables) {
  return SplineRow(destination, destinationLength, source, sourceLength, tables);
}

uint8_t* CopySamples8(uint8_t* destination, int count, const uint8_t* source) {
  return CopySamples(destination, count, source);
}

uint16_t* CopySamples16(uint16_t* destination, int count, const uint16_t* source) {
  return CopySamples(destination, count, source);
}

}  // namespace portable

constinit LineKernel<uint8_t> NearestLine8 = portable::NearestLine8;
constinit LineKernel<uint16_t> NearestLine16 = portable::NearestLine16;
constinit LineKernel<uint8_t> CopyLine8 = portable::CopyLine8;
constinit LineKernel<uint16_t> CopyLine16 = portable::CopyLine16;
constinit LineKernel<uint8_t> Up2Line8 = portable::Up2Line8;
constinit LineKernel<uint16_t> Up2Line16 = portable::Up2Line16;
constinit LineKernel<uint8_t> Up2LinearLine8 = portable::Up2LinearLine8;
constinit LineKernel<uint16_t> Up2LinearLine16 = portable::Up2LinearLine16;
constinit LineKernel<uint8_t> Up3To4Line8 = portable::Up3To4Line8;
constinit LineKernel<uint16_t> Up3To4Line16 = portable::Up3To4Line16;
constinit LineKernel<uint8_t> Up2To3Line8 = portable::Up2To3Line8;
constinit LineKernel<uint16_t> Up2To3Line16 = portable::Up2To3Line16;
constinit LineKernel<uint8_t> Down16To15Line8 = portable::Down16To15Line8;
constinit LineKernel<uint16_t> Down16To15Line16 = portable::Down16To15Line16;
constinit LineKernel<uint8_t> Down32To15Line8 = portable::Down32To15Line8;
constinit LineKernel<uint16_t> Down32To15Line16 = portable::Down32To15Line16;
constinit LineKernel<uint8_t> Down3To2Line8 = portable::Down3To2Line8;
constinit LineKernel<uint16_t> Down3To2Line16 = portable::Down3To2Line16;
constinit SplineRowKernel<uint8_t> SplineRow8 = portable::SplineRow8;
constinit SplineRowKernel<uint16_t> SplineRow16 = portable::SplineRow16;
constinit CopySamplesKernel<uint8_t> CopySamples8 = portable::CopySamples8;
constinit CopySamplesKernel<uint16_t> CopySamples16 = portable::CopySamples16;
