/*
 * Converts and scales 8-bit pictures and single lines, from packed UYVY, packed 10-bit or planar
 * rows, into Y, U, V planes without padding, and writes two packed frame forms without scaling. A
 * packed row is first split into Y, U, V, either straight into the target or into split rows kept
 * per thread, and a row resampler then sets the width. UYVY pictures take the half-pel or the
 * cubic path by their widths, packed 10-bit ones the half-pel path, planar ones the cubic.
 * Vertically, whole source rows are picked; the one mixing of rows is the chroma average of a UYVY
 * pair in 4:2:0.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "kernels/ByteResamplers.h"
#include "kernels/PackedLineKernels.h"

namespace {

constexpr int kHalfPelSourceWidth = 720;
constexpr int kHalfPelTargetAbove = 320;

// Split rows of one thread, grown to the widest row asked for.
struct SplitRows {
  // The chroma rows get the full width too, though a split fills just width / 2 of them. Rows
  // never shrink and keep old contents, so a user must write what it reads.
  std::vector<uint8_t> y0, y1, u, v, u1, v1;
  void Reserve(int width) {
    const size_t size = size_t(std::max(width, 1));
    for (auto* row : {&y0, &y1, &u, &v, &u1, &v1}) {
      if (row->size() < size) row->resize(size);
    }
  }
};

// Every call on a thread hands out the same rows. A function that holds them must not call another
// that asks for them: its data would be overwritten, and a wider request could move the buffers
// under pointers already taken.
SplitRows& ThreadSplitRows(int width) {
  thread_local SplitRows rows;
  rows.Reserve(width);
  return rows;
}

// Exactly width pixels of one UYVY row: width luma samples, width / 2 chroma samples each.
void SplitUyvy(const uint8_t* source, int width, uint8_t* y, uint8_t* u, uint8_t* v) {
  // Four bytes hold two pixels in the order U, Y, V, Y. With an odd width the last pixel has luma
  // but no chroma of its own: width 5 gives 5 luma and 2 chroma samples.
  for (int k = 0; k < width / 2; ++k) {
    if (u != nullptr) u[k] = source[4 * k];
    if (v != nullptr) v[k] = source[4 * k + 2];
  }
  for (int i = 0; i < width; ++i) y[i] = source[2 * i + 1];
}

// The result replaces row a, and halves round up: 10 and 11 give 11.
void AverageRows(uint8_t* a, const uint8_t* b, int count) {
  for (int i = 0; i < count; ++i) a[i] = uint8_t((a[i] + b[i] + 1) >> 1);
}

// Stride counts source bytes per row. The target planes have no stride of their own: luma rows
// follow each other at targetWidth, chroma rows at targetWidth / 2, rounded down.
struct PictureArgs {
  const uint8_t* source;
  int width;
  int height;
  int stride;
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int targetWidth;
  int targetHeight;

  // Rows past the end repeat the last one, which a pair starting on the last row of an odd height
  // relies on. There is no lower bound, so row must not be negative, and height must be above 0.
  const uint8_t* Row(int row) const { return source + ptrdiff_t(std::min(row, height - 1)) * stride; }
  uint8_t* LumaRow(int row) const { return y + ptrdiff_t(row) * targetWidth; }
  uint8_t* ChromaRow(uint8_t* plane, int row) const { return plane + ptrdiff_t(row) * (targetWidth / 2); }
  bool Valid() const { return width > 0 && height > 0 && targetWidth > 0 && targetHeight > 0; }
};

// Luma 0 and chroma 128 for target rows from the given ones on.
void FillRemaining(const PictureArgs& p, int firstLuma, int firstChroma, int chromaRows) {
  if (firstLuma < p.targetHeight) {
    std::memset(p.LumaRow(firstLuma), 0, size_t(p.targetHeight - firstLuma) * size_t(p.targetWidth));
  }
  if (firstChroma < chromaRows) {
    const size_t bytes = size_t(chromaRows - firstChroma) * size_t(p.targetWidth / 2);
    std::memset(p.ChromaRow(p.u, firstChroma), 128, bytes);
    std::memset(p.ChromaRow(p.v, firstChroma), 128, bytes);
  }
}

// Splits exactly width pixels of one packed row into Y, U, V (U and V may be null).
using RowSplitter = void (*)(const uint8_t* row, int width, uint8_t* y, uint8_t* u, uint8_t* v);

// V210 rows through the unpacker, whose groups leave an odd last pixel: it takes luma 0.
void SplitPack10(const uint8_t* row, int width, uint8_t* y, uint8_t* u, uint8_t* v) {
  if (width % 2 != 0) y[width - 1] = 0;
  // The unpacker gets both chroma rows or neither, so one null pointer drops the chroma
  // altogether.
  if (u == nullptr || v == nullptr) u = v = nullptr;
  Pack10ToPlanar8(row, y, u, v, width);
}

// Without averaging, the chroma of a pair is that of its first row, and the second row is split
// for its luma alone.
struct PackedLayout {
  RowSplitter split;
  bool averagePairChroma;  // a 4:2:0 pair's chroma is the rounded average of its rows'
};

constexpr PackedLayout kUyvyLayout{SplitUyvy, true};
constexpr PackedLayout kPack10Layout{SplitPack10, false};

// One packed row (or a pair when second is given) into the target luma and chroma rows at the
// target width: split straight into them at the same width, else through the split rows.
void HalfPelRows(const PictureArgs& p, const PackedLayout& layout, const uint8_t* first, const uint8_t* second,
                 uint8_t* y, uint8_t* u, uint8_t* v) {
  SplitRows& rows = ThreadSplitRows(p.width);
  // At equal widths no resampler runs, so the samples arrive unfiltered. The second luma row goes
  // directly below the first, at y + targetWidth.
  if (p.width == p.targetWidth) {
    layout.split(first, p.width, y, u, v);
    if (second == nullptr) return;
    if (!layout.averagePairChroma) {
      layout.split(second, p.width, y + p.targetWidth, nullptr, nullptr);
      return;
    }
    // The first row's chroma is already in the target, so the second row's goes to the split rows
    // and is then averaged into the target.
    layout.split(second, p.width, y + p.targetWidth, rows.u.data(), rows.v.data());
    AverageRows(u, rows.u.data(), p.width / 2);
    AverageRows(v, rows.v.data(), p.width / 2);
    return;
  }
  layout.split(first, p.width, rows.y0.data(), rows.u.data(), rows.v.data());
  if (second == nullptr) {
    HalfPelResamplePlanes8(rows.y0.data(), rows.u.data(), rows.v.data(), y, u, v, p.width, p.targetWidth);
    return;
  }
  // Chroma is averaged at source width, before resampling, so that it is scaled once per pair and
  // not once per row.
  if (layout.averagePairChroma) {
    layout.split(second, p.width, rows.y1.data(), rows.u1.data(), rows.v1.data());
    AverageRows(rows.u.data(), rows.u1.data(), p.width / 2);
    AverageRows(rows.v.data(), rows.v1.data(), p.width / 2);
  } else {
    layout.split(second, p.width, rows.y1.data(), nullptr, nullptr);
  }
  // The two luma rows of a pair take different filters: the first goes through the cubic one, the
  // second goes with the chroma through the half-pel one.
  CubicResampleRow8(y, rows.y0.data(), p.targetWidth, p.width);
  HalfPelResamplePlanes8(rows.y1.data(), rows.u.data(), rows.v.data(), y + p.targetWidth, u, v, p.width,
                         p.targetWidth);
}

// Source rows step: 2 from a source twice as tall, else 1.
int SourceStep(const PictureArgs& p) { return p.height == 2 * p.targetHeight ? 2 : 1; }

void HalfPelPicture422(const PictureArgs& p, const PackedLayout& layout) {
  if (!p.Valid()) return;
  const int step = SourceStep(p);
  // Heights that are neither equal nor double are cropped or padded, not scaled: 480 source rows
  // into 576 fill 480 and leave 96 to FillRemaining, while 576 into 480 never read the last 96.
  const int rows = std::min(p.height / step, p.targetHeight);
  for (int row = 0; row < rows; ++row) {
    HalfPelRows(p, layout, p.Row(row * step), nullptr, p.LumaRow(row), p.ChromaRow(p.u, row),
                p.ChromaRow(p.v, row));
  }
  FillRemaining(p, rows, rows, p.targetHeight);
}

void HalfPelPicture420(const PictureArgs& p, const PackedLayout& layout) {
  if (!p.Valid()) return;
  const int step = SourceStep(p);
  // Only whole pairs are converted. With source and target both 5 rows high there are 2 pairs, so
  // luma row 4 and chroma row 2 are filled as black with neutral chroma.
  const int pairs = std::min(p.height / step, p.targetHeight) / 2;
  for (int k = 0; k < pairs; ++k) {
    // With step 2 the pair k reads source rows 4k and 4k + 2, so the skipped rows add nothing to
    // the chroma average either.
    HalfPelRows(p, layout, p.Row(2 * k * step), p.Row((2 * k + 1) * step), p.LumaRow(2 * k), p.ChromaRow(p.u, k),
                p.ChromaRow(p.v, k));
  }
  FillRemaining(p, 2 * pairs, pairs, (p.targetHeight + 1) / 2);
}

// Cubic route for one UYVY pair: both rows are split, the chroma averaged at source width, then
// each plane resampled. A null y1 leaves out the second luma row, but its source row must still be
// readable, as its chroma enters the average. Luma goes first so that, with even widths, the cubic
// table built for it also serves the half-width chroma.
void LinePairTo420(const uint8_t* first, const uint8_t* second, int inputWidth, uint8_t* y0, uint8_t* y1,
                   uint8_t* u, uint8_t* v, int outputWidth) {
  SplitRows& rows = ThreadSplitRows(inputWidth);
  SplitUyvy(first, inputWidth, rows.y0.data(), rows.u.data(), rows.v.data());
  SplitUyvy(second, inputWidth, rows.y1.data(), rows.u1.data(), rows.v1.data());
  AverageRows(rows.u.data(), rows.u1.data(), inputWidth / 2);
  AverageRows(rows.v.data(), rows.v1.data(), inputWidth / 2);
  CubicResampleRow8(y0, rows.y0.data(), outputWidth, inputWidth);
  if (y1 != nullptr) CubicResampleRow8(y1, rows.y1.data(), outputWidth, inputWidth);
  CubicResampleRow8(u, rows.u.data(), outputWidth / 2, inputWidth / 2);
  CubicResampleRow8(v, rows.v.data(), outputWidth / 2, inputWidth / 2);
}

uint8_t RoundClampByte(double value) {
  // The clamp must come before the cast, because converting a double outside the range of the byte
  // is undefined.
  return uint8_t(std::clamp(std::round(value), 0.0, 255.0));
}

}  // namespace

// Both conditions must hold: 720 into 321 takes the half-pel path, 720 into 320 and every other
// source width the cubic one.
bool ScaledTakesHalfPel(int width, int targetWidth) {
  return width == kHalfPelSourceWidth && targetWidth > kHalfPelTargetAbove;
}

// Gives the two source rows for target pair k. Other ratios take the row at the scaled position
// and the one after it: for 480 rows into 720, pair 1 starts at 960 / 720 = 1 and reads rows 1 and
// 2. The results are not limited to the picture, so the caller has to clamp them, and targetHeight
// must not be 0.
void ScaledPairSourceRows(int k, int height, int targetHeight, int* first, int* second) {
  if (height == targetHeight) {
    *first = 2 * k;
    *second = 2 * k + 1;
  } else if (height == 2 * targetHeight) {
    *first = 4 * k;
    *second = 4 * k + 2;
  } else {
    *first = int(2LL * k * height / targetHeight);
    *second = *first + 1;
  }
}

void UyvyLineTo422Scaled8(const uint8_t* source, int inputWidth, uint8_t* y, uint8_t* u, uint8_t* v,
                          int outputWidth) {
  if (inputWidth <= 0 || outputWidth <= 0) return;
  SplitRows& rows = ThreadSplitRows(inputWidth);
  SplitUyvy(source, inputWidth, rows.y0.data(), rows.u.data(), rows.v.data());
  CubicResampleRow8(y, rows.y0.data(), outputWidth, inputWidth);
  CubicResampleRow8(u, rows.u.data(), outputWidth / 2, inputWidth / 2);
  CubicResampleRow8(v, rows.v.data(), outputWidth / 2, inputWidth / 2);
}

// The rows lie rowDistance bytes apart, and the target needs room for two luma rows of
// outputWidth. A width of 0 or below leaves the target untouched.
void UyvyLinePairTo420Scaled8(const uint8_t* source, int inputWidth, int rowDistance, uint8_t* y, uint8_t* u,
                              uint8_t* v, int outputWidth) {
  if (inputWidth <= 0 || outputWidth <= 0) return;
  LinePairTo420(source, source + rowDistance, inputWidth, y, y + outputWidth, u, v, outputWidth);
}

void Packed422To422HalfPel8(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                            uint8_t* v, int targetWidth, int targetHeight) {
  HalfPelPicture422({source, width, height, sourceStride, y, u, v, targetWidth, targetHeight}, kUyvyLayout);
}

void Packed422To420HalfPel8(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                            uint8_t* v, int targetWidth, int targetHeight) {
  HalfPelPicture420({source, width, height, sourceStride, y, u, v, targetWidth, targetHeight}, kUyvyLayout);
}

void portable::Pack10To422Scaled8(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                        uint8_t* v, int targetWidth, int targetHeight) {
  HalfPelPicture422({source, width, height, sourceStride, y, u, v, targetWidth, targetHeight}, kPack10Layout);
}

void portable::Pack10To420Scaled8(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                        uint8_t* v, int targetWidth, int targetHeight) {
  HalfPelPicture420({source, width, height, sourceStride, y, u, v, targetWidth, targetHeight}, kPack10Layout);
}

void portable::Packed422To420Scaled8(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                           uint8_t* v, int targetWidth, int targetHeight) {
  // This check comes before the size checks, so such pictures follow the half-pel rules for
  // height, with cropping and filling, and not the vertical scaling below.
  if (ScaledTakesHalfPel(width, targetWidth)) {
    Packed422To420HalfPel8(source, width, height, sourceStride, y, u, v, targetWidth, targetHeight);
    return;
  }
  const PictureArgs p{source, width, height, sourceStride, y, u, v, targetWidth, targetHeight};
  if (!p.Valid()) return;
  // Rounded up, so an odd target height still gets its last luma row and a chroma row for it. That
  // pair has no second luma row in the target, hence the null pointer below.
  const int pairs = (targetHeight + 1) / 2;
  for (int k = 0; k < pairs; ++k) {
    int first = 0;
    int second = 0;
    ScaledPairSourceRows(k, height, targetHeight, &first, &second);
    uint8_t* secondLuma = 2 * k + 1 < targetHeight ? p.LumaRow(2 * k + 1) : nullptr;
    LinePairTo420(p.Row(first), p.Row(second), width, p.LumaRow(2 * k), secondLuma, p.ChromaRow(u, k),
                  p.ChromaRow(v, k), targetWidth);
  }
}

void portable::Packed422To422Scaled8(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                           uint8_t* v, int targetWidth, int targetHeight) {
  if (ScaledTakesHalfPel(width, targetWidth)) {
    Packed422To422HalfPel8(source, width, height, sourceStride, y, u, v, targetWidth, targetHeight);
    return;
  }
  const PictureArgs p{source, width, height, sourceStride, y, u, v, targetWidth, targetHeight};
  // The cubic 4:2:2 path takes equal or exactly doubled heights; for others it returns with the
  // target unwritten, whereas the half-pel path above accepts them.
  if (!p.Valid() || (height != targetHeight && height != 2 * targetHeight)) return;
  const int step = SourceStep(p);
  for (int row = 0; row < targetHeight; ++row) {
    UyvyLineTo422Scaled8(p.Row(row * step), width, p.LumaRow(row), p.ChromaRow(u, row), p.ChromaRow(v, row),
                         targetWidth);
  }
}

// Writes the bytes 0, R, G, B per pixel for the top left area common to both sizes; target pixels
// outside it keep their contents. The source planes have rows of exactly sourceWidth. Luma is
// neither offset nor stretched, so grey passes through unchanged, and Y 100, U 128, V 138 gives R
// 115, G 95, B 100.
void Planar444ToXrgbFrame8(const uint8_t* y, const uint8_t* u, const uint8_t* v, int sourceWidth, int sourceHeight,
                           uint8_t* target, int targetWidth, int targetHeight, int targetStride) {
  const int width = std::min(sourceWidth, targetWidth);
  const int rows = std::min(sourceHeight, targetHeight);
  for (int row = 0; row < rows; ++row) {
    const size_t at = size_t(row) * size_t(sourceWidth);
    uint8_t* out = target + ptrdiff_t(row) * targetStride;
    for (int x = 0; x < width; ++x) {
      const double luma = y[at + size_t(x)];
      const double cb = u[at + size_t(x)] - 128.0;
      const double cr = v[at + size_t(x)] - 128.0;
      out[4 * x] = 0;
      out[4 * x + 1] = RoundClampByte(luma + 1.5396482142857142 * cr);
      out[4 * x + 2] = RoundClampByte(luma - 0.45767507040987543 * cr - 0.18314292755273254 * cb);
      out[4 * x + 3] = RoundClampByte(luma + 1.8141803571428572 * cb);
    }
  }
}

namespace {

struct PlanarArgs {
  const uint8_t* sourceY;
  const uint8_t* sourceU;
  const uint8_t* sourceV;
  int width;
  int height;
  int lumaStride;
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int targetWidth;
  int targetHeight;
};

// Chroma divisors: horizontal (1 or 2) and whether rows come in pairs.
void PlanarScaled(PlanarArgs p, int chromaDivisor, bool rowPairs) {
  if (p.width <= 0 || p.height <= 0 || p.targetWidth <= 0 || p.targetHeight <= 0) return;
  if (p.height == 2 * p.targetHeight) {
    // Doubling the stride skips every second row, and chromaStride, derived from it below, makes
    // chroma skip in the same way. This must therefore precede the lines that compute step and
    // strides.
    p.lumaStride *= 2;
    p.height = p.targetHeight;
  }
  // Row step with 16 fraction bits: 720 rows into 480 give 98304, that is 1.5, so target row 3
  // reads source row 4.
  const int64_t step = (int64_t(p.height) << 16) / p.targetHeight;
  const ptrdiff_t chromaStride = p.lumaStride / chromaDivisor;
  const int chromaWidth = p.width / chromaDivisor;
  const int targetChroma = p.targetWidth / chromaDivisor;
  // A 4:2:0 source of odd height holds height / 2 chroma rows; of one row, a single chroma row.
  const int chromaRows = rowPairs ? std::max(p.height / 2, 1) : p.height;
  // The limit matters for chroma of odd heights: 5 rows into 10 have 2 chroma rows, and target
  // chroma row 4 computes row 2 but reads row 1.
  auto sourceRow = [&](int target, int rows) { return std::min(int((target * step) >> 16), rows - 1); };
  // In 4:2:0 an odd last target row is not written, neither luma nor chroma: a height of 5 gives 4
  // luma rows and 2 chroma rows.
  const int lumaRows = rowPairs ? p.targetHeight / 2 * 2 : p.targetHeight;
  for (int i = 0; i < lumaRows; ++i) {
    CubicResampleRow8(p.y + ptrdiff_t(i) * p.targetWidth, p.sourceY + ptrdiff_t(sourceRow(i, p.height)) * p.lumaStride,
                      p.targetWidth, p.width);
    // In 4:2:0 one chroma row serves two luma rows and is written along with the even one.
    if (rowPairs && i % 2 != 0) continue;
    const int chromaTarget = rowPairs ? i / 2 : i;
    const ptrdiff_t from = ptrdiff_t(sourceRow(chromaTarget, chromaRows)) * chromaStride;
    const ptrdiff_t to = ptrdiff_t(chromaTarget) * targetChroma;
    CubicResampleRow8(p.u + to, p.sourceU + from, targetChroma, chromaWidth);
    CubicResampleRow8(p.v + to, p.sourceV + from, targetChroma, chromaWidth);
  }
}

// Shifting the word out byte by byte gives the same memory order on any host.
void StoreLittleEndian(uint8_t* out, uint32_t word) {
  for (int b = 0; b < 4; ++b) out[b] = uint8_t(word >> (8 * b));
}

// Packs the common top left area without scaling and returns 0 in every case, even when it writes
// nothing because a chroma plane would be empty, as with width 1 and divisor 2.
int PlanarToV410(const uint16_t* y, const uint16_t* u, const uint16_t* v, int sourceWidth, int sourceHeight,
                 uint8_t* target, int targetWidth, int targetHeight, int targetStride, int chromaDivisor,
                 int chromaRowDivisor) {
  const int width = std::min(sourceWidth, targetWidth);
  const int rows = std::min(sourceHeight, targetHeight);
  // Chroma planes hold floor(width / divisor) samples in floor(height / divisor) rows; an odd
  // last pixel or row takes the chroma before it.
  const int chromaWidth = sourceWidth / chromaDivisor;
  const int chromaRows = sourceHeight / chromaRowDivisor;
  if (chromaWidth <= 0 || chromaRows <= 0) return 0;
  for (int row = 0; row < rows; ++row) {
    const uint16_t* lumaRow = y + size_t(row) * size_t(sourceWidth);
    const size_t chromaRow = size_t(std::min(row / chromaRowDivisor, chromaRows - 1)) * size_t(chromaWidth);
    uint8_t* out = target + ptrdiff_t(row) * targetStride;
    for (int x = 0; x < width; ++x) {
      const size_t at = chromaRow + size_t(std::min(x / chromaDivisor, chromaWidth - 1));
      const uint32_t cb = u[at];
      const uint32_t cr = v[at];
      // Each 12-bit sample loses its low two bits: Cb lands in bits 2 to 11, luma in 12 to 21, Cr
      // in 22 to 31. Three samples of 2048 give 0x80200800, stored as 00 08 20 80. Luma above 4095
      // would spill into Cr.
      StoreLittleEndian(out + 4 * x, ((cr >> 2) << 22) | (cb & 0xffc) | (uint32_t(lumaRow[x] >> 2) << 12));
    }
  }
  return 0;
}

}  // namespace

void portable::Planar420Scaled8(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV, int width, int height,
                      int lumaStride, uint8_t* y, uint8_t* u, uint8_t* v, int targetWidth, int targetHeight) {
  PlanarScaled({sourceY, sourceU, sourceV, width, height, lumaStride, y, u, v, targetWidth, targetHeight}, 2, true);
}

void portable::Planar422Scaled8(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV, int width, int height,
                      int lumaStride, uint8_t* y, uint8_t* u, uint8_t* v, int targetWidth, int targetHeight) {
  PlanarScaled({sourceY, sourceU, sourceV, width, height, lumaStride, y, u, v, targetWidth, targetHeight}, 2, false);
}

void portable::Planar444Scaled8(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV, int width, int height,
                      int lumaStride, uint8_t* y, uint8_t* u, uint8_t* v, int targetWidth, int targetHeight) {
  PlanarScaled({sourceY, sourceU, sourceV, width, height, lumaStride, y, u, v, targetWidth, targetHeight}, 1, false);
}

// The second source luma row must start right at sourceY + inputWidth, and the second target row
// at y + outputWidth. Chroma is resampled once for the pair.
void Planar420RowsScaled8(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV, int inputWidth,
                          uint8_t* y, uint8_t* u, uint8_t* v, int outputWidth) {
  Planar422RowScaled8(sourceY, sourceU, sourceV, inputWidth, y, u, v, outputWidth);
  if (inputWidth > 0 && outputWidth > 0) CubicResampleRow8(y + outputWidth, sourceY + inputWidth, outputWidth, inputWidth);
}

// Needs no size check of its own, since the row resampler ignores lengths of 0 or below; a width
// of 1 thus yields luma without chroma.
void Planar422RowScaled8(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV, int inputWidth,
                         uint8_t* y, uint8_t* u, uint8_t* v, int outputWidth) {
  CubicResampleRow8(y, sourceY, outputWidth, inputWidth);
  CubicResampleRow8(u, sourceU, outputWidth / 2, inputWidth / 2);
  CubicResampleRow8(v, sourceV, outputWidth / 2, inputWidth / 2);
}

int Planar420ToV410Frame(const uint16_t* y, const uint16_t* u, const uint16_t* v, int sourceWidth, int sourceHeight,
                         uint8_t* target, int targetWidth, int targetHeight, int targetStride) {
  return PlanarToV410(y, u, v, sourceWidth, sourceHeight, target, targetWidth, targetHeight, targetStride, 2, 2);
}

int Planar422ToV410Frame(const uint16_t* y, const uint16_t* u, const uint16_t* v, int sourceWidth, int sourceHeight,
                         uint8_t* target, int targetWidth, int targetHeight, int targetStride) {
  return PlanarToV410(y, u, v, sourceWidth, sourceHeight, target, targetWidth, targetHeight, targetStride, 2, 1);
}

int Planar444ToV410Frame(const uint16_t* y, const uint16_t* u, const uint16_t* v, int sourceWidth, int sourceHeight,
                         uint8_t* target, int targetWidth, int targetHeight, int targetStride) {
  return PlanarToV410(y, u, v, sourceWidth, sourceHeight, target, targetWidth, targetHeight, targetStride, 1, 1);
}

// At global scope these names are pointers, here set to the functions of the same name in
// portable, so a call by the plain name goes through the pointer.
PlanarScaledKernel Planar420Scaled8 = portable::Planar420Scaled8;
PlanarScaledKernel Planar422Scaled8 = portable::Planar422Scaled8;
PlanarScaledKernel Planar444Scaled8 = portable::Planar444Scaled8;
PackedPictureKernel Pack10To422Scaled8 = portable::Pack10To422Scaled8;
PackedPictureKernel Pack10To420Scaled8 = portable::Pack10To420Scaled8;
PackedPictureKernel Packed422To420Scaled8 = portable::Packed422To420Scaled8;
PackedPictureKernel Packed422To422Scaled8 = portable::Packed422To422Scaled8;
