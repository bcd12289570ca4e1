/*
 * Converts lines and whole pictures between packed 4:2:2 formats (UYVY, YUYV, V210) and planar
 * samples. Line routines work on pixel pairs, with byte order, shift and depth as template
 * arguments; V210 is handled in groups of three pairs. Picture kernels clip to the size that
 * source and target share, many through PreparePackedPicture, which can also fill the target
 * first, or PlanarPictureWorkOf, and then run a line routine per line, choosing the chroma row by
 * the sampling. Nothing is remembered between calls. The kernels live in namespace portable, and
 * global pointers start at them.
 */
#include "kernels/PackedLineKernels.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "kernels/SampleKernels.h"

namespace {

// Byte positions of the two luma samples and the chroma pair within a 4-byte pixel pair.
struct PairOrder {
  int y0;
  int u;
  int y1;
  int v;
};
// UYVY stores U, Y0, V, Y1 and YUYV stores Y0, U, Y1, V. The orders are passed as template
// arguments, so the offsets are compile-time constants inside the loops.
constexpr PairOrder kUyvy{1, 0, 3, 2};
constexpr PairOrder kYuyv{0, 1, 2, 3};

// `pairs` whole pairs; 8-bit samples shifted left by Shift. Plain loops over pairs, so that the
// compiler vectorises them.
template <PairOrder Order, int Shift, typename Out>
void PairsToPlanar(const uint8_t* source, Out* y, Out* u, Out* v, ptrdiff_t pairs) {
  // Either chroma pointer being null means luma only, and then neither chroma plane is written.
  // Testing once out here keeps the branch out of the loops.
  if (!u || !v) {
    for (ptrdiff_t k = 0; k < pairs; ++k) {
      // A Shift of 4 widens 8-bit samples to 12 bits: 235 becomes 3760.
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

// Rounds an odd count up: 5 pixels become 3 pairs, so callers read or write a sixth pixel and
// their buffers must have room for it. The cast before the + 1 avoids overflow at the largest int.
ptrdiff_t PairsCovering(int count) { return count <= 0 ? 0 : (ptrdiff_t(count) + 1) / 2; }

template <PairOrder Order, int Shift, typename Out>
void PackedLineToPlanar(const void* source, Out* y, Out* u, Out* v, int count) {
  PairsToPlanar<Order, Shift>(static_cast<const uint8_t*>(source), y, u, v, PairsCovering(count));
}

// ---- V210: six pixels in four little-endian words of three 10-bit codes each.

constexpr ptrdiff_t kGroupPixels = 6;
// A group is 16 bytes: twelve 10-bit codes, six luma and three each of U and V.
constexpr ptrdiff_t kGroupWords = 4;

// Luma is rounded but chroma is truncated, so code 514 gives luma 129 and chroma 128.
struct To8Bits {
  using Sample = uint8_t;
  // Rounded, and clamped since codes 1022 and 1023 would round to 256.
  static uint8_t Luma(uint32_t code) { return uint8_t(std::min<uint32_t>((code + 2) >> 2, 255)); }
  static uint8_t Chroma(uint32_t code) { return uint8_t(code >> 2); }
};

// The shift leaves the two lowest bits 0, so the highest code, 1023, becomes 4092.
struct To12Bits {
  using Sample = uint16_t;
  static uint16_t Luma(uint32_t code) { return uint16_t(code << 2); }
  static uint16_t Chroma(uint32_t code) { return uint16_t(code << 2); }
};

// Field 0 is the lowest ten bits. The mask also drops the word's two unused top bits when field 2
// is read.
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
  // Pair 1, for example, takes U and Y0 from fields 1 and 2 of word 1, and V and Y1 from fields 0
  // and 1 of word 2. Fewer than three pairs never touch the later words, which Pack10LineToPlanar
  // counts on for a partial group.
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

// Unlike PackedLineToPlanar this drops an odd last pixel: a count of 11 is one whole group and two
// pairs, so 10 luma samples are written.
template <typename Depth>
void Pack10LineToPlanar(const void* source, typename Depth::Sample* y, typename Depth::Sample* u,
                        typename Depth::Sample* v, int count) {
  if (count <= 0) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(source);
  // Both chroma planes or neither. The flag is passed on because the offsets below must not be
  // added to a null pointer.
  const bool chroma = u && v;
  const ptrdiff_t groups = count / kGroupPixels;
  uint32_t words[kGroupWords];
  for (ptrdiff_t g = 0; g < groups; ++g) {
    // Copying the group into a local array allows a source of any alignment.
    memcpy(words, bytes + g * kGroupWords * 4, sizeof(words));
    GroupToPlanar<Depth>(words, y + g * kGroupPixels, chroma ? u + g * 3 : u, chroma ? v + g * 3 : v, 3, chroma);
  }
  // The remainder 0..5 becomes 0, 1 or 2 pairs; a single left-over pixel produces nothing.
  const int tailPairs = int(count % kGroupPixels) / 2;
  if (tailPairs == 0) return;
  // Copies just the words that the remaining pairs use, so the read does not pass the end of a
  // line whose last group is cut short. One pair needs 2 words, two pairs need 3; the rest of the
  // array is stale or unset and stays unread.
  memcpy(words, bytes + groups * kGroupWords * 4, size_t(kTailWords[tailPairs]) * 4);
  GroupToPlanar<Depth>(words, y + groups * kGroupPixels, chroma ? u + groups * 3 : u, chroma ? v + groups * 3 : v,
                       tailPairs, chroma);
}


// ---- Planar to packed.

// `pairs` whole pairs from planar samples narrowed by a right shift of Shift.
template <PairOrder Order, int Shift, typename In>
void PlanarToPairs(uint8_t* destination, const In* y, const In* u, const In* v, ptrdiff_t pairs) {
  // The shift truncates: with Shift 4 a 12-bit 4095 becomes 255 and 31 becomes 1. Both chroma
  // planes are required here, unlike in PairsToPlanar.
  for (ptrdiff_t k = 0; k < pairs; ++k) {
    destination[4 * k + Order.y0] = uint8_t(y[2 * k] >> Shift);
    destination[4 * k + Order.u] = uint8_t(u[k] >> Shift);
    destination[4 * k + Order.y1] = uint8_t(y[2 * k + 1] >> Shift);
    destination[4 * k + Order.v] = uint8_t(v[k] >> Shift);
  }
}

// V210 from `pairs` pairs whose codes the callables give: luma(pixel), u(pair), v(pair). Whole
// groups of four words, then the first 2 or 3 words of a partial group, their unused fields 0.
template <typename Luma, typename ChromaU, typename ChromaV>
void PairsToV210(uint8_t* destination, ptrdiff_t pairs, Luma luma, ChromaU chromaU, ChromaV chromaV) {
  for (ptrdiff_t first = 0; first < pairs; first += 3) {
    const int inGroup = int(std::min<ptrdiff_t>(3, pairs - first));
    // Cleared for each group because the codes are ORed in; left-over bits would mix with the next
    // group's codes.
    uint32_t words[kGroupWords] = {};
    for (int k = 0; k < inGroup; ++k) {
      const ptrdiff_t pair = first + k;
      // The order within a pair is U, Y0, V, Y1, the same order that kFields describes for
      // reading.
      const uint32_t fields[4] = {chromaU(pair), luma(2 * pair), chromaV(pair), luma(2 * pair + 1)};
      for (int i = 0; i < 4; ++i) {
        // The twelve codes are numbered through the group. The first luma of pair 1 is number 5,
        // so it goes to word 1 at bits 20 to 29.
        const int field = 4 * k + i;
        words[field / 3] |= (fields[i] & 0x3FF) << (10 * (field % 3));
      }
    }
    // Four pairs write 16 bytes for the first group and 8 for the second, so nothing past the last
    // used word is touched.
    const ptrdiff_t wordCount = inGroup == 3 ? kGroupWords : kTailWords[inGroup];
    memcpy(destination + first / 3 * kGroupWords * 4, words, size_t(wordCount) * 4);
  }
}

// 8-bit samples become 10-bit codes by << 2, 12-bit ones by >> 2.
uint32_t TenBitCode(uint8_t sample) { return uint32_t(sample) << 2; }
// The overload follows the sample type: 8-bit 255 becomes 1020, 12-bit 4095 becomes 1023.
// PairsToV210 masks the result to ten bits.
uint32_t TenBitCode(uint16_t sample) { return uint32_t(sample) >> 2; }

template <typename In>
void PlanarLineToV210(uint32_t* destination, const In* y, const In* u, const In* v, int count) {
  // An odd last pixel is dropped: 11 pixels give 3 + 2 = 5 pairs. Picture kernels pad to whole
  // groups instead, so the two differ in how much they write.
  const ptrdiff_t pairs = count <= 0 ? 0 : count / kGroupPixels * 3 + count % kGroupPixels / 2;
  PairsToV210(
      reinterpret_cast<uint8_t*>(destination), pairs, [y](ptrdiff_t x) { return TenBitCode(y[x]); },
      [u](ptrdiff_t k) { return TenBitCode(u[k]); }, [v](ptrdiff_t k) { return TenBitCode(v[k]); });
}

template <PairOrder Order, PlanarChroma Chroma>
void PlanarPictureToPacked(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride, int sourceHeight,
                           uint8_t* destination, int width, int height, int destinationStride) {
  const PackedPictureWork work = PlanarPictureWorkOf(lumaStride, sourceHeight, width, height);
  // lumaStride counts samples and doubles as the source width; the chroma rows are taken to be
  // half as long, without padding.
  const ptrdiff_t chromaStride = lumaStride / 2;
  for (ptrdiff_t line = 0; line < work.lines; ++line) {
    const ptrdiff_t chromaRow = Chroma == PlanarChroma::EveryLine ? line : line / 2;
    PlanarToPairs<Order, 0>(destination + line * destinationStride, y + line * lumaStride,
                            u + chromaRow * chromaStride, v + chromaRow * chromaStride, work.pairs);
  }
}

// Planar pictures into V210: whole groups of 6 over the pixels, a last partial group repeating
// the line's last pixel. Codes picks the codes of a line from its samples.
template <PlanarChroma Chroma, typename In, typename Codes>
void PlanarPictureToV210(const In* y, const In* u, const In* v, int lumaStride, int lineCount, uint8_t* destination,
                         int width, int lineLimit, int destinationStride, Codes codes) {
  const ptrdiff_t chromaStride = lumaStride / 2;
  // A luma stride of 1 leaves no chroma sample to repeat, so it returns like an empty picture;
  // otherwise lastPair below would be -1.
  if (chromaStride <= 0 || width <= 0 || lineCount <= 0 || lineLimit <= 0) return;
  const ptrdiff_t pixels = std::min(lumaStride, width);
  // Rounded up to whole groups: 8 pixels give 2 groups, 6 pairs, so every line writes 32 bytes and
  // the destination stride has to allow for that.
  const ptrdiff_t pairs = (pixels + kGroupPixels - 1) / kGroupPixels * 3;
  const ptrdiff_t lastPixel = pixels - 1;
  // An odd last pixel of a source row has no chroma of its own: it takes the row's last.
  const ptrdiff_t lastPair = std::min(lastPixel / 2, chromaStride - 1);
  const int lines = std::min(lineCount, lineLimit);
  for (ptrdiff_t line = 0; line < lines; ++line) {
    const ptrdiff_t chromaRow = Chroma == PlanarChroma::EveryLine ? line : line / 2;
    const In* lumaRow = y + line * lumaStride;
    const In* uRow = u + chromaRow * chromaStride;
    const In* vRow = v + chromaRow * chromaStride;
    // Plain references rather than a structured binding: clang 14, which builds the fuzz
    // programs, does not let lambdas capture bindings.
    const auto lineCodes = codes(line);
    const auto& lumaCode = lineCodes.first;
    const auto& chromaCode = lineCodes.second;
    PairsToV210(
        destination + line * destinationStride, pairs,
        [&](ptrdiff_t x) { return lumaCode(lumaRow[std::min(x, lastPixel)]); },
        [&](ptrdiff_t k) { return chromaCode(uRow[std::min(k, lastPair)]); },
        [&](ptrdiff_t k) { return chromaCode(vRow[std::min(k, lastPair)]); });
  }
}

template <typename In>
auto PlainTenBitCodes() {
  // Ignores the line number and gives luma and chroma the same plain conversion.
  return [](ptrdiff_t) {
    const auto code = [](In sample) { return TenBitCode(sample); };
    return std::pair{code, code};
  };
}

// Packed pictures (UYVY or YUY2) into planar 4:2:0 by line pairs, chroma from line 2p.
template <PairOrder Order>
void PackedPictureTo420(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                        uint8_t* v, int targetWidth, int targetHeight) {
  const PackedPictureWork work =
      PreparePackedPicture(width, height, y, u, v, targetWidth, targetHeight, PlanarChroma::EveryLinePair);
  const ptrdiff_t chromaStride = targetWidth / 2;
  // Works on whole line pairs, so an odd last line is not converted.
  for (ptrdiff_t pair = 0; pair < work.lines / 2; ++pair) {
    const uint8_t* first = source + 2 * pair * sourceStride;
    uint8_t* luma = y + 2 * pair * targetWidth;
    // Chroma comes from the first line of the pair alone; the second call passes null chroma
    // pointers, so that line's chroma is discarded, not averaged in.
    PairsToPlanar<Order, 0>(first, luma, u + pair * chromaStride, v + pair * chromaStride, work.pairs);
    PairsToPlanar<Order, 0, uint8_t>(first + sourceStride, luma + targetWidth, nullptr, nullptr, work.pairs);
  }
}

// The rounded average of the chroma byte at `offset` of pairs 2j and 2j + 1 of a UYVY line.
uint8_t AverageOfTwoPairs(const uint8_t* line, ptrdiff_t j, int offset) {
  // Pairs are 4 bytes, so two of them span 8. The sum is computed as int and cannot overflow a
  // byte; 100 and 103 average to 102.
  return uint8_t((line[8 * j + offset] + line[8 * j + 4 + offset] + 1) >> 1);
}

// One UYVY line of a field picture: `groups` groups of 4 pixels (half width) or the line's
// pairs (full width) into a luma row and, where given, a chroma row.
void FieldLine(const uint8_t* line, ptrdiff_t units, bool halfWidth, uint8_t* luma, uint8_t* u, uint8_t* v) {
  // The meaning of units depends on the flag: pairs of 4 bytes at full width, groups of 8 bytes at
  // half width. Either way a unit yields two luma samples and one U and V.
  if (!halfWidth) {
    PairsToPlanar<kUyvy, 0>(line, luma, u, v, units);
    return;
  }
  for (ptrdiff_t j = 0; j < units; ++j) {
    // Half width keeps pixels 0 and 2 of the four and the chroma of the first pair, without
    // averaging.
    luma[2 * j] = line[8 * j + kUyvy.y0];
    luma[2 * j + 1] = line[8 * j + 4 + kUyvy.y0];
    if (u && v) {
      u[j] = line[8 * j + kUyvy.u];
      v[j] = line[8 * j + kUyvy.v];
    }
  }
}

// Source line `line` of a field picture to luma row `row` and, when the chroma row lies in
// the plane, chroma row `chromaRow`.
struct FieldTarget {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int targetWidth;
  int chromaRows;
};

void FieldLineTo(const FieldTarget& target, const uint8_t* line, ptrdiff_t units, bool halfWidth, ptrdiff_t row,
                 ptrdiff_t chromaRow) {
  const ptrdiff_t chromaStride = target.targetWidth / 2;
  // A chroma row past the plane turns the line into luma only. A target 5 lines high has 2 chroma
  // rows, so luma row 4 asks for chroma row 2 and gets none.
  const bool chroma = chromaRow < target.chromaRows;
  FieldLine(line, units, halfWidth, target.y + row * target.targetWidth,
            chroma ? target.u + chromaRow * chromaStride : nullptr,
            chroma ? target.v + chromaRow * chromaStride : nullptr);
}

// Zero luma with chroma at 128. The products are ints, so the planes must be small enough for
// their sizes to fit. All three planes are taken as unpadded, chroma rows being targetWidth / 2
// long.
void FillPackedTarget(uint8_t* y, uint8_t* u, uint8_t* v, int targetWidth, int targetHeight, int chromaRows) {
  FillBytes(y, 0, targetWidth * targetHeight);
  FillBytes(u, 128, targetWidth / 2 * chromaRows);
  FillBytes(v, 128, targetWidth / 2 * chromaRows);
}

}  // namespace

// Fills the target if needed and returns the pairs and lines both pictures share. The fill has to
// come before the conversion, which then overwrites the covered part; callers must not convert
// anything before this call.
PackedPictureWork PreparePackedPicture(int width, int height, uint8_t* y, uint8_t* u, uint8_t* v, int targetWidth,
                                       int targetHeight, PlanarChroma chroma, PackedFill fill) {
  if (targetWidth <= 0 || targetHeight <= 0) return {};
  // A 1920x1080 picture for a 1280x720 target is filled under WhenSizesDiffer, although the
  // picture covers the target, but not under the other rule.
  const bool fills = fill == PackedFill::WhenSizesDiffer ? width != targetWidth || height != targetHeight
                                                         : width < targetWidth || height < targetHeight;
  if (fills) {
    FillPackedTarget(y, u, v, targetWidth, targetHeight,
                     chroma == PlanarChroma::EveryLine ? targetHeight : targetHeight / 2);
  }
  // Tested after the fill on purpose of the result: an empty source still leaves a completely
  // filled target, and the caller gets no lines to convert.
  if (width <= 0 || height <= 0) return {};
  // Pairs are rounded down, so an odd last column is not part of the work.
  return {std::min(width, targetWidth) / 2, std::min(height, targetHeight)};
}

// The counterpart for planar sources: the luma stride stands for the source width, and the
// destination is not filled, so whatever the source does not cover keeps its old content.
PackedPictureWork PlanarPictureWorkOf(int lumaStride, int sourceHeight, int width, int height) {
  if (lumaStride <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) return {};
  return {std::min(lumaStride, width) / 2, std::min(height, sourceHeight)};
}

// Writes one line's share of a chroma row that two lines use together: the line with parity 0
// fills the even columns, the one with parity 1 the odd columns. Both calls are needed to complete
// the row. Starting at a pair other than 0 lets a caller do the beginning of the line by other
// means.
void UyvyLineToInterleavedChroma(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, ptrdiff_t parity,
                                 ptrdiff_t first, ptrdiff_t pairs) {
  if (first >= pairs) return;
  PairsToPlanar<kUyvy, 0, uint8_t>(source + 4 * first, y + 2 * first, nullptr, nullptr, pairs - first);
  // One sample comes from two pairs, so 6 pairs with parity 1 write columns 1, 3 and 5. An odd
  // last pair adds luma but no chroma.
  for (ptrdiff_t j = first / 2; j < pairs / 2; ++j) {
    u[2 * j + parity] = AverageOfTwoPairs(source, j, kUyvy.u);
    v[2 * j + parity] = AverageOfTwoPairs(source, j, kUyvy.v);
  }
}

// Reverses the column interleaving: a line reads back just the samples of its own parity and
// rebuilds the pairs between them. With own samples a, b, c, pairs 0 to 5 get a, a, avg(a, b), b,
// avg(b, c), c. The chroma length must be at least 1, as the clamped index would otherwise be -1.
void InterleavedChromaLineToYuyv(uint8_t* destination, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                 ptrdiff_t chromaLength, ptrdiff_t parity, ptrdiff_t first, ptrdiff_t pairs) {
  // The line's m-th sample; past the row, the row's last.
  const auto own = [&](const uint8_t* row, ptrdiff_t m) { return row[std::min(2 * m + parity, chromaLength - 1)]; };
  for (ptrdiff_t pair = first; pair < pairs; ++pair) {
    const ptrdiff_t m = pair / 2;
    // Pair 0 has no earlier sample to average with and takes the first one unchanged.
    const bool between = pair % 2 == 0 && m >= 1;
    destination[4 * pair + kYuyv.y0] = y[2 * pair];
    destination[4 * pair + kYuyv.y1] = y[2 * pair + 1];
    destination[4 * pair + kYuyv.u] = between ? uint8_t((own(u, m - 1) + own(u, m) + 1) >> 1) : own(u, m);
    destination[4 * pair + kYuyv.v] = between ? uint8_t((own(v, m - 1) + own(v, m) + 1) >> 1) : own(v, m);
  }
}

namespace portable {

void UyvyToPlanar8(const void* source, uint8_t* y, uint8_t* u, uint8_t* v, int count) {
  PackedLineToPlanar<kUyvy, 0>(source, y, u, v, count);
}

// The 12-bit variants shift by 4, so their lowest four bits are 0.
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

// Keeps the chroma of every line, so the chroma planes must have targetHeight rows of targetWidth
// / 2 samples.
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
  PackedPictureTo420<kUyvy>(source, width, height, sourceStride, y, u, v, targetWidth, targetHeight);
}

// Rounds up to whole groups of 8 pairs: a count of 18 is 9 pairs and becomes 16, reading 64 bytes
// and writing 32 luma and 16 samples of each chroma. Source and planes need that room.
void UyvyRowToPlanar8(const uint8_t* source, int count, uint8_t* y, uint8_t* u, uint8_t* v) {
  constexpr ptrdiff_t kGroupPairs = 8;
  if (count < 2) return;
  const ptrdiff_t pairs = count / 2;
  PairsToPlanar<kUyvy, 0>(source, y, u, v, (pairs + kGroupPairs - 1) / kGroupPairs * kGroupPairs);
}

// Averages the chroma of the two lines with rounding, where PackedPictureTo420 keeps the first
// line's. The second luma row directly follows the first, width samples on.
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

// An odd count is rounded up, so y must hold one sample more than the count and the destination a
// complete last pair.
void PlanarToUyvy8(uint8_t* destination, const uint8_t* y, const uint8_t* u, const uint8_t* v, int count) {
  PlanarToPairs<kUyvy, 0>(destination, y, u, v, PairsCovering(count));
}

void Planar12ToUyvy8(uint8_t* destination, const uint16_t* y, const uint16_t* u, const uint16_t* v, int count) {
  PlanarToPairs<kUyvy, 4>(destination, y, u, v, PairsCovering(count));
}

void PlanarToYuyv8(uint8_t* destination, const uint8_t* y, const uint8_t* u, const uint8_t* v, int count) {
  PlanarToPairs<kYuyv, 0>(destination, y, u, v, PairsCovering(count));
}

void Planar12ToYuyv8(uint8_t* destination, const uint16_t* y, const uint16_t* u, const uint16_t* v, int count) {
  PlanarToPairs<kYuyv, 4>(destination, y, u, v, PairsCovering(count));
}

// An odd last pixel is dropped here, while the UYVY and YUYV line packers above round it up.
void PlanarToPack10(uint32_t* destination, const uint8_t* y, const uint8_t* u, const uint8_t* v, int count) {
  PlanarLineToV210(destination, y, u, v, count);
}

void Planar12ToPack10(uint32_t* destination, const uint16_t* y, const uint16_t* u, const uint16_t* v, int count) {
  PlanarLineToV210(destination, y, u, v, count);
}

void Planar420ToYuyvPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride, int sourceHeight,
                            uint8_t* destination, int width, int height, int destinationStride) {
  PlanarPictureToPacked<kYuyv, PlanarChroma::EveryLinePair>(y, u, v, lumaStride, sourceHeight, destination, width,
                                                             height, destinationStride);
}

void Planar422ToYuyvPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride, int sourceHeight,
                            uint8_t* destination, int width, int height, int destinationStride) {
  PlanarPictureToPacked<kYuyv, PlanarChroma::EveryLine>(y, u, v, lumaStride, sourceHeight, destination, width,
                                                         height, destinationStride);
}

void Planar422ToUyvyPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride, int sourceHeight,
                            uint8_t* destination, int width, int height, int destinationStride) {
  PlanarPictureToPacked<kUyvy, PlanarChroma::EveryLine>(y, u, v, lumaStride, sourceHeight, destination, width,
                                                         height, destinationStride);
}

