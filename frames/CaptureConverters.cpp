/*
 * Converts bands of RGB and packed 4:2:2 pictures into planar rows. An entry point looks up the
 * unpack kernels of the source's pack and picks byte or word samples by the target's depth; the
 * band function then gets the sub-resolution step, has PrepareRowLoop work out rows, pointers and
 * widths, and starts the row loop that fits the target's model and chroma sampling. Nothing is
 * kept between calls, so bands can run side by side as long as their rows are disjoint. The
 * sub-resolution arithmetic and the row clamping are shared with the other converters.
 */
#include "frames/CaptureConverters.h"

#include <algorithm>

#include "framework/Logger.h"
#include "frames/CaptureRowLoops.h"
#include "frames/FrameConversion.h"
#include "frames/HdDownconversion.h"
#include "kernels/ColourMatrixKernels.h"
#include "kernels/PackedLineKernels.h"
#include "kernels/RgbRowKernels.h"

namespace {

constexpr const char* kTag = "ICNV";

// The unpack kernels of a layout, by the addresses of their pointers (read at each call, after
// the start-up probe).
struct UnpackPair {
  VideoPack pack;
  UnpackRow8Kernel* bytes;
  UnpackRow16Kernel* words;
};

// The table can be constant because it holds the addresses of the kernel pointers, not their
// values. Storing the values would fix the kernels before the probe has chosen them.
constexpr UnpackPair kRgbUnpackers[] = {
    {kVideoPackR210, &UnpackR210Row8, &UnpackR210Row16}, {kVideoPackR10B, &UnpackR10BRow8, &UnpackR10BRow16},
    {kVideoPackR10L, &UnpackR10LRow8, &UnpackR10LRow16}, {kVideoPackR12L, &UnpackR12LRow8, &UnpackR12LRow16},
    {kVideoPackAB30, &UnpackAB30Row8, &UnpackAB30Row16}, {kVideoPackARGB, &UnpackARGBRow8, &UnpackARGBRow16},
    {kVideoPackBGRA, &UnpackBGRARow8, &UnpackBGRARow16}, {kVideoPackRGBA, &UnpackRGBARow8, &UnpackRGBARow16},
    {kVideoPackB64A, &UnpackB64ARow8, &UnpackB64ARow16}, {kVideoPackL64A, &UnpackL64ARow8, &UnpackL64ARow16},
    {kVideoPackA46L, &UnpackA46LRow8, &UnpackA46LRow16}, {kVideoPackB48R, &UnpackB48RRow8, &UnpackB48RRow16},
    {kVideoPackL48R, &UnpackL48RRow8, &UnpackL48RRow16},
};

constexpr UnpackPair kPackedUnpackers[] = {
    {kVideoPackV210, &Pack10ToPlanar8, &Pack10ToPlanar12},
    {kVideoPackYUY2, &YuyvToPlanar8, &YuyvToPlanar12},
    {kVideoPackUYVY, &UyvyToPlanar8, &UyvyToPlanar12},
};

// The result points into a table that lives as long as the program, so it can be handed down
// through the band functions. Null means that the pack is not in this table.
template <size_t N>
const UnpackPair* FindUnpackers(const UnpackPair (&table)[N], VideoPack pack) {
  for (const UnpackPair& entry : table) {
    if (entry.pack == pack) return &entry;
  }
  return nullptr;
}

// Reads the kernel pointer once per band; the row loop then uses that copy for all its rows.
template <typename Sample>
UnpackKernelOf<Sample> UnpackerOf(const UnpackPair& pair) {
  if constexpr (sizeof(Sample) == 1) {
    return *pair.bytes;
  } else {
    return *pair.words;
  }
}

// The rows, pointers and widths of a band for the row loops; false when the band converts
// nothing: an empty band, or a source wider than the target without a sub-resolution kernel.
// With wholePairs the source's last pixel of an odd width is left (a packed 4:2:2 row holds
// whole pairs).
bool PrepareRowLoop(const CVideoFrame& target, int first, int end, const CVideoFrame& source, int32_t code,
                    bool withSubRes, bool wholePairs, RowLoopArgs* args) {
  // The step follows from the code alone, not from whether there is a kernel: code 6 has none and
  // keeps the width, but still reads every second source row.
  const int step = SubResHalvesHeight(code) ? 2 : 1;
  const bool pairs = ChromaHalfHeight(target.format.sampling);
  const BandRows rows = ClampBandRows(target, first, end, source.format.height, step, pairs);
  if (rows.Empty()) return false;
  const int sourceWidth = wholePairs ? int(source.format.width & ~1u) : int(source.format.width);
  int targetWidth = int(target.format.width);
  // The row is as wide as the narrower of target and kernel output. A 1920-pixel source at code 0
  // yields 960 samples, so a target 720 wide takes 720.
  if (withSubRes) {
    targetWidth = std::min(targetWidth, SubResOutputCount(code, sourceWidth));
  } else if (sourceWidth > targetWidth) {
    return false;
  }
  // Strides are made signed before any multiplication, so that a bottom-up picture steps backwards
  // from its first row.
  const ptrdiff_t sourceStride = SignedStride(source.stride);
  // The clamping made the first row even when chroma has half height, so the division is exact:
  // luma row 270 goes with chroma row 135.
  const int chromaRow = pairs ? rows.first / 2 : rows.first;
  // With a step of 2, target row 270 starts at source row 540. The stride stored below is doubled
  // as well, so the loop moves one stride per target row and needs no knowledge of the step.
  args->source = source.planeY + ptrdiff_t(rows.first) * step * sourceStride;
  args->sourceWidth = sourceWidth;
  args->rows = rows.end - rows.first;
  args->sourceStride = sourceStride * step;
  args->lumaStride = SignedStride(target.stride);
  args->chromaStride = SignedStride(target.chromaStride);
  args->y = target.planeY + ptrdiff_t(rows.first) * args->lumaStride;
  args->u = target.planeU + ptrdiff_t(chromaRow) * args->chromaStride;
  args->v = target.planeV + ptrdiff_t(chromaRow) * args->chromaStride;
  args->targetWidth = targetWidth;
  return true;
}

// The mark of a target converted row by row from the source: the source's, unless the code
// halves the height (one field's rows).
int RowLoopMark(int32_t code, const CVideoFrame& source) {
  return SubResHalvesHeight(code) ? 0 : int(source.format.interlaced != 0);
}

// Turns the run-time sampling (0 is 4:2:0, 1 is 4:2:2, 2 is 4:4:4) into a template argument, so
// the row loop is compiled for each chroma layout. False for any other value, with nothing
// written.
template <typename Sample>
bool RunPlanarRgbLoop(const RowLoopArgs& args, int sampling, const UnpackPair& unpackers, SubResStep<Sample> subRes) {
  const UnpackKernelOf<Sample> unpack = UnpackerOf<Sample>(unpackers);
  const SubResKernelOf<Sample> halve = HalveKernelOf<Sample>();
  switch (sampling) {
    case 0:
      RgbRowsToPlanar<Sample, RowChroma::k420>(args, unpack, subRes, halve);
      return true;
    case 1:
      RgbRowsToPlanar<Sample, RowChroma::k422>(args, unpack, subRes, halve);
      return true;
    case 2:
      // Chroma stays at full width in 4:4:4, so there is no halving kernel to pass.
      RgbRowsToPlanar<Sample, RowChroma::k444>(args, unpack, subRes, nullptr);
      return true;
    default:
      return false;
  }
}

// The matrix row of a YCbCr target: 4:4:4, or 4:2:2 (luma only on rows without chroma).
template <typename Sample>
ConvertKernelOf<Sample, Sample> MatrixKernelOf(int sampling) {
  if constexpr (sizeof(Sample) == 1) {
    return sampling == 2 ? RgbToYCbCr444Row8 : RgbToYCbCr422Row8;
  } else {
    return sampling == 2 ? RgbToYCbCr444Row12 : RgbToYCbCr422Row12;
  }
}

// The coefficient row of the target's colorimetry and both ranges; a source of unknown range
// takes the target's.
unsigned CaptureMatrixMode(const VideoFrameFormat& target, const VideoFrameFormat& source) {
  // A range of -1 is unknown. Taking the target's range makes both sides equal, so the matrix row
  // is chosen as if no range change were needed.
  const int sourceRange = source.range == -1 ? target.range : source.range;
  return ConversionModeCode(target.colorimetry, sourceRange, target.range);
}

template <typename Sample>
bool RunMatrixLoop(const RowLoopArgs& args, int sampling, const UnpackPair& unpackers, SubResStep<Sample> subRes,
                   unsigned mode) {
  const UnpackKernelOf<Sample> unpack = UnpackerOf<Sample>(unpackers);
  const ConvertKernelOf<Sample, Sample> matrix = MatrixKernelOf<Sample>(sampling);
  switch (sampling) {
    case 0:
      RgbRowsToYCbCr<Sample, RowChroma::k420>(args, unpack, subRes, matrix, mode);
      return true;
    case 1:
      RgbRowsToYCbCr<Sample, RowChroma::k422>(args, unpack, subRes, matrix, mode);
      return true;
    case 2:
      RgbRowsToYCbCr<Sample, RowChroma::k444>(args, unpack, subRes, matrix, mode);
      return true;
    default:
      return false;
  }
}

// The input is bytes for both depths; Sample selects only the output. A byte target gets a plain
// copy, a word target gets its 12-bit samples joined from high and low parts.
template <typename Sample>
ConvertKernelOf<uint8_t, Sample> TunnelJoinOf() {
  if constexpr (sizeof(Sample) == 1) {
    return PlanarCopyRow;
  } else {
    return PlanarHiLoTo12Row;
  }
}

template <typename Sample>
void RunTunnelLoop(const RowLoopArgs& args, int sampling, const UnpackPair& unpackers, SubResStep<Sample> subRes) {
  // The joins take a matrix row they ignore; the conversion hands them row 4.
  constexpr unsigned kTunnelMode = 4;
  const ConvertKernelOf<uint8_t, Sample> join = TunnelJoinOf<Sample>();
  // Takes the byte unpacker even for a word target, because the tunnelled data has to reach the
  // join as the bytes it was sent in.
  if (sampling == 0) TunnelRows<Sample, RowChroma::k420>(args, *unpackers.bytes, subRes, join, kTunnelMode);
  if (sampling == 1) TunnelRows<Sample, RowChroma::k422>(args, *unpackers.bytes, subRes, join, kTunnelMode);
}

// Chooses among three loops by the target: planar RGB for model 1, and for model 0 either the
// tunnel or the colour matrix. The descriptor's Downconvert is not read on this path.
template <typename Sample>
int ConvertRgbBand(const ConvertBufferDesc& desc, CVideoFrame* target, int first, int end, const CVideoFrame& source,
                   const UnpackPair& unpackers) {
  const SubResStep<Sample> subRes = SubResStepOf<Sample>(desc.SubRes, source);
  RowLoopArgs args;
  // Whether a kernel was found decides how widths are treated: with one, the output is cut to fit
  // the target; without one, a source wider than the target is refused.
  if (!PrepareRowLoop(*target, first, end, source, desc.SubRes, subRes.kernel != nullptr, false, &args)) {
    return kMarkUnchanged;
  }
  const VideoFrameFormat& format = target->format;
  // The model is tested before Tunnel, so the tunnel setting has no effect on an RGB target.
  if (format.model == 1) {
    if (!RunPlanarRgbLoop<Sample>(args, format.sampling, unpackers, subRes)) return kMarkUnchanged;
  } else if (format.model == 0 && desc.Tunnel) {
    // The tunnel loops exist for 4:2:0 and 4:2:2 only, so a 4:4:4 target is left untouched.
    if (format.sampling == 2) return kMarkUnchanged;
    RunTunnelLoop<Sample>(args, format.sampling, unpackers, subRes);
  } else if (format.model == 0) {
    const unsigned mode = CaptureMatrixMode(format, source.format);
    if (!RunMatrixLoop<Sample>(args, format.sampling, unpackers, subRes, mode)) return kMarkUnchanged;
  } else {
    return kMarkUnchanged;
  }
  return RowLoopMark(desc.SubRes, source);
}

template <typename Sample>
int ConvertPackedBand(const ConvertBufferDesc& desc, CVideoFrame* target, int first, int end,
                      const CVideoFrame& source, const UnpackPair& unpackers) {
  const int sampling = target->format.sampling;
  // Checked before the sub-resolution step is looked up, so a target with other chroma sampling
  // returns without a log line about the code.
  if (sampling != 0 && sampling != 1) return kMarkUnchanged;
  const SubResStep<Sample> subRes = SubResStepOf<Sample>(desc.SubRes, source);
  RowLoopArgs args;
  if (!PrepareRowLoop(*target, first, end, source, desc.SubRes, subRes.kernel != nullptr, true, &args)) {
    return kMarkUnchanged;
  }
  const UnpackKernelOf<Sample> unpack = UnpackerOf<Sample>(unpackers);
  if (sampling == 0) {
    PackedRows<Sample, RowChroma::k420>(args, unpack, subRes);
  } else {
    PackedRows<Sample, RowChroma::k422>(args, unpack, subRes);
  }
  return RowLoopMark(desc.SubRes, source);
}

}  // namespace

