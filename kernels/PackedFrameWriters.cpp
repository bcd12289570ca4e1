/*
 * Converts whole pictures between planar sample planes and tunnel, L48R and V210 pictures. A
 * writer packs its plane pointers, width and sampling into a PlanarSource, clips the sizes with
 * ExtentOf, and hands both to a frame template that walks the clipped rows. Tunnel writers get
 * each pixel's Y and K from a callable, let PayloadBits alter them while payload is left, split
 * them with TunnelOf and store them through a layout type. The reader undoes the R10L layout and
 * fills what the source leaves uncovered. Macros generate the portable functions and the global
 * pointers that start at them.
 */
#include "kernels/PackedFrameWriters.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "kernels/ColourMatrixRows.h"
#include "kernels/SampleKernels.h"

namespace {

// The sample depth follows from the element type: bytes hold 8 bits and wider types count as 12,
// so 16-bit planes must carry values of at most 4095.
template <typename T>
constexpr int kBitsOf = sizeof(T) == 1 ? 8 : 12;

// Rows and pixels that a call converts: min(source, target), 0 for sizes of 0 or below.
struct Extent {
  ptrdiff_t columns, rows;
};

// An empty side empties the other too. A source 0 wide and 10 high therefore walks no rows in
// ReadTunnel, whose closing fills then start at row 0 and cover the whole target.
Extent ExtentOf(int width, int height, int targetWidth, int targetHeight) {
  const ptrdiff_t columns = std::max(0, std::min(width, targetWidth));
  const ptrdiff_t rows = std::max(0, std::min(height, targetHeight));
  return columns == 0 || rows == 0 ? Extent{0, 0} : Extent{columns, rows};
}

// The rows of an unpadded planar source, chroma rows (width + 1) / 2 samples long where halved.
template <typename In>
struct PlanarSource {
  // Y, Cb, Cr or G, B, R in that order. Row starts are computed from the source width, not the
  // clipped one, so cropping to a narrower target still steps over whole source rows.
  const In* planes[3];
  int width;
  int sampling;  // 420, 422, 444

  // The cast comes before the + 1, so the largest int width does not overflow. A width of 5 gives
  // 3 samples where chroma is halved.
  ptrdiff_t ChromaWidth() const { return sampling == 444 ? width : (ptrdiff_t(width) + 1) / 2; }
  const In* Luma(ptrdiff_t row) const { return planes[0] + row * width; }
  // For planes 1 and 2; plane 0 has its own row length in Luma. In 4:2:0, rows 6 and 7 both read
  // chroma row 3.
  const In* Chroma(int plane, ptrdiff_t row) const {
    return planes[plane] + (sampling == 420 ? row / 2 : row) * ChromaWidth();
  }
  ptrdiff_t ChromaIndex(ptrdiff_t i) const { return sampling == 444 ? i : i / 2; }
};

// ---- Tunnel pictures.

struct TunnelValues {
  uint32_t g, b, r;
};

// Rearranges 24 bits without losing any: y = 0xABC and k = 0x123 give g = 0xAB, b = 0x3C, r =
// 0x12. Inputs above 4095 would make g or r wider than 8 bits and spill into neighbouring fields
// of the word layouts.
TunnelValues TunnelOf(uint32_t y, uint32_t k) { return {y >> 4, (k & 0xF) << 4 | (y & 0xF), k >> 4}; }

template <uint32_t GShift, uint32_t BShift, uint32_t RShift, uint32_t Fill>
struct TunnelWordLayout {
  static void Store(uint8_t* row, ptrdiff_t i, TunnelValues t) {
    const uint32_t word = t.g << GShift | t.b << BShift | t.r << RShift | Fill;
    // Copied as bytes because nothing guarantees that the target row is aligned for a 32-bit
    // store.
    memcpy(row + 4 * i, &word, sizeof(word));
  }
};
// The arguments are byte offsets within the pixel; offset 3 is fixed, so G, B and R must be a
// permutation of 0, 1 and 2.
template <int G, int B, int R>
struct TunnelByteLayout {
  static void Store(uint8_t* row, ptrdiff_t i, TunnelValues t) {
    uint8_t* pixel = row + 4 * i;
    pixel[G] = uint8_t(t.g);
    pixel[B] = uint8_t(t.b);
    pixel[R] = uint8_t(t.r);
    pixel[3] = 255;
  }
};
using R10LTunnel = TunnelWordLayout<14, 4, 24, 0>;
using AB30Tunnel = TunnelWordLayout<12, 22, 2, 3u << 30>;
using BGRATunnel = TunnelByteLayout<1, 0, 2>;
using RGBATunnel = TunnelByteLayout<1, 2, 0>;

// The payload's bits, most significant first, one per pixel across rows.
class PayloadBits {
 public:
  // A null payload or a negative length gives length_ 0, so Remaining is false from the start and
  // WriteTunnel never calls Embed, which reads the payload unchecked.
  PayloadBits(const uint8_t* payload, int length) : payload_(payload), length_(payload ? std::max(length, 0) : 0) {}
  bool Remaining() const { return index_ < length_; }
  // Y and K of a pixel with the next bit embedded.
  void Embed(uint32_t& y, uint32_t& k) {
    y = y <= 17 ? 17 : y > 4077 ? 4078 : y;
    // Each branch leaves k even, so its lowest bit is free for the parity step below to set with a
    // plain OR.
    k = k <= 16 ? 16 : k > 4078 ? 4078 : k & ~1u;
    const uint32_t bit = (payload_[index_] >> position_) & 1;
    // With y = 17 (two bits set) and k = 16 (one bit set) the parity is 1: payload bit 1 leaves k
    // at 16, payload bit 0 makes it 17. TunnelOf only moves these 24 bits, so the stored pixel
    // keeps the parity.
    k |= bit ^ (std::popcount((y << 12) | k) & 1);
    // The index moves on only after a byte's eighth bit, which lets Complete return it as it is:
    // after 20 embedded bits it is 2.
    if (position_-- == 0) {
      position_ = 7;
      ++index_;
    }
  }
  int Complete() const { return index_; }

