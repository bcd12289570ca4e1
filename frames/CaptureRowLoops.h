// The row loops of the capture conversion: a band of packed source rows (packed 4:2:2 YCbCr or
// packed RGB) into the rows of a planar target, one or two rows per step.
//
// Every loop unpacks each source row through its unpack kernel, reduces it horizontally through
// the sub-resolution kernel when one is given, and writes the target rows directly (planar RGB)
// or through a conversion kernel (a tunnel join or a colour-matrix row, with its mode). Without
// a sub-resolution kernel the loops convert the source width, which must not exceed the target
// width; with one they write the target width, which must be within what the kernel draws from
// the source width (SubResOutputCount). Target rows are stepped by the target's own strides.
// Nothing is written outside count samples of a target row (kernels that work in whole pairs or
// groups write through a line buffer when the count is not a whole number of them) and nothing
// is read outside the band's source rows.
//
// The 4:2:0 loops go in pairs of rows, chroma from the first row of each pair; they convert the
// whole pairs of the band only. Line buffers live on the stack of each call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "frames/CaptureConversion.h"
#include "kernels/RowKernelTypes.h"

// Samples a line buffer holds: the widest source row plus room for the kernels' whole groups.
constexpr int kConvertLineCapacity = kConvertLineSamples + 64;

template <typename Sample>
using SubResKernelOf = void (*)(Sample* destination, int count, const Sample* source);

// A sub-resolution kernel with the number of outputs it writes at once (1 when it writes exactly
// its count). No kernel: no reduction.
template <typename Sample>
struct SubResStep {
  SubResKernelOf<Sample> kernel = nullptr;
  int group = 1;
};

// Writes count outputs of the step's kernel from line into row: straight into the row when count
// is a whole number of the kernel's groups, else through spare (a line buffer), so that nothing
// past count samples of the row is written.
template <typename Sample>
void ReduceRow(const SubResStep<Sample>& subRes, Sample* row, int count, const Sample* line, Sample* spare) {
  if (count % subRes.group == 0) {
    subRes.kernel(row, count, line);
    return;
  }
  subRes.kernel(spare, count, line);
  if (count > 0) std::copy_n(spare, count, row);
}

struct RowLoopArgs {
  const uint8_t* source = nullptr;  // the band's first source row
  int sourceWidth = 0;              // pixels
  int rows = 0;                     // target luma rows
  ptrdiff_t sourceStride = 0;       // bytes from one source row read to the next
  uint8_t* y = nullptr;             // the band's first luma row and first chroma rows
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  ptrdiff_t lumaStride = 0;         // bytes
  ptrdiff_t chromaStride = 0;       // bytes
  int targetWidth = 0;              // pixels
};

template <typename Sample>
using UnpackKernelOf = void (*)(const void* source, Sample* plane0, Sample* plane1, Sample* plane2, int count);
template <typename In, typename Out>
using ConvertKernelOf = ThreeRowKernel<In, Out>;

enum class RowChroma { k420, k422, k444 };

// Packed 4:2:2 (V210, YUY2, UYVY) into YCbCr 4:2:0 (chroma from the first row of each pair) or
// 4:2:2.
template <typename Sample, RowChroma chroma>
void PackedRows(const RowLoopArgs& args, UnpackKernelOf<Sample> unpack, SubResStep<Sample> subRes);

// Packed RGB into planar G, B, R: B and R of the first row of each pair at every second sample
// (4:2:0), every second sample (4:2:2) or in full (4:4:4). The halving kernel keeps every second
// sample (Planar422ToPackedRow for words, Packed422ToPlanarRow for bytes); 4:4:4 takes none.
template <typename Sample, RowChroma chroma>
void RgbRowsToPlanar(const RowLoopArgs& args, UnpackKernelOf<Sample> unpack, SubResStep<Sample> subRes,
                     SubResKernelOf<Sample> halve);

// RGB pictures carrying tunnelled 12-bit YCbCr 4:2:2: each row unpacked to bytes, joined into
// Y, Cb, Cr at the full source width (luma only on the second row of a 4:2:0 pair), then
// reduced.
template <typename Sample, RowChroma chroma>
void TunnelRows(const RowLoopArgs& args, UnpackKernelOf<uint8_t> unpack, SubResStep<Sample> subRes,
                ConvertKernelOf<uint8_t, Sample> join, unsigned mode);

// RGB into YCbCr through a colour-matrix row of the given mode: the 4:2:2 matrix row for 4:2:2
// and the first row of each 4:2:0 pair, the same row with no chroma rows (luma only) for the
// second, the 4:4:4 row for 4:4:4.
template <typename Sample, RowChroma chroma>
void RgbRowsToYCbCr(const RowLoopArgs& args, UnpackKernelOf<Sample> unpack, SubResStep<Sample> subRes,
                    ConvertKernelOf<Sample, Sample> matrix, unsigned mode);

// The twenty loops by name: W for 12-bit targets (16-bit words), B for 8-bit ones.
inline constexpr auto PackedRowsTo420W = PackedRows<uint16_t, RowChroma::k420>;
inline constexpr auto PackedRowsTo420B = PackedRows<uint8_t, RowChroma::k420>;
inline constexpr auto PackedRowsTo422W = PackedRows<uint16_t, RowChroma::k422>;
inline constexpr auto PackedRowsTo422B = PackedRows<uint8_t, RowChroma::k422>;
inline constexpr auto RgbRowsToPlanar420W = RgbRowsToPlanar<uint16_t, RowChroma::k420>;
inline constexpr auto RgbRowsToPlanar420B = RgbRowsToPlanar<uint8_t, RowChroma::k420>;
inline constexpr auto RgbRowsToPlanar422W = RgbRowsToPlanar<uint16_t, RowChroma::k422>;
inline constexpr auto RgbRowsToPlanar422B = RgbRowsToPlanar<uint8_t, RowChroma::k422>;
inline constexpr auto RgbRowsToPlanar444W = RgbRowsToPlanar<uint16_t, RowChroma::k444>;
inline constexpr auto RgbRowsToPlanar444B = RgbRowsToPlanar<uint8_t, RowChroma::k444>;
inline constexpr auto TunnelRowsTo420W = TunnelRows<uint16_t, RowChroma::k420>;
inline constexpr auto TunnelRowsTo420B = TunnelRows<uint8_t, RowChroma::k420>;
inline constexpr auto TunnelRowsTo422W = TunnelRows<uint16_t, RowChroma::k422>;
inline constexpr auto TunnelRowsTo422B = TunnelRows<uint8_t, RowChroma::k422>;
inline constexpr auto RgbRowsToYCbCr420W = RgbRowsToYCbCr<uint16_t, RowChroma::k420>;
inline constexpr auto RgbRowsToYCbCr420B = RgbRowsToYCbCr<uint8_t, RowChroma::k420>;
inline constexpr auto RgbRowsToYCbCr422W = RgbRowsToYCbCr<uint16_t, RowChroma::k422>;
inline constexpr auto RgbRowsToYCbCr422B = RgbRowsToYCbCr<uint8_t, RowChroma::k422>;
inline constexpr auto RgbRowsToYCbCr444W = RgbRowsToYCbCr<uint16_t, RowChroma::k444>;
inline constexpr auto RgbRowsToYCbCr444B = RgbRowsToYCbCr<uint8_t, RowChroma::k444>;
