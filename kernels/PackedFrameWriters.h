// Tunnel pictures and packed-frame writers: whole-picture converters between planar pictures and
// the tunnel picture (RGB pixels that carry 12-bit YCbCr 4:2:2 samples), L48R and V210.
//
// Planar sources are unpadded: plane 1 (Y or G) rows of width samples; planes 2 and 3 rows of
// (width + 1) / 2 samples where 4:2:0 or 4:2:2 and width where 4:4:4, and (height + 1) / 2
// chroma rows for 4:2:0. 8-bit samples are bytes (chroma mid 128), 12-bit ones 16-bit words
// (mid 2048). Every kernel converts exactly min(source, target) rows and pixels per row: both
// pixels of a pair take the pair's chroma (an odd last pixel too), both rows of a 4:2:0 row pair
// the pair's chroma row, and nothing outside the target rectangle is written.
//
// Tunnel picture: per pixel, with Y its 12-bit luma and K its 12-bit chroma (Cb on the even pixel
// of a pair, Cr on the odd one), the tunnel values G = Y >> 4, B = (K & 0xf) << 4 | (Y & 0xf),
// R = K >> 4, placed as
//   R10L   a 32-bit LE word: G bits 14-21, B 4-11, R 24-31, the rest 0
//   AB30   a 32-bit LE word: G bits 12-19, B 22-29, R 2-9, bits 30-31 set, the rest 0
//   BGRA   bytes B, G, R, 255              RGBA   bytes R, G, B, 255
// so that the 8-bit unpackers of these layouts return the tunnel values.
//
// Tunnel readers (an R10L tunnel picture, stride in bytes) write packed target planes: Y rows
// target-width apart, U and V rows (target-width + 1) / 2 apart, one chroma row per luma row.
// Samples of the target that the source does not cover take Y 0 and chroma at mid through
// FillWordsPrivate or FillBytesPrivate; an odd last pixel's missing Cr counts as not covered.
//
// Tunnel writers embed a payload, most significant bit first, one bit per converted pixel in
// raster order: while bits remain, Y is kept within 17..4078 and K within 16..4078, and K's lowest
// bit makes the parity of the pixel's 24 tunnel bits equal the payload bit. They return the
// number of payload bytes whose eight bits were all embedded. The G, B, R writers compute Y per
// pixel and Cb, Cr from the even pixel of each pair through the RGB-to-YCbCr row at 12 bits.
//
// L48R writers (R, G, B as 16-bit LE words; stride in 16-bit words) convert YCbCr through the
// YCbCr-to-RGB row to 16 bits, or shift G, B, R planes up to 16 bits; they return 0.
//
// V210 writers (stride in bytes) convert G, B, R 4:4:4 through the RGB-to-YCbCr row to 10 bits,
// the chroma of each pair from its even pixel, six pixels to four words: Cb0 | Y0 << 10 | Cr0 << 20,
// Y1 | Cb2 << 10 | Y2 << 20, Cr2 | Y3 << 10 | Cb4 << 20, Y4 | Cr4 << 10 | Y5 << 20. A row holds whole
// groups: the last group's pixels past the converted width repeat the last pixel.
#pragma once

#include <cstdint>

template <typename Out>
using TunnelReader = void (*)(const uint32_t* source, int width, int height, int sourceStride, Out* y, Out* u,
                              Out* v, int targetWidth, int targetHeight);
template <typename In>
using YccTunnelWriter = int (*)(const In* y, const In* u, const In* v, int width, int height, uint8_t* target,
                                int targetWidth, int targetHeight, int targetStride, const uint8_t* payload,
                                int payloadLength);
template <typename In>
using GbrTunnelWriter = int (*)(const In* g, const In* b, const In* r, int width, int height, uint8_t* target,
                                int targetWidth, int targetHeight, int targetStride, unsigned row,
                                const uint8_t* payload, int payloadLength);
template <typename In>
using MatrixL48RWriter = int (*)(const In* y, const In* u, const In* v, int width, int height, uint16_t* target,
                                 int targetWidth, int targetHeight, int targetStride, unsigned row);
template <typename In>
using L48RWriter = int (*)(const In* g, const In* b, const In* r, int width, int height, uint16_t* target,
                           int targetWidth, int targetHeight, int targetStride);
template <typename In>
using V210Writer = void (*)(const In* g, const In* b, const In* r, int width, int height, uint32_t* target,
                            int targetWidth, int targetHeight, int targetStride, unsigned row);

