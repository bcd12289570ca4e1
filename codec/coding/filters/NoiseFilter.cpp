/*
 * Reduces noise in 8-bit planes by shrinking the transform coefficients of overlapping 8x8
 * windows. A plane function clears the accumulator, lets WindowRow walk the grid, and normalises
 * only after the last window, since neighbouring windows add to the same pixels. A window's
 * variance becomes an index which, with an offset per coefficient, picks a gain from a shared
 * table, so InitDenoiseTables has to run first. The two band variants take the same steps but read
 * extra rows across the cut instead of clamping there.
 */
#include "codec/coding/filters/NoiseFilter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "codec/kernels/ZemlKernelTable.h"

namespace zeml5 {

namespace {

// The taper 1 2 3 3 3 3 2 1 sums to 18 in each direction, and 18 x 18 = 324.
constexpr int kTaperSum = 324;
constexpr int kWindowWeight = 9;     // taper weights a pixel collects away from the last row and column
constexpr int kNinthFactor = 3640;   // 65536 / 18
// Windows 8 wide and 6 apart share two pixels, where the taper ends 2, 1 and 1, 2 add up to the 3
// of the middle. Another step would break the constant weight of 9.
constexpr int kGridStep = 6;
constexpr int kMinPlaneSide = 8;
// Index steps per factor of ten, 1 / 0.006. It has to match the 0.006 in InitDenoiseTables.
constexpr double kIndexScale = 166.6667;

// The sums of a window's 64 pixels (row-major in p): plain, taper-weighted, and of squares.
struct WindowSums {
  // squares carries the taper weights too.
  int32_t plain = 0, weighted = 0, squares = 0;
};

WindowSums SumWindow(const int16_t* p) {
  WindowSums s;
  for (int i = 0; i < 64; ++i) {
    s.plain += p[i];
    s.weighted += DenoiseTaper[i] * p[i];
    s.squares += DenoiseTaper[i] * p[i] * p[i];
  }
  return s;
}

// Shrinks the window's AC coefficients by the gains of its index, in place; an index of
// kDenoiseUnfiltered and above leaves the pixels as they are.
void FilterWindow(int16_t* pixels, int index, const int16_t* offsets) {
  if (index >= kDenoiseUnfiltered) return;
  alignas(16) int16_t coefficients[64];
  ForwardTransform8x8(pixels, 8, coefficients);
  // Starts at 1 to keep the DC coefficient, and with it the window's mean.
  for (int p = 1; p < 64; ++p) {
    // Stays inside the table: index is at most 899 here and the offsets run from 6 (weight 121
    // squared) to 541 (weight 3 squared), so 1440 is the highest entry read.
    const int32_t gain = DenoiseGain[index + offsets[p]];
    // A gain of 16384 stands for one, and the last shift rounds: 100 with gain 8192 gives 6553600
    // >> 16 = 100, then 101 >> 1 = 50.
    coefficients[p] = int16_t((((int32_t(coefficients[p]) * 8 * gain) >> 16) + 1) >> 1);
  }
  InverseTransform8x8(coefficients, pixels);
}

// The accumulator's additions wrap at 16 bits; only the last row and column come near.
void Accumulate(int16_t* at, int taper, int16_t value) { *at = int16_t(uint16_t(*at) + uint16_t(taper * value)); }

// Never returns 0, because position 0 has its own window. For a width of 13 the limit is 7 and the
// result 12.
int FirstGridStepAtOrAbove(int limit) {
  int position = kGridStep;
  while (position < limit) position += kGridStep;
  return position;
}

// One row of windows at row: column 0 and the right end E clamped, the middle interior unless
// the whole row is an edge row.
void WindowRow(const DenoiseArea& area, int row, bool edgeRow, int edgeCode) {
  const int width = area.width;
  const int right = FirstGridStepAtOrAbove(width - kGridStep);
  DenoiseWindowEdge(area, row, 0, edgeRow ? kEdgeCorner : kEdgeLeft);
  // Stopping before width - 6 keeps the window's last column, column + 6, inside the row, so
  // interior windows need no clamping.
  for (int column = kGridStep; column < width - kGridStep; column += kGridStep) {
    if (edgeRow) {
      DenoiseWindowEdge(area, row, column, edgeCode);
    } else {
      const ptrdiff_t at = ptrdiff_t(row) * width + column;
      DenoiseWindow(area.source + at, area.accumulator + at, area.offsets, width, area.strengthFactor);
    }
  }
  if (right < width) DenoiseWindowEdge(area, row, right, edgeRow ? kEdgeCorner : kEdgeRight);
}

// Pixels 0..count-2 of a row divided by the weight they collected, rounded.
void NormaliseByWeight(const int16_t* accumulator, uint8_t* out, int count, int weight) {
  NormaliseDenoiseRow(accumulator, out, count, 65536 / (2 * weight), weight);
}

// Normalises rows first..last-1 of the accumulator into out (same layout): every pixel by 9,
// the last of each row by the weights the clamped right windows gave it.
void NormaliseRows(const int16_t* accumulator, uint8_t* out, int first, int last, int width) {
  const int right = FirstGridStepAtOrAbove(width - kGridStep);
  // The right window's outside taps all land on the last column. For width 13, right is 12: that
  // column gets 1 from the window at 6 and 17 from the one at 12, and 18 x 3 rows = 54 = 9 x (12 -
  // 13 + 7).
  const int lastWeight = kWindowWeight * (right - width + 7);
  for (int row = first; row < last; ++row) {
    const int16_t* acc = accumulator + ptrdiff_t(row) * width;
    uint8_t* o = out + ptrdiff_t(row) * width;
    NormaliseDenoiseRow(acc, o, width, kNinthFactor, kWindowWeight);
    // A count of 2 writes exactly one pixel, the last one, which the call above leaves out.
    NormaliseByWeight(acc + width - 1, o + width - 1, 2, lastWeight);
  }
}

// The last row, which collected the clamped taps of the bottom windows (grid row bottom) as
// well; its last pixel keeps the source's value. accumulator, out and source share the layout.
void NormaliseLastRow(const int16_t* accumulator, uint8_t* out, const uint8_t* source, int lastRow, int width,
                      int bottom) {
  const ptrdiff_t last = ptrdiff_t(lastRow) * width;
  NormaliseByWeight(accumulator + last, out + last, width, kWindowWeight * (bottom - lastRow + 6));
  // Here both clamps multiply, to a weight of up to 324. 324 x 255 = 82620 does not fit 16 bits,
  // so the sum may have wrapped and is not used.
  out[last + width - 1] = source[last + width - 1];
}

const int16_t* Offsets(int useTableA) { return useTableA ? DenoiseOffsetA : DenoiseOffsetB; }

// Returns true when the plane is already dealt with. memmove allows source and destination to
// overlap; an empty plane copies nothing.
bool TooSmall(const uint8_t* source, uint8_t* destination, int rows, int width) {
  if (rows >= kMinPlaneSide && width >= kMinPlaneSide) return false;
  if (rows > 0 && width > 0) std::memmove(destination, source, size_t(rows) * size_t(width));
  return true;
}

void DenoiseNone(int16_t*, const uint8_t*, uint8_t*, int, int, double, int) {}

}  // namespace

const int16_t DenoiseTaper[64] = {
    1, 2, 3, 3, 3, 3, 2, 1,  2, 4, 6, 6, 6, 6, 4, 2,  3, 6, 9, 9, 9, 9, 6, 3,  3, 6, 9, 9, 9, 9, 6, 3,
    3, 6, 9, 9, 9, 9, 6, 3,  3, 6, 9, 9, 9, 9, 6, 3,  2, 4, 6, 6, 6, 6, 4, 2,  1, 2, 3, 3, 3, 3, 2, 1,
};

#define SQ(x) int16_t((x) * (x))
const int16_t DenoiseWeightsA[64] = {
    SQ(4),  SQ(12), SQ(10), SQ(16), SQ(24),  SQ(40),  SQ(51),  SQ(61),
    SQ(11), SQ(12), SQ(14), SQ(19), SQ(26),  SQ(58),  SQ(60),  SQ(55),
    SQ(14), SQ(13), SQ(16), SQ(24), SQ(40),  SQ(57),  SQ(69),  SQ(56),
    SQ(14), SQ(17), SQ(22), SQ(29), SQ(51),  SQ(87),  SQ(80),  SQ(62),
    SQ(18), SQ(22), SQ(37), SQ(56), SQ(68),  SQ(109), SQ(103), SQ(77),
    SQ(24), SQ(35), SQ(55), SQ(64), SQ(81),  SQ(104), SQ(113), SQ(92),
    SQ(49), SQ(64), SQ(78), SQ(87), SQ(103), SQ(121), SQ(120), SQ(103),
    SQ(72), SQ(92), SQ(95), SQ(98), SQ(112), SQ(100), SQ(101), SQ(99),
};
// Differs from DenoiseWeightsA only in smaller weights near the top left, which give those
// coefficients higher gains and so less filtering.
const int16_t DenoiseWeightsB[64] = {
    SQ(3),  SQ(3),  SQ(4),  SQ(8),  SQ(24),  SQ(40),  SQ(51),  SQ(61),
    SQ(3),  SQ(4),  SQ(14), SQ(19), SQ(26),  SQ(58),  SQ(60),  SQ(55),
    SQ(4),  SQ(13), SQ(16), SQ(24), SQ(40),  SQ(57),  SQ(69),  SQ(56),
    SQ(8),  SQ(17), SQ(22), SQ(29), SQ(51),  SQ(87),  SQ(80),  SQ(62),
    SQ(18), SQ(22), SQ(37), SQ(56), SQ(68),  SQ(109), SQ(103), SQ(77),
    SQ(24), SQ(35), SQ(55), SQ(64), SQ(81),  SQ(104), SQ(113), SQ(92),
    SQ(49), SQ(64), SQ(78), SQ(87), SQ(103), SQ(121), SQ(120), SQ(103),
    SQ(72), SQ(92), SQ(95), SQ(98), SQ(112), SQ(100), SQ(101), SQ(99),
};
#undef SQ

int16_t DenoiseOffsetA[64];
int16_t DenoiseOffsetB[64];
int16_t DenoiseGain[kDenoiseGainEntries];

// Working in logarithms turns the gain y / (y + weight), with y the scaled variance, into one
// lookup at a sum of two indices. For y = 100 and weight 100 the index is 333 and the offset 367;
// entry 700 has g = 1000 and holds 8192, one half. Before this runs the tables are zero and
// filtered windows would lose all AC coefficients.
void InitDenoiseTables() {
  for (int i = 0; i < kDenoiseGainEntries; ++i) {
    const double g = std::pow(10.0, 0.006 * (i - 200));
    DenoiseGain[i] = int16_t(std::trunc(16384.0 * g / (g + 1000.0) + 0.5));
  }
  for (int p = 0; p < 64; ++p) {
    DenoiseOffsetA[p] = int16_t(std::trunc((3.0 - std::log10(double(DenoiseWeightsA[p]))) * kIndexScale + 200.5));
    DenoiseOffsetB[p] = int16_t(std::trunc((3.0 - std::log10(double(DenoiseWeightsB[p]))) * kIndexScale + 200.5));
  }
}

// More strength means a smaller factor, thus a lower index and lower gains: strength 0 gives 455,
// strength 90 gives 5.
double DenoiseStrengthFactor(double strength) { return 455.0 / (strength + 1.0); }

int DenoiseIndex(double variance, double strengthFactor) {
  // In double: at low strength variance x factor^2 passes 2^31.
  const double y = std::trunc(variance * strengthFactor * strengthFactor) + 1.0;
  const double index = std::trunc(std::log10(y) * kIndexScale + 0.5);
  // Must come before the conversion to int. Infinity needs no test, as the clamp takes it to
  // kDenoiseUnfiltered.
  if (std::isnan(index)) return kDenoiseUnfiltered;
  return int(std::clamp(index, 0.0, double(kDenoiseUnfiltered)));
}

void DenoiseWindow(const uint8_t* source, int16_t* accumulator, const int16_t* offsets, int stride,
                   double strengthFactor) {
  alignas(16) int16_t pixels[64];
  const uint8_t* top = source - stride - 1;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) pixels[8 * r + c] = top[ptrdiff_t(r) * stride + c];
  }
  const WindowSums s = SumWindow(pixels);
  // The taper-weighted mean square distance from the plain mean, expanded so that one pass over
  // the pixels is enough. A flat window of 100 gives 10000 + (103680000 - 207360000) / 10368 = 0.
  // With 8-bit pixels the largest product, 16320 x 82620, still fits 32 bits.
  const int32_t variance = ((s.plain * s.plain) >> 12) + (32 * s.squares - s.plain * s.weighted) / (32 * kTaperSum);
  FilterWindow(pixels, DenoiseIndex(variance, strengthFactor), offsets);
  int16_t* out = accumulator - stride - 1;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) Accumulate(out + ptrdiff_t(r) * stride + c, DenoiseTaper[8 * r + c], pixels[8 * r + c]);
  }
}

