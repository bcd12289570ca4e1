// Tunnel readers and writers, L48R and V210 writers against models written from their layouts,
// on the picture harness, and the known values: tunnel bytes, payload parity, white in L48R,
// whole V210 groups, and a tunnel picture read back by the capture unpacker and join.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/PlaneKernelHarness.h"
#include "kernels/ColourMatrixKernels.h"
#include "kernels/PackedFrameWriters.h"
#include "kernels/RgbRowKernels.h"
#include "ProbedPointers.h"

namespace {

namespace pfw = kernel_harness;

// Selects the branch in the model, the output layout and the harness parameter. L48R and GbrTunnel
// take planes in the order G, B, R, while MatrixL48R and YccTunnel take Y, Cb, Cr.
enum class PfwKind { Reader, YccTunnel, GbrTunnel, MatrixL48R, L48R, V210 };

// One kernel under test with the facts its model and layout need. The model sees just these
// fields, so a wrong depth or sampling here shows up as a mismatch.
struct PfwMember {
  std::string name;
  PfwKind kind;
  // 8 or 12. It also fixes the element size of the planes: one byte at 8 bits, two bytes
  // otherwise.
  int bits;
  // 444, 422 or 420. Anything but 444 halves the chroma width, and 420 alone halves the chroma
  // rows.
  int sampling;
  std::string layout;  // tunnel layouts
  pfw::PictureCall call;
};

int64_t PfwClamp(int64_t v, int64_t low, int64_t high) { return std::min(std::max(v, low), high); }

// The part of the picture that is converted, the overlap of source and target. Both numbers are
// positive or both are 0.
struct PfwGeometry {
  int columns = 0, rows = 0;
};
// A zero or negative size on either side gives 0 x 0, so the loops over rows do nothing. A 10 x 3
// picture into an 8 x 5 target gives 8 x 3.
PfwGeometry PfwGeometryOf(const pfw::PictureSize& s) {
  const int c = std::max(0, std::min(s.width, s.targetWidth)), r = std::max(0, std::min(s.height, s.targetHeight));
  return c == 0 || r == 0 ? PfwGeometry{} : PfwGeometry{c, r};
}
// Odd widths round up, so the last lone pixel still has a chroma sample: width 7 gives 4.
ptrdiff_t PfwChromaWidth(int sampling, int width) { return width <= 0 ? 0 : sampling == 444 ? width : (width + 1) / 2; }
int PfwChromaRows(int sampling, int height) { return height <= 0 ? 0 : sampling == 420 ? (height + 1) / 2 : height; }

// Least significant byte first, written a byte at a time, so the result depends neither on the
// host's byte order nor on the alignment of `at`.
void PfwPut32(uint8_t* at, uint32_t w) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(w >> (8 * i));
}
// The top byte is widened before its shift, because a byte of 128 or more shifted left by 24 does
// not fit an int.
uint32_t PfwGet32(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24; }

// RGB to YCbCr from the table at `outBits`, inputs of `bits`.
struct PfwYcc {
  // Codes at the output depth, already clamped.
  int64_t y, cb, cr;
};
// Works in 64 bits, so no product of a coefficient and a 12-bit sample overflows. The V210 model
// asks for 10 output bits and the GBR tunnel for 12.
PfwYcc PfwRgbToYcc(unsigned row, int bits, int outBits, int64_t r, int64_t g, int64_t b) {
  const RgbToYCbCrCoefficients& c = RgbToYCbCrCoeffTable[row];
  // With equal depths the shift is 19. Each extra input bit adds one and each extra output bit
  // removes one: 8 to 12 bits gives 15, 12 to 10 gives 21.
  const int shift = 19 + bits - outBits;
  const int64_t round = int64_t(1) << (shift - 1), max = (1 << outBits) - 1, mid = 1 << (outBits - 1);
  // The luma offset is stored for 8-bit input, so 12-bit input scales it by 16 before it joins the
  // sum.
  const int64_t y = (c.rToY * r + c.gToY * g + c.bToY * b + int64_t(c.yOffset) * (1 << (bits - 8)) + round) >> shift;
  // A chroma sum can be negative. The shift rounds it towards minus infinity after the half is
  // added, and the middle code is added last.
  const int64_t cb = ((c.rToCb * r + c.gToCb * g + c.bToCb * b + round) >> shift) + mid;
  const int64_t cr = ((c.rToCr * r + c.gToCr * g + c.bToCr * b + round) >> shift) + mid;
  // Luma may reach 0 but chroma stops at 1. A kernel that used the same floor for both would
  // differ here.
  return {PfwClamp(y, 0, max), PfwClamp(cb, 1, max), PfwClamp(cr, 1, max)};
}

