// Whole-frame colour-model conversion between YCbCr and planar RGB (tag "SCFR"), and the rule
// that picks the colour-matrix row of every RGB/YCbCr conversion of the program.
//
// Planar RGB frames (model 1) hold G in the Y plane, B in U and R in V, always 4:4:4. The pixel
// arithmetic is the colour-matrix rows' (kernels/ColourMatrixKernels.h); this unit picks the
// kernel per row and the coefficient row. Both conversions run in the calling thread.
//
// Rows: the top-left W x R area converts, W and R the smaller width and height of the two
// frames. A 4:2:0 YCbCr target takes chroma from each even row that has a chroma row (an odd
// last row of an odd height gets luma only); a 4:2:0 source row takes chroma row r / 2, the last
// chroma row for an odd last row. An odd W converts its last pixel alone: its own chroma where
// the chroma plane has a sample for it, luma only where it has none. Nothing is read or written
// outside the two frames' planes.
#pragma once

#include <cstdint>

struct CVideoFrame;

// The row of the colour-matrix tables (kernels/ColourMatrixKernels.h) for a colorimetry and the
// source and target ranges: 4 x standard + 2 x (source range narrow) + (target range narrow),
// with standard 1 (BT.601) for colorimetry 2 (Rec.601), 2 (BT.2020) for 3 (Rec.2020), 5 and 6
// (the DCI P3 colorimetries, whose primaries are wide like BT.2020's), 0 (BT.709) for every other
// value, 4 (Rec.2100) included. A range is narrow when it is 1.
unsigned ConversionModeCode(int colorimetry, int sourceRange, int targetRange);

// Converts the source (8 or 12 bits; 4:4:4 when RGB) into the other colour model. The format F
// is the target's when a target is given, else the source's, with the model switched to the
// other one when it equals the source's, bits other than 8 and 12 taken from the source, and
// 4:4:4 for RGB. A given target is reallocated for F (filled black first when it is wider or
// taller than the source); without one, a new "PLAN" frame of F in the source's size is made,
// which the caller owns (FreeBuffer, then delete). Coefficient row: ConversionModeCode of F's
// colorimetry, the source's range and F's range. Alpha rows are copied (their depth changed)
// when both frames have alpha. The target or the new frame; null, nothing logged, for an
// unsupported source or a failed allocation.
CVideoFrame* ConvertFrame(const CVideoFrame* source, CVideoFrame* target);

// Converts the source into an existing target of the other colour model, whose format is kept:
// source rows from 0 go to target rows from position's y (its high half; FramePoint), for
// min(source height, target height - y) rows. The coefficient row keeps the range: the source
// colorimetry's standard, full to full or narrow to narrow by the source range. 1 when done; 0,
// nothing written, when the source or target is not 8 or 12 bits (4:4:4 when RGB), the models
// are equal, or y is at or past the target's last row.
int ConvertFrameTo(const CVideoFrame* source, uint64_t position, CVideoFrame* target);