 private:
  const uint8_t* payload_;
  int length_;
  int index_ = 0;
  int position_ = 7;
};

// sample(row, i, y, k) gives pixel i's 12-bit Y and K.
template <typename Layout, typename Sample>
int WriteTunnel(Extent e, uint8_t* target, int targetStride, const uint8_t* payload, int payloadLength,
                Sample sample) {
  // One cursor serves the whole frame, so the payload runs on across row ends. Embedding all of it
  // takes 8 * payloadLength converted pixels; with fewer, the return value is below payloadLength.
  PayloadBits bits(payload, payloadLength);
  for (ptrdiff_t row = 0; row < e.rows; ++row) {
    uint8_t* out = target + row * targetStride;
    for (ptrdiff_t i = 0; i < e.columns; ++i) {
      uint32_t y = 0, k = 0;
      sample(row, i, y, k);
      // Pixels after the payload's last bit skip the clamping as well and keep their exact values.
      if (bits.Remaining()) bits.Embed(y, k);
      Layout::Store(out, i, TunnelOf(y, k));
    }
  }
  return bits.Complete();
}

template <typename Layout, typename In>
int YccTunnelFrame(PlanarSource<In> s, Extent e, uint8_t* target, int targetStride, const uint8_t* payload,
                   int payloadLength) {
  // 4 for bytes and 0 for 16-bit samples: 0xAB becomes 0xAB0.
  constexpr int kUp = 12 - kBitsOf<In>;
  return WriteTunnel<Layout>(e, target, targetStride, payload, payloadLength,
                             [&s](ptrdiff_t row, ptrdiff_t i, uint32_t& y, uint32_t& k) {
                               // The pair's chroma: of its even pixel in 4:4:4.
                               const ptrdiff_t c = s.sampling == 444 ? i - i % 2 : i / 2;
                               y = uint32_t(s.Luma(row)[i]) << kUp;
                               // Pixel 5 takes plane 2 at column 4 in 4:4:4 and at column 2 in
                               // 4:2:2.
                               k = uint32_t(s.Chroma(i % 2 == 0 ? 1 : 2, row)[c]) << kUp;
                             });
}

template <typename Layout, typename In>
int GbrTunnelFrame(PlanarSource<In> s, Extent e, uint8_t* target, int targetStride, unsigned matrixRow,
                   const uint8_t* payload, int payloadLength) {
  // The matrix itself scales to 12 bits, so the samples need no shift as in YccTunnelFrame.
  const RgbToYCbCrPixel<kBitsOf<In>, 12> matrix(matrixRow);
  return WriteTunnel<Layout>(e, target, targetStride, payload, payloadLength,
                             [&](ptrdiff_t row, ptrdiff_t i, uint32_t& y, uint32_t& k) {
                               // The planes come as G, B, R while the matrix takes R, G, B, so the
                               // order changes in the calls below.
                               const In* g = s.Luma(row);
                               const In* b = s.Chroma(1, row);
                               const In* r = s.Chroma(2, row);
                               // Cb and Cr of a pair must describe one colour, so pixel 7 computes
                               // its Cr from pixel 6.
                               const ptrdiff_t even = i - i % 2;
                               y = uint32_t(matrix.Luma(r[i], g[i], b[i]));
                               k = uint32_t(i % 2 == 0 ? matrix.Cb(r[even], g[even], b[even])
                                                       : matrix.Cr(r[even], g[even], b[even]));
                             });
}

// The two overloads let ReadTunnel fill byte and word planes with the same code. The count is
// narrowed to int, so a run must not exceed the int range.
uint8_t* FillRun(uint8_t* destination, int value, ptrdiff_t count) {
  return FillBytesPrivate(destination, value, int(count));
}
uint16_t* FillRun(uint16_t* destination, int value, ptrdiff_t count) {
  return FillWordsPrivate(destination, uint16_t(value), int(count));
}

template <typename Out>
void ReadTunnel(const uint32_t* source, int width, int height, int sourceStride, Out* y, Out* u, Out* v,
                int targetWidth, int targetHeight) {
  // Returning here keeps the fills below from getting negative counts. An empty source does not
  // return: its target is filled completely.
  if (targetWidth <= 0 || targetHeight <= 0) return;
  constexpr int kMid = sizeof(Out) == 1 ? 128 : 2048;
  const Extent e = ExtentOf(width, height, targetWidth, targetHeight);
  const ptrdiff_t chromaWidth = (ptrdiff_t(targetWidth) + 1) / 2;
  const auto* bytes = reinterpret_cast<const uint8_t*>(source);
  // Takes G as the upper eight bits and, for 12-bit output, the low half of B as the lower four.
  // The word 0x122AC3C0 gives 0xAB0 | 0xC = 0xABC, or 0xAB for 8-bit output.
  const auto lumaOf = [](uint32_t w) {
    return sizeof(Out) == 1 ? Out((w >> 14) & 0xFF) : Out(((w >> 10) & 0xFF0) | ((w >> 4) & 0xF));
  };
  // Takes R and the high half of B. The same word gives 0x120 | 0x3 = 0x123, or 0x12 for 8-bit
  // output.
  const auto chromaOf = [](uint32_t w) {
    return sizeof(Out) == 1 ? Out(w >> 24) : Out(((w >> 20) & 0xFF0) | ((w >> 8) & 0xF));
  };
  for (ptrdiff_t row = 0; row < e.rows; ++row) {
    const uint8_t* in = bytes + row * sourceStride;
    Out* yRow = y + row * targetWidth;
    Out* uRow = u + row * chromaWidth;
    Out* vRow = v + row * chromaWidth;
    for (ptrdiff_t i = 0; i < e.columns; ++i) {
      uint32_t w;
      memcpy(&w, in + 4 * i, sizeof(w));
      yRow[i] = lumaOf(w);
      (i % 2 == 0 ? uRow : vRow)[i / 2] = chromaOf(w);
    }
    // With 5 source columns in a target 8 wide, Y gets 3 filled samples, U 1 (three were written)
    // and V 2 (two were written).
    FillRun(yRow + e.columns, 0, targetWidth - e.columns);
    FillRun(uRow + (e.columns + 1) / 2, kMid, chromaWidth - (e.columns + 1) / 2);
    FillRun(vRow + e.columns / 2, kMid, chromaWidth - e.columns / 2);
  }
  // The target planes have no padding, so the uncovered rows of each form a single run.
  FillRun(y + e.rows * targetWidth, 0, (targetHeight - e.rows) * targetWidth);
  FillRun(u + e.rows * chromaWidth, kMid, (targetHeight - e.rows) * chromaWidth);
  FillRun(v + e.rows * chromaWidth, kMid, (targetHeight - e.rows) * chromaWidth);
}

// ---- L48R.

template <typename In, typename Convert>
int WriteL48R(PlanarSource<In> s, Extent e, uint16_t* target, int targetStride, Convert convert) {
  // A pixel takes three words, so targetStride must be at least 3 * columns to keep rows apart.
  // Halved chroma is repeated for both pixels, not interpolated.
  for (ptrdiff_t row = 0; row < e.rows; ++row) {
    uint16_t* out = target + row * targetStride;
    const In* p0 = s.Luma(row);
    const In* p1 = s.Chroma(1, row);
    const In* p2 = s.Chroma(2, row);
    for (ptrdiff_t i = 0; i < e.columns; ++i) {
      const ptrdiff_t k = s.ChromaIndex(i);
      convert(p0[i], p1[k], p2[k], out + 3 * i);
    }
  }
  return 0;
}

template <typename In>
int MatrixL48RFrame(PlanarSource<In> s, Extent e, uint16_t* target, int targetStride, unsigned matrixRow) {
  const YCbCrToRgbPixel<kBitsOf<In>, 16> matrix(matrixRow);
  return WriteL48R(s, e, target, targetStride, [&matrix](In y, In cb, In cr, uint16_t* out) {
    const auto rgb = matrix.Convert(y, cb, cr);
    // The casts keep just the low 16 bits, so the matrix results have to lie in 0..65535.
    out[0] = uint16_t(rgb.r), out[1] = uint16_t(rgb.g), out[2] = uint16_t(rgb.b);
  });
}

// A plain shift does not reach full scale: 255 becomes 65280 and 4095 becomes 65520. With halved
// sampling, G has full resolution while B and R are the small planes.
template <typename In>
int CopyL48RFrame(PlanarSource<In> s, Extent e, uint16_t* target, int targetStride) {
  constexpr int kUp = 16 - kBitsOf<In>;
  return WriteL48R(s, e, target, targetStride, [](In g, In b, In r, uint16_t* out) {
    out[0] = uint16_t(r << kUp), out[1] = uint16_t(g << kUp), out[2] = uint16_t(b << kUp);
  });
}

// ---- V210.

template <typename In>
void V210Frame(PlanarSource<In> s, Extent e, uint32_t* target, int targetStride, unsigned matrixRow) {
  const RgbToYCbCrPixel<kBitsOf<In>, 10> matrix(matrixRow);
  auto* bytes = reinterpret_cast<uint8_t*>(target);
  for (ptrdiff_t row = 0; row < e.rows; ++row) {
    const In* g = s.Luma(row);
    const In* b = s.Chroma(1, row);
    const In* r = s.Chroma(2, row);
    uint8_t* out = bytes + row * targetStride;
    // Each row is written in whole 16-byte groups, so the target needs room beyond the clipped
    // width: 8 columns take two groups, 32 bytes.
    for (ptrdiff_t first = 0; first < e.columns; first += 6) {
      uint32_t y[6], cb[3], cr[3];
      for (int j = 0; j < 6; ++j) {
        // For 8 columns the second group reads pixels 6, 7, 7, 7, 7, 7, so its last two pairs take
        // their chroma from pixel 7.
        const ptrdiff_t i = std::min(first + j, e.columns - 1);
        y[j] = uint32_t(matrix.Luma(r[i], g[i], b[i]));
        if (j % 2 == 0) {
          cb[j / 2] = uint32_t(matrix.Cb(r[i], g[i], b[i]));
          cr[j / 2] = uint32_t(matrix.Cr(r[i], g[i], b[i]));
        }
      }
      // The codes are combined without masks; each must fit in 10 bits or it would corrupt the
      // next field.
      const uint32_t words[4] = {cb[0] | y[0] << 10 | cr[0] << 20, y[1] | cb[1] << 10 | y[2] << 20,
                                 cr[1] | y[3] << 10 | cb[2] << 20, y[4] | cr[2] << 10 | y[5] << 20};
      memcpy(out + first / 6 * 16, words, sizeof(words));
    }
  }
}

}  // namespace