// ---- Writer models.

struct PfwPlanes {
  const void* p[3];
  int bits, width, sampling;
  // Takes a pixel index, not a chroma index, and halves it itself. With 4:2:0, width 7, row 3 and
  // pixel 5, the chroma element is 1 * 4 + 2 = 6. Rows follow one another without padding, as
  // PfwLayout lays them out.
  uint32_t At(int plane, int row, int i) const {
    const ptrdiff_t w = plane == 0 ? width : PfwChromaWidth(sampling, width);
    const int r = plane == 0 || sampling != 420 ? row : row / 2;
    const int x = plane == 0 || sampling == 444 ? i : i / 2;
    return bits == 8 ? static_cast<const uint8_t*>(p[plane])[r * w + x]
                     : static_cast<const uint16_t*>(p[plane])[r * w + x];
  }
};

// Spreads two 12-bit codes over three bytes: G has the top of luma, R the top of chroma, and B the
// two low nibbles, chroma's above luma's. Luma 0x123 with chroma 0x456 gives G 0x12, B 0x63, R
// 0x45. A name that matches no layout stores nothing.
void PfwTunnelStore(const std::string& layout, uint8_t* at, uint32_t y, uint32_t k) {
  const uint32_t g = y >> 4, b = (k & 15) << 4 | (y & 15), r = k >> 4;
  // The 10-bit fields start at bits 2, 12 and 22, and a byte fills the upper eight bits of its
  // field. Hence shifts of 4, 14 and 24.
  if (layout == "R10L") PfwPut32(at, g << 14 | b << 4 | r << 24);
  // Red is in the lowest field here and blue in the highest, and the two bits above them are set.
  if (layout == "AB30") PfwPut32(at, g << 12 | b << 22 | r << 2 | 0xC0000000u);
  if (layout == "BGRA") at[0] = uint8_t(b), at[1] = uint8_t(g), at[2] = uint8_t(r), at[3] = 255;
  if (layout == "RGBA") at[0] = uint8_t(r), at[1] = uint8_t(g), at[2] = uint8_t(b), at[3] = 255;
}

// The payload the harness cases embed: its length is the parameter's low byte, modulo 9.
const std::vector<uint8_t>& PfwPayload() {
  // Eight bytes match the largest length that modulo 9 can give, so no length reads past the end.
  static const std::vector<uint8_t> payload = {0xA5, 0x3C, 0xFF, 0x00, 0x81, 0x7E, 0x55, 0x12};
  return payload;
}

