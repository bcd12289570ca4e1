/*
 * Computes where the planes of a picture go in one memory block, allocates or adopts that block,
 * and fills, copies and addresses the rows in it. Allocation runs in a fixed order: a size is
 * computed, Reserve secures a block, then the layout code sets strides and plane pointers, testing
 * each plane against the block size. The size sum and the layout are written separately and must
 * agree, or a freshly reserved block would turn out too small. Field mode changes only pointers,
 * strides and line counts in the record; no picture data moves.
 */
#include "frames/VideoFrame.h"

#include <algorithm>
#include <cstdint>

#include "framework/Logger.h"
#include "framework/system/SystemMemory.h"
#include "kernels/SampleKernels.h"

namespace {

constexpr const char* kTag = "VFRM";

// No block is larger: sizes beyond it come from formats too large for memory (or saturated
// sums) and are refused before they reach the allocator, which would round them past 2^64.
constexpr uint64_t kLargestBlock = uint64_t(1) << 48;

// Arithmetic that sticks at UINT64_MAX instead of wrapping: such a size never fits a block.
uint64_t Multiply(uint64_t a, uint64_t b) {
  uint64_t product;
  // The builtin reports whether the exact product fits in 64 bits; product itself holds the
  // wrapped value on overflow and is then ignored.
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

uint64_t Add(uint64_t a, uint64_t b) {
  uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

uint64_t RoundUp(uint64_t value, uint64_t multiple) {
  // Tested before the addition below, which would otherwise wrap to a small size. With multiple
  // 32, 33 gives 64 and 64 stays 64. The saturated result is no multiple of 32, which does not
  // matter because it is only ever too large.
  if (value > UINT64_MAX - (multiple - 1)) return UINT64_MAX;
  return (value + multiple - 1) / multiple * multiple;
}

void LogRejectedSize(const char* operation, const VideoFrameFormat& format) {
  LogPrint(LOG_ERROR, LogTimer(), kTag, "ACHTUNG %s Alloc Dim %s requested", operation, VideoFormatSizeText(format));
}

bool HasZeroSize(const VideoFrameFormat& format) { return format.width == 0 || format.height == 0; }

// Fills count samples of one or two bytes through the fill kernels, whose counts are ints.
void FillSamples(uint8_t* plane, uint64_t count, uint16_t value, uint32_t sampleBytes) {
  // 2^30 fits an int and leaves room below its limit. A count of 2^30 + 5 takes two calls, one of
  // 2^30 samples and one of 5.
  constexpr uint64_t kChunk = uint64_t(1) << 30;
  for (uint64_t done = 0; done < count; done += kChunk) {
    const int n = int(std::min(kChunk, count - done));
    if (sampleBytes == 1) {
      FillBytes(plane + done, value, n);
    } else {
      // The cast comes before the addition, so done steps in samples here, two bytes each, as
      // count does.
      FillWords(reinterpret_cast<uint16_t*>(plane) + done, value, n);
    }
  }
}

void CopySamples(uint8_t* to, const uint8_t* from, uint64_t count, uint32_t sampleBytes) {
  constexpr uint64_t kChunk = uint64_t(1) << 30;
  for (uint64_t done = 0; done < count; done += kChunk) {
    const int n = int(std::min(kChunk, count - done));
    if (sampleBytes == 1) {
      CopyBytes(to + done, from + done, n);
    } else {
      CopyWords(reinterpret_cast<uint16_t*>(to) + done, reinterpret_cast<const uint16_t*>(from) + done, n);
    }
  }
}

// Shifts a level given for 8 bits to the format's depth (depths below 8 shift down).
uint16_t AtDepth(uint32_t level8, uint32_t bits) {
  // Capped at 16 so that the shift is at most 8: 128 << 8 is 32768 and still fits the 16-bit
  // result. Level 16 becomes 64 at 10 bits and 4 at 6 bits.
  const uint32_t depth = std::min<uint32_t>(bits, 16);
  return uint16_t(depth >= 8 ? level8 << (depth - 8) : level8 >> (8 - depth));
}

}  // namespace

// A range of 0 is the full-range case and puts luma black at 0. At 10 bits with any other range
// the result is luma 64 and chroma 512. For model 1 the U and V planes carry colour components, so
// their black is the luma value and not the midpoint.
BlackLevels FrameBlackLevels(const VideoFrameFormat& format) {
  const uint16_t luma = format.range != 0 ? AtDepth(16, format.bits) : 0;
  const uint16_t chroma = format.model == 1 ? luma : AtDepth(128, format.bits);
  return {luma, chroma};
}

// Works on numbers only and touches no memory, so it can run before the block is known to be large
// enough. Each offset is the previous one plus a plane size that is a multiple of 32, so aligning
// the Y plane aligns all the others.
PlaneLayout ComputePlaneLayout(const VideoFrameFormat& format, uint64_t rowWidth, uintptr_t blockAddress) {
  const uint64_t bytes = SampleBytes(format);
  PlaneLayout layout{};
  layout.stride = Multiply(rowWidth, bytes);
  layout.chromaStride = Multiply(ChromaHalfWidth(format.sampling) ? rowWidth / 2 : rowWidth, bytes);
  layout.chromaRows = ChromaPlaneRows(format);
  layout.lumaBytes = RoundUp(Multiply(layout.stride, format.height), 32);
  layout.chromaBytes = RoundUp(Multiply(layout.chromaStride, layout.chromaRows), 32);
  // Bytes to skip to the next 32-byte boundary: an address ending 5 past one gives 27. The outer
  // remainder turns the 32 of an already aligned address into 0.
  layout.offsetY = (32 - blockAddress % 32) % 32;
  layout.offsetU = Add(layout.offsetY, layout.lumaBytes);
  layout.offsetV = Add(layout.offsetU, layout.chromaBytes);
  layout.end = Add(layout.offsetV, layout.chromaBytes);
  if (format.alpha) {
    layout.offsetA = layout.end;
    layout.end = Add(layout.end, layout.lumaBytes);
  }
  return layout;
}

uint64_t VideoFrameFormat::BufferSize() const {
  const uint64_t bytes = SampleBytes(*this);
  const uint64_t lumaBytes = RoundUp(Multiply(Multiply(width, height), bytes), 32);
  const uint64_t chromaWidth = ChromaPlaneWidth(*this);
  const uint64_t chromaRows = ChromaPlaneRows(*this);
  // Both chroma planes are rounded together: rounding twice a size up to 64 equals twice that size
  // rounded up to 32, which is what the layout takes. A plane of 100 bytes gives 256 either way.
  const uint64_t chromaBytes = RoundUp(Multiply(2, Multiply(Multiply(chromaWidth, chromaRows), bytes)), 64);
  // The last 32 bytes cover the skip of up to 31 that the layout may need in front of the Y plane.
  return Add(Add(Add(lumaBytes, alpha ? lumaBytes : 0), chromaBytes), 32);
}

namespace {

// Lays the planes out one by one, each tested against the block before it is set (and
// filled): a block too small keeps the planes placed so far.
bool LayOutPlanes(CVideoFrame& frame, uint64_t rowWidth, void* block, uint64_t size, bool fill) {
  uint8_t* const start = static_cast<uint8_t*>(block);
  const PlaneLayout layout = ComputePlaneLayout(frame.format, rowWidth, reinterpret_cast<uintptr_t>(block));
  const uint32_t bytes = SampleBytes(frame.format);
  const BlackLevels black = FrameBlackLevels(frame.format);
  // The geometry and the block are recorded before any plane is tested, so the frame holds the
  // block even when this gives false, and FreeBuffer still applies to it.
  frame.rowBytes = frame.stride = layout.stride;
  frame.lines = frame.format.height;
  frame.chromaStride = layout.chromaStride;
  frame.buffer = block;
  frame.bufferSize = size;

  struct Placement {
    uint8_t** plane;
    uint64_t offset;
    uint64_t planeBytes;
    uint16_t black;
  };
  const Placement placements[] = {
      {&frame.planeY, layout.offsetY, layout.lumaBytes, black.luma},
      {&frame.planeU, layout.offsetU, layout.chromaBytes, black.chroma},
      {&frame.planeV, layout.offsetV, layout.chromaBytes, black.chroma},
      {&frame.planeA, layout.offsetA, layout.lumaBytes, black.luma},
  };
  // Without alpha the fourth entry has offset 0, which is the Y plane's place, so it must not be
  // reached.
  const int planeCount = frame.format.alpha ? 4 : 3;
  for (int i = 0; i < planeCount; ++i) {
    const Placement& placement = placements[i];
    // An offset may have stuck at UINT64_MAX; a plain sum could wrap to a small number and pass
    // the test.
    if (Add(placement.offset, placement.planeBytes) > size) return false;
    *placement.plane = start + placement.offset;
    // planeBytes includes the rounding to 32, so the padding after the last row is filled too.
    if (fill) FillSamples(*placement.plane, placement.planeBytes / bytes, placement.black, bytes);
  }
  return true;
}

// Compares addresses as integers, since ordering pointers of unrelated blocks is not defined. The
// first test keeps the subtraction from wrapping; a null pointer or a size of 0 gives false for a
// real block.
bool PointsInto(const uint8_t* pointer, const void* block, uint64_t size) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  return address >= start && address - start < size;
}

// Before a record is rebuilt: owned blocks that the new record will not hold are released, or
// nothing would ever free them.
void ReleaseBlocksOtherThan(CVideoFrame& frame, const void* kept) {
  // AllocPlanar hands the frame its own block back, so a block that contains kept must survive the
  // reset that follows.
  if (frame.OwnsBuffer() && !PointsInto(static_cast<const uint8_t*>(kept), frame.buffer, frame.bufferSize)) {
    CVideoFrame::FreeBuffer(static_cast<VideoPlaneSet&>(frame));
  }
  CVideoFrame::FreeBuffer(frame.field2);
}

// The planar layouts whose chroma rows belong to one field each (4:2:0 shares them).
bool FieldsSplitChroma(const CVideoFrame& frame) {
  const bool planar = frame.pack == kVideoPackPLAN || frame.pack == kVideoPackBLAN;
  return (planar || VideoPackIsSemiPlanar(frame.pack)) && !ChromaHalfHeight(frame.format.sampling);
}

// A block on the field-mode set marks a second picture with storage of its own, whose rows are not
// interleaved with the first's, so halving or doubling strides would not describe it.
bool MayChangeFieldMode(const CVideoFrame& frame) {
  return frame.format.interlaced && frame.field2.buffer == nullptr && frame.pack != 0;
}

}  // namespace

// Overwrites buffer without releasing what was there. An owned block other than the one passed
// must be freed first; Realloc and Alloc pass the block they have just reserved.
bool CVideoFrame::SetPlanes(void* block, uint64_t size, bool fill) {
  ClearGeometry();
  return LayOutPlanes(*this, format.width, block, size, fill);
}

bool CVideoFrame::SetFormatAndPlanes(const VideoFrameFormat& newFormat, void* block, uint64_t size, bool fill) {
  format = newFormat;
  return SetPlanes(block, size, fill);
}

bool CVideoFrame::Reserve(VideoPlaneSet& set, uint64_t n) {
  if (set.OwnsBuffer() && set.bufferSize >= n) return true;
  // The old block goes before the new one is requested, so both never exist at once. Its contents
  // are not carried over, and after a failure the set owns nothing and its pointers into the old
  // block are null.
  FreeBuffer(set);
  void* block = n <= kLargestBlock ? AlignedAlloc(n, 32) : nullptr;
  if (!block) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Alloc of %llu bytes failed", (unsigned long long)n);
    return false;
  }
  set.buffer = block;
  set.bufferSize = n;
  return true;
}

