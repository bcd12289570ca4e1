// How the video encoder cuts a picture into horizontal slices, the packet type each slice's
// packets carry, and how often the metadata packet goes out: rules that depend only on their
// arguments.
#pragma once

#include <cstdint>

constexpr int kMaxEncoderSlices = 8;
constexpr int kMaxSliceRows = 576;
constexpr int kMaxSliceWidth = 4096;
constexpr int kMaxSlicePixels = 1114112;

struct SliceLayout {
  int perEye = 0;        // n: slices of one eye's picture
  int numSlices = 0;     // n x (3D mode + 1)
  int sliceHeight = 0;   // every slice but the last of an eye
  int lastHeight = 0;    // the last slice of an eye
  int codedWidth = 0;
  int codedHeight = 0;   // one eye: the sum of the slice heights
};

// Slices per eye for a W x H picture: max(ceil(W H / budget), ceil(H / 576)) rounded up to 1, 2,
// 4 or 8 (more when the picture needs it), the budget 1114112 pixels above 1080 rows or 2048
// columns, else 557056.
int SlicesPerEye(int width, int height);
// The whole layout; heights and width from the codec's slice sizes.
SliceLayout ComputeSliceLayout(int width, int height, int mode3d);
// 0 when the codec can code the layout; -2 for a 3D mode above 1 or more than 8 slices; -5 when
// a slice is beyond the codec's limits (SliceLayoutFault), without a log line.
int SliceLayoutFault(const SliceLayout& layout, int mode3d);
// SliceLayoutFault, logging the refusal with the caller's name (tag "VENC").
int CheckSliceLayout(const SliceLayout& layout, int mode3d, const char* caller);

// The packet type of slice 0 for a coded sampling and slice count; 1 for an unknown sampling.
int VideoPacketTypeBase(int sampling, int numSlices);

// Whether the metadata packet is due at a coded bitrate (kbps) with elapsedMs since the last one.
bool MetadataDue(int codedKbps, uint32_t elapsedMs);
