/*
 * Converts packed video pictures to three planes, with one generic frame walk shared by the
 * converters. ConvertFrame crops to the target, picks the rows that carry chroma, calls a row
 * converter for the pixels and paints what is left. PlainFrame and MatrixFrame choose that
 * converter: a V210 line kernel, CopyRow or MatrixRow, the latter two reading pixels through a
 * source type's At. Macros at the end turn the member list of the header into the portable
 * functions and into the pointers that start out aimed at them.
 */
#include "kernels/FrameConverters.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "kernels/ColourMatrixRows.h"
#include "kernels/PackedLineKernels.h"
#include "kernels/RgbRowLayouts.h"
#include "kernels/SampleKernels.h"

namespace {

// The macros below build these names by pasting k before the list's sampling number, so 420 in the
// list becomes k420.
enum class Sampling { k420, k422, k444 };

// ---- Sources: the R, G, B components of a row's pixels at the source's own depth.

struct Components {
  uint32_t r, g, b;
};

// A layout of RgbRowLayouts.h, its components read whole at the layout's depth.
template <RgbLayout Layout, bool AveragesPairs>
struct PackedRgbSource {
  static constexpr int kBits = Layout.bits;
  // Only CopyRow looks at this flag; MatrixRow takes a pair's chroma from its first pixel whatever
  // the source.
  static constexpr bool kAveragesPairs = AveragesPairs;
  static uint32_t Component(const uint8_t* pixel, RgbField field) {
    // The mask drops the neighbours that share the unit: 10 bits give (1 << 10) - 1 = 1023.
    return (UnitAt<Layout>(pixel, field.offset) >> field.shift) & ((1u << Layout.bits) - 1);
  }
  static Components At(const uint8_t* row, ptrdiff_t i) {
    const uint8_t* pixel = row + Layout.pixelBytes * i;
    return {Component(pixel, Layout.r), Component(pixel, Layout.g), Component(pixel, Layout.b)};
  }
};

using Rgb32Source = PackedRgbSource<kBGRA, false>;
// The B and R of a 4:2:2 pair are the pair's average, not its first pixel.
using R10LSource = PackedRgbSource<kR10L, true>;

struct R12LSource {
  static constexpr int kBits = 12;
  static constexpr bool kAveragesPairs = false;
  static Components At(const uint8_t* row, ptrdiff_t i) {
    // Two pixels of three 12-bit components fill 72 bits, or 9 bytes. Pixel 5 is the second of
    // pair 2, which starts at byte 18. The pair is the unit of storage, so the last pixel of an
    // odd row still reads a whole pair.
    const R12LPair pair = ReadR12LPair(row + 9 * (i / 2));
    return i % 2 == 0 ? Components{pair.r0, pair.g0, pair.b0} : Components{pair.r1, pair.g1, pair.b1};
  }
};

// An empty tag: PlainFrame recognises the type and hands whole rows to a line kernel, so there is
// no At or kBits here and MatrixFrame cannot take it.
struct V210Source {};

// ---- Rows: one source row of W pixels into its target rows; u and v null for a luma-only row.

// Chroma samples of a row of W pixels: whole pairs, or every pixel in 4:4:4.
template <Sampling S>
ptrdiff_t ChromaCount(ptrdiff_t width) {
  // An odd last pixel gets no chroma: 5 pixels give 2 samples. Pixel 2k + 1 therefore stays inside
  // the row for each k below this count, which CopyRow relies on when it averages a pair.
  return S == Sampling::k444 ? width : width / 2;
}

// The pixel of chroma sample k: the first of its pair.
template <Sampling S>
ptrdiff_t ChromaPixel(ptrdiff_t k) {
  return S == Sampling::k444 ? k : 2 * k;
}

template <typename Source, Sampling S, typename Out, typename Matrix>
void MatrixRow(const Matrix& matrix, const uint8_t* source, ptrdiff_t width, Out* y, Out* u, Out* v) {
  for (ptrdiff_t i = 0; i < width; ++i) {
    const Components c = Source::At(source, i);
    y[i] = Out(matrix.Luma(c.r, c.g, c.b));
  }
  // Only u is tested, so u and v must be null together.
  if (!u) return;
  for (ptrdiff_t k = 0; k < ChromaCount<S>(width); ++k) {
    const Components c = Source::At(source, ChromaPixel<S>(k));
    u[k] = Out(matrix.Cb(c.r, c.g, c.b));
    v[k] = Out(matrix.Cr(c.r, c.g, c.b));
  }
}

// A component at the source's depth at the target's, without rounding.
template <int Bits, typename Out>
Out Rescaled(uint32_t value) {
  constexpr int kOutBits = kSampleBits<Out>;
  // 10 to 8 bits turns 1023 into 1023 >> 2 = 255; 8 to 12 bits turns 255 into 255 << 4 = 4080, not
  // 4095. Only the chosen arm is evaluated, so the other arm's negative shift count is never used.
  return Bits >= kOutBits ? Out(value >> (Bits - kOutBits)) : Out(value << (kOutBits - Bits));
}

template <typename Source, Sampling S, typename Out>
void CopyRow(const uint8_t* source, ptrdiff_t width, Out* g, Out* b, Out* r) {
  for (ptrdiff_t i = 0; i < width; ++i) g[i] = Rescaled<Source::kBits, Out>(Source::At(source, i).g);
  if (!b) return;
  for (ptrdiff_t k = 0; k < ChromaCount<S>(width); ++k) {
    const ptrdiff_t i = ChromaPixel<S>(k);
    Components c = Source::At(source, i);
    // The average is taken at the source's depth, before Rescaled. 10-bit values 0 and 4 average
    // to 2, which is 0 in 8 bits; narrowing them first to 0 and 1 would average to 1. G was
    // already written for every pixel, so c.g is merely carried along.
    if (Source::kAveragesPairs && S != Sampling::k444) {
      const Components next = Source::At(source, i + 1);
      c = {(c.r + next.r + 1) >> 1, c.g, (c.b + next.b + 1) >> 1};
    }
    b[k] = Rescaled<Source::kBits, Out>(c.b);
    r[k] = Rescaled<Source::kBits, Out>(c.r);
  }
}

// ---- The frame procedure.

uint8_t* Fill(uint8_t* destination, int value, ptrdiff_t count) {
  // The overloads let ConvertFrame paint either sample type with a count in samples. The count
  // narrows to int, so a single fill has to stay within int's range.
  return FillBytesPrivate(destination, value, int(count));
}
uint16_t* Fill(uint16_t* destination, int value, ptrdiff_t count) {
  return FillWordsPrivate(destination, uint16_t(value), int(count));
}

// Borrows its pointers and owns nothing. The stride counts bytes and may be negative, while
// offsets into the planes count samples.
template <typename Out>
struct FrameJob {
  const uint8_t* source;
  int width, height, sourceStride;
  Out* planes[3];
  int targetWidth, targetHeight;
};

// The black of a member's target, and its column step: 2 where only whole pairs convert.
struct FramePaint {
  int lumaFill, chromaFill;
  ptrdiff_t columnStep;
};

// convertRow(source row, W, Y, Cb, Cr) converts one row, Cb and Cr null for luma only.
template <Sampling S, typename Out, typename RowConverter>
void ConvertFrame(const FrameJob<Out>& job, FramePaint paint, RowConverter convertRow) {
  const ptrdiff_t width = job.targetWidth, height = job.targetHeight;
  // Leaving here also keeps std::clamp valid below, since its lower bound of 0 must not exceed the
  // upper one.
  if (width <= 0 || height <= 0) return;
  ptrdiff_t columns = std::clamp<ptrdiff_t>(job.width, 0, width);
  // With a step of 2, 7 columns become 6 and the seventh is painted. The step is a divisor and
  // must not be 0.
  columns -= columns % paint.columnStep;
  const ptrdiff_t rows = std::clamp<ptrdiff_t>(job.height, 0, height);
  // chromaWidth is the distance between chroma rows and chromaColumns the part converted: a
  // 1280-pixel source in a 1920-pixel 4:2:2 target converts 640 of 960 samples and paints 320.
  const ptrdiff_t chromaWidth = ChromaCount<S>(width), chromaColumns = ChromaCount<S>(columns);
  const ptrdiff_t chromaHeight = S == Sampling::k420 ? height / 2 : height;
  const ptrdiff_t chromaRows = S == Sampling::k420 ? rows / 2 : rows;
  Out* const y = job.planes[0];
  Out* const u = job.planes[1];
  Out* const v = job.planes[2];
  for (ptrdiff_t row = 0; row < rows; ++row) {
    // 4:2:0: the even row of a whole pair gives chroma row row / 2, every other row luma only.
    const ptrdiff_t chromaRow = S == Sampling::k420 ? row / 2 : row;
    // With 5 rows in 4:2:0, chromaRows is 2 and row 4 would map to chroma row 2. In a target 5
    // rows high that lies past the end of the plane, so the row gives luma only.
    const bool chroma = S != Sampling::k420 || (row % 2 == 0 && chromaRow < chromaRows);
    Out* luma = y + row * width;
    Out* cb = chroma ? u + chromaRow * chromaWidth : nullptr;
    Out* cr = chroma ? v + chromaRow * chromaWidth : nullptr;
    convertRow(job.source + row * job.sourceStride, columns, luma, cb, cr);
    Fill(luma + columns, paint.lumaFill, width - columns);
    if (!chroma) continue;
    Fill(cb + chromaColumns, paint.chromaFill, chromaWidth - chromaColumns);
    Fill(cr + chromaColumns, paint.chromaFill, chromaWidth - chromaColumns);
  }
  // The rows below the source. When the source has no rows the loop above does nothing, and these
  // three fills paint the planes whole.
  Fill(y + rows * width, paint.lumaFill, (height - rows) * width);
  Fill(u + chromaRows * chromaWidth, paint.chromaFill, (chromaHeight - chromaRows) * chromaWidth);
  Fill(v + chromaRows * chromaWidth, paint.chromaFill, (chromaHeight - chromaRows) * chromaWidth);
}

template <typename Out>
constexpr int kChromaMid = 1 << (kSampleBits<Out> - 1);

template <typename Source, Sampling S, typename Out>
void MatrixFrame(const FrameJob<Out>& job, unsigned row) {
  // Built once per frame; the lambda may hold it by reference because it runs only inside the
  // ConvertFrame call.
  const RgbToYCbCrPixel<Source::kBits, kSampleBits<Out>> matrix(row);
  ConvertFrame<S>(job, {0, kChromaMid<Out>, 1},
                  [&matrix](const uint8_t* source, ptrdiff_t width, Out* y, Out* u, Out* v) {
                    MatrixRow<Source, S>(matrix, source, width, y, u, v);
                  });
}

template <typename Out>
auto V210LineKernel() {
  // The two kernels have different pointer types, so the choice has to be made at compile time.
  if constexpr (sizeof(Out) == 1) {
    return Pack10ToPlanar8;
  } else {
    return Pack10ToPlanar12;
  }
}

template <typename Source, Sampling S, typename Out>
void PlainFrame(const FrameJob<Out>& job) {
  if constexpr (std::is_same_v<Source, V210Source>) {
    // Holding a copy of the pointer means that one picture is never split between two kernels if
    // the pointer changes meanwhile.
    const auto line = V210LineKernel<Out>();
    ConvertFrame<S>(
        job, {0, kChromaMid<Out>, 2},
        [line](const uint8_t* source, ptrdiff_t width, Out* y, Out* u, Out* v) { line(source, y, u, v, int(width)); });
  } else {
    // The planes hold G, B and R here, so black is 0 in the second and third planes too, not
    // mid-scale.
    ConvertFrame<S>(job, {0, 0, 1}, CopyRow<Source, S, Out>);
  }
}

}  // namespace