// Writes the converted columns of the converted rows and leaves the rest of the output alone,
// which is the footprint PfwLayout declares.
void PfwWriterModel(const PfwMember& m, const pfw::PlanePointers& p, const pfw::PictureSize& size,
                    const pfw::PictureLayout& layout, uint32_t parameter) {
  const PfwGeometry g = PfwGeometryOf(size);
  // The planes are addressed by the source width, not by the clipped column count; otherwise a
  // target narrower than the source would read from wrong rows.
  const PfwPlanes in{{p.inputs[0], p.inputs[1], p.inputs[2]}, m.bits, std::max(size.width, 0), m.sampling};
  auto* out = static_cast<uint8_t*>(p.outputs[0]);
  const ptrdiff_t strideBytes = layout.outputs[0].stride * ptrdiff_t(layout.outputs[0].element);
  const unsigned row = parameter >> 8;
  const int payloadLength = int(parameter & 0xFF) % 9;
  // Counts payload bits over the whole picture and is not reset per row. A picture with fewer
  // pixels than payload bits takes just the first of them.
  int bitIndex = 0;
  for (int r = 0; r < g.rows; ++r) {
    uint8_t* line = out + r * strideBytes;
    if (m.kind == PfwKind::V210) {
      // Six pixels become four words. Chroma comes from pixels 0, 2 and 4 of the group without
      // averaging.
      for (int first = 0; first < g.columns; first += 6) {
        PfwYcc px[6];
        for (int j = 0; j < 6; ++j) {
          // A partial last group repeats the last column: with 7 columns, pixels 7 to 11 of the
          // second group are all pixel 6.
          const int i = std::min(first + j, g.columns - 1);
          px[j] = PfwRgbToYcc(row, m.bits, 10, in.At(2, r, i), in.At(0, r, i), in.At(1, r, i));
        }
        const auto w = [](int64_t a, int64_t b, int64_t c) { return uint32_t(a | b << 10 | c << 20); };
        PfwPut32(line + first / 6 * 16, w(px[0].cb, px[0].y, px[0].cr));
        PfwPut32(line + first / 6 * 16 + 4, w(px[1].y, px[2].cb, px[2].y));
        PfwPut32(line + first / 6 * 16 + 8, w(px[2].cr, px[3].y, px[4].cb));
        PfwPut32(line + first / 6 * 16 + 12, w(px[4].y, px[4].cr, px[5].y));
      }
      continue;
    }
    for (int i = 0; i < g.columns; ++i) {
      if (m.kind == PfwKind::MatrixL48R || m.kind == PfwKind::L48R) {
        int64_t rgb[3];
        if (m.kind == PfwKind::L48R) {
          // A plain shift with no bits copied into the low end: 8-bit 255 becomes 0xFF00, and
          // 12-bit 4095 becomes 0xFFF0.
          const int up = 16 - m.bits;
          rgb[0] = in.At(2, r, i) << up, rgb[1] = in.At(0, r, i) << up, rgb[2] = in.At(1, r, i) << up;
        } else {
          const YCbCrToRgbCoefficients& c = YCbCrToRgbCoeffTable[row];
          // 12-bit samples are 16 times larger than 8-bit ones, so four more bits are shifted out
          // to reach the same 16-bit scale.
          const int shift = m.bits == 8 ? 9 : 13;
          const int64_t mid = 1 << (m.bits - 1);
          // The part common to R, G and B: offset, rounding half and scaled luma. The offset is
          // stored for 8-bit samples and is scaled like them.
          const int64_t base = int64_t(c.offset) * (1 << (m.bits - 8)) + (1 << (shift - 1)) + int64_t(c.yGain) * in.At(0, r, i);
          const int64_t cb = int64_t(in.At(1, r, i)) - mid, cr = int64_t(in.At(2, r, i)) - mid;
          rgb[0] = (base + c.crToR * cr) >> shift;
          rgb[1] = (base + c.cbToG * cb + c.crToG * cr) >> shift;
          rgb[2] = (base + c.cbToB * cb) >> shift;
        }
        for (int c = 0; c < 3; ++c) {
          // Strong chroma can push a channel below 0 or above 65535, so the clamp must come before
          // the value is cut into bytes.
          const int64_t v = PfwClamp(rgb[c], 0, 65535);
          line[6 * i + 2 * c] = uint8_t(v), line[6 * i + 2 * c + 1] = uint8_t(v >> 8);
        }
        continue;
      }
      int64_t y, k;
      // Both pixels of a pair take chroma from the even one: the even pixel carries Cb and the odd
      // pixel Cr.
      const int even = i - i % 2;
      if (m.kind == PfwKind::YccTunnel) {
        const int up = 12 - m.bits;
        y = int64_t(in.At(0, r, i)) << up;
        // Pixel 5 reads Cr at index 4 in a 4:4:4 plane, and at index 2 in a 4:2:2 plane.
        const int x = m.sampling == 444 ? even : i;  // PfwPlanes halves the index for 4:2:2
        k = int64_t(in.At(i % 2 == 0 ? 1 : 2, r, x)) << up;
      } else {
        y = PfwRgbToYcc(row, m.bits, 12, in.At(2, r, i), in.At(0, r, i), in.At(1, r, i)).y;
        const PfwYcc c = PfwRgbToYcc(row, m.bits, 12, in.At(2, r, even), in.At(0, r, even), in.At(1, r, even));
        k = i % 2 == 0 ? c.cb : c.cr;
      }
      // One payload bit per pixel, the top bit of each byte first.
      if (bitIndex < 8 * payloadLength) {
        const int bit = (PfwPayload()[size_t(bitIndex / 8)] >> (7 - bitIndex % 8)) & 1;
        // These limits keep the G and R bytes within 1 to 254. They apply just to pixels that
        // carry a payload bit.
        y = PfwClamp(y, 17, 4078);
        k = PfwClamp(k, 16, 4078) & ~int64_t(1);
        // The low chroma bit was cleared above and is set again if the parity of the 24 bits is
        // wrong. Luma 17 and chroma 3000 have 2 + 7 set bits, which is odd: payload bit 1 keeps
        // 3000 and payload bit 0 makes it 3001.
        if ((std::popcount(uint32_t(y << 12 | k)) & 1) != bit) k |= 1;
        ++bitIndex;
      }
      PfwTunnelStore(m.layout, line + 4 * i, uint32_t(y), uint32_t(k));
    }
  }
}