// This and PFW_EXTENT use the parameter names p1, p2, p3, width, height, targetWidth and
// targetHeight of the functions generated below, so those names must stay in step.
#define PFW_SOURCE(T, S) PlanarSource<T>{{p1, p2, p3}, width, S}
#define PFW_EXTENT ExtentOf(width, height, targetWidth, targetHeight)
#define PFW_DEFINE_READER(Name, T)                                                                          \
  void Name(const uint32_t* source, int width, int height, int sourceStride, T* y, T* u, T* v, int targetWidth, \
            int targetHeight) {                                                                             \
    ReadTunnel(source, width, height, sourceStride, y, u, v, targetWidth, targetHeight);                    \
  }
// Layout##Tunnel joins the layout name from the kernel list to one of the aliases above, so a new
// layout needs an alias of that form.
#define PFW_DEFINE_YCC_TUNNEL(Name, T, Layout, S)                                                               \
  int Name(const T* p1, const T* p2, const T* p3, int width, int height, uint8_t* target, int targetWidth,      \
           int targetHeight, int targetStride, const uint8_t* payload, int payloadLength) {                     \
    return YccTunnelFrame<Layout##Tunnel>(PFW_SOURCE(T, S), PFW_EXTENT, target, targetStride, payload, payloadLength); \
  }
