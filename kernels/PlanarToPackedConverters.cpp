/*
 * Builds the planar-to-packed converters from parts chosen at compile time: a frame loop that
 * clips the size and locates each row's samples, a per-pixel conversion, and a target that packs
 * the result. Each generated function enters MatrixFrame, PlainFrame or ExpandingFrame, which
 * hands a row lambda to ConvertFrame. For RGB targets that lambda runs StoreRow, which asks for
 * one pixel after another and stores it; the Y/C word packs its pixels itself. The header's member
 * list is expanded twice, for the functions and for the pointers to them, so a new entry gets
 * both.
 */
#include "kernels/PlanarToPackedConverters.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "kernels/ColourMatrixRows.h"
#include "kernels/RgbRowLayouts.h"

namespace {

// The macros below paste k in front of the 420, 422 or 444 of the member list, so these spellings
// must match it.
enum class Sampling { k420, k422, k444 };

// A pixel's components at the target's depth.
struct TargetRgb {
  // The order follows the planes G, B, R, and the values are filled in by position; reordering the
  // fields would swap colours without a compile error.
  uint32_t g, b, r;
};

// ---- Targets: the 4-byte layouts of RgbRowLayouts.h with their fourth byte or top bits set, R12L
// and the Y/C word.

template <RgbLayout Layout, uint32_t Fill>
struct FourByteTarget {
  static constexpr int kBits = Layout.bits;
  static void Store(uint8_t* row, ptrdiff_t i, TargetRgb c) {
    uint8_t* pixel = row + 4 * i;
    // Byte layouts place each component by offset and word layouts by shift. The fill goes to byte
    // 3 in the first case, so the colours must lie in bytes 0 to 2.
    if constexpr (Layout.unitBytes == 1) {
      pixel[Layout.g.offset] = uint8_t(c.g);
      pixel[Layout.b.offset] = uint8_t(c.b);
      pixel[Layout.r.offset] = uint8_t(c.r);
      pixel[3] = uint8_t(Fill);
    } else {
      // Nothing is masked here: a component wider than kBits would spill into its neighbour, so
      // the conversion has to deliver it in range.
      const uint32_t word = c.g << Layout.g.shift | c.b << Layout.b.shift | c.r << Layout.r.shift | Fill;
      // memcpy lets the row start at any address, where a direct 32-bit store would need
      // alignment.
      memcpy(pixel, &word, sizeof(word));
    }
  }
};

using BgraTarget = FourByteTarget<kBGRA, 255>;
using RgbaTarget = FourByteTarget<kRGBA, 255>;
using Ab30Target = FourByteTarget<kAB30, 3u << 30>;
using R10LTarget = FourByteTarget<kR10L, 0>;

// Has no Store for single pixels, because a pixel takes 36 bits and the two of a pair share byte
// 4. StoreRow recognises this type and calls the two functions below instead.
struct R12LTarget {
  static constexpr int kBits = 12;
  // Pairs go whole; a lone last pixel writes its 36 bits and keeps the partner's four bits of
  // byte 4.
  static void StorePair(uint8_t* row, ptrdiff_t i, TargetRgb p0, TargetRgb p1) {
    // i must be even; pixel 4 starts at byte 18.
    WriteR12LPair(row + 9 * (i / 2), p0.r, p0.g, p0.b, p1.r, p1.g, p1.b);
  }
  static void StoreLone(uint8_t* row, ptrdiff_t i, TargetRgb p0) {
    // Packing into a local group keeps the writer's full nine bytes away from the row, which may
    // end after this pixel.
    uint8_t pair[9];
    WriteR12LPair(pair, p0.r, p0.g, p0.b, 0, 0, 0);
    uint8_t* out = row + 9 * (i / 2);
    memcpy(out, pair, 4);
    // With 0xA7 in the row and 0x0C in the packed group, the byte becomes 0xAC.
    out[4] = uint8_t((out[4] & 0xF0) | (pair[4] & 0x0F));
  }
};

// ---- Sources: the samples of pixel i of a row and of its chroma.

template <typename In, Sampling S>
struct PlanarRows {
  const In* luma;  // Y or G
  const In* c1;    // Cb or B
  const In* c2;    // Cr or R
  static ptrdiff_t ChromaIndex(ptrdiff_t i) { return S == Sampling::k444 ? i : i / 2; }
};

// Component conversions from the source depth to the target's.
template <int InBits, int OutBits>
uint32_t Shifted(uint32_t value) {
  // Widening fills with zeros, so 8-bit white 255 becomes 1020 at 10 bits, not 1023; narrowing
  // truncates.
  return InBits >= OutBits ? value >> (InBits - OutBits) : value << (OutBits - InBits);
}

// The result has 8 bits whatever the input depth, so it suits 8-bit targets alone. 8-bit 16 gives
// 0, 126 gives 128 and 235 gives 255; 12-bit 3760 also gives 255. The arithmetic is signed because
// codes below black go negative before the clamp.
template <int InBits>
uint32_t Expanded(uint32_t value) {
  constexpr int kShift = 17 + InBits - 8;
  constexpr int64_t kBlack = int64_t(16) << (InBits - 8);
  return uint32_t(ClampTo(((int64_t(value) - kBlack) * 152618 + (int64_t(1) << (kShift - 1))) >> kShift, 0, 255));
}

// The row procedure of every RGB target: convert(row samples, i) gives pixel i's TargetRgb.
template <typename Target, typename Convert>
void StoreRow(uint8_t* row, ptrdiff_t width, Convert convert) {
  if constexpr (std::is_same_v<Target, R12LTarget>) {
    ptrdiff_t i = 0;
    // A width of 5 stores pairs at 0 and 2 and the lone pixel at 4. The compiler may evaluate the
    // two convert calls in either order, so convert must not depend on which comes first.
    for (; i + 1 < width; i += 2) Target::StorePair(row, i, convert(i), convert(i + 1));
    if (i < width) Target::StoreLone(row, i, convert(i));
  } else {
    for (ptrdiff_t i = 0; i < width; ++i) Target::Store(row, i, convert(i));
  }
}

// The depth follows from the sample type alone: bytes are 8-bit, anything wider counts as 12-bit.
template <typename In>
constexpr int kInBits = sizeof(In) == 1 ? 8 : 12;

// The frame procedure: rowProcedure(planar rows, target row, width) per converted row.
template <typename In, Sampling S, typename RowProcedure>
void ConvertFrame(const In* plane1, const In* plane2, const In* plane3, int width, int height, uint8_t* target,
                  int targetWidth, int targetHeight, int targetStride, RowProcedure rowProcedure) {
  // Negative sizes become 0, so they end at the return below.
  const ptrdiff_t columns = std::max(0, std::min(width, targetWidth));
  const ptrdiff_t rows = std::max(0, std::min(height, targetHeight));
  if (columns == 0 || rows == 0) return;
  // This is the distance between chroma rows, so it comes from the source width, not from the
  // clipped columns: a 1920-wide source cut to 1280 still steps by 960. It rounds up, giving an
  // odd last pixel its own sample.
  const ptrdiff_t chromaWidth = S == Sampling::k444 ? width : (ptrdiff_t(width) + 1) / 2;
  for (ptrdiff_t r = 0; r < rows; ++r) {
    const ptrdiff_t chromaRow = S == Sampling::k420 ? r / 2 : r;
    const PlanarRows<In, S> source{plane1 + r * width, plane2 + chromaRow * chromaWidth,
                                   plane3 + chromaRow * chromaWidth};
    // The target is addressed in bytes from its first row; r is ptrdiff_t, so large pictures don't
    // overflow int here.
    rowProcedure(source, target + r * targetStride, columns);
  }
}

template <typename Target, typename In, Sampling S>
void MatrixFrame(const In* p1, const In* p2, const In* p3, int width, int height, uint8_t* target, int targetWidth,
                 int targetHeight, int targetStride, unsigned row) {
  // Set up once per frame. The lambda may hold it by reference because ConvertFrame makes all its
  // calls before it returns.
  const YCbCrToRgbPixel<kInBits<In>, Target::kBits> matrix(row);
  ConvertFrame<In, S>(p1, p2, p3, width, height, target, targetWidth, targetHeight, targetStride,
                      [&matrix](const PlanarRows<In, S>& s, uint8_t* out, ptrdiff_t columns) {
                        StoreRow<Target>(out, columns, [&](ptrdiff_t i) {
                          const ptrdiff_t k = s.ChromaIndex(i);
                          const auto rgb = matrix.Convert(s.luma[i], s.c1[k], s.c2[k]);
                          // Reorders the matrix result into TargetRgb's G, B, R.
                          return TargetRgb{uint32_t(rgb.g), uint32_t(rgb.b), uint32_t(rgb.r)};
                        });
                      });
}

// G, B, R planes by copy, each component through convert.
template <typename Target, typename In, Sampling S, typename Component>
void CopyFrame(const In* p1, const In* p2, const In* p3, int width, int height, uint8_t* target, int targetWidth,
               int targetHeight, int targetStride, Component component) {
  ConvertFrame<In, S>(p1, p2, p3, width, height, target, targetWidth, targetHeight, targetStride,
                      [component](const PlanarRows<In, S>& s, uint8_t* out, ptrdiff_t columns) {
                        StoreRow<Target>(out, columns, [&](ptrdiff_t i) {
                          const ptrdiff_t k = s.ChromaIndex(i);
                          // Plane 1 is G, plane 2 B and plane 3 R. In subsampled pictures
                          // neighbouring pixels share B and R but keep their own G.
                          return TargetRgb{component(s.luma[i]), component(s.c1[k]), component(s.c2[k])};
                        });
                      });
}

// An empty tag that selects the branch in PlainFrame. It has no kBits, so that test must stay if
// constexpr; otherwise the other branch would be compiled for it too and fail.
struct YcWordTarget {};

template <typename Target, typename In, Sampling S>
void PlainFrame(const In* p1, const In* p2, const In* p3, int width, int height, uint8_t* target, int targetWidth,
                int targetHeight, int targetStride) {
  if constexpr (std::is_same_v<Target, YcWordTarget>) {
    ConvertFrame<In, S>(p1, p2, p3, width, height, target, targetWidth, targetHeight, targetStride,
                        [](const PlanarRows<In, S>& s, uint8_t* out, ptrdiff_t columns) {
                          for (ptrdiff_t i = 0; i < columns; ++i) {
                            const ptrdiff_t k = s.ChromaIndex(i);
                            // Samples at 12 bits: the 8-bit ones with low nibbles 0.
                            const uint32_t y = Shifted<kInBits<In>, 12>(s.luma[i]) & 0xFFF;
                            // Pixels 6 and 7 share k = 3: pixel 6 carries c1[3] and pixel 7
                            // carries c2[3].
                            const uint32_t c = Shifted<kInBits<In>, 12>(i % 2 == 0 ? s.c1[k] : s.c2[k]) & 0xFFF;
                            // For y = 0xABC and c = 0x123 the low byte is 0x3C, then come 0xAB and
                            // 0x12, and the word is 0xFF12AB3C.
                            const uint32_t word = (y & 0xF) | (c & 0xF) << 4 | (y >> 4) << 8 | (c >> 4) << 16 |
                                                  0xFFu << 24;
                            memcpy(out + 4 * i, &word, sizeof(word));
                          }
                        });
  } else {
    CopyFrame<Target, In, S>(p1, p2, p3, width, height, target, targetWidth, targetHeight, targetStride,
                             [](uint32_t v) { return Shifted<kInBits<In>, Target::kBits>(v); });
  }
}

template <typename Target, typename In, Sampling S>
void ExpandingFrame(const In* p1, const In* p2, const In* p3, int width, int height, uint8_t* target,
                    int targetWidth, int targetHeight, int targetStride, int expand) {
  // The flag is tested once per frame, so the choice costs nothing per pixel; 0 gives the plain
  // shifted copy.
  if (expand == 0) {
    PlainFrame<Target, In, S>(p1, p2, p3, width, height, target, targetWidth, targetHeight, targetStride);
    return;
  }
  CopyFrame<Target, In, S>(p1, p2, p3, width, height, target, targetWidth, targetHeight, targetStride,
                           [](uint32_t v) { return Expanded<kInBits<In>>(v); });
}

}  // namespace