void Rgb32To444Frame8ThroughRows(const uint8_t* source, int width, int height, int sourceStride, uint8_t* plane1,
                                 uint8_t* plane2, uint8_t* plane3, int targetWidth, int targetHeight, unsigned row,
                                 void (*unpackRow)(const void*, uint8_t*, uint8_t*, uint8_t*, int),
                                 void (*matrixRow)(const uint8_t*, const uint8_t*, const uint8_t*, int, uint8_t*,
                                                   uint8_t*, uint8_t*, unsigned)) {
  const FrameJob<uint8_t> job{source, width, height, sourceStride, {plane1, plane2, plane3}, targetWidth, targetHeight};
  ConvertFrame<Sampling::k444>(
      job, {0, kChromaMid<uint8_t>, 1}, [&](const uint8_t* pixels, ptrdiff_t count, uint8_t* y, uint8_t* u, uint8_t* v) {
        // Through G, B, R rows of a chunk of pixels at a time.
        constexpr ptrdiff_t kChunk = 512;
        uint8_t g[kChunk], b[kChunk], r[kChunk];
        // A row of 1280 pixels goes through as 512, 512 and 256. The last piece can have any
        // length from 1 to 512, so both kernels must cope with counts that are not whole groups.
        // Chroma is never null in 4:4:4, so u + first and v + first need no test.
        for (ptrdiff_t first = 0; first < count; first += kChunk) {
          const int n = int(std::min(kChunk, count - first));
          unpackRow(pixels + 4 * first, g, b, r, n);
          matrixRow(g, b, r, n, y + first, u + first, v + first, row);
        }
      });
}