// Members as Reader(name, sample), YccTunnel(name, sample, layout, sampling),
// GbrTunnel(name, sample, layout), MatrixL48R(name, sample, sampling), L48R(name, sample,
// sampling), V210(name, sample).
// clang-format off
#define TUNNEL_LAYOUT_WRITERS(YccTunnel, GbrTunnel, Layout)                       \
  YccTunnel(TunnelYcc444To##Layout##Frame12, uint16_t, Layout, 444)               \
  YccTunnel(TunnelYcc444To##Layout##Frame8, uint8_t, Layout, 444)                 \
  YccTunnel(TunnelYcc422To##Layout##Frame12, uint16_t, Layout, 422)               \
  YccTunnel(TunnelYcc422To##Layout##Frame8, uint8_t, Layout, 422)                 \
  GbrTunnel(TunnelGbrTo##Layout##Frame12, uint16_t, Layout)                       \
  GbrTunnel(TunnelGbrTo##Layout##Frame8, uint8_t, Layout)
#define PACKED_FRAME_WRITERS(Reader, YccTunnel, GbrTunnel, MatrixL48R, L48R, V210) \
  Reader(R10LTunnelTo422Frame12, uint16_t)                                         \
  Reader(R10LTunnelTo422Frame8, uint8_t)                                           \
  TUNNEL_LAYOUT_WRITERS(YccTunnel, GbrTunnel, R10L)                                \
  TUNNEL_LAYOUT_WRITERS(YccTunnel, GbrTunnel, BGRA)                                \
  TUNNEL_LAYOUT_WRITERS(YccTunnel, GbrTunnel, RGBA)                                \
  TUNNEL_LAYOUT_WRITERS(YccTunnel, GbrTunnel, AB30)                                \
  MatrixL48R(Ycc420ToL48RFrame8, uint8_t, 420)                                     \
  MatrixL48R(Ycc422ToL48RFrame8, uint8_t, 422)                                     \
  MatrixL48R(Ycc444ToL48RFrame8, uint8_t, 444)                                     \
  MatrixL48R(Ycc420ToL48RFrame12, uint16_t, 420)                                   \
  MatrixL48R(Ycc422ToL48RFrame12, uint16_t, 422)                                   \
  MatrixL48R(Ycc444ToL48RFrame12, uint16_t, 444)                                   \
  L48R(Gbr420ToL48RFrame8, uint8_t, 420)                                           \
  L48R(Gbr422ToL48RFrame8, uint8_t, 422)                                           \
  L48R(Gbr444ToL48RFrame8, uint8_t, 444)                                           \
  L48R(Gbr420ToL48RFrame12, uint16_t, 420)                                         \
  L48R(Gbr422ToL48RFrame12, uint16_t, 422)                                         \
  L48R(Gbr444ToL48RFrame12, uint16_t, 444)                                         \
  V210(GbrToV210Frame8, uint8_t)                                                   \
  V210(GbrToV210Frame12, uint16_t)
// clang-format on

#define PFW_DECLARE_READER(Name, T, ...) \
  void Name(const uint32_t*, int, int, int, T*, T*, T*, int, int);
#define PFW_DECLARE_YCC_TUNNEL(Name, T, ...) \
  int Name(const T*, const T*, const T*, int, int, uint8_t*, int, int, int, const uint8_t*, int);
#define PFW_DECLARE_GBR_TUNNEL(Name, T, ...) \
  int Name(const T*, const T*, const T*, int, int, uint8_t*, int, int, int, unsigned, const uint8_t*, int);
#define PFW_DECLARE_MATRIX_L48R(Name, T, ...) \
  int Name(const T*, const T*, const T*, int, int, uint16_t*, int, int, int, unsigned);
#define PFW_DECLARE_L48R(Name, T, ...) int Name(const T*, const T*, const T*, int, int, uint16_t*, int, int, int);
#define PFW_DECLARE_V210(Name, T, ...) \
  void Name(const T*, const T*, const T*, int, int, uint32_t*, int, int, int, unsigned);
namespace portable {
PACKED_FRAME_WRITERS(PFW_DECLARE_READER, PFW_DECLARE_YCC_TUNNEL, PFW_DECLARE_GBR_TUNNEL, PFW_DECLARE_MATRIX_L48R,
                     PFW_DECLARE_L48R, PFW_DECLARE_V210)
}  // namespace portable
#undef PFW_DECLARE_READER
#undef PFW_DECLARE_YCC_TUNNEL
#undef PFW_DECLARE_GBR_TUNNEL
#undef PFW_DECLARE_MATRIX_L48R
#undef PFW_DECLARE_L48R
#undef PFW_DECLARE_V210

// Kernel pointers, each named after its kernel.
#define PFW_POINTER_READER(Name, T, ...) extern TunnelReader<T> Name;
#define PFW_POINTER_YCC_TUNNEL(Name, T, ...) extern YccTunnelWriter<T> Name;
#define PFW_POINTER_GBR_TUNNEL(Name, T, ...) extern GbrTunnelWriter<T> Name;
#define PFW_POINTER_MATRIX_L48R(Name, T, ...) extern MatrixL48RWriter<T> Name;
#define PFW_POINTER_L48R(Name, T, ...) extern L48RWriter<T> Name;
#define PFW_POINTER_V210(Name, T, ...) extern V210Writer<T> Name;
PACKED_FRAME_WRITERS(PFW_POINTER_READER, PFW_POINTER_YCC_TUNNEL, PFW_POINTER_GBR_TUNNEL, PFW_POINTER_MATRIX_L48R,
                     PFW_POINTER_L48R, PFW_POINTER_V210)
#undef PFW_POINTER_READER
#undef PFW_POINTER_YCC_TUNNEL
#undef PFW_POINTER_GBR_TUNNEL
#undef PFW_POINTER_MATRIX_L48R
#undef PFW_POINTER_L48R
#undef PFW_POINTER_V210
