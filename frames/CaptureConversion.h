// Conversion of captured pictures into the encoder's planar frames (tag "ICNV"): packed RGB,
// packed 4:2:2 YCbCr, semi-planar NV12/NV16 and the program's own planar "PLAN" pictures become
// planar 8-bit or 12-bit frames in 4:2:0, 4:2:2 or 4:4:4, with the bit depth changed, RGB turned
// into YCbCr through a colour-matrix row, chroma reduced, and optionally a fixed horizontal
// sub-resolution ratio or the HD-to-SD downconversion applied.
//
// The capture front converts whole pictures through ConvertBufferSmp, which runs bands of rows on
// the SMP pool; a coding slice converts its own rows through ConvertBuffer. Every pixel operation
// is a row kernel behind its kernel pointer; this unit chooses the kernels, rows and widths.
//
// Limits: source rows of up to kConvertLineSamples pixels (the line buffers of each call hold
// that many samples per component); a wider source is refused as unsupported. Rows are never
// read past the source's height nor written past the target's.
#pragma once

#include <cstdint>

#include "kernels/scale/SubResKernels.h"

struct CapFrameSet;
struct CVideoFrame;

// The widest source row the conversion takes, in pixels.
constexpr int kConvertLineSamples = 8192;

// The conversion settings of one capture input; set by the capture front, read-only while bands
// run.
struct ConvertBufferDesc {
  int32_t Downconvert = 0;  // non-zero: an HD input reduced to an SD target
  int32_t SubRes = 3;       // sub-resolution code 0 to 7; 3 none
  int32_t Tunnel = 0;       // non-zero: an RGB picture carries a tunnelled 12-bit YCbCr picture
  int32_t Bits = 8;         // not consulted by the conversion
  int32_t further[10] = {};
  uint8_t flags[2] = {};
};

// SubRes 3, Bits 8, every other field 0.
void ConvertDescReset(ConvertBufferDesc* desc);
// Stores the first two fields; returns 1.
int ConvertDescSet(ConvertBufferDesc* desc, int32_t downconvert, int32_t subRes);

// Sub-resolution codes: 0 and 4 halve the width, 1 takes 2/3, 2 3/4, 5 4/9, 7 1/4, 3 and 6 keep
// it; codes 4 to 7 also halve the height (every second source row).
bool SubResHalvesHeight(int32_t code);

// The horizontal kernel of a code, (destination, count, source): the 16-bit one (12-bit samples
// in words, in `words`) when wide, else the 8-bit one (in `bytes`); the interpolating set
// when interpolate is set (standard-definition sources), else the decimating set; for codes 3
// and 6 the copy kernel when copy is set, else none. A code above 7, or code 5 without
// interpolate, logs "Incorrect SubRes code #%i" (level 5) and gives none.
struct SubResKernelChoice {
  SubResRow8Kernel bytes = nullptr;
  SubResRow16Kernel words = nullptr;
  explicit operator bool() const { return bytes != nullptr || words != nullptr; }
};
SubResKernelChoice SubResRowKernel(int32_t code, bool wide, bool interpolate, bool copy);

// Converts the source into the set's first frame and, for a stereo set (3D mode of the first
// frame non-zero) with a second source, the second source into the second frame, in bands on the
// SMP pool: up to four bands over the fast CPUs (two with a downconversion at codes 4 to 7), or
// two per eye for a stereo set. The targets are allocated already in their format. 1 on success;
// 0 for an unsupported source, logged "UNSUPPORTED input Fmt" (level 5).
int ConvertBufferSmp(const ConvertBufferDesc* desc, CapFrameSet* set, const CVideoFrame* source,
                     const CVideoFrame* secondSource);

// Converts the target rows [first, end) in the calling thread: 1, or 0 without a log line for an
// unsupported source. Callers that convert one target in several bands at once pass disjoint
// ranges with even first rows; only a call over the whole target updates its interlaced mark.
int ConvertBuffer(const ConvertBufferDesc* desc, CVideoFrame* target, int first, int end,
                  const CVideoFrame* source);
