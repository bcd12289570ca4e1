/*
 * Resizes one band of a plane row by row, picking nearest rows and samples and changing the sample
 * depth on the way. Both entry points pack their arguments into a PlaneGeometry and hand it to
 * ScaleBand with a first row and a row count. ScaleBand checks the sizes, settles one row method
 * for the band and passes the cut band to ScaleRows, which finds the source row for each
 * destination row and calls ScaleRow. Nothing is kept between calls, and the row buffer lives on
 * the calling thread's stack.
 */
#include "kernels/scale/PlaneResize.h"

#include <algorithm>
#include <cstdint>

#include "kernels/ExactRowConversion.h"
#include "kernels/SampleKernels.h"
#include "kernels/scale/LineKernels.h"

namespace {

constexpr int kRowBufferBytes = 16384;

bool IsWords(int bits) { return bits > 8; }

// How one source row becomes one destination row.
enum class RowMethod { Copy8, Copy16, Nearest8, Nearest16, Narrow, NarrowNearest, Widen, WidenNearest };

struct PlaneGeometry {
  uint8_t* destination;
  int destinationWidth;
  int destinationHeight;
  ptrdiff_t destinationStride;
  const uint8_t* source;
  int sourceWidth;
  int sourceHeight;
  ptrdiff_t sourceStride;
  // The entry points fill in Copy8 just to complete the struct; ScaleBand overwrites it before a
  // row is scaled.
  RowMethod method;
};

// Only the storage width decides: 10-bit to 12-bit counts as words to words, so samples are moved
// without a change of value range.
RowMethod ChooseRowMethod(int destinationBits, int sourceBits, bool equalWidths) {
  const bool wordsIn = IsWords(sourceBits);
  const bool wordsOut = IsWords(destinationBits);
  if (wordsIn == wordsOut) {
    if (wordsIn) return equalWidths ? RowMethod::Copy16 : RowMethod::Nearest16;
    return equalWidths ? RowMethod::Copy8 : RowMethod::Nearest8;
  }
  if (wordsIn) return equalWidths ? RowMethod::Narrow : RowMethod::NarrowNearest;
  return equalWidths ? RowMethod::Widen : RowMethod::WidenNearest;
}

// The row buffer holds the destination row between picking and the depth change.
bool RowBufferHolds(RowMethod method, int destinationWidth) {
  // Picked samples are still words here, two bytes each, so 16384 bytes hold 8192 of them; the
  // widening case below picks bytes.
  if (method == RowMethod::NarrowNearest) return destinationWidth <= kRowBufferBytes / 2;
  if (method == RowMethod::WidenNearest) return destinationWidth <= kRowBufferBytes;
  return true;
}

// Both pointer types are set up for either side, but each case uses just the pair that fits its
// method. The buffer starts uninitialised and is filled by the nearest kernel before the
// conversion reads it.
void ScaleRow(const PlaneGeometry& plane, uint8_t* out, const uint8_t* in) {
  const int outWidth = plane.destinationWidth;
  const int inWidth = plane.sourceWidth;
  auto bytesOut = out;
  auto wordsOut = reinterpret_cast<uint16_t*>(out);
  auto bytesIn = in;
  auto wordsIn = reinterpret_cast<const uint16_t*>(in);
  alignas(32) uint8_t row[kRowBufferBytes];
  switch (plane.method) {
    case RowMethod::Copy8:
      CopyLine8(bytesOut, outWidth, bytesIn, inWidth);
      break;
    case RowMethod::Copy16:
      CopyLine16(wordsOut, outWidth, wordsIn, inWidth);
      break;
    case RowMethod::Nearest8:
      NearestLine8(bytesOut, outWidth, bytesIn, inWidth);
      break;
    case RowMethod::Nearest16:
      NearestLine16(wordsOut, outWidth, wordsIn, inWidth);
      break;
    case RowMethod::Narrow:
      ConvertRowExactly(WordsTo8Bit, bytesOut, wordsIn, outWidth);
      break;
    case RowMethod::NarrowNearest: {
      auto picked = reinterpret_cast<uint16_t*>(row);
      NearestLine16(picked, outWidth, wordsIn, inWidth);
      ConvertRowExactly(WordsTo8Bit, bytesOut, picked, outWidth);
      break;
    }
    case RowMethod::Widen:
      ConvertRowExactly(BytesTo12Bit, wordsOut, bytesIn, outWidth);
      break;
    case RowMethod::WidenNearest:
      NearestLine8(row, outWidth, bytesIn, inWidth);
      ConvertRowExactly(BytesTo12Bit, wordsOut, row, outWidth);
      break;
  }
}

// Destination rows [first, first + rows), rows already cut to the plane.
void ScaleRows(const PlaneGeometry& plane, int first, int rows) {
  // Source rows per destination row in 16.16 fixed point. For 1080 to 720 rows the step is 98304
  // (1.5), positions start at 49152 (0.75), and rows 0, 1, 2 read source rows 0, 2, 3. As the step
  // is truncated, the last position stays below the source height.
  const int64_t step = (int64_t(plane.sourceHeight) << 16) / plane.destinationHeight;
  // Computed from the absolute row number, so a band reads the same source rows as a pass over the
  // whole plane.
  int64_t position = int64_t(first) * step + step / 2;
  for (int row = first; row < first + rows; ++row, position += step) {
    // Both pointers are the top of their planes, not of the band.
    ScaleRow(plane, plane.destination + row * plane.destinationStride,
             plane.source + (position >> 16) * plane.sourceStride);
  }
}

// -1 when the sizes cannot be scaled, else 0 after scaling the band (cut to the plane).
int ScaleBand(PlaneGeometry plane, int destinationBits, int sourceBits, int first, int rows) {
  // Must come before ScaleRows, which divides by the destination height.
  if (plane.destinationWidth <= 0 || plane.destinationHeight <= 0 || plane.sourceWidth <= 0 ||
      plane.sourceHeight <= 0 || first < 0) {
    return -1;
  }
  plane.method = ChooseRowMethod(destinationBits, sourceBits, plane.destinationWidth == plane.sourceWidth);
  if (!RowBufferHolds(plane.method, plane.destinationWidth)) return -1;
  // A band starting past the bottom gives a negative difference, raised to 0, so no row is written
  // and the result is still 0.
  ScaleRows(plane, first, std::max(0, std::min(rows, plane.destinationHeight - first)));
  return 0;
}

}  // namespace