template <typename Sample>
SubResStep<Sample> SubResStepOf(int32_t code, const CVideoFrame& source) {
  // The final false asks for no copy kernel, so codes 3 and 6 come back empty and callers take
  // that as full width. The lookup runs for each band, so a bad code is logged once per band.
  const SubResKernelChoice choice = SubResRowKernel(code, sizeof(Sample) == 2, IsStandardDefinition(source), false);
  SubResStep<Sample> step;
  if constexpr (sizeof(Sample) == 1) {
    step.kernel = choice.bytes;
  } else {
    step.kernel = choice.words;
  }
  // The group is set only along with a kernel; without one it keeps the default of SubResStep.
  if (step.kernel) step.group = SubResGroup(code);
  return step;
}
// The header only declares the template and its body is in this unit, so other units can link to
// these two sample types and no others.
template SubResStep<uint8_t> SubResStepOf<uint8_t>(int32_t, const CVideoFrame&);
template SubResStep<uint16_t> SubResStepOf<uint16_t>(int32_t, const CVideoFrame&);

bool IsStandardDefinition(const CVideoFrame& source) {
  return ResolutionClass(source.format.width, source.format.height) == 0;
}

SubResRatio SubResRatioOf(int32_t code) {
  switch (code) {
    case 0:
    case 4:
      return {1, 2};
    case 1:
      return {2, 3};
    case 2:
      return {3, 4};
    case 5:
      return {4, 9};
    case 7:
      return {1, 4};
    default:
      return {1, 1};
  }
}