// The parameter names here and in PLANAR_TO_PACKED_ARGUMENTS must agree, since the generated
// bodies forward them by name.
#define PLANAR_TO_PACKED_PARAMETERS(In)                                                                    \
  const In *plane1, const In *plane2, const In *plane3, int width, int height, uint8_t *target, int targetWidth, \
      int targetHeight, int targetStride
#define PLANAR_TO_PACKED_ARGUMENTS plane1, plane2, plane3, width, height, target, targetWidth, targetHeight, targetStride
// Kind is pasted into a type name, Bgra into BgraTarget, so a target added to the member list
// needs a type named that way above.
#define DEFINE_MATRIX_PLANAR_TO_PACKED(Name, In, Kind, S)                                        \
  void Name(PLANAR_TO_PACKED_PARAMETERS(In), unsigned row) {                                      \
    MatrixFrame<Kind##Target, In, Sampling::k##S>(PLANAR_TO_PACKED_ARGUMENTS, row);              \
  }
#define DEFINE_PLANAR_TO_PACKED(Name, In, Kind, S)                                               \
  void Name(PLANAR_TO_PACKED_PARAMETERS(In)) {                                                    \
    PlainFrame<Kind##Target, In, Sampling::k##S>(PLANAR_TO_PACKED_ARGUMENTS);                    \
  }