void Planar420ToUyvyPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride, int sourceHeight,
                            uint8_t* destination, int width, int height, int destinationStride) {
  PlanarPictureToPacked<kUyvy, PlanarChroma::EveryLinePair>(y, u, v, lumaStride, sourceHeight, destination, width,
                                                             height, destinationStride);
}

void InterleavedChromaToYuyvPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride,
                                    int sourceHeight, uint8_t* destination, int width, int height,
                                    int destinationStride) {
  const PackedPictureWork work = PlanarPictureWorkOf(lumaStride, sourceHeight, width, height);
  // Passed both as the row step and as the chroma length. It is at least 1 whenever there are
  // pairs to convert, since a pair needs a luma stride of 2.
  const ptrdiff_t chromaStride = lumaStride / 2;
  for (ptrdiff_t line = 0; line < work.lines; ++line) {
    InterleavedChromaLineToYuyv(destination + line * destinationStride, y + line * lumaStride,
                                u + line / 2 * chromaStride, v + line / 2 * chromaStride, chromaStride, line % 2, 0,
                                work.pairs);
  }
}

void Planar420ToPack10Picture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride, int lineCount,
                              uint8_t* destination, int width, int lineLimit, int destinationStride) {
  PlanarPictureToV210<PlanarChroma::EveryLinePair>(y, u, v, lumaStride, lineCount, destination, width, lineLimit,
                                                   destinationStride, PlainTenBitCodes<uint8_t>());
}

