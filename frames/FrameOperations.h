// Whole-frame operations on planar frames: the colour-model conversion and the resize.
#pragma once

struct CVideoFrame;

// Converts the source into the target's layout (bits 8 or 12, sampling, colour model), the
// target reallocated as needed; the target, or null when the conversion cannot be made.
CVideoFrame* ConvertFrame(const CVideoFrame* source, CVideoFrame* target);
// Scales every plane of the source into the target's size, sampling and bits; 0 on success,
// -3 when the colour models differ. Slices: 0 or below scales the whole frame in one pass.
int ResizeFrame(const CVideoFrame* source, CVideoFrame* target, int slices);