int SubResOutputCount(int32_t code, int sourceWidth) {
  const SubResRatio ratio = SubResRatioOf(code);
  // The product is formed in 64 bits before the division, and the result is rounded down: 1920
  // samples at code 5 give 1920 * 4 / 9 = 853. A negative width counts as 0.
  return int(int64_t(std::max(sourceWidth, 0)) * ratio.outputs / ratio.inputs);
}

// Not the same as the ratio's outputs: code 5 has the ratio 4/9 but a group of 2.
int SubResGroup(int32_t code) {
  switch (code) {
    case 1:
    case 5:
      return 2;
    case 2:
      return 3;
    default:
      return 1;
  }
}

// The result may have its end before its first row, for instance when the band starts below the
// last readable source row; callers must test Empty before using it.
BandRows ClampBandRows(const CVideoFrame& target, int first, int end, uint64_t sourceRows, int step, bool pairs) {
  BandRows rows;
  rows.first = std::max(first, 0);
  // With half-height chroma an odd first row is the second of its pair, and its chroma row belongs
  // to the pair begun one row higher. A band from row 5 therefore starts at 6 and leaves row 5
  // unconverted, which is why callers pass even first rows.
  if (pairs) rows.first += rows.first & 1;
  // Rounds up, since the last target row needs just the first source row of its step: 1081 source
  // rows at step 2 give 541 target rows, the last one reading row 1080. A source of 540 rows gives
  // 270, even if the target is taller.
  const uint64_t readable = (sourceRows + uint64_t(step) - 1) / uint64_t(step);
  rows.end = int(std::min<int64_t>({int64_t(end), int64_t(target.format.height), int64_t(readable)}));
  return rows;
}

