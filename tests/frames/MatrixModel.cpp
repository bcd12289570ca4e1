/*
 * Converts single pixels between RGB and YCbCr in fixed point, using 64-bit integers and no state
 * between calls. A row number from 0 to 11 picks the coefficients in either direction: rows 0 to 3
 * are BT.709, 4 to 7 BT.601 and 8 to 11 BT.2020. Within a group of four, a narrow source adds 2
 * and a narrow target adds 1, which is the code that ModelModeCode computes, so its result can be
 * passed on as the row.
 */
#include "MatrixModel.h"

#include <algorithm>
#include <cstdint>

namespace {

// Yr, Yg, Yb, Yoff, Cbr, Cbg, Cbb, Crr, Crg, Crb in 2^19 fixed point.
constexpr int64_t kToYCbCr[12][10] = {
    {111464, 374970, 37854, 0, -60069, -202075, 262144, 262144, -238107, -24037},
    {95728, 322034, 32510, 8388608, -52766, -177509, 230276, 230276, -209161, -21115},
    {129786, 436610, 44085, -9767557, -69943, -235293, 305236, 305236, -277248, -27989},
    {111464, 374970, 37854, 0, -61440, -206689, 268129, 268129, -243543, -24586},
    {156762, 307757, 59769, 0, -88474, -173676, 262144, 262144, -219514, -42630},
    {134631, 264309, 51331, 8388608, -77712, -152564, 230276, 230276, -192827, -37448},
    {182531, 358347, 69594, -9767557, -103008, -202227, 305236, 305236, -255597, -49639},
    {156762, 307757, 59769, 0, -90494, -177641, 268129, 268129, -224526, -43603},
    {137730, 355467, 31090, 0, -73206, -188938, 262144, 262144, -241051, -21084},
    {117853, 304165, 26603, 8388608, -64071, -165361, 229432, 229432, -210979, -18453},
    {160961, 415427, 36334, -9767557, -85554, -220805, 306358, 306358, -281718, -24640},
    {137730, 355467, 31090, 0, -74878, -193252, 268129, 268129, -246564, -21565},
};

// Ys, Yoff, CrR, CbB, CbG, CrG in 2^17 fixed point.
constexpr int64_t kToRgb[12][6] = {
    {131072, 0, 206412, 243217, -24552, -61357},      {112567, 2097152, 177271, 208880, -21086, -52695},
    {152618, -2441889, 234978, 276876, -27950, -69849}, {131072, 0, 201805, 237788, -24005, -59988},
    {131072, 0, 183762, 232259, -45106, -93603},      {112567, 2097152, 157819, 199469, -38738, -80388},
    {152618, -2441889, 209194, 264402, -51349, -106557}, {131072, 0, 179661, 227075, -44099, -91513},
    {131072, 0, 193278, 246598, -21568, -74888},      {112155, 2097152, 165384, 211009, -18455, -64080},
    {153179, -2450866, 220836, 281758, -24643, -85565}, {131072, 0, 188964, 241094, -21086, -73216},
};

int Clamp(int64_t value, int low, int high) { return int(std::clamp<int64_t>(value, low, high)); }

}  // namespace

// White in row 0 at 8 bits: the luma weights add up to 524288 = 2^19, so y is 255, while the cb
// weights cancel and leave the middle, 128. Full blue gives cb 128 + 128 = 256, which the clamp
// brings down to 255. Chroma is held at 1 or more, luma may reach 0.
void ModelRgbToYCbCr(int row, int inBits, int outBits, int g, int b, int r, int* y, int* cb, int* cr) {
  const int64_t* c = kToYCbCr[row];
  // Drops the 19 fraction bits and changes the depth in one step: 8 to 8 bits shifts by 19, 12 to
  // 8 by 23, 8 to 12 by 15. Adding half first rounds to nearest.
  const int shift = 19 + inBits - outBits;
  const int64_t half = int64_t(1) << (shift - 1);
  const int top = (1 << outBits) - 1;
  const int mid = 1 << (outBits - 1);
  *y = Clamp((c[0] * r + c[1] * g + c[2] * b + (c[3] << (inBits - 8)) + half) >> shift, 0, top);
  *cb = Clamp(((c[4] * r + c[5] * g + c[6] * b + half) >> shift) + mid, 1, top);
  *cr = Clamp(((c[7] * r + c[8] * g + c[9] * b + half) >> shift) + mid, 1, top);
}

// The luma offset is stored for 8-bit input and scaled up for deeper samples. Row 2 at 8 bits maps
// y 16 to 0 and y 235 to 255.
void ModelYCbCrToRgb(int row, int inBits, int outBits, int y, int cb, int cr, int* g, int* b, int* r) {
  const int64_t* c = kToRgb[row];
  const int shift = 17 + inBits - outBits;
  const int64_t base = c[0] * y + (c[1] << (inBits - 8)) + (int64_t(1) << (shift - 1));
  // Taken at the input depth, because the chroma is centred before it is multiplied; the other
  // direction adds its middle at the output depth.
  const int mid = 1 << (inBits - 1);
  const int top = (1 << outBits) - 1;
  *r = Clamp((base + c[2] * (cr - mid)) >> shift, 0, top);
  *g = Clamp((base + c[4] * (cb - mid) + c[5] * (cr - mid)) >> shift, 0, top);
  *b = Clamp((base + c[3] * (cb - mid)) >> shift, 0, top);
}

// Colorimetry 3 with a narrow source and a full target gives 4 * 2 + 2 = 10. A range value other
// than 1 counts as full.
int ModelModeCode(int colorimetry, int sourceRange, int targetRange) {
  const int standard = colorimetry == 2 ? 1 : colorimetry == 3 || colorimetry == 5 || colorimetry == 6 ? 2 : 0;
  return 4 * standard + 2 * (sourceRange == 1) + (targetRange == 1);
}
