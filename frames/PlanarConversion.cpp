// ConvertBufferPlanar: a "PLAN" picture into a planar target of the same or a coarser chroma
// sampling, with the sample depth changed and, for different widths, a sub-resolution kernel.
#include <algorithm>

#include "framework/Logger.h"
#include "frames/CaptureConverters.h"
#include "frames/CaptureRowLoops.h"
#include "kernels/ExactRowConversion.h"
#include "kernels/SampleKernels.h"

namespace {

constexpr const char* kTag = "ICNV";

template <typename Out, typename In>
using DepthKernel = Out* (*)(Out*, const In*, int);

// The kernel is chosen from the two sample sizes. The tests have to be if constexpr because the
// kernels differ in signature: discarded branches are not instantiated, so only the chosen one
// must match DepthKernel<Out, In>.
template <typename Out, typename In>
DepthKernel<Out, In> DepthKernelOf() {
  if constexpr (sizeof(Out) == 1 && sizeof(In) == 1) {
    return CopyBytes;
  } else if constexpr (sizeof(Out) == 1) {
    return WordsTo8Bit;
  } else if constexpr (sizeof(In) == 1) {
    return BytesTo12Bit;
  } else {
    return CopyWords;
  }
}

// One plane's rows: target rows [first, end) from source rows step x r, each source row of
// sourceWidth samples becoming width target samples.
template <typename Out, typename In>
struct PlanePass {
  const uint8_t* source;
  ptrdiff_t sourceStride;
  int sourceWidth;
  uint8_t* target;
  ptrdiff_t targetStride;
  int width;
  int first;
  int end;
  int step;
  bool halve;  // keep every second sample of each source row first
};

// One set serves all three planes. A null subRes.kernel means that rows are not scaled
// horizontally.
template <typename Out, typename In>
struct PlanarKernels {
  DepthKernel<Out, In> depth;
  SubResKernelOf<Out> halve;
  SubResStep<Out> subRes;
};

// With neither halving nor scaling, each row is converted straight into the target. Otherwise the
// depth changes first, into line, so the later kernels are needed only for Out samples; a whole
// source row therefore has to fit kConvertLineCapacity.
template <typename Out, typename In>
void ConvertPlaneRows(const PlanePass<Out, In>& pass, const PlanarKernels<Out, In>& kernels) {
  alignas(32) Out line[kConvertLineCapacity];
  alignas(32) Out spare[kConvertLineCapacity];
  const bool throughLine = pass.halve || kernels.subRes.kernel;
  for (int row = pass.first; row < pass.end; ++row) {
    // The row is widened to ptrdiff_t before the multiplications, so the offset is not computed in
    // int and a negative stride steps backwards.
    const In* in = reinterpret_cast<const In*>(pass.source + ptrdiff_t(row) * pass.step * pass.sourceStride);
    Out* out = reinterpret_cast<Out*>(pass.target + ptrdiff_t(row) * pass.targetStride);
    if (!throughLine) {
      ConvertRowExactly(kernels.depth, out, in, pass.width);
      continue;
    }
    ConvertRowExactly(kernels.depth, line, in, pass.sourceWidth);
    // Halving works in place: 1920 samples leave 960 at the front of line, which the
    // sub-resolution kernel or the copy reads next.
    if (pass.halve) kernels.halve(line, pass.sourceWidth / 2, line);
    if (kernels.subRes.kernel) {
      ReduceRow(kernels.subRes, out, pass.width, line, spare);
    } else {
      std::copy_n(line, pass.width, out);
    }
  }
}

template <typename Out, typename In>
int ConvertPlanes(const ConvertBufferDesc& desc, CVideoFrame* target, int first, int end, const CVideoFrame& source) {
  const VideoFrameFormat& in = source.format;
  const VideoFrameFormat& out = target->format;
  PlanarKernels<Out, In> kernels{DepthKernelOf<Out, In>(), HalveKernelOf<Out>(), {}};
  int width = int(std::min(out.width, in.width));
  if (out.width != in.width) {
    kernels.subRes = SubResStepOf<Out>(desc.SubRes, source);
    // Without a kernel the smaller width stands, so a 1920-wide source gives a 1280-wide target
    // its first 1280 luma samples unscaled.
    if (kernels.subRes.kernel) width = std::min(width, SubResOutputCount(desc.SubRes, int(in.width)));
  }
  const bool halveChroma = in.sampling == 2 && out.sampling != 2;
  // With step 2, target row r reads source row 2r.
  const int step = out.height == in.height || !SubResHalvesHeight(desc.SubRes) ? 1 : 2;
  const BandRows rows = ClampBandRows(*target, first, end, in.height, step, false);
  if (rows.Empty()) return kMarkUnchanged;

  const int sourceWidth = int(in.width);
  PlanePass<Out, In> luma{source.planeY, SignedStride(source.stride), sourceWidth, target->planeY,
                          SignedStride(target->stride), width, rows.first, rows.end, step, false};
  ConvertPlaneRows(luma, kernels);

  // Chroma: a 4:2:0 target halves the rows and reads every second chroma row of a source that has
  // one per luma row; 4:2:0 and 4:2:2 targets halve the width.
  PlanePass<Out, In> chroma = luma;
  chroma.sourceStride = SignedStride(source.chromaStride);
  chroma.targetStride = SignedStride(target->chromaStride);
  chroma.sourceWidth = int(ChromaPlaneWidth(in));
  chroma.halve = halveChroma;
  if (ChromaHalfWidth(out.sampling)) chroma.width = width / 2;
  const uint64_t sourceChromaRows = ChromaPlaneRows(in);
  if (ChromaHalfHeight(out.sampling)) {
    // Luma rows 270 to 540 give chroma rows 135 to 270. Neighbouring bands that meet at an even
    // row cover each chroma row once.
    chroma.first = (rows.first + 1) / 2;
    chroma.end = rows.end / 2;
    // Chroma row c belongs to target luma row 2c, so when the height is halved as well the step
    // becomes 4 and chroma row 10 reads source row 40.
    if (!ChromaHalfHeight(in.sampling)) chroma.step *= 2;
  }
  // The division rounds up to count the rows reachable within the source: 5 chroma rows at step 2
  // allow target rows 0 to 2, read from 0, 2 and 4.
  chroma.end = int(std::min<uint64_t>(uint64_t(chroma.end), (sourceChromaRows + chroma.step - 1) / chroma.step));
  for (const auto& [from, to] : {std::pair{source.planeU, target->planeU}, std::pair{source.planeV, target->planeV}}) {
    chroma.source = from;
    chroma.target = to;
    ConvertPlaneRows(chroma, kernels);
  }
  // A converted band reports 1 for an interlaced source and 0 otherwise; kMarkUnchanged is kept
  // for calls that wrote nothing.
  return int(in.interlaced != 0);
}

}  // namespace

int ConvertBufferPlanar(const ConvertBufferDesc* desc, CVideoFrame* target, int first, int end,
                        const CVideoFrame* source) {
  // This test has to come before ConvertPlanes, which can drop chroma samples but has no step that
  // creates missing ones.
  if (source->format.sampling < target->format.sampling) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "%s Bad conversion, out sampling > inp", "ConvertBufferPlanar");
    return kMarkUnchanged;
  }
  const bool wideIn = source->format.bits > 8;
  if (IsWideTarget(*target)) {
    if (wideIn) return ConvertPlanes<uint16_t, uint16_t>(*desc, target, first, end, *source);
    return ConvertPlanes<uint16_t, uint8_t>(*desc, target, first, end, *source);
  }
  if (wideIn) return ConvertPlanes<uint8_t, uint16_t>(*desc, target, first, end, *source);
  return ConvertPlanes<uint8_t, uint8_t>(*desc, target, first, end, *source);
}
