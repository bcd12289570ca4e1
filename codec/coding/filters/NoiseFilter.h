// The transform noise filter for 8-bit planes, a stand-alone operation beside the codec (no
// frame is coded or decoded through it).
//
// Overlapping 8x8 windows on a grid of 6 are transformed with the codec's forward transform;
// each AC coefficient is scaled by a gain that grows with the window's local variance and falls
// with the coefficient's weight (a Wiener-style shrink); the windows are transformed back and
// summed into a 16-bit accumulator with the taper k[r] k[c] (k = 1 2 3 3 3 3 2 1), which gives
// every pixel a total weight of 9; the accumulator divided by the weights is the output.
// Window position (r, c) covers rows r-1..r+6 and columns c-1..c+6. Edge windows clamp what
// lies outside the plane to the nearest edge pixel, and add there.
//
// The tables are built once by InitDenoiseTables (codec start-up) and read-only afterwards, so
// calls on different planes may run at the same time.
#pragma once

#include <cstdint>

namespace zeml5 {

constexpr int kDenoiseGainEntries = 1600;
// A window whose variance index reaches this stays as it is.
constexpr int kDenoiseUnfiltered = 900;

extern const int16_t DenoiseTaper[64];
extern const int16_t DenoiseWeightsA[64];
extern const int16_t DenoiseWeightsB[64];
extern int16_t DenoiseOffsetA[64];
extern int16_t DenoiseOffsetB[64];
extern int16_t DenoiseGain[kDenoiseGainEntries];

// Fills DenoiseGain, DenoiseOffsetA and DenoiseOffsetB.
void InitDenoiseTables();

// The factor windows scale their variance by: 455 / (strength + 1).
double DenoiseStrengthFactor(double strength);
// The gain-table index of a window of this variance: 0..900, 900 (unfiltered) also when the
// variance gives no number.
int DenoiseIndex(double variance, double strengthFactor);

// One interior window at source/accumulator (row r, column c of a plane stride pixels wide):
// reads and adds rows r-1..r+6, columns c-1..c+6.
void DenoiseWindow(const uint8_t* source, int16_t* accumulator, const int16_t* offsets, int stride,
                   double strengthFactor);

// The plane an edge window clamps to: rows firstRow..lastRow (relative to source and
// accumulator, which share the layout), columns 0..width-1.
struct DenoiseArea {
  const uint8_t* source;
  int16_t* accumulator;
  int width;
  int firstRow;
  int lastRow;
  const int16_t* offsets;
  double strengthFactor;
};

enum DenoiseEdge : int { kEdgeTop = 0, kEdgeBottom = 1, kEdgeLeft = 2, kEdgeRight = 3, kEdgeCorner = 4 };
// The window at (row, column) with coordinates outside the area clamped: rows for top and
// bottom, columns for left and right, both for any other code.
void DenoiseWindowEdge(const DenoiseArea& area, int row, int column, int edge);
inline void DenoiseWindowTop(const DenoiseArea& a, int row, int column) { DenoiseWindowEdge(a, row, column, kEdgeTop); }
inline void DenoiseWindowBottom(const DenoiseArea& a, int row, int column) { DenoiseWindowEdge(a, row, column, kEdgeBottom); }
inline void DenoiseWindowLeft(const DenoiseArea& a, int row, int column) { DenoiseWindowEdge(a, row, column, kEdgeLeft); }
inline void DenoiseWindowRight(const DenoiseArea& a, int row, int column) { DenoiseWindowEdge(a, row, column, kEdgeRight); }
inline void DenoiseWindowCorner(const DenoiseArea& a, int row, int column) { DenoiseWindowEdge(a, row, column, kEdgeCorner); }

// Pixels 0..width-2 of a row: clamp(((offset + 2 acc) factor) >> 16, 0, 255), which is acc
// divided by the weight offset, rounded, for factor = 65536 / (2 offset).
void NormaliseDenoiseRow(const int16_t* accumulator, uint8_t* out, int width, int factor, int offset);

// The plane operations. source and destination are rows x width bytes, rows one after another;
// useTableA non-zero picks DenoiseOffsetA, zero DenoiseOffsetB. Planes below 8x8 are copied
// unfiltered.
// Whole plane; accumulator: rows x width.
void DenoisePlane(int16_t* accumulator, const uint8_t* source, uint8_t* destination, int rows, int width,
                  double strength, int useTableA);
// The upper band of a larger plane: source holds 12 more rows below the band, accumulator room
// for rows + 12 rows.
void DenoisePlaneTop(int16_t* accumulator, const uint8_t* source, uint8_t* destination, int rows, int width,
                     double strength, int useTableA);
// The lower band of a larger plane: source holds 7 rows above the band; accumulator points at
// the row 6 rows above the band, holds one more row in front of it and rows + 6 rows from it.
void DenoisePlaneBottom(int16_t* accumulator, const uint8_t* source, uint8_t* destination, int rows, int width,
                        double strength, int useTableA);

using DenoisePlaneFunction = void (*)(int16_t*, const uint8_t*, uint8_t*, int, int, double, int);
// By band: 0 lower band, 1 upper band, 2 whole plane, 3 none (leaves the destination as it is).
extern const DenoisePlaneFunction DenoisePlaneVariants[4];

}  // namespace zeml5