#define DEFINE_EXPANDING_PLANAR_TO_PACKED(Name, In, Kind, S)                                     \
  void Name(PLANAR_TO_PACKED_PARAMETERS(In), int expand) {                                        \
    ExpandingFrame<Kind##Target, In, Sampling::k##S>(PLANAR_TO_PACKED_ARGUMENTS, expand);        \
  }
namespace portable {
// The arguments go by position as matrix, copy, expand, here and in the pointer expansion below.
PLANAR_TO_PACKED_MEMBERS(DEFINE_MATRIX_PLANAR_TO_PACKED, DEFINE_PLANAR_TO_PACKED, DEFINE_EXPANDING_PLANAR_TO_PACKED)
}  // namespace portable
#undef DEFINE_MATRIX_PLANAR_TO_PACKED
#undef DEFINE_PLANAR_TO_PACKED
#undef DEFINE_EXPANDING_PLANAR_TO_PACKED
#undef PLANAR_TO_PACKED_PARAMETERS
#undef PLANAR_TO_PACKED_ARGUMENTS

// The trailing dots absorb the target and sampling, which a pointer doesn't need. The initialiser
// must say portable::Name, because a bare Name would already mean the pointer being defined.
#define DEFINE_PLANAR_TO_PACKED_POINTER(Name, In, ...) \
  constinit PlanarToPackedConverter<In> Name = portable::Name;
#define DEFINE_MATRIX_PLANAR_TO_PACKED_POINTER(Name, In, ...) \
  constinit MatrixPlanarToPackedConverter<In> Name = portable::Name;
#define DEFINE_EXPANDING_PLANAR_TO_PACKED_POINTER(Name, In, ...) \
  constinit ExpandingPlanarToPackedConverter<In> Name = portable::Name;
PLANAR_TO_PACKED_MEMBERS(DEFINE_MATRIX_PLANAR_TO_PACKED_POINTER, DEFINE_PLANAR_TO_PACKED_POINTER,
                         DEFINE_EXPANDING_PLANAR_TO_PACKED_POINTER)
#undef DEFINE_PLANAR_TO_PACKED_POINTER
#undef DEFINE_MATRIX_PLANAR_TO_PACKED_POINTER
#undef DEFINE_EXPANDING_PLANAR_TO_PACKED_POINTER