// Builds full target planes of black first and puts the converted pixels over them. An empty
// source with a non-empty target therefore still yields black planes.
void PfwReaderModel(const PfwMember& m, const pfw::PlanePointers& p, const pfw::PictureSize& size,
                    const pfw::PictureLayout& layout) {
  const int tw = size.targetWidth, th = size.targetHeight;
  if (tw <= 0 || th <= 0) return;
  const PfwGeometry g = PfwGeometryOf(size);
  const ptrdiff_t cw = (tw + 1) / 2;
  const int mid = m.bits == 8 ? 128 : 2048;
  std::vector<int> planes[3] = {std::vector<int>(size_t(tw) * th, 0), std::vector<int>(size_t(cw) * th, mid),
                                std::vector<int>(size_t(cw) * th, mid)};
  const auto* src = static_cast<const uint8_t*>(p.inputs[0]);
  const ptrdiff_t stride = layout.inputs[0].stride * 4;
  for (int r = 0; r < g.rows; ++r) {
    for (int i = 0; i < g.columns; ++i) {
      const uint32_t w = PfwGet32(src + r * stride + 4 * i);
      // Takes the upper eight bits of each 10-bit field, the inverse of the R10L store above. The
      // other bits of the word have no effect.
      const int tg = int(w >> 14 & 0xFF), tb = int(w >> 4 & 0xFF), tr = int(w >> 24);
      // At 8 bits the nibbles held in B are dropped; at 12 bits they are joined back under G and
      // R.
      const int y = m.bits == 8 ? tg : tg << 4 | (tb & 15), k = m.bits == 8 ? tr : tr << 4 | tb >> 4;
      planes[0][size_t(r * tw + i)] = y;
      // Even pixels feed the second plane and odd pixels the third. With 5 columns the third
      // plane's last sample gets no pixel and stays at the middle code.
      planes[1 + i % 2][size_t(r * cw + i / 2)] = k;
    }
  }
  for (int plane = 0; plane < 3; ++plane) {
    for (size_t j = 0; j < planes[plane].size(); ++j) {
      if (m.bits == 8) {
        static_cast<uint8_t*>(p.outputs[size_t(plane)])[j] = uint8_t(planes[plane][j]);
      } else {
        static_cast<uint16_t*>(p.outputs[size_t(plane)])[j] = uint16_t(planes[plane][j]);
      }
    }
  }
}

// ---- Layouts and calls.

constexpr ptrdiff_t kPfwPadding = 7;