// The target's depth alone selects the sample type; a source of 8 bits per component still goes
// through the word kernels when the target has more than 8 bits.
int ConvertBufferRgb(const ConvertBufferDesc* desc, CVideoFrame* target, int first, int end,
                     const CVideoFrame* source) {
  const UnpackPair* unpackers = FindUnpackers(kRgbUnpackers, source->pack);
  if (!unpackers) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Unsuppored format %s", TextVideoPack(source->pack));
    return kMarkUnchanged;
  }
  // A tunnel picture is unpacked to bytes whatever the target depth; the planar RGB loops follow
  // the target depth, so tunnelling only applies to YCbCr targets.
  if (IsWideTarget(*target)) return ConvertRgbBand<uint16_t>(*desc, target, first, end, *source, *unpackers);
  return ConvertRgbBand<uint8_t>(*desc, target, first, end, *source, *unpackers);
}

int ConvertBufferPacked(const ConvertBufferDesc* desc, CVideoFrame* target, int first, int end,
                        const CVideoFrame* source) {
  const UnpackPair* unpackers = FindUnpackers(kPackedUnpackers, source->pack);
  if (!unpackers) return kMarkUnchanged;
  // Tested before the depth split because the downconversion has its own driver and returns that
  // driver's mark. A code without downconversion kernels converts nothing and does not fall back
  // to the ordinary loop.
  if (desc->Downconvert) {
    // 8-bit targets only; each line unpacked in its own byte order.
    SemiPlanarKernels kernels;
    if (IsWideTarget(*target) || !DownconvertKernelsOf(desc->SubRes, &kernels)) return kMarkUnchanged;
    return DownconvertPacked(*desc, kernels.luma, *unpackers->bytes, target, first, end, *source);
  }
  if (IsWideTarget(*target)) return ConvertPackedBand<uint16_t>(*desc, target, first, end, *source, *unpackers);
  return ConvertPackedBand<uint8_t>(*desc, target, first, end, *source, *unpackers);
}