// Layout and S are pasted into type and enumerator names, so a new layout in the list needs a type
// here whose name ends in Source.
#define DEFINE_FRAME_CONVERTER(Name, Out, Layout, S)                                                               \
  void Name(const uint8_t* source, int width, int height, int sourceStride, Out* plane1, Out* plane2, Out* plane3, \
            int targetWidth, int targetHeight) {                                                                   \
    PlainFrame<Layout##Source, Sampling::k##S>(                                                                    \
        FrameJob<Out>{source, width, height, sourceStride, {plane1, plane2, plane3}, targetWidth, targetHeight});  \
  }
#define DEFINE_MATRIX_FRAME_CONVERTER(Name, Out, Layout, S)                                                            \
  void Name(const uint8_t* source, int width, int height, int sourceStride, Out* plane1, Out* plane2, Out* plane3,     \
            int targetWidth, int targetHeight, unsigned row) {                                                         \
    MatrixFrame<Layout##Source, Sampling::k##S>(                                                                       \
        FrameJob<Out>{source, width, height, sourceStride, {plane1, plane2, plane3}, targetWidth, targetHeight}, row); \
  }
namespace portable {
FRAME_CONVERTER_MEMBERS(DEFINE_FRAME_CONVERTER, DEFINE_MATRIX_FRAME_CONVERTER)
}  // namespace portable
#undef DEFINE_FRAME_CONVERTER
#undef DEFINE_MATRIX_FRAME_CONVERTER

// The portable:: qualifier is essential: without it the name would mean the pointer being defined.
// constinit sets the pointer before any dynamic initialiser runs, so an early call finds the
// portable function and a kernel installed during start-up is not overwritten later.
#define DEFINE_FRAME_CONVERTER_POINTER(Name, Out, ...) constinit FrameConverter<Out> Name = portable::Name;
#define DEFINE_MATRIX_FRAME_CONVERTER_POINTER(Name, Out, ...) constinit MatrixFrameConverter<Out> Name = portable::Name;
FRAME_CONVERTER_MEMBERS(DEFINE_FRAME_CONVERTER_POINTER, DEFINE_MATRIX_FRAME_CONVERTER_POINTER)
#undef DEFINE_FRAME_CONVERTER_POINTER
#undef DEFINE_MATRIX_FRAME_CONVERTER_POINTER
