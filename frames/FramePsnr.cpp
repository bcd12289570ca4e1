/*
 * Measures how far two frames of one layout differ and turns the errors into decibels. FramePsnr
 * checks the frames, cuts the height into bands and queues one MeasureBand task per band; each
 * task calls PlaneSquaredError, which picks the 8-bit or 16-bit kernels and writes into that
 * band's slots. After the wait the calling thread alone folds the slots together, averaging the
 * mean errors and keeping the largest differences. A null result pointer travels through all these
 * steps as "not asked for", so the matching kernel is not run.
 */
#include "frames/FramePsnr.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "framework/Logger.h"
#include "framework/SmpTaskPool.h"
#include "frames/VideoFrame.h"
#include "kernels/BlendKernels.h"

namespace {

constexpr const char* kTag = "SCFR";
// Tied to the shift by 3 that computes the band edges in FramePsnr: 8 bands, division by 8.
// Changing one without the other would leave rows out or run past the height.
constexpr int kBands = 8;
// What a mean error or a largest difference of 0 counts as in the logarithms.
constexpr double kNoError = 1e-10;

// The zero defaults are also the result for an empty block and for a figure that was not asked
// for.
struct ErrorFigures {
  double mean = 0.0;
  int peak = 0;
};

// One plane of both frames over a block of rows.
struct PlaneBlock {
  const uint8_t* a;
  // Strides count bytes, for 16-bit samples too, because the row offsets are applied to byte
  // pointers.
  ptrdiff_t strideA;
  const uint8_t* b;
  ptrdiff_t strideB;
  int width;
  int rows;
};

template <typename Sample>
ErrorFigures BlockErrors(const PlaneBlock& block, bool mean, bool peak, SquaredDiffKernel<Sample> squared,
                         MaxDiffKernel<Sample> largest) {
  // Only the sample pointers change type here; the strides are handed on in bytes, not converted
  // to samples.
  const auto* a = reinterpret_cast<const Sample*>(block.a);
  const auto* b = reinterpret_cast<const Sample*>(block.b);
  ErrorFigures figures;
  if (mean) figures.mean = squared(a, block.width, block.rows, int(block.strideA), b, int(block.strideB));
  if (peak) figures.peak = largest(a, block.width, block.rows, int(block.strideA), b, int(block.strideB));
  return figures;
}

ErrorFigures Errors(const PlaneBlock& block, bool wide, bool mean, bool peak) {
  // A band can be empty after the cut to the plane, so the kernels are not run on it and its
  // figures stay 0.
  if (block.width <= 0 || block.rows <= 0) return {};
  if (wide) return BlockErrors<uint16_t>(block, mean, peak, SumSquaredDiff16, MaxAbsDiff16);
  return BlockErrors<uint8_t>(block, mean, peak, SumSquaredDiff8, MaxAbsDiff8);
}

// Rows [first, end) of a plane of `rows` rows, cut to the plane.
struct RowSpan {
  ptrdiff_t first, end;
};

RowSpan CutRows(ptrdiff_t first, ptrdiff_t end, ptrdiff_t rows) {
  // The start is cut first because it then serves as the lower bound for the end, so the span can
  // be empty but not negative. With 120 rows, [100, 140) becomes [100, 120) and [130, 140) becomes
  // [120, 120).
  first = std::clamp<ptrdiff_t>(first, 0, rows);
  return {first, std::clamp<ptrdiff_t>(end, first, rows)};
}

// A frame whose planes the measurement may read.
bool HasPlanes(const CVideoFrame& frame) { return frame.planeY && frame.planeU && frame.planeV; }

// Task entry point: the pool passes only integers, so pointers travel as intptr_t. The parameter
// order must match args[0] to args[7] as FramePsnr fills them, and a 0 in the last four arrives as
// a null pointer.
int MeasureBand(intptr_t a, intptr_t b, intptr_t first, intptr_t end, intptr_t lumaError, intptr_t chromaError,
                intptr_t lumaPeak, intptr_t chromaPeak) {
  PlaneSquaredError(reinterpret_cast<const CVideoFrame*>(a), reinterpret_cast<const CVideoFrame*>(b), int(first),
                    int(end), reinterpret_cast<double*>(lumaError), reinterpret_cast<double*>(chromaError),
                    reinterpret_cast<int*>(lumaPeak), reinterpret_cast<int*>(chromaPeak));
  return 0;
}

// The checks of FramePsnr, each failure logged; true when the frames compare.
bool Comparable(const CVideoFrame& a, const CVideoFrame& b) {
  const VideoFrameFormat& fa = a.format;
  const VideoFrameFormat& fb = b.format;
  if (fa.width != fb.width || fa.height != fb.height) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "PSNR Bad Dim() %ix%i != %ix%i", int(fa.width), int(fa.height),
             int(fb.width), int(fb.height));
    return false;
  }
  if (fa.sampling != fb.sampling) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "PSNR Bad Sampling %s != %s", ColorSamplingName(fa.sampling),
             ColorSamplingName(fb.sampling));
    return false;
  }
  if (fa.model != fb.model) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "PSNR Bad Encoding %s != %s", ColorModelName(fa.model),
             ColorModelName(fb.model));
    return false;
  }
  // Compares bytes per sample, not the exact bit depth, since that is what decides which kernel
  // can read both frames.
  if (SampleBytes(fa) != SampleBytes(fb)) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "PSNR Bad Bitwide %iB != %iB", int(SampleBytes(fa)), int(SampleBytes(fb)));
    return false;
  }
  if (!HasPlanes(a) || !HasPlanes(b)) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "PSNR Bad Planes");
    return false;
  }
  return true;
}

