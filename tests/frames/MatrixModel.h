// The colour-matrix formulas with the coefficient tables as published, sample by sample: the
// oracle of the conversions that go through the matrix rows.
#pragma once

// RGB to YCbCr with row `row` (0 to 11) from inBits-bit to outBits-bit samples (8 or 12):
// y, cb, cr of one pixel.
void ModelRgbToYCbCr(int row, int inBits, int outBits, int g, int b, int r, int* y, int* cb, int* cr);
// YCbCr to RGB with row `row` (0 to 11).
void ModelYCbCrToRgb(int row, int inBits, int outBits, int y, int cb, int cr, int* g, int* b, int* r);
// 4 x standard + 2 x (source narrow) + (target narrow): BT.601 for colorimetry 2, BT.2020 for 3,
// 5 and 6, BT.709 otherwise.
int ModelModeCode(int colorimetry, int sourceRange, int targetRange);