void DenoiseWindowEdge(const DenoiseArea& area, int row, int column, int edge) {
  const bool clampRows = edge != kEdgeLeft && edge != kEdgeRight;
  const bool clampColumns = edge != kEdgeTop && edge != kEdgeBottom;
  ptrdiff_t at[64];
  alignas(16) int16_t pixels[64];
  for (int r = 0; r < 8; ++r) {
    const int y = clampRows ? std::clamp(row - 1 + r, area.firstRow, area.lastRow) : row - 1 + r;
    for (int c = 0; c < 8; ++c) {
      const int x = clampColumns ? std::clamp(column - 1 + c, 0, area.width - 1) : column - 1 + c;
      // Remembers the clamped position, so that the filtered pixel is added where it was read.
      // Several taps may share one position.
      at[8 * r + c] = ptrdiff_t(y) * area.width + x;
      pixels[8 * r + c] = area.source[at[8 * r + c]];
    }
  }
  const WindowSums s = SumWindow(pixels);
  const int32_t mean = (s.plain + 32) >> 6;
  int64_t spread = 0;
  for (int i = 0; i < 64; ++i) spread += DenoiseTaper[i] * (pixels[i] - mean) * (pixels[i] - mean);
  // The same measure as in DenoiseWindow, but with a rounded mean and a rounded quotient, so the
  // two can differ slightly for equal pixels.
  const int32_t variance = int32_t((spread + kTaperSum / 2) / kTaperSum);
  FilterWindow(pixels, DenoiseIndex(variance, area.strengthFactor), area.offsets);
  for (int i = 0; i < 64; ++i) Accumulate(area.accumulator + at[i], DenoiseTaper[i], pixels[i]);
}