void CVideoFrame::FreeBuffer(VideoPlaneSet& set) {
  // This test keeps a capture device's keep-alive object, stored with size 0, from reaching
  // AlignedFree.
  if (!set.OwnsBuffer()) return;
  for (uint8_t** plane : {&set.planeY, &set.planeU, &set.planeV, &set.planeA}) {
    if (PointsInto(*plane, set.buffer, set.bufferSize)) *plane = nullptr;
  }
  AlignedFree(set.buffer);
  set.buffer = nullptr;
  set.bufferSize = 0;
}

// The format is taken only after Reserve succeeds. If the allocation fails the old format and
// strides remain, but a smaller block held before is already gone.
bool CVideoFrame::Realloc(const VideoFrameFormat& newFormat, bool fill) {
  if (HasZeroSize(newFormat)) {
    LogRejectedSize("Realloc", newFormat);
    return false;
  }
  if (!Reserve(newFormat.BufferSize())) return false;
  format = newFormat;
  return SetPlanes(buffer, bufferSize, fill);
}

bool CVideoFrame::Alloc(bool fill) {
  if (!Reserve(format.BufferSize())) return false;
  return SetPlanes(buffer, bufferSize, fill);
}

bool CVideoFrame::InitInBuffer(const VideoFrameFormat& newFormat, void* block, uint64_t size, uint64_t rowWidth,
                               bool fill) {
  // Must precede the reset below, which wipes the only pointers to the owned blocks.
  ReleaseBlocksOtherThan(*this, block);
  *this = CVideoFrame{};
  format = newFormat;
  pack = kVideoPackPLAN;
  return LayOutPlanes(*this, rowWidth, block, size, fill);
}

