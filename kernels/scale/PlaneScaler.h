// The plane scaler: resizes one plane, 8-bit or 12-bit samples, one horizontal slice of source
// rows at a time, so that the slices of a frame can be scaled on several threads and the rows at
// their borders repaired once all are done.
//
// Rows go through a CScaleUniLine horizontally. Vertically, with in_h and out_h the source and
// destination heights, stepIn = (in_h << 16) / out_h and stepOut = (out_h << 16) / in_h (64-bit
// 16.16 values), one of three modes:
// - Nearest row, for equal heights, reductions by more than 2 and doublings to 5 rows or fewer:
//   destination row i takes source row (i * stepIn + 32768) >> 16, clamped into the slice.
// - Exact doubling (out_h = 2 in_h, 6 rows or more): even row 2k is source row k, odd row 2k + 1
//   the four-tap midpoint of even rows 2k - 2 .. 2k + 4 (MidRow4Tap), with the rows beyond the
//   picture read as its first or last even row, and the last odd row a copy of the row above it.
// - Interpolation, for other enlargements and reductions by at most 2: destination row i lies at
//   w = i * stepIn and blends source rows w >> 16 and the next with weights (65536 - f) >> 1 and
//   f >> 1, f = w & 0xFFFF (LerpRows); the last source row stands alone.
// A slice computes only what its own source rows (and, in interpolation, the row just above it)
// give; FixSliceSeam then re-computes the destination rows that needed rows of the slice below:
// in doubling the odd rows around the seam, in interpolation the rows that took the last source
// row above the seam alone, blended with the first destination row below the seam.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/scale/LineScalers.h"
#include "kernels/scale/VerticalKernels.h"

class CScaleArea {
 public:
  virtual ~CScaleArea() = default;
  virtual bool Init(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight, int bits) = 0;
  virtual int Overlap() const = 0;
  // Scales the slice of `rows` source rows from `firstRow`; `source` points at the slice's first
  // row, `destination` at row 0 of the whole destination plane. Strides are in bytes.
  virtual void ScalePlane(const void* source, ptrdiff_t sourceStride, int firstRow, int rows, void* destination,
                          ptrdiff_t destinationStride) = 0;
  // Re-computes the destination rows around the seam above source row `seamRow`, once every slice
  // of the plane is scaled.
  virtual void FixSliceSeam(int seamRow, void* destination, ptrdiff_t destinationStride) = 0;
  virtual void ScalePlaneFull(const void* source, ptrdiff_t sourceStride, void* destination,
                              ptrdiff_t destinationStride) = 0;
};

class CScaleLanc : public CScaleArea {
 public:
  // Destination rows are scaled in line buffers of this many samples at either depth.
  static constexpr int kMaxDestinationWidth = 8192;

  CScaleLanc() = default;
  // Sets up the line scaler for the widths; refuses (false, the old geometry kept) sizes of 0 or
  // below, a destination wider than kMaxDestinationWidth and widths the line scaler refuses.
  bool Init(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight, int bits) override;
  // Rows a slice needs beyond its own; nothing asks.
  int Overlap() const override { return 2; }
  // Writes only the destination rows of its slice; a slice reaching past the source height is cut
  // there. Several threads may scale slices of one plane at once.
  void ScalePlane(const void* source, ptrdiff_t sourceStride, int firstRow, int rows, void* destination,
                  ptrdiff_t destinationStride) override;
  // Nothing for a seam at row 0 or at or past the source height, or in the nearest-row mode.
  void FixSliceSeam(int seamRow, void* destination, ptrdiff_t destinationStride) override;
  void ScalePlaneFull(const void* source, ptrdiff_t sourceStride, void* destination,
                      ptrdiff_t destinationStride) override;

  // The frame scaler sets the restore flag and the quality before Init.
  CScaleUniLine& LineScaler() { return lineScaler_; }
  int SourceWidth() const { return sourceWidth_; }
  int SourceHeight() const { return sourceHeight_; }
  int DestinationWidth() const { return destinationWidth_; }
  int DestinationHeight() const { return destinationHeight_; }
  int Bits() const { return bits_; }

  enum class VerticalMode { NearestRow, Doubling, Interpolation };
  VerticalMode Mode() const;

 private:
  // The vertical kernels of the set-up's depth, copied at Init.
  struct RowKernels {
    MidRow4TapKernel<uint8_t> mid8 = nullptr;
    MidRow4TapKernel<uint16_t> mid16 = nullptr;
    LerpRowsKernel<uint8_t> lerp8 = nullptr;
    LerpRowsKernel<uint16_t> lerp16 = nullptr;
    void Mid(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, uint8_t* out, int n) const;
    void Lerp(const uint8_t* a, int weightA, const uint8_t* b, int weightB, uint8_t* out, int n) const;
    void Copy(uint8_t* out, const uint8_t* in, int n) const;
  };

  struct Slice;
  void ScaleNearest(const Slice& slice);
  void ScaleDoubling(const Slice& slice);
  void ScaleInterpolated(const Slice& slice);
  // Odd destination row 2k + 1 of the doubling mode from the even rows around it.
  void MakeOddRow(int k, uint8_t* destination, ptrdiff_t destinationStride) const;
  int64_t StepIn() const;
  int64_t StepOut() const;

  CScaleUniLine lineScaler_;
  int sourceWidth_ = 0;
  int sourceHeight_ = 0;
  int destinationWidth_ = 0;
  int destinationHeight_ = 0;
  int bits_ = 0;
  RowKernels rowKernels_;
};
