#include "kernels/PackedLineKernels.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kernels/SampleKernels.h"

namespace {

// Byte positions of the two luma samples and the chroma pair within a 4-byte pixel pair.
struct PairOrder {
  int y0;
  int u;
  int y1;
  int v;
};
constexpr PairOrder kUyvy{1, 0, 3, 2};
constexpr PairOrder kYuyv{0, 1, 2, 3};

// `pairs` whole pairs; 8-bit samples shifted left by Shift. Plain loops over pairs, so that the
// compiler vectorises them.
template <PairOrder Order, int Shift, typename Out>
void PairsToPlanar(const uint8_t* source, Out* y, Out* u, Out* v, ptrdiff_t pairs) {
  if (!u || !v) {
    for (ptrdiff_t k = 0; k < pairs; ++k) {
      y[2 * k] = Out(source[4 * k + Order.y0] << Shift);
      y[2 * k + 1] = Out(source[4 * k + Order.y1] << Shift);
    }
    return;
  }
  for (ptrdiff_t k = 0; k < pairs; ++k) {
    y[2 * k] = Out(source[4 * k + Order.y0] << Shift);
    u[k] = Out(source[4 * k + Order.u] << Shift);
    y[2 * k + 1] = Out(source[4 * k + Order.y1] << Shift);
    v[k] = Out(source[4 * k + Order.v] << Shift);
  }
}

ptrdiff_t PairsCovering(int count) { return count <= 0 ? 0 : (ptrdiff_t(count) + 1) / 2; }

template <PairOrder Order, int Shift, typename Out>
void PackedLineToPlanar(const void* source, Out* y, Out* u, Out* v, int count) {
  PairsToPlanar<Order, Shift>(static_cast<const uint8_t*>(source), y, u, v, PairsCovering(count));
}

// ---- V210: six pixels in four little-endian words of three 10-bit codes each.

constexpr ptrdiff_t kGroupPixels = 6;
constexpr ptrdiff_t kGroupWords = 4;

struct To8Bits {
  using Sample = uint8_t;
  // Rounded, and clamped since codes 1022 and 1023 would round to 256.
  static uint8_t Luma(uint32_t code) { return uint8_t(std::min<uint32_t>((code + 2) >> 2, 255)); }
  static uint8_t Chroma(uint32_t code) { return uint8_t(code >> 2); }
};

struct To12Bits {
  using Sample = uint16_t;
  static uint16_t Luma(uint32_t code) { return uint16_t(code << 2); }
  static uint16_t Chroma(uint32_t code) { return uint16_t(code << 2); }
};

constexpr uint32_t Code(uint32_t word, int field) { return (word >> (10 * field)) & 0x3FF; }

// Words w[0..] of one group; `pairs` of its three pairs, each writing Y 2k, 2k+1 and U, V k.
template <typename Depth>
void GroupToPlanar(const uint32_t* w, typename Depth::Sample* y, typename Depth::Sample* u,
                   typename Depth::Sample* v, int pairs, bool chroma) {
  // (word, field) of U, Y0, V, Y1 for each pair, by the V210 word table.
  static constexpr int kFields[3][4][2] = {
      {{0, 0}, {0, 1}, {0, 2}, {1, 0}},
      {{1, 1}, {1, 2}, {2, 0}, {2, 1}},
      {{2, 2}, {3, 0}, {3, 1}, {3, 2}},
  };
  for (int k = 0; k < pairs; ++k) {
    const auto& f = kFields[k];
    y[2 * k] = Depth::Luma(Code(w[f[1][0]], f[1][1]));
    y[2 * k + 1] = Depth::Luma(Code(w[f[3][0]], f[3][1]));
    if (chroma) {
      u[k] = Depth::Chroma(Code(w[f[0][0]], f[0][1]));
      v[k] = Depth::Chroma(Code(w[f[2][0]], f[2][1]));
    }
  }
}

// Words a partial group of `pairs` pairs reads: 0, 2 or 3.
constexpr ptrdiff_t kTailWords[3] = {0, 2, 3};

template <typename Depth>
void Pack10LineToPlanar(const void* source, typename Depth::Sample* y, typename Depth::Sample* u,
                        typename Depth::Sample* v, int count) {
  if (count <= 0) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(source);
  const bool chroma = u && v;
  const ptrdiff_t groups = count / kGroupPixels;
  uint32_t words[kGroupWords];
  for (ptrdiff_t g = 0; g < groups; ++g) {
    memcpy(words, bytes + g * kGroupWords * 4, sizeof(words));
    GroupToPlanar<Depth>(words, y + g * kGroupPixels, chroma ? u + g * 3 : u, chroma ? v + g * 3 : v, 3, chroma);
  }
  const int tailPairs = int(count % kGroupPixels) / 2;
  if (tailPairs == 0) return;
  memcpy(words, bytes + groups * kGroupWords * 4, size_t(kTailWords[tailPairs]) * 4);
  GroupToPlanar<Depth>(words, y + groups * kGroupPixels, chroma ? u + groups * 3 : u, chroma ? v + groups * 3 : v,
                       tailPairs, chroma);
}

}  // namespace