bool CVideoFrame::AllocPlanar(const VideoFrameFormat& newFormat, bool fill) {
  if (HasZeroSize(newFormat)) {
    LogRejectedSize("AllocPlanar", newFormat);
    return false;
  }
  if (!Reserve(newFormat.BufferSize())) return false;
  // buffer and bufferSize travel by value, so they outlive the reset in InitInBuffer and are
  // stored again by the layout.
  return InitInBuffer(newFormat, buffer, bufferSize, newFormat.width, fill);
}

bool CVideoFrame::AllocPlanarAligned(const VideoFrameFormat& newFormat, bool fill) {
  if (HasZeroSize(newFormat)) {
    LogRejectedSize("AllocPlanarAligned", newFormat);
    return false;
  }
  VideoFrameFormat rounded = newFormat;
  rounded.width = (newFormat.width + 15) & ~15u;  // 0 past 2^32 - 16: refused as a zero size
  rounded.height = (newFormat.height + 15) & ~15u;
  if (!AllocPlanar(rounded, fill)) return false;
  // Only the format goes back to the nominal size. For 1920x1080 the planes were laid out with
  // 1088 lines, and lines keeps that value while format.height reads 1080.
  format.width = newFormat.width;
  format.height = newFormat.height;
  return true;
}

void CVideoFrame::Wrap(CVideoFrame* record, const VideoFrameFormat& newFormat, VideoPack newPack, uint8_t* data,
                       int32_t newStride, int32_t newRowBytes, void* block, uint64_t blockSize) {
  ReleaseBlocksOtherThan(*record, block);
  *record = CVideoFrame{};
  record->format = newFormat;
  record->pack = newPack;
  // Signed: a bottom-up picture steps backwards (the unsigned sum wraps to the same address).
  record->stride = uint64_t(int64_t(newStride));
  record->rowBytes = uint64_t(int64_t(newRowBytes));
  record->lines = newFormat.height;
  record->planeY = data;
  record->buffer = block;
  record->bufferSize = blockSize;
}