void Planar422ToPack10Picture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride, int lineCount,
                              uint8_t* destination, int width, int lineLimit, int destinationStride) {
  PlanarPictureToV210<PlanarChroma::EveryLine>(y, u, v, lumaStride, lineCount, destination, width, lineLimit,
                                               destinationStride, PlainTenBitCodes<uint8_t>());
}

void Planar420x12ToPack10Picture(const uint16_t* y, const uint16_t* u, const uint16_t* v, int lumaStride,
                                 int lineCount, uint8_t* destination, int width, int lineLimit,
                                 int destinationStride) {
  PlanarPictureToV210<PlanarChroma::EveryLinePair>(y, u, v, lumaStride, lineCount, destination, width, lineLimit,
                                                   destinationStride, PlainTenBitCodes<uint16_t>());
}

void Planar422x12ToPack10Picture(const uint16_t* y, const uint16_t* u, const uint16_t* v, int lumaStride,
                                 int lineCount, uint8_t* destination, int width, int lineLimit,
                                 int destinationStride) {
  PlanarPictureToV210<PlanarChroma::EveryLine>(y, u, v, lumaStride, lineCount, destination, width, lineLimit,
                                               destinationStride, PlainTenBitCodes<uint16_t>());
}

// Mode 0 gives the plain conversion. Other modes give codes that plain 8-bit samples never
// produce, as those are multiples of 4.
void Planar422ToPack10PictureMarked(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int lineCount,
                                    uint8_t* destination, int widthLimit, int lineLimit, int destinationStride,
                                    int mode) {
  if (mode == 0) {
    // Inside namespace portable this name finds the portable function, not the global pointer, so
    // the call does not change when that pointer is redirected.
    Planar422ToPack10Picture(y, u, v, width, lineCount, destination, widthLimit, lineLimit, destinationStride);
    return;
  }
  // The limits hold here too, so that no mode writes past the destination it was given.
  PlanarPictureToV210<PlanarChroma::EveryLine>(
      y, u, v, width, lineCount, destination, widthLimit, lineLimit, destinationStride, [](ptrdiff_t line) {
        using Code = uint32_t (*)(uint8_t);
        // A sample of 128 becomes luma 514 and, on odd lines, chroma 513. On even lines U and V
        // are 1023 whatever the sample.
        const Code luma = [](uint8_t sample) { return uint32_t(sample) * 4 + 2; };
        const Code chroma = line % 2 == 0 ? Code([](uint8_t) { return uint32_t(1023); })
                                          : Code([](uint8_t sample) { return uint32_t(sample) * 4 + 1; });
        return std::pair{luma, chroma};
      });
}