// The mean error is already a square, hence the factor 10 against 20 for the peak. For peak 255, a
// mean error of 1 gives about 48.13 dB and one of 100 gives 28.13 dB.
double Decibels(double peak, double meanError) { return 20.0 * std::log10(peak) - 10.0 * std::log10(meanError); }
// The largest difference is not squared, so it takes the factor 20. A difference of 0 counts as
// 1e-10 and adds 200 dB: about 248.13 dB for peak 255.
double PeakDecibels(double peak, int largest) {
  return 20.0 * std::log10(peak) - 20.0 * std::log10(largest > 0 ? double(largest) : kNoError);
}
// Keeps the logarithm finite, as log10(0) would make the result infinite. Identical 8-bit planes
// come out at about 148.13 dB.
double AtLeastNoError(double error) { return error > 0.0 ? error : kNoError; }

}  // namespace

void PlaneSquaredError(const CVideoFrame* a, const CVideoFrame* b, int first, int end, double* lumaError,
                       double* chromaError, int* lumaPeak, int* chromaPeak) {
  // Frames that differ in sample width or lack a plane cannot be read side by side.
  if (!a || !b || !HasPlanes(*a) || !HasPlanes(*b) || SampleBytes(a->format) != SampleBytes(b->format)) return;
  const bool wide = SampleBytes(a->format) == 2;
  const VideoFrameFormat& fa = a->format;
  const VideoFrameFormat& fb = b->format;
  if (lumaError || lumaPeak) {
    // The shared height and width bound the block, since a direct caller may pass frames of
    // different sizes; only FramePsnr checks that they agree.
    const RowSpan rows = CutRows(first, end, std::min(fa.height, fb.height));
    const ptrdiff_t stride = ptrdiff_t(a->stride), strideB = ptrdiff_t(b->stride);
    const PlaneBlock block{a->planeY + rows.first * stride,  stride, b->planeY + rows.first * strideB, strideB,
                           int(std::min(fa.width, fb.width)), int(rows.end - rows.first)};
    const ErrorFigures luma = Errors(block, wide, lumaError != nullptr, lumaPeak != nullptr);
    if (lumaError) *lumaError = luma.mean;
    if (lumaPeak) *lumaPeak = luma.peak;
  }
  if (!chromaError && !chromaPeak) return;
  // Chroma rows at the band's rows, halved for 4:2:0, on each frame's own sampling.
  const bool halfA = ChromaHalfHeight(fa.sampling), halfB = ChromaHalfHeight(fb.sampling);
  // Halving both edges keeps neighbouring bands joined: luma bands [37, 50) and [50, 62) become
  // chroma rows [18, 25) and [25, 31).
  const RowSpan rowsA = CutRows(halfA ? first / 2 : first, halfA ? end / 2 : end, ChromaPlaneRows(fa));
  const RowSpan rowsB = CutRows(halfB ? first / 2 : first, halfB ? end / 2 : end, ChromaPlaneRows(fb));
  // The two spans can differ in length when the samplings or heights differ, so the shorter one is
  // measured.
  const int rows = int(std::min(rowsA.end - rowsA.first, rowsB.end - rowsB.first));
  const int width = int(std::min(ChromaPlaneWidth(fa), ChromaPlaneWidth(fb)));
  const ptrdiff_t stride = ptrdiff_t(a->chromaStride), strideB = ptrdiff_t(b->chromaStride);
  ErrorFigures planes[2];
  const uint8_t* planesA[2] = {a->planeU, a->planeV};
  const uint8_t* planesB[2] = {b->planeU, b->planeV};
  for (int p = 0; p < 2; ++p) {
    const PlaneBlock block{planesA[p] + rowsA.first * stride, stride, planesB[p] + rowsB.first * strideB, strideB,
                           width, rows};
    planes[p] = Errors(block, wide, chromaError != nullptr, chromaPeak != nullptr);
  }
  // Cb and Cr weigh the same in the mean, while the peak is the worse of the two.
  if (chromaError) *chromaError = (planes[0].mean + planes[1].mean) / 2.0;
  if (chromaPeak) *chromaPeak = std::max(planes[0].peak, planes[1].peak);
}

