// Whole-frame colour-model conversion between YCbCr and planar RGB (tag "SCFR"), and the rule
// that picks the colour-matrix row of every RGB/YCbCr conversion of the program.
#pragma once

#include <cstdint>

// The row of the colour-matrix tables (kernels/ColourMatrixKernels.h) for a colorimetry and the
// source and target ranges: 4 x standard + 2 x (source range narrow) + (target range narrow),
// with standard 1 (BT.601) for colorimetry 2 (Rec.601), 2 (BT.2020) for 3 (Rec.2020), 5 and 6
// (the DCI P3 colorimetries, whose primaries are wide like BT.2020's), 0 (BT.709) for every other
// value, 4 (Rec.2100) included. A range is narrow when it is 1.
unsigned ConversionModeCode(int colorimetry, int sourceRange, int targetRange);