PackedPictureWork PreparePackedPicture(int width, int height, uint8_t* y, uint8_t* u, uint8_t* v, int targetWidth,
                                       int targetHeight, PlanarChroma chroma) {
  if (targetWidth <= 0 || targetHeight <= 0) return {};
  if (width != targetWidth || height != targetHeight) {
    const int chromaBytes = targetWidth / 2 * (chroma == PlanarChroma::EveryLine ? targetHeight : targetHeight / 2);
    FillBytes(y, 0, targetWidth * targetHeight);
    FillBytes(u, 128, chromaBytes);
    FillBytes(v, 128, chromaBytes);
  }
  if (width <= 0 || height <= 0) return {};
  return {std::min(width, targetWidth) / 2, std::min(height, targetHeight)};
}

namespace portable {

void UyvyToPlanar8(const void* source, uint8_t* y, uint8_t* u, uint8_t* v, int count) {
  PackedLineToPlanar<kUyvy, 0>(source, y, u, v, count);
}

void UyvyToPlanar12(const void* source, uint16_t* y, uint16_t* u, uint16_t* v, int count) {
  PackedLineToPlanar<kUyvy, 4>(source, y, u, v, count);
}

void YuyvToPlanar8(const void* source, uint8_t* y, uint8_t* u, uint8_t* v, int count) {
  PackedLineToPlanar<kYuyv, 0>(source, y, u, v, count);
}

void YuyvToPlanar12(const void* source, uint16_t* y, uint16_t* u, uint16_t* v, int count) {
  PackedLineToPlanar<kYuyv, 4>(source, y, u, v, count);
}

void Pack10ToPlanar8(const void* source, uint8_t* y, uint8_t* u, uint8_t* v, int count) {
  Pack10LineToPlanar<To8Bits>(source, y, u, v, count);
}

void Pack10ToPlanar12(const void* source, uint16_t* y, uint16_t* u, uint16_t* v, int count) {
  Pack10LineToPlanar<To12Bits>(source, y, u, v, count);
}

void Packed422ToPlanar8(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                        uint8_t* v, int targetWidth, int targetHeight) {
  const PackedPictureWork work =
      PreparePackedPicture(width, height, y, u, v, targetWidth, targetHeight, PlanarChroma::EveryLine);
  const ptrdiff_t chromaStride = targetWidth / 2;
  for (ptrdiff_t line = 0; line < work.lines; ++line) {
    PairsToPlanar<kUyvy, 0>(source + line * sourceStride, y + line * targetWidth, u + line * chromaStride,
                            v + line * chromaStride, work.pairs);
  }
}

void Packed422To420Picture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                           uint8_t* v, int targetWidth, int targetHeight) {
  const PackedPictureWork work =
      PreparePackedPicture(width, height, y, u, v, targetWidth, targetHeight, PlanarChroma::EveryLinePair);
  const ptrdiff_t chromaStride = targetWidth / 2;
  for (ptrdiff_t pair = 0; pair < work.lines / 2; ++pair) {
    const uint8_t* first = source + 2 * pair * sourceStride;
    uint8_t* luma = y + 2 * pair * targetWidth;
    PairsToPlanar<kUyvy, 0>(first, luma, u + pair * chromaStride, v + pair * chromaStride, work.pairs);
    PairsToPlanar<kUyvy, 0, uint8_t>(first + sourceStride, luma + targetWidth, nullptr, nullptr, work.pairs);
  }
}

void UyvyRowToPlanar8(const uint8_t* source, int count, uint8_t* y, uint8_t* u, uint8_t* v) {
  constexpr ptrdiff_t kGroupPairs = 8;
  if (count < 2) return;
  const ptrdiff_t pairs = count / 2;
  PairsToPlanar<kUyvy, 0>(source, y, u, v, (pairs + kGroupPairs - 1) / kGroupPairs * kGroupPairs);
}

void UyvyPairToPlanar420(const uint8_t* source, int width, int sourceStride, uint8_t* y, uint8_t* u, uint8_t* v) {
  const ptrdiff_t pairs = PairsCovering(width);
  const uint8_t* second = source + sourceStride;
  for (ptrdiff_t k = 0; k < pairs; ++k) {
    y[2 * k] = source[4 * k + kUyvy.y0];
    y[2 * k + 1] = source[4 * k + kUyvy.y1];
    u[k] = uint8_t((source[4 * k + kUyvy.u] + second[4 * k + kUyvy.u] + 1) >> 1);
    v[k] = uint8_t((source[4 * k + kUyvy.v] + second[4 * k + kUyvy.v] + 1) >> 1);
  }
  // The second row after the first: for an odd width the first row's last sample lands on the
  // second row's first, which must be the second line's.
  PairsToPlanar<kUyvy, 0, uint8_t>(second, y + width, nullptr, nullptr, pairs);
}

}  // namespace portable

constinit UnpackRow8Kernel UyvyToPlanar8 = portable::UyvyToPlanar8;
constinit UnpackRow16Kernel UyvyToPlanar12 = portable::UyvyToPlanar12;
constinit UnpackRow8Kernel YuyvToPlanar8 = portable::YuyvToPlanar8;
constinit UnpackRow16Kernel YuyvToPlanar12 = portable::YuyvToPlanar12;
constinit UnpackRow8Kernel Pack10ToPlanar8 = portable::Pack10ToPlanar8;
constinit UnpackRow16Kernel Pack10ToPlanar12 = portable::Pack10ToPlanar12;
constinit PackedPictureKernel Packed422ToPlanar8 = portable::Packed422ToPlanar8;
constinit PackedPictureKernel Packed422To420Picture = portable::Packed422To420Picture;
constinit UyvyRowKernel UyvyRowToPlanar8 = portable::UyvyRowToPlanar8;
constinit UyvyPairKernel UyvyPairToPlanar420 = portable::UyvyPairToPlanar420;