// The `padding` argument widens the reader's input rows. Writer inputs are tightly packed, and
// their output rows get a fixed padding of their own.
pfw::PictureLayout PfwLayout(const PfwMember& m, const pfw::PictureSize& size, ptrdiff_t padding) {
  const size_t element = m.bits == 8 ? 1 : 2;
  const uint32_t max = (1u << m.bits) - 1;
  const int width = std::max(size.width, 0), height = std::max(size.height, 0);
  const int tw = std::max(size.targetWidth, 0), th = std::max(size.targetHeight, 0);
  const PfwGeometry g = PfwGeometryOf(size);
  pfw::PictureLayout layout;
  if (m.kind == PfwKind::Reader) {
    // The full 32-bit range is allowed, so bits outside the bytes the reader uses vary as well.
    const pfw::InputDomain words{0, 0xFFFFFFFF, {0, 0xFFFFFFFF, 0x12345678}};
    layout.inputs = {pfw::InputPlane(4, height, width, width + padding, words)};
    const ptrdiff_t cw = tw == 0 ? 0 : (tw + 1) / 2;
    // The reader also fills what the picture does not cover, so whole rows of the target count as
    // written.
    const auto whole = [](ptrdiff_t n) { return [n](int) { return pfw::ElementRange{0, n}; }; };
    layout.outputs = {pfw::OutputPlane(element, th, tw, tw, whole(tw)), pfw::OutputPlane(element, th, cw, cw, whole(cw)),
                      pfw::OutputPlane(element, th, cw, cw, whole(cw))};
    return layout;
  }
  // The 12-bit edges include 17 and 4078, the ends of the range luma is held to under a payload.
  const pfw::InputDomain samples = m.bits == 8 ? pfw::InputDomain{0, max, {0, 1, 16, 17, 128, 235, 255}}
                                               : pfw::InputDomain{0, max, {0, 17, 256, 2048, 3760, 4078, max}};
  const ptrdiff_t cw = PfwChromaWidth(m.sampling, width);
  const int ch = PfwChromaRows(m.sampling, height);
  layout.inputs = {pfw::InputPlane(element, height, width, width, samples), pfw::InputPlane(element, ch, cw, cw, samples),
                   pfw::InputPlane(element, ch, cw, cw, samples)};
  // Counted in output elements: four bytes a pixel for the tunnels, and for L48R three 16-bit
  // samples a pixel.
  ptrdiff_t rowBytes = 4 * ptrdiff_t(tw), written = 4 * ptrdiff_t(g.columns);
  size_t outElement = 1;
  if (m.kind == PfwKind::L48R || m.kind == PfwKind::MatrixL48R) {
    rowBytes = 3 * ptrdiff_t(tw), written = 3 * ptrdiff_t(g.columns), outElement = 2;
  } else if (m.kind == PfwKind::V210) {
    // Whole groups of 16 bytes: a target 7 pixels wide needs 32 bytes a row.
    rowBytes = (tw + 5) / 6 * 16, written = (g.columns + 5) / 6 * 16;
  }
  const int rows = g.rows;
  // Rows below the picture have an empty range. The callback holds copies of its two numbers
  // because it is used after this function has returned.
  layout.outputs = {pfw::OutputPlane(outElement, th, rowBytes, rowBytes + kPfwPadding, [rows, written](int row) {
    return row < rows ? pfw::ElementRange{0, written} : pfw::ElementRange{};
  })};
  return layout;
}

// Turns the harness's untyped planes into the kernel's arguments. The branch is picked at compile
// time from the function pointer type, so the signatures of different kinds must stay distinct
// types for one T.
template <typename T, typename Kernel>
pfw::PictureCall PfwCallOf(PfwKind kind, Kernel kernel) {
  return [kind, kernel](const pfw::PlanePointers& p, const pfw::PictureSize& s, const pfw::PictureLayout& layout,
                        uint32_t parameter) {
    const auto in = [&p](int i) { return static_cast<const T*>(p.inputs[size_t(i)]); };
    const auto out = [&p](int i) { return static_cast<T*>(p.outputs[size_t(i)]); };
    // In elements of the output plane: bytes for the tunnels, 16-bit samples for L48R. The V210
    // kernels get the byte stride from the next line instead.
    const int outStride = layout.outputs.empty() ? 0 : int(layout.outputs[0].stride);
    const int outStrideBytes = int(layout.outputs[0].stride * ptrdiff_t(layout.outputs[0].element));
    const unsigned row = parameter >> 8;
    const int length = int(parameter & 0xFF) % 9;
    auto* bytes = static_cast<uint8_t*>(p.outputs[0]);
    if constexpr (std::is_same_v<Kernel, TunnelReader<T>>) {
      kernel(static_cast<const uint32_t*>(p.inputs[0]), s.width, s.height, int(layout.inputs[0].stride * 4), out(0),
             out(1), out(2), s.targetWidth, s.targetHeight);
    } else if constexpr (std::is_same_v<Kernel, YccTunnelWriter<T>>) {
      kernel(in(0), in(1), in(2), s.width, s.height, bytes, s.targetWidth, s.targetHeight, outStride,
             PfwPayload().data(), length);
    } else if constexpr (std::is_same_v<Kernel, GbrTunnelWriter<T>>) {
      kernel(in(0), in(1), in(2), s.width, s.height, bytes, s.targetWidth, s.targetHeight, outStride, row,
             PfwPayload().data(), length);
    } else if constexpr (std::is_same_v<Kernel, MatrixL48RWriter<T>>) {
      kernel(in(0), in(1), in(2), s.width, s.height, static_cast<uint16_t*>(p.outputs[0]), s.targetWidth,
             s.targetHeight, outStride, row);
    } else if constexpr (std::is_same_v<Kernel, L48RWriter<T>>) {
      kernel(in(0), in(1), in(2), s.width, s.height, static_cast<uint16_t*>(p.outputs[0]), s.targetWidth,
             s.targetHeight, outStride);
    } else {
      kernel(in(0), in(1), in(2), s.width, s.height, static_cast<uint32_t*>(p.outputs[0]), s.targetWidth,
             s.targetHeight, outStrideBytes, row);
    }
    (void)kind;
  };
}

