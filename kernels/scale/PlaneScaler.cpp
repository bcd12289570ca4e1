#include "kernels/scale/PlaneScaler.h"

#include <algorithm>
#include <utility>

#include "kernels/SampleKernels.h"

namespace {

constexpr int kLineBufferBytes = CScaleLanc::kMaxDestinationWidth * 2;

}  // namespace

// ---- Vertical kernels of the set-up's depth

void CScaleLanc::RowKernels::Mid(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                                 uint8_t* out, int n) const {
  if (mid8) {
    mid8(r0, r1, r2, r3, out, n);
  } else {
    mid16(reinterpret_cast<const uint16_t*>(r0), reinterpret_cast<const uint16_t*>(r1),
          reinterpret_cast<const uint16_t*>(r2), reinterpret_cast<const uint16_t*>(r3),
          reinterpret_cast<uint16_t*>(out), n);
  }
}

void CScaleLanc::RowKernels::Lerp(const uint8_t* a, int weightA, const uint8_t* b, int weightB, uint8_t* out,
                                  int n) const {
  if (lerp8) {
    lerp8(a, weightA, b, weightB, out, n);
  } else {
    lerp16(reinterpret_cast<const uint16_t*>(a), weightA, reinterpret_cast<const uint16_t*>(b), weightB,
           reinterpret_cast<uint16_t*>(out), n);
  }
}

void CScaleLanc::RowKernels::Copy(uint8_t* out, const uint8_t* in, int n) const {
  if (mid8) {
    CopyBytes(out, in, n);
  } else {
    CopyWords(reinterpret_cast<uint16_t*>(out), reinterpret_cast<const uint16_t*>(in), n);
  }
}

// ---- Set-up

bool CScaleLanc::Init(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight, int bits) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || destinationWidth <= 0 || destinationHeight <= 0 ||
      destinationWidth > kMaxDestinationWidth) {
    return false;
  }
  if (!lineScaler_.Init(sourceWidth, destinationWidth, bits)) return false;
  sourceWidth_ = sourceWidth;
  sourceHeight_ = sourceHeight;
  destinationWidth_ = destinationWidth;
  destinationHeight_ = destinationHeight;
  bits_ = bits;
  rowKernels_ = bits > 8 ? RowKernels{nullptr, MidRow4Tap16, nullptr, LerpRows16}
                         : RowKernels{MidRow4Tap8, nullptr, LerpRows8, nullptr};
  return true;
}

CScaleLanc::VerticalMode CScaleLanc::Mode() const {
  const int64_t in = sourceHeight_;
  const int64_t out = destinationHeight_;
  if (out == 2 * in) return out >= 6 ? VerticalMode::Doubling : VerticalMode::NearestRow;
  if (out == in || in > 2 * out) return VerticalMode::NearestRow;
  return VerticalMode::Interpolation;
}

int64_t CScaleLanc::StepIn() const { return (int64_t(sourceHeight_) << 16) / destinationHeight_; }

int64_t CScaleLanc::StepOut() const { return (int64_t(destinationHeight_) << 16) / sourceHeight_; }

// ---- Slices

// One slice as ScalePlane was handed it, cut to the source height. Source rows are counted from
// the top of the plane; Source(k) is the address of row k (rows above the slice included).
struct CScaleLanc::Slice {
  const uint8_t* source;
  ptrdiff_t sourceStride;
  int first;
  int end;
  uint8_t* destination;
  ptrdiff_t destinationStride;

  const uint8_t* Source(int row) const { return source + (row - first) * sourceStride; }
  uint8_t* Destination(int64_t row) const { return destination + row * destinationStride; }
};

void CScaleLanc::ScalePlane(const void* source, ptrdiff_t sourceStride, int firstRow, int rows, void* destination,
                            ptrdiff_t destinationStride) {
  if (sourceHeight_ <= 0 || firstRow < 0 || firstRow >= sourceHeight_ || rows <= 0) return;
  const Slice slice{static_cast<const uint8_t*>(source), sourceStride, firstRow,
                    firstRow + std::min(rows, sourceHeight_ - firstRow), static_cast<uint8_t*>(destination),
                    destinationStride};
  switch (Mode()) {
    case VerticalMode::NearestRow:
      ScaleNearest(slice);
      break;
    case VerticalMode::Doubling:
      ScaleDoubling(slice);
      break;
    case VerticalMode::Interpolation:
      ScaleInterpolated(slice);
      break;
  }
}

void CScaleLanc::ScalePlaneFull(const void* source, ptrdiff_t sourceStride, void* destination,
                                ptrdiff_t destinationStride) {
  ScalePlane(source, sourceStride, 0, sourceHeight_, destination, destinationStride);
}

void CScaleLanc::ScaleNearest(const Slice& slice) {
  const int64_t stepIn = StepIn();
  const int64_t stepOut = StepOut();
  const int64_t begin = (slice.first * stepOut) >> 16;
  // The truncated step can fall short of the last destination rows; the bottom slice takes them.
  const int64_t end = slice.end == sourceHeight_ ? destinationHeight_ : (slice.end * stepOut) >> 16;
  for (int64_t i = begin; i < end; ++i) {
    const int row = int(std::clamp<int64_t>((i * stepIn + 32768) >> 16, slice.first, slice.end - 1));
    lineScaler_.ScaleLine(slice.Source(row), sourceWidth_, slice.Destination(i), destinationWidth_);
  }
}

