// The processor's frame packers: one pass over a band of the host's float RGBA image that copies
// it unchanged into the Output image and packs it, bottom row first, into the transport frame.
//
// Host images count rows from the bottom: the Source row y goes to frame row y2 - 1 - y and the
// Source column x to frame column x - x1, where (x1, y1, x2, y2) are the Source bounds; the frame
// is the Source bounds' size. Each component is multiplied by 255 ('RGBA') or 65535 ('A46L',
// stored B, G, R, A), rounded to nearest with ties to even and saturated; NaN packs as 0.
//
// The row kernels sit behind pointers that InstallPackKernels sets once at load: the portable
// ones, or on a processor with AVX the 128-bit forms of FramePack_avx.cpp, which give the same
// bytes.
#pragma once

#include <cstdint>

#include "frames/VideoPack.h"

namespace quorplug {

struct QuorvelFrame;

struct PackRect {
  int x1 = 0;
  int y1 = 0;
  int x2 = 0;
  int y2 = 0;
  int Width() const { return x2 - x1; }
  int Height() const { return y2 - y1; }
};

// A host image of 32-bit float RGBA pixels (16 bytes each): pixel (x, y) of its bounds lies at
// data + (y - bounds.y1) x rowBytes + (x - bounds.x1) x 16. Row bytes may be negative.
struct PackImage {
  uint8_t* data = nullptr;
  int64_t rowBytes = 0;
  PackRect bounds;
  float* Pixel(int x, int y) const {
    return reinterpret_cast<float*>(data + int64_t(y - bounds.y1) * rowBytes + int64_t(x - bounds.x1) * 16);
  }
};

// Row kernels: count pixels from source, copied to copy (float RGBA) and packed into packed.
using PackRowKernel = void (*)(uint8_t* packed, float* copy, const float* source, int count);

namespace portable {
void PackRowRgba(uint8_t* packed, float* copy, const float* source, int count);
void PackRowA46l(uint8_t* packed, float* copy, const float* source, int count);
}  // namespace portable

namespace avx {
void PackRowRgba(uint8_t* packed, float* copy, const float* source, int count);
void PackRowA46l(uint8_t* packed, float* copy, const float* source, int count);
}  // namespace avx

extern PackRowKernel g_packRowRgba;
extern PackRowKernel g_packRowA46l;

// Points the row kernels at the AVX forms when the processor and the system support AVX.
void InstallPackKernels();

// One component by the processor's rule (the portable kernels' arithmetic).
inline uint32_t PackComponent(float value, float scale) {
  float v = value * scale;
  v = v > 0.0f ? v : 0.0f;  // NaN becomes 0
  v = v < scale ? v : scale;
  return uint32_t(__builtin_nearbyintf(v));
}

// The processor path for one band of the render window: the band's pixels of Source go to
// Output unchanged (where both images hold them) and, packed, into the frame (null: copy only).
// Returns true when the band was packed: the frame's pack is the function's ('RGBA' for 8b, 'A46L'
// for 16), its size is the Source bounds' and the band lies inside them.
bool FloatCopyPackTo8b(QuorvelFrame* frame, const PackImage& output, const PackImage& source, PackRect band);
bool FloatCopyPackTo16(QuorvelFrame* frame, const PackImage& output, const PackImage& source, PackRect band);
// Half-float images are not declared by the effect: nothing is copied or packed.
bool HalfCopyPackTo8b(QuorvelFrame* frame, const PackImage& output, const PackImage& source, PackRect band);
bool HalfCopyPackTo16(QuorvelFrame* frame, const PackImage& output, const PackImage& source, PackRect band);

// True when the window covers the whole Source bounds: only then does a frame get every row.
bool PackWindowCovers(PackRect window, PackRect bounds);

// Pack choice for the encoder's bit depth (0 while not connected).
VideoPack CpuBestPackFor(int bits);
VideoPack CudaBestPackFor(int bits, bool preferA46L);
VideoPack OclBestPackFor(int bits, bool preferA46L);

}  // namespace quorplug