// The cast to the alias fixes the pointer type that PfwCallOf branches on, and the trailing comma
// lets the expansions follow one another in a braced list.
#define PFW_READER(Name, T) PfwMember{#Name, PfwKind::Reader, sizeof(T) * 8 == 8 ? 8 : 12, 422, "", \
  PfwCallOf<T>(PfwKind::Reader, TunnelReader<T>(portable::Name))},
// The layout token becomes the string that PfwTunnelStore compares, so its spelling must match one
// of the names there.
#define PFW_YCC(Name, T, Layout, S) PfwMember{#Name, PfwKind::YccTunnel, sizeof(T) == 1 ? 8 : 12, S, #Layout, \
  PfwCallOf<T>(PfwKind::YccTunnel, YccTunnelWriter<T>(portable::Name))},
#define PFW_GBR(Name, T, Layout) PfwMember{#Name, PfwKind::GbrTunnel, sizeof(T) == 1 ? 8 : 12, 444, #Layout, \
  PfwCallOf<T>(PfwKind::GbrTunnel, GbrTunnelWriter<T>(portable::Name))},
#define PFW_MATRIX_L48R(Name, T, S) PfwMember{#Name, PfwKind::MatrixL48R, sizeof(T) == 1 ? 8 : 12, S, "", \
  PfwCallOf<T>(PfwKind::MatrixL48R, MatrixL48RWriter<T>(portable::Name))},
#define PFW_L48R(Name, T, S) PfwMember{#Name, PfwKind::L48R, sizeof(T) == 1 ? 8 : 12, S, "", \
  PfwCallOf<T>(PfwKind::L48R, L48RWriter<T>(portable::Name))},
#define PFW_V210(Name, T) PfwMember{#Name, PfwKind::V210, sizeof(T) == 1 ? 8 : 12, 444, "", \
  PfwCallOf<T>(PfwKind::V210, V210Writer<T>(portable::Name))},
// The header's list applies the matching macro to each entry, so a kernel added there gets a case
// here without a further edit.
std::vector<PfwMember> PfwMembers() {
  return {PACKED_FRAME_WRITERS(PFW_READER, PFW_YCC, PFW_GBR, PFW_MATRIX_L48R, PFW_L48R, PFW_V210)};
}
#undef PFW_READER
#undef PFW_YCC
#undef PFW_GBR
#undef PFW_MATRIX_L48R
#undef PFW_L48R
#undef PFW_V210

std::vector<pfw::PictureKernelCase> PfwCases() {
  std::vector<pfw::PictureKernelCase> cases;
  for (const PfwMember& m : PfwMembers()) {
    pfw::PictureContract contract;
    // Six is the V210 group, so the sizes include partial groups.
    contract.sizes = pfw::PictureSizesPastBlock(6);
    contract.layout = [m](const pfw::PictureSize& size, ptrdiff_t padding, pfw::NullPlanes) {
      return PfwLayout(m, size, padding);
    };
    // Parameter: matrix row << 8 | payload length.
    const bool matrix = m.kind == PfwKind::GbrTunnel || m.kind == PfwKind::MatrixL48R || m.kind == PfwKind::V210;
    const bool payload = m.kind == PfwKind::YccTunnel || m.kind == PfwKind::GbrTunnel;
    // Matrix rows go up to 12 and payload lengths up to 8; a kind that takes neither leaves its
    // bits 0.
    const uint32_t rows = matrix ? 12u << 8 : 0, lengths = payload ? 8 : 0;
    // Values between the edges can have any low byte, so the model and the call both reduce it
    // modulo 9: 255 stands for length 3.
    contract.parameter = pfw::InputDomain{0, rows | lengths, {(3u << 8) | lengths, (10u << 8) | 1u, 2u, 0u}};
    // The matrix edges lie above the upper bound of a domain without rows, so they are replaced.
    if (!matrix) contract.parameter.edges = {lengths, 1, 0};
    if (!matrix && !payload) contract.parameter = pfw::InputDomain{};
    pfw::PictureCall model = [m](const pfw::PlanePointers& p, const pfw::PictureSize& size,
                                 const pfw::PictureLayout& layout, uint32_t parameter) {
      if (m.kind == PfwKind::Reader) {
        PfwReaderModel(m, p, size, layout);
      } else {
        PfwWriterModel(m, p, size, layout, parameter);
      }
    };
    cases.push_back({m.name, "LayoutModel", SimdLevel::None, m.call, model, contract});
  }
  return cases;
}

