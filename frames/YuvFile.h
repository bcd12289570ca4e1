// The raw ".yuv" video file: a header of four little-endian unsigned 32-bit fields (width 320 to
// 1920, height 240 to 1080, sampling 0 for 4:2:0 or 1 for 4:2:2, frame rate x 100 at most 6000),
// then frames of 8-bit planes with contiguous rows: luma width x height bytes, then Cb and Cr of
// width x height / 4 bytes (4:2:0) or width x height / 2 bytes (4:2:2) each. Frame n starts at
// 16 + n x (luma bytes + 2 x chroma bytes).
#pragma once

#include <cstdint>
#include <cstdio>

struct CVideoFrame;

constexpr uint64_t kYuvHeaderBytes = 16;

// Luma and chroma bytes of one frame of a header's size and sampling.
uint64_t YuvLumaBytes(uint32_t width, uint32_t height);
uint64_t YuvChromaBytes(uint32_t width, uint32_t height, uint32_t sampling);

// Loads frame `index` into the frame (reallocated as 8-bit YCC Rec.709 of the header's size,
// sampling and rate; every other format field 0). 0; -10 when the file cannot be opened; the
// count of bad header fields; -1 for a negative index, a failed seek or allocation, or a frame
// the file does not hold in full (the frame's block is then released). For odd sizes, where the
// file's chroma planes are larger than the frame's, the surplus bytes of each plane are skipped.
int LoadYuvFile(const char* path, CVideoFrame* frame, int index);
// The same from a stream open for reading (positioned anywhere); the caller closes it.
int ReadYuvFrame(FILE* file, CVideoFrame* frame, int index);