void SwapBytePairs(const void* source, void* destination, int count) {
  if (count <= 0) return;
  const uint8_t* from = static_cast<const uint8_t*>(source);
  uint8_t* to = static_cast<uint8_t*>(destination);
  // Rounded up to whole 4-byte units: a count of 5 swaps 8 bytes, so both buffers must extend that
  // far.
  const ptrdiff_t bytes = (ptrdiff_t(count) + 3) / 4 * 4;
  for (ptrdiff_t i = 0; i < bytes; i += 2) {
    // Saving the first byte before writing makes the swap work in place too, when source and
    // destination are the same buffer.
    const uint8_t first = from[i];
    to[i] = from[i + 1];
    to[i + 1] = first;
  }
}

void UyvyToInterleavedChromaPicture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                                    uint8_t* u, uint8_t* v, int targetWidth, int targetHeight) {
  const PackedPictureWork work =
      PreparePackedPicture(width, height, y, u, v, targetWidth, targetHeight, PlanarChroma::EveryLinePair);
  const ptrdiff_t chromaStride = targetWidth / 2;
  // Stops at an even number of lines, because a chroma row is complete only after both of its
  // lines have been written.
  for (ptrdiff_t line = 0; line < work.lines / 2 * 2; ++line) {
    UyvyLineToInterleavedChroma(source + line * sourceStride, y + line * targetWidth, u + line / 2 * chromaStride,
                                v + line / 2 * chromaStride, line % 2, 0, work.pairs);
  }
}

