#include "codec/kernels/MvRecordKernels.h"

#include <cstring>

#include "codec/kernels/MvRecord.h"

namespace portable {

namespace {

// Vectors, dual and ref: the part of a record that a merged group shares.
constexpr size_t kMvSharedBytes = offsetof(MvRecord, refresh);

inline void CopyMvShared(const MvRecord* source, MvRecord* destination) {
  std::memcpy(destination, source, kMvSharedBytes);
}

}  // namespace

void CopyMvRecord3(const MvRecord* source, MvRecord* first, MvRecord* second, MvRecord* third) {
  CopyMvShared(source, first);
  CopyMvShared(source, second);
  CopyMvShared(source, third);
}

void FillMvRecord2x2(const MvRecord* source, MvRecord* destination, int stride, int level) {
  const MvRecord copy = *source;  // the source may be one of the destinations
  CopyMvShared(&copy, destination);
  CopyMvShared(&copy, destination + 1);
  CopyMvShared(&copy, destination + stride);
  CopyMvShared(&copy, destination + stride + 1);
  destination[0].level = uint8_t(level);
}

void FillMvPair2x2(const MvRecord* source, MvRecord* destination, int stride, int level) {
  const MvRecord copy = *source;
  destination[0] = copy;
  destination[1] = copy;
  destination[stride] = copy;
  destination[stride + 1] = copy;
  destination[0].level = uint8_t(level);
  destination[1].level = 0;
  destination[stride].level = 0;
  destination[stride + 1].level = 0;
}

}  // namespace portable