int ScalePlaneSlice8(void* destination, int destinationWidth, int destinationHeight, ptrdiff_t destinationStride,
                     int destinationBits, const void* source, int sourceWidth, int sourceHeight,
                     ptrdiff_t sourceStride, int sourceBits, int slice, int slices) {
  int first = 0;
  int rows = destinationHeight;
  if (slices > 0) {
    if (slice < 0) return -1;
    // Rounded up, in 64 bits so that the sum cannot overflow: 1080 rows in 7 slices gives 155
    // each, and slice 6 starts at 930 with 150 rows left after the cut in ScaleBand.
    const int perSlice = int((int64_t(destinationHeight) + slices - 1) / slices);
    const int64_t start = int64_t(slice) * perSlice;
    // Limiting the start to the height lets it fit an int even for a very large slice number.
    first = int(std::min<int64_t>(start, std::max(destinationHeight, 0)));
    rows = perSlice;
  }
  const PlaneGeometry plane{static_cast<uint8_t*>(destination), destinationWidth, destinationHeight,
                            destinationStride, static_cast<const uint8_t*>(source), sourceWidth, sourceHeight,
                            sourceStride, RowMethod::Copy8};
  return ScaleBand(plane, destinationBits, sourceBits, first, rows);
}

// The row count comes before the first row here, the reverse of ScaleBand's order; both are int,
// so the compiler would not notice a swap.
int ScalePlaneSlice16(void* destination, int destinationWidth, int destinationHeight, ptrdiff_t destinationStride,
                      int destinationBits, int rows, int first, const void* source, int sourceWidth,
                      int sourceHeight, ptrdiff_t sourceStride, int sourceBits) {
  const PlaneGeometry plane{static_cast<uint8_t*>(destination), destinationWidth, destinationHeight,
                            destinationStride, static_cast<const uint8_t*>(source), sourceWidth, sourceHeight,
                            sourceStride, RowMethod::Copy8};
  return ScaleBand(plane, destinationBits, sourceBits, first, rows);
}