// Separates the fields: even source lines fill the upper half of each plane, odd lines the lower
// half. The split depends on the target height, not the source height.
void UyvyToFieldPlanar420Picture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                                 uint8_t* u, uint8_t* v, int targetWidth, int targetHeight) {
  const PackedPictureWork work =
      PreparePackedPicture(width, height, y, u, v, targetWidth, targetHeight, PlanarChroma::EveryLinePair);
  const FieldTarget target{y, u, v, targetWidth, targetHeight / 2};
  for (ptrdiff_t line = 0; line < work.lines; ++line) {
    const ptrdiff_t field = line % 2;
    const ptrdiff_t fieldLine = line / 2;
    FieldLineTo(target, source + line * sourceStride, work.pairs, false, field * (targetHeight / 2) + fieldLine,
                field * (targetHeight / 4) + fieldLine / 2);
  }
}

// Halves the width and, unless source and target heights are equal, keeps just the even lines. It
// tests and fills for itself because PreparePackedPicture compares the full width.
void UyvyToHalfWidthFieldPicture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                                 uint8_t* u, uint8_t* v, int targetWidth, int targetHeight) {
  if (targetWidth <= 0 || targetHeight <= 0) return;
  if (width / 2 != targetWidth || height != targetHeight) {
    FillPackedTarget(y, u, v, targetWidth, targetHeight, targetHeight / 2);
  }
  if (width <= 0 || height <= 0) return;
  // A group is four source pixels and two target pixels, so both widths are converted to groups
  // before taking the smaller.
  const ptrdiff_t groups = std::min(width / 4, targetWidth / 2);
  const FieldTarget target{y, u, v, targetWidth, targetHeight / 2};
  const bool bothFields = height == targetHeight;
  for (ptrdiff_t line = 0; line < height; ++line) {
    const ptrdiff_t field = line % 2;
    const ptrdiff_t fieldLine = line / 2;
    if (field == 1 && !bothFields) continue;
    const ptrdiff_t row = field * (targetHeight / 2) + fieldLine;
    // Needed when the source has more than twice the target's lines; without it the luma writes
    // would run past the plane.
    if (!bothFields && row >= targetHeight) break;
    FieldLineTo(target, source + line * sourceStride, groups, true, row, field * (targetHeight / 4) + fieldLine / 2);
  }
}

