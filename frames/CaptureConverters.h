// The band converters of the capture conversion, one per family of source layouts, and what
// they share. Each converts the target luma rows [first, end) of one picture and is what a band
// task runs; bands of one picture run at once on different threads and write disjoint rows.
//
// A converter never writes the target's format: it returns the interlaced mark the target takes
// once the whole picture is converted (0 or 1), or kMarkUnchanged when it converted nothing, and
// the caller writes it after every band is done. Converters read the target's mark as it was
// before the picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames/CaptureConversion.h"
#include "frames/CaptureRowLoops.h"
#include "frames/VideoFrame.h"

constexpr int kMarkUnchanged = -1;

using ConvertBandFunction = int (*)(const ConvertBufferDesc* desc, CVideoFrame* target, int first, int end,
                                    const CVideoFrame* source);

// "R210", "R10B", "R10L", "R12L", "AB30", "ARGB", "BGRA", "RGBA", "B64A", "L64A", "A46L", "B48R",
// "L48R": planar RGB, tunnelled YCbCr or YCbCr through the colour matrix.
int ConvertBufferRgb(const ConvertBufferDesc* desc, CVideoFrame* target, int first, int end,
                     const CVideoFrame* source);
// "V210", "YUY2", "UYVY" into YCbCr 4:2:0 or 4:2:2, or the HD downconversion.
int ConvertBufferPacked(const ConvertBufferDesc* desc, CVideoFrame* target, int first, int end,
                        const CVideoFrame* source);
// "NV12", "NV16" into an 8-bit 4:2:0 or 4:2:2 target, or the HD downconversion.
int ConvertBufferSemiPlanar(const ConvertBufferDesc* desc, CVideoFrame* target, int first, int end,
                            const CVideoFrame* source);
// "PLAN" into a planar target of the same or a coarser chroma sampling.
int ConvertBufferPlanar(const ConvertBufferDesc* desc, CVideoFrame* target, int first, int end,
                        const CVideoFrame* source);

// ---- Shared by the converters.

// A signed byte stride kept in an unsigned field (a bottom-up picture steps backwards).
inline ptrdiff_t SignedStride(uint64_t stride) { return ptrdiff_t(int64_t(stride)); }

inline bool IsWideTarget(const CVideoFrame& target) { return target.format.bits > 8; }

// A source whose second field (or second packed picture) is a plane set of its own, whatever the
// source's interlaced mark.
inline bool HasSecondField(const CVideoFrame& source) { return source.field2.lines != 0 && source.field2.planeY; }

// The standard-definition sizes that take the interpolating sub-resolution kernels.
bool IsStandardDefinition(const CVideoFrame& source);

// The width ratio of a sub-resolution code, outputs to inputs: 1/2 for codes 0 and 4, 2/3 for 1,
// 3/4 for 2, 4/9 for 5, 1/4 for 7, 1/1 for the others.
struct SubResRatio {
  int outputs;
  int inputs;
};
SubResRatio SubResRatioOf(int32_t code);
// Outputs of a sub-resolution code from a row of sourceWidth samples, and the outputs its kernels
// write at once.
int SubResOutputCount(int32_t code, int sourceWidth);
int SubResGroup(int32_t code);
// The sub-resolution kernel of the code for samples of the type, with its group: interpolating
// for standard-definition sources, decimating for the others; none for codes 3 and 6 (and a bad
// code, logged).
template <typename Sample>
SubResStep<Sample> SubResStepOf(int32_t code, const CVideoFrame& source);

// The band's target rows cut to the target and to the source rows read (target row r reads
// source row step x r); with pairs, the first row is moved up to even.
struct BandRows {
  int first = 0;
  int end = 0;
  bool Empty() const { return first >= end; }
};
BandRows ClampBandRows(const CVideoFrame& target, int first, int end, uint64_t sourceRows, int step, bool pairs);

// Keeps every second sample of a full-width chroma row (4:4:4 chroma into 4:2:2 or 4:2:0); the
// kernels may run in place.
template <typename Sample>
SubResKernelOf<Sample> HalveKernelOf() {
  if constexpr (sizeof(Sample) == 1) {
    return Packed422ToPlanarRow;
  } else {
    return Planar422ToPackedRow;
  }
}

// The bands of a picture of the target height: up to four over the fast CPUs (two for a
// downconversion at codes 4 to 7), or for a stereo pair max(1, fast CPUs / 2) per eye, the first
// eye's first. Band heights are multiples of unit (an even count; a downconversion needs the
// steps of its drivers); the last band ends at the height rounded down to even. One band (of one
// frame) runs on the calling thread.
struct ConvertBand {
  int frame;  // 0, or 1 for the second eye
  int first;
  int end;
};
constexpr int kMostConvertBands = 8;
int PlanConvertBands(const ConvertBufferDesc& desc, int height, bool stereo, int unit, ConvertBand* bands);