class PackedFrameWriterHarness : public testing::TestWithParam<pfw::PictureKernelCase> {};

TEST_P(PackedFrameWriterHarness, MatchesTheModel) { pfw::CheckPictureKernel(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Members, PackedFrameWriterHarness, testing::ValuesIn(PfwCases()),
                         pfw::HarnessCaseName<pfw::PictureKernelCase>);

// ---- Known values.

TEST(PackedFrameWriterValues, TunnelValuesWithoutPayload) {
  const uint16_t y[2] = {0x123, 0x123}, cb = 0x456, cr = 0x456;
  uint8_t out[8];
  // The result is the number of whole payload bytes embedded, and a length of 0 leaves the samples
  // as they are.
  EXPECT_EQ(portable::TunnelYcc422ToBGRAFrame12(y, &cb, &cr, 2, 1, out, 2, 1, 8, nullptr, 0), 0);
  EXPECT_EQ(out[1], 0x12);  // G
  EXPECT_EQ(out[0], 0x63);  // B
  EXPECT_EQ(out[2], 0x45);  // R
  EXPECT_EQ(out[3], 0xFF);
}

TEST(PackedFrameWriterValues, PayloadBitsAreThePixelsParity) {
  // Luma 5 lies below the payload floor, and the odd V value has a low bit that parity takes over.
  std::vector<uint16_t> y(10, 5), u(5, 3000), v(5, 3001);
  std::vector<uint8_t> out(40);
  const uint8_t payload = 0xA5;
  EXPECT_EQ(portable::TunnelYcc422ToR10LFrame12(y.data(), u.data(), v.data(), 10, 1, out.data(), 10, 1, 40, &payload, 1),
            1);
  for (int i = 0; i < 10; ++i) {
    const uint32_t w = PfwGet32(&out[size_t(4 * i)]);
    const uint32_t g = w >> 14 & 0xFF, b = w >> 4 & 0xFF, r = w >> 24;
    if (i < 8) {
      EXPECT_EQ(std::popcount(g << 16 | b << 8 | r) & 1, (0xA5 >> (7 - i)) & 1) << i;
      EXPECT_EQ(g << 4 | (b & 15), 17u) << i;  // Y 5 lifted to 17
      // V was 3001. Its low bit now carries parity, so with that bit masked U and V both read
      // 3000.
      EXPECT_EQ((r << 4 | b >> 4) & ~1u, i % 2 ? 3000u : 3000u) << i;
    } else {
      EXPECT_EQ(g << 4 | (b & 15), 5u) << i;  // past the payload: unchanged
    }
  }
  // Seven pixels embed no whole byte.
  EXPECT_EQ(portable::TunnelYcc422ToR10LFrame12(y.data(), u.data(), v.data(), 7, 1, out.data(), 7, 1, 40, &payload, 1),
            0);
}

TEST(PackedFrameWriterValues, NarrowWhiteInL48R) {
  // White stays in narrow range: the expected 60160 is 235 * 256.
  const uint8_t y = 235, c = 128;
  uint16_t out[3];
  EXPECT_EQ(portable::Ycc444ToL48RFrame8(&y, &c, &c, 1, 1, out, 1, 1, 3, 0), 0);
  EXPECT_EQ(out[0], 60160);
  EXPECT_EQ(out[1], 60160);
  EXPECT_EQ(out[2], 60160);
}

TEST(PackedFrameWriterValues, V210RowsHoldWholeGroups) {
  std::vector<uint8_t> g(7), b(7), r(7);
  for (int i = 0; i < 7; ++i) g[size_t(i)] = b[size_t(i)] = r[size_t(i)] = uint8_t(20 * i);
  // One word more than two groups need, to catch a write past them.
  std::vector<uint32_t> out(9, 0xDEADBEEF);
  portable::GbrToV210Frame8(g.data(), b.data(), r.data(), 7, 1, out.data(), 7, 1, 32, 1);
  EXPECT_EQ(out[8], 0xDEADBEEF);  // two groups, eight words
  // Pixels 7 to 11 repeat pixel 6: its luma in every Y field of the second group.
  const uint32_t y6 = out[4] >> 10 & 1023;
  // Word 4 holds pixel 6 itself. The repeats sit in the outer fields of words 5 and 7 and the
  // middle field of word 6.
  EXPECT_EQ(out[5] & 1023, y6);
  EXPECT_EQ(out[5] >> 20 & 1023, y6);
  EXPECT_EQ(out[6] >> 10 & 1023, y6);
  EXPECT_EQ(out[7] & 1023, y6);
  EXPECT_EQ(out[7] >> 20 & 1023, y6);
}

TEST(PackedFrameWriterValues, TunnelPictureReadsBackAsItsSource) {
  constexpr int kW = 10, kH = 3;
  std::vector<uint16_t> y(kW * kH), u(kW / 2 * kH), v(kW / 2 * kH);
  for (size_t i = 0; i < y.size(); ++i) y[i] = uint16_t((i * 1237 + 5) % 4096);
  for (size_t i = 0; i < u.size(); ++i) u[i] = uint16_t((i * 911 + 7) % 4096), v[i] = uint16_t((i * 503 + 1) % 4096);
  std::vector<uint32_t> picture(kW * kH);
  // Without a payload no sample is clamped or has its low bit changed, so the 12-bit values come
  // back exactly.
  portable::TunnelYcc422ToR10LFrame12(y.data(), u.data(), v.data(), kW, kH, reinterpret_cast<uint8_t*>(picture.data()),
                                      kW, kH, 4 * kW, nullptr, 0);
  std::vector<uint16_t> y2(kW * kH), u2(kW / 2 * kH), v2(kW / 2 * kH);
  portable::R10LTunnelTo422Frame12(picture.data(), kW, kH, 4 * kW, y2.data(), u2.data(), v2.data(), kW, kH);
  EXPECT_EQ(y2, y);
  EXPECT_EQ(u2, u);
  EXPECT_EQ(v2, v);
  // The same words through the two-step path, bytes first and then joined to 12 bits, must give
  // the same planes as the picture reader.
  for (int row = 0; row < kH; ++row) {
    uint8_t hi[kW], lo[kW], chroma[kW];
    uint16_t ry[kW], ru[kW / 2], rv[kW / 2];
    portable::UnpackR10LRow8(picture.data() + row * kW, hi, lo, chroma, kW);
    portable::PlanarHiLoTo12Row(hi, lo, chroma, kW, ry, ru, rv, 0);
    EXPECT_TRUE(std::equal(ry, ry + kW, y.begin() + row * kW)) << row;
    EXPECT_TRUE(std::equal(ru, ru + kW / 2, u.begin() + row * kW / 2)) << row;
    EXPECT_TRUE(std::equal(rv, rv + kW / 2, v.begin() + row * kW / 2)) << row;
  }
}

// ---- Pointers: portable at start, and the probe installs no variant into them.

#define PFW_PROBED(Name, ...) PROBED_PORTABLE_ONLY(Name),
const ProbedPointer kPfwPointers[] = {
    PACKED_FRAME_WRITERS(PFW_PROBED, PFW_PROBED, PFW_PROBED, PFW_PROBED, PFW_PROBED, PFW_PROBED)};
#undef PFW_PROBED
// Initialised for its side effect. Definitions at namespace scope in one source run in order, so
// the table above exists by then.
const bool kPfwRegistered = RegisterProbedFamily(kPfwPointers);
// A snapshot taken during static initialisation, so the test sees the pointers as they were before
// any test body ran.
const std::vector<const void*> kPfwValuesAtStart = CurrentValues(kPfwPointers);

TEST(PackedFrameWriterProbe, PointersStartPortableAndStaySo) {
  // Pins the length of the kernel list; adding or removing a member means changing this number.
  ASSERT_EQ(std::size(kPfwPointers), 40u);
  for (size_t i = 0; i < std::size(kPfwPointers); ++i) {
    EXPECT_EQ(kPfwValuesAtStart[i], kPfwPointers[i].portableKernel) << kPfwPointers[i].name;
  }
  ExpectAvx2SelectsTheVariants(kPfwPointers);
}

}  // namespace