#define PFW_DEFINE_GBR_TUNNEL(Name, T, Layout)                                                                   \
  int Name(const T* p1, const T* p2, const T* p3, int width, int height, uint8_t* target, int targetWidth,       \
           int targetHeight, int targetStride, unsigned row, const uint8_t* payload, int payloadLength) {        \
    return GbrTunnelFrame<Layout##Tunnel>(PFW_SOURCE(T, 444), PFW_EXTENT, target, targetStride, row, payload,       \
                                          payloadLength);                                                        \
  }
#define PFW_DEFINE_MATRIX_L48R(Name, T, S)                                                                    \
  int Name(const T* p1, const T* p2, const T* p3, int width, int height, uint16_t* target, int targetWidth,  \
           int targetHeight, int targetStride, unsigned row) {                                              \
    return MatrixL48RFrame(PFW_SOURCE(T, S), PFW_EXTENT, target, targetStride, row);                            \
  }
#define PFW_DEFINE_L48R(Name, T, S)                                                                           \
  int Name(const T* p1, const T* p2, const T* p3, int width, int height, uint16_t* target, int targetWidth,  \
           int targetHeight, int targetStride) {                                                            \
    return CopyL48RFrame(PFW_SOURCE(T, S), PFW_EXTENT, target, targetStride);                                   \
  }