// Needs the format set beforehand, as the line count comes from it. The old field-mode set is
// replaced without a release, so a block it owned must be freed before the call.
void CVideoFrame::AttachPacked(uint8_t* picture, int32_t pictureStride, int32_t pictureRowBytes, void* block,
                               uint64_t blockSize) {
  field2 = VideoPlaneSet{};
  field2.rowBytes = uint64_t(int64_t(pictureRowBytes));
  field2.stride = uint64_t(int64_t(pictureStride));
  field2.lines = format.height;
  field2.planeY = picture;
  field2.buffer = block;
  field2.bufferSize = blockSize;
}

void CVideoFrame::ClearPlanes() {
  const uint32_t bytes = SampleBytes(format);
  // Rows come from lines and not from format.height, so the padding rows of an aligned frame are
  // cleared as well.
  const uint64_t chromaRows = ChromaHalfHeight(format.sampling) ? lines / 2 : lines;
  // Keeps the shift below between 0 and 15: 8 bits give a mid-grey of 128, 10 bits give 512.
  const uint32_t bits = std::clamp<uint32_t>(format.bits, 1, 16);
  const uint16_t chroma = format.model == 1 ? 0 : uint16_t(1u << (bits - 1));
  const uint64_t lumaBytes = Multiply(lines, stride);
  const uint64_t chromaBytes = Multiply(chromaRows, chromaStride);
  if (planeY) FillSamples(planeY, lumaBytes / bytes, 0, bytes);
  if (planeU) FillSamples(planeU, chromaBytes / bytes, chroma, bytes);
  if (planeV) FillSamples(planeV, chromaBytes / bytes, chroma, bytes);
  if (planeA) FillSamples(planeA, lumaBytes / bytes, 0, bytes);
}

