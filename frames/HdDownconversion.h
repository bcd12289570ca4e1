// The HD downconversion of the capture conversion: an 8-bit 1920x1080 or 1280x720 picture
// reduced to an SD target of 480 or 576 lines (or one field of 240 or 288) through the HD frame
// drivers (kernels/scale/SubResDrivers.h), for the semi-planar ("NV12", "NV16") and the packed
// 4:2:2 ("V210", "YUY2", "UYVY") converters.
//
// Bands of one picture run at once: every band reads only the source rows its drivers read and
// writes only its own target rows. The packed sources are unpacked by each band, border rows
// included, into scratch planes kept per thread (grown when a larger band needs it, never freed
// while the thread lives), so no band ever reads what another writes.
#pragma once

#include "frames/CaptureConverters.h"
#include "kernels/scale/SubResKernels.h"

// The final kernels of a semi-planar code: the luma row kernel, the split kernel (one
// interleaved chroma row into Cb and Cr) and the pair kernel (two rows into one).
struct SemiPlanarKernels {
  SubResRow8Kernel luma;
  SubResSplitKernel split;
  SubResPairKernel pair;
};

// A sub-resolution code's kernels: the semi-planar set, whose luma kernel the packed
// downconversion takes too. False, with "Unsupported resolution index #%d" logged, for a code
// above 7.
bool DownconvertKernelsOf(int32_t code, SemiPlanarKernels* kernels);

// The rows a band of a downconversion must count a multiple of, so that every band starts where
// the drivers of the whole picture start a step, in luma and in chroma (bands then give the
// picture of one band); 2 when the pair is no downconversion.
int DownconvertBandUnit(const ConvertBufferDesc& desc, const CVideoFrame& target, const CVideoFrame& source);

// The target rows [first, end) of a semi-planar source: the mark the target takes, or
// kMarkUnchanged when the sizes are not an HD source and an SD target (nothing written).
int DownconvertSemiPlanar(const ConvertBufferDesc& desc, const SemiPlanarKernels& kernels, CVideoFrame* target,
                          int first, int end, const CVideoFrame& source);

// The target rows [first, end) of a packed 4:2:2 source ("V210", "YUY2", "UYVY", unpacked row by
// row with `unpack`) into an 8-bit target: every source row the band's drivers read is unpacked
// into scratch planes of this thread, then each plane goes through the luma driver with the luma
// kernel. The mark the target takes, or kMarkUnchanged when the sizes are not an HD source and an
// SD target or the rows are too short (nothing written).
int DownconvertPacked(const ConvertBufferDesc& desc, SubResRow8Kernel lumaKernel, UnpackRow8Kernel unpack,
                      CVideoFrame* target, int first, int end, const CVideoFrame& source);