void YuyvToPlanar420Picture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                            uint8_t* v, int targetWidth, int targetHeight) {
  PackedPictureTo420<kYuyv>(source, width, height, sourceStride, y, u, v, targetWidth, targetHeight);
}

void YuyvToPlanar422Picture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                            uint8_t* v, int targetWidth, int targetHeight) {
  // Fills only when the picture is narrower or lower than the target. A larger picture is cropped
  // without a fill.
  const PackedPictureWork work = PreparePackedPicture(width, height, y, u, v, targetWidth, targetHeight,
                                                      PlanarChroma::EveryLine, PackedFill::WhenPictureSmaller);
  const ptrdiff_t chromaStride = targetWidth / 2;
  for (ptrdiff_t line = 0; line < work.lines; ++line) {
    PairsToPlanar<kYuyv, 0>(source + line * sourceStride, y + line * targetWidth, u + line * chromaStride,
                            v + line * chromaStride, work.pairs);
  }
}

// Has the signature of the 8-bit row unpackers but reads and writes nothing, so the planes keep
// what they held.
void EmptyRowKernel(const void*, uint8_t*, uint8_t*, uint8_t*, int) {}

}  // namespace portable

// Constant initialisation makes each pointer usable before any dynamic initialiser runs.
// Unqualified calls outside namespace portable go through these pointers and follow whatever was
// last installed.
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
constinit PackRow8Kernel PlanarToUyvy8 = portable::PlanarToUyvy8;
constinit PackRow12Kernel Planar12ToUyvy8 = portable::Planar12ToUyvy8;
constinit PackRow8Kernel PlanarToYuyv8 = portable::PlanarToYuyv8;
constinit PackRow12Kernel Planar12ToYuyv8 = portable::Planar12ToYuyv8;
constinit Pack10Row8Kernel PlanarToPack10 = portable::PlanarToPack10;
constinit Pack10Row12Kernel Planar12ToPack10 = portable::Planar12ToPack10;
constinit PlanarPictureKernel Planar420ToYuyvPicture = portable::Planar420ToYuyvPicture;
constinit PlanarPictureKernel Planar422ToYuyvPicture = portable::Planar422ToYuyvPicture;
constinit PlanarPictureKernel Planar422ToUyvyPicture = portable::Planar422ToUyvyPicture;
constinit PlanarPictureKernel Planar420ToUyvyPicture = portable::Planar420ToUyvyPicture;
constinit PlanarPictureKernel InterleavedChromaToYuyvPicture = portable::InterleavedChromaToYuyvPicture;
constinit Pack10Picture8Kernel Planar420ToPack10Picture = portable::Planar420ToPack10Picture;
constinit Pack10Picture8Kernel Planar422ToPack10Picture = portable::Planar422ToPack10Picture;
constinit Pack10Picture12Kernel Planar420x12ToPack10Picture = portable::Planar420x12ToPack10Picture;
constinit Pack10Picture12Kernel Planar422x12ToPack10Picture = portable::Planar422x12ToPack10Picture;
constinit Pack10MarkedPictureKernel Planar422ToPack10PictureMarked = portable::Planar422ToPack10PictureMarked;
constinit SwapBytePairsKernel SwapBytePairs = portable::SwapBytePairs;
// A second, independent pointer to the same function: redirecting SwapBytePairs leaves this one
// unchanged.
constinit SwapBytePairsKernel SwapBytePairsPrivate = portable::SwapBytePairs;
constinit PackedPictureKernel UyvyToInterleavedChromaPicture = portable::UyvyToInterleavedChromaPicture;
constinit PackedPictureKernel UyvyToFieldPlanar420Picture = portable::UyvyToFieldPlanar420Picture;
constinit PackedPictureKernel UyvyToHalfWidthFieldPicture = portable::UyvyToHalfWidthFieldPicture;
constinit PackedPictureKernel YuyvToPlanar420Picture = portable::YuyvToPlanar420Picture;
constinit PackedPictureKernel YuyvToPlanar422Picture = portable::YuyvToPlanar422Picture;
constinit UnpackRow8Kernel EmptyRowKernel = portable::EmptyRowKernel;