// The source's own size is not consulted, so the caller must ask for no more than it holds. This
// frame's sample size and sampling are applied to both sides, so the formats have to match in
// these.
void CVideoFrame::PasteFrom(const CVideoPlanes& source, uint64_t size, uint64_t position) {
  const uint64_t x = uint32_t(position);
  const uint64_t y = uint32_t(position >> 32);
  // Also keeps the two subtractions below from wrapping. At x 1900 in a 1920 wide frame, a width
  // of 100 is cut to 20.
  if (x >= format.width || y >= format.height) return;
  const uint64_t cols = std::min<uint64_t>(uint32_t(size), format.width - x);
  const uint64_t rows = std::min<uint64_t>(uint32_t(size >> 32), format.height - y);
  const uint32_t bytes = SampleBytes(format);

  const auto copyRect = [&](uint8_t* to, uint64_t toStride, const uint8_t* from, uint64_t fromStride, uint64_t x0,
                            uint64_t y0, uint64_t width, uint64_t height) {
    if (!to || !from) return;
    for (uint64_t r = 0; r < height; ++r) {
      // Only the destination is moved by the origin; the source is read from its plane pointers,
      // which in a slice view already stand at the view's corner.
      CopySamples(to + (y0 + r) * toStride + x0 * bytes, from + r * fromStride, width, bytes);
    }
  };
  copyRect(planeY, stride, source.planeY, source.stride, x, y, cols, rows);
  copyRect(planeA, stride, source.planeA, source.stride, x, y, cols, rows);
  const bool halfWidth = ChromaHalfWidth(format.sampling);
  const bool halfHeight = ChromaHalfHeight(format.sampling);
  const uint64_t cx = halfWidth ? x / 2 : x;
  const uint64_t cy = halfHeight ? y / 2 : y;
  const uint64_t chromaCols = halfWidth ? cols / 2 : cols;
  const uint64_t chromaRows = halfHeight ? rows / 2 : rows;
  copyRect(planeU, chromaStride, source.planeU, source.chromaStride, cx, cy, chromaCols, chromaRows);
  copyRect(planeV, chromaStride, source.planeV, source.chromaStride, cx, cy, chromaCols, chromaRows);
}

uint8_t* CVideoFrame::LumaLine(uint64_t n) const {
  if (InFieldMode()) return ((n & 1) ? field2.planeY : planeY) + (n / 2) * stride;
  return planeY + n * stride;
}

uint8_t* CVideoFrame::AlphaLine(uint64_t n) const {
  if (InFieldMode()) return ((n & 1) ? field2.planeA : planeA) + (n / 2) * stride;
  return planeA + n * stride;
}

uint8_t* CVideoFrame::ChromaLineU(uint64_t n) const {
  if (ChromaHalfHeight(format.sampling)) return planeU + (n / 2) * chromaStride;
  if (InFieldMode()) return ((n & 1) ? field2.planeU : planeU) + (n / 2) * chromaStride;
  return planeU + n * chromaStride;
}

uint8_t* CVideoFrame::ChromaLineV(uint64_t n) const {
  if (ChromaHalfHeight(format.sampling)) return planeV + (n / 2) * chromaStride;
  if (InFieldMode()) return ((n & 1) ? field2.planeV : planeV) + (n / 2) * chromaStride;
  return planeV + n * chromaStride;
}

uint64_t CVideoFrame::FieldLineStep() const {
  // After a split the stride already spans two picture rows, so it is doubled only for an
  // interleaved frame.
  return format.interlaced && !InFieldMode() ? 2 * stride : stride;
}

bool CVideoFrame::SplitFields() {
  if (!MayChangeFieldMode(*this)) return false;
  // A second call must change nothing, or the strides would double again.
  if (InFieldMode()) return true;
  if (lines < 2) return false;
  field2 = VideoPlaneSet{};
  field2.rowBytes = rowBytes;
  field2.lines = lines / 2;
  // The second field takes the rounded-down half: 1081 lines become 541 and 540.
  lines -= field2.lines;
  // The second field's pointers are one row in, so they have to be taken before the strides are
  // doubled.
  field2.planeY = PlaneOffset(planeY, stride);
  if (FieldsSplitChroma(*this)) {
    field2.planeU = PlaneOffset(planeU, chromaStride);
    if (pack == kVideoPackPLAN || pack == kVideoPackBLAN) field2.planeV = PlaneOffset(planeV, chromaStride);
    chromaStride *= 2;
    field2.chromaStride = chromaStride;
  }
  if (format.alpha) field2.planeA = PlaneOffset(planeA, stride);
  stride *= 2;
  field2.stride = stride;
  return true;
}

bool CVideoFrame::JoinFields() {
  if (!MayChangeFieldMode(*this)) return false;
  if (!InFieldMode()) return true;
  // Half the doubled stride is one original row. Any other distance means the second field is not
  // interleaved with the first, and nothing has been changed yet when this refuses.
  if (field2.planeY != PlaneOffset(planeY, stride / 2)) return false;
  lines += field2.lines;
  stride /= 2;
  if (FieldsSplitChroma(*this)) chromaStride /= 2;
  field2 = VideoPlaneSet{};
  return true;
}