void NormaliseDenoiseRow(const int16_t* accumulator, uint8_t* out, int width, int factor, int offset) {
  for (int x = 0; x < width - 1; ++x) {
    // With weight 9, a sum of 900 gives (1809 x 3640) >> 16 = 100. The clamp is needed because
    // filtered pixels can leave 0..255.
    out[x] = uint8_t(std::clamp(((offset + 2 * accumulator[x]) * factor) >> 16, 0, 255));
  }
}

// destination may be source itself: nothing is written before all windows have been read.
void DenoisePlane(int16_t* accumulator, const uint8_t* source, uint8_t* destination, int rows, int width,
                  double strength, int useTableA) {
  if (TooSmall(source, destination, rows, width)) return;
  std::memset(accumulator, 0, size_t(rows) * size_t(width) * sizeof(int16_t));
  const DenoiseArea area{source, accumulator, width, 0, rows - 1, Offsets(useTableA), DenoiseStrengthFactor(strength)};
  WindowRow(area, 0, true, kEdgeTop);
  for (int row = kGridStep; row < rows - kGridStep; row += kGridStep) WindowRow(area, row, false, 0);
  const int bottom = FirstGridStepAtOrAbove(rows - kGridStep);
  WindowRow(area, bottom, true, kEdgeBottom);
  NormaliseRows(accumulator, destination, 0, rows - 1, width);
  NormaliseLastRow(accumulator, destination, source, rows - 1, width, bottom);
}