double FramePsnr(const CVideoFrame* a, const CVideoFrame* b, double* lumaPsnr, double* chromaPsnr,
                 double* lumaPeakPsnr, double* chromaPeakPsnr) {
  if (!a || !b || !Comparable(*a, *b)) return 0.0;
  // One set of slots per band, so the tasks need no lock. The defaults matter: a figure that is
  // not asked for is never written and enters the sums as 0.
  struct BandSlots {
    double lumaError = 0.0, chromaError = 0.0;
    int lumaPeak = 0, chromaPeak = 0;
  } slots[kBands];
  SmpTask tasks[kBands];
  // Held in 64 bits so that the product with the band number cannot overflow.
  const int64_t height = a->format.height;
  for (int k = 0; k < kBands; ++k) {
    BandSlots& slot = slots[k];
    tasks[k].priorityClass = SMP_CLASS_NORMAL;
    tasks[k].callback = MeasureBand;
    tasks[k].args[0] = reinterpret_cast<intptr_t>(a);
    tasks[k].args[1] = reinterpret_cast<intptr_t>(b);
    // Each band ends where the next begins, so the rows are covered once with no gap. A height of
    // 100 gives the edges 0, 12, 25, 37, 50, 62, 75, 87, 100.
    tasks[k].args[2] = intptr_t((k * height) >> 3);
    tasks[k].args[3] = intptr_t(((k + 1) * height) >> 3);
    // Only the figures asked for are measured.
    tasks[k].args[4] = lumaPsnr ? reinterpret_cast<intptr_t>(&slot.lumaError) : 0;
    tasks[k].args[5] = chromaPsnr ? reinterpret_cast<intptr_t>(&slot.chromaError) : 0;
    tasks[k].args[6] = lumaPeakPsnr ? reinterpret_cast<intptr_t>(&slot.lumaPeak) : 0;
    tasks[k].args[7] = chromaPeakPsnr ? reinterpret_cast<intptr_t>(&slot.chromaPeak) : 0;
  }
  // The tasks and the slots they point to live on this stack frame, so the function must not go on
  // before every band is done.
  SmpRunAndWait(tasks, kBands);
  double lumaSum = 0.0, chromaSum = 0.0;
  int lumaLargest = 0, chromaLargest = 0;
  for (const BandSlots& slot : slots) {
    lumaSum += slot.lumaError;
    chromaSum += slot.chromaError;
    lumaLargest = std::max(lumaLargest, slot.lumaPeak);
    chromaLargest = std::max(chromaLargest, slot.chromaPeak);
  }
  const double lumaMean = AtLeastNoError(lumaSum / kBands);
  const double chromaMean = AtLeastNoError(chromaSum / kBands);
  // The peak follows the first frame's depth; any depth above 8 bits is rated against the 12-bit
  // maximum.
  const double peak = a->format.bits <= 8 ? 255.0 : 4095.0;
  if (lumaPsnr) *lumaPsnr = Decibels(peak, lumaMean);
  if (chromaPsnr) *chromaPsnr = Decibels(peak, chromaMean);
  if (lumaPeakPsnr) *lumaPeakPsnr = PeakDecibels(peak, lumaLargest);
  if (chromaPeakPsnr) *chromaPeakPsnr = PeakDecibels(peak, chromaLargest);
  // Averages the errors, not the decibels: a luma mean of 4 and a chroma mean of 2 give 3, about
  // 43.36 dB for peak 255.
  return Decibels(peak, AtLeastNoError((lumaMean + chromaMean) / 2.0));
}