namespace {

// Doubling mode: the even rows that odd row 2k + 1 is made from, [first, last] in source rows.
std::pair<int, int> OddRowInputs(int k, int sourceHeight) {
  if (k == sourceHeight - 1) return {k, k};  // the last odd row copies the last even row
  return {std::max(k - 1, 0), std::min(k + 2, sourceHeight - 1)};
}

}  // namespace

void CScaleLanc::MakeOddRow(int k, uint8_t* destination, ptrdiff_t destinationStride) const {
  auto even = [&](int row) { return destination + 2 * int64_t(row) * destinationStride; };
  uint8_t* odd = even(k) + destinationStride;
  if (k == sourceHeight_ - 1) {
    rowKernels_.Copy(odd, even(k), destinationWidth_);
    return;
  }
  const auto [top, bottom] = OddRowInputs(k, sourceHeight_);
  rowKernels_.Mid(even(top), even(k), even(k + 1), even(bottom), odd, destinationWidth_);
}

void CScaleLanc::ScaleDoubling(const Slice& slice) {
  // Odd row 2k + 1 when the slice holds every even row it is made from; the others wait for the
  // seam fix.
  auto makeIfInside = [&](int k) {
    const auto [top, bottom] = OddRowInputs(k, sourceHeight_);
    if (k >= slice.first && top >= slice.first && bottom < slice.end) {
      MakeOddRow(k, slice.destination, slice.destinationStride);
    }
  };
  for (int row = slice.first; row < slice.end; ++row) {
    lineScaler_.ScaleLine(slice.Source(row), sourceWidth_, slice.Destination(2 * int64_t(row)), destinationWidth_);
    // Odd row 2k + 1 needs even rows up to k + 2: ready two rows later.
    makeIfInside(row - 2);
  }
  for (int k = std::max(slice.first, slice.end - 2); k < slice.end; ++k) makeIfInside(k);
}

void CScaleLanc::ScaleInterpolated(const Slice& slice) {
  const int64_t stepIn = StepIn();
  const int64_t stepOut = StepOut();
  const int64_t begin = (slice.first * stepOut + 65535) >> 16;
  const int64_t end = std::min<int64_t>((slice.end * stepOut + 65535) >> 16, destinationHeight_);
  alignas(32) uint8_t buffers[2][kLineBufferBytes];
  uint8_t* upper = buffers[0];
  uint8_t* lower = buffers[1];
  int upperRow = -1;
  int lowerRow = -1;
  auto scaleInto = [&](int row, uint8_t* line) {
    lineScaler_.ScaleLine(slice.Source(row), sourceWidth_, line, destinationWidth_);
  };
  for (int64_t i = begin; i < end; ++i) {
    const int64_t position = i * stepIn;
    const int row = int(position >> 16);
    const int fraction = int(position & 0xFFFF);
    // The row above the slice's first can be needed: the truncated stepIn puts a slice's first
    // destination row just above its first source row.
    if (row + 1 >= slice.end) {
      scaleInto(row, slice.Destination(i));
      continue;
    }
    if (lowerRow == row) {
      std::swap(upper, lower);
      std::swap(upperRow, lowerRow);
    }
    if (upperRow != row) {
      scaleInto(row, upper);
      upperRow = row;
    }
    if (lowerRow != row + 1) {
      scaleInto(row + 1, lower);
      lowerRow = row + 1;
    }
    rowKernels_.Lerp(upper, (65536 - fraction) >> 1, lower, fraction >> 1, slice.Destination(i), destinationWidth_);
  }
}

// ---- Seams

void CScaleLanc::FixSliceSeam(int seamRow, void* destination, ptrdiff_t destinationStride) {
  if (seamRow <= 0 || seamRow >= sourceHeight_) return;
  auto plane = static_cast<uint8_t*>(destination);
  const VerticalMode mode = Mode();
  if (mode == VerticalMode::Doubling) {
    for (int k = std::max(seamRow - 2, 0); k <= seamRow; ++k) MakeOddRow(k, plane, destinationStride);
    return;
  }
  if (mode != VerticalMode::Interpolation) return;
  // The last destination row above the seam, and the first below it as the lower slice made it.
  const int64_t last = ((seamRow * StepOut() + 65535) >> 16) - 1;
  if (last < 0 || last + 1 >= destinationHeight_) return;
  const uint8_t* below = plane + (last + 1) * destinationStride;
  // Every row the upper slice could only take from its own last source row: one, or several in
  // an enlargement by more than about 1.5.
  for (int64_t i = last; i >= 0; --i) {
    const int64_t position = i * StepIn();
    if ((position >> 16) + 1 < seamRow) break;
    const int fraction = int(position & 0xFFFF);
    uint8_t* row = plane + i * destinationStride;
    rowKernels_.Lerp(row, (65536 - fraction) >> 1, below, fraction >> 1, row, destinationWidth_);
  }
}