#define PFW_DEFINE_V210(Name, T)                                                                              \
  void Name(const T* p1, const T* p2, const T* p3, int width, int height, uint32_t* target, int targetWidth, \
            int targetHeight, int targetStride, unsigned row) {                                             \
    V210Frame(PFW_SOURCE(T, 444), PFW_EXTENT, target, targetStride, row);                                       \
  }
namespace portable {
PACKED_FRAME_WRITERS(PFW_DEFINE_READER, PFW_DEFINE_YCC_TUNNEL, PFW_DEFINE_GBR_TUNNEL, PFW_DEFINE_MATRIX_L48R,
                     PFW_DEFINE_L48R, PFW_DEFINE_V210)
}  // namespace portable
#undef PFW_SOURCE
#undef PFW_EXTENT
#undef PFW_DEFINE_READER
#undef PFW_DEFINE_YCC_TUNNEL
#undef PFW_DEFINE_GBR_TUNNEL
#undef PFW_DEFINE_MATRIX_L48R
#undef PFW_DEFINE_L48R
#undef PFW_DEFINE_V210

// constinit makes the compiler reject anything but static initialisation, so the pointers are
// valid even while other globals are being constructed. The trailing ... absorbs the layout and
// sampling arguments, which do not affect the pointer type.
#define PFW_READER_POINTER(Name, T, ...) constinit TunnelReader<T> Name = portable::Name;
#define PFW_YCC_TUNNEL_POINTER(Name, T, ...) constinit YccTunnelWriter<T> Name = portable::Name;
#define PFW_GBR_TUNNEL_POINTER(Name, T, ...) constinit GbrTunnelWriter<T> Name = portable::Name;
#define PFW_MATRIX_L48R_POINTER(Name, T, ...) constinit MatrixL48RWriter<T> Name = portable::Name;
#define PFW_L48R_POINTER(Name, T, ...) constinit L48RWriter<T> Name = portable::Name;
#define PFW_V210_POINTER(Name, T, ...) constinit V210Writer<T> Name = portable::Name;
PACKED_FRAME_WRITERS(PFW_READER_POINTER, PFW_YCC_TUNNEL_POINTER, PFW_GBR_TUNNEL_POINTER, PFW_MATRIX_L48R_POINTER,
                     PFW_L48R_POINTER, PFW_V210_POINTER)