void DenoisePlaneTop(int16_t* accumulator, const uint8_t* source, uint8_t* destination, int rows, int width,
                     double strength, int useTableA) {
  if (TooSmall(source, destination, rows, width)) return;
  const int windowRows = rows + 2 * kGridStep;
  std::memset(accumulator, 0, size_t(windowRows) * size_t(width) * sizeof(int16_t));
  // lastRow never takes effect: only the row of windows at 0 clamps rows, and it ends at row 6.
  // Later windows run on into the 12 extra rows.
  const DenoiseArea area{source, accumulator, width, 0, rows + 5, Offsets(useTableA), DenoiseStrengthFactor(strength)};
  WindowRow(area, 0, true, kEdgeTop);
  // Going past the band completes the weight of its last rows, so they normalise like inner rows.
  for (int row = kGridStep; row < rows + kGridStep; row += kGridStep) WindowRow(area, row, false, 0);
  NormaliseRows(accumulator, destination, 0, rows, width);
}

void DenoisePlaneBottom(int16_t* accumulator, const uint8_t* source, uint8_t* destination, int rows, int width,
                        double strength, int useTableA) {
  if (TooSmall(source, destination, rows, width)) return;
  // The grid starts 6 rows above the band; its first windows reach one row further up.
  const int gridRows = rows + kGridStep;
  const ptrdiff_t above = ptrdiff_t(kGridStep) * width;
  std::memset(accumulator - width, 0, size_t(gridRows + 1) * size_t(width) * sizeof(int16_t));
  // Row 0 of this area is 6 rows above the band. The grid therefore lines up with a whole-plane
  // pass only if the band starts at a multiple of 6 plane rows.
  const DenoiseArea area{source - above, accumulator, width, -1, gridRows - 1, Offsets(useTableA),
                         DenoiseStrengthFactor(strength)};
  int row = 0;
  for (; row < gridRows - kGridStep; row += kGridStep) WindowRow(area, row, false, 0);
  const int bottom = row;
  WindowRow(area, bottom, true, kEdgeBottom);
  uint8_t* out = destination - above;
  // Output starts at row 6, the band's first. The rows before it only feed the overlap, and some
  // lack their full weight.
  NormaliseRows(accumulator, out, kGridStep, gridRows - 1, width);
  NormaliseLastRow(accumulator, out, area.source, gridRows - 1, width, bottom);
}

// The entries share a signature but not their buffer needs: entry 0 also clears and writes the row
// in front of accumulator.
const DenoisePlaneFunction DenoisePlaneVariants[4] = {DenoisePlaneBottom, DenoisePlaneTop, DenoisePlane, DenoiseNone};

}  // namespace zeml5
