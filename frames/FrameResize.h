// Resizing planar frames: every plane of a frame scaled into another frame, nearest source row
// and nearest samples, the sample depth and the chroma sampling following each frame's own
// format, in horizontal slices on the SMP pool. Slices write disjoint target rows and only read
// the source, which must not change meanwhile.
#pragma once

#include <cstdint>

struct CapFrameSet;
struct CVideoFrame;

constexpr int kResizeModelMismatch = -3;
// A plane that cannot be scaled (a size of 0, or a depth change of a row wider than the scalers'
// row buffer); nothing of that plane is written.
constexpr int kResizePlaneRefused = -1;

// slices below 0: one pass on the calling thread; 0: one slice per SMP worker (one pass on the
// calling thread when the pool is off); otherwise that many slices (at most 64) as SMP tasks.
// 0 on success, else the OR of the slice results.
int ResizeFrame(const CVideoFrame* source, CVideoFrame* target, int slices);

// Slice `slice` of `slices` of every plane (slices 0: the whole frame): luma, alpha when both
// frames have one, Cb and Cr. 0, kResizeModelMismatch when the colour models differ (nothing
// written), or kResizePlaneRefused.
int ResizeFrameSlice(const CVideoFrame* source, CVideoFrame* target, int slice, int slices);

// The same over the target rows [first, first + rows) of every plane, cut at each plane's height
// (chroma rows of a 4:2:0 target at half these numbers). widthAndRows carries the source width in
// its low half and the row count in its high half, firstRow the first row in its high half (its
// low half is ignored): FrameSize and FramePoint (VideoFrame.h) build them. kResizeModelMismatch
// also when the width is not the source's.
int ResizeFrameSlice16(const CVideoFrame* source, CVideoFrame* target, uint64_t widthAndRows, uint64_t firstRow);

// ResizeFrame on the first frames and, when both sets' first frames have a 3D mode, on the second
// frames too; the results ORed.
int ResizeFramePair(const CapFrameSet* source, CapFrameSet* target, int slices);
