/*
 * Sends a captured picture to the band converter for its pack and cuts the work into bands of
 * rows. ConvertBufferSmp checks every eye first, plans the bands and runs them as pool tasks, or
 * in the calling thread when there is just one; ConvertBuffer converts a range the caller picked,
 * in the caller's thread. Converters return an interlaced mark instead of storing it, and both
 * entry points store it after the conversion has returned. The choice of sub-resolution row
 * kernels, which the converters call back for, is also here.
 */
#include "frames/CaptureConversion.h"

#include <algorithm>

#include "appliance/CpuTopology.h"
#include "framework/Logger.h"
#include "framework/SmpTaskPool.h"
#include "frames/CapFrame.h"
#include "frames/CaptureConverters.h"
#include "frames/HdDownconversion.h"

namespace {

constexpr const char* kTag = "ICNV";

// Also bounds a stereo set: its two eyes share these four, so each gets two at most.
constexpr int kMostBands = 4;
// A downconversion that also halves the height reads up to twice a band's rows from the source.
constexpr int kMostDownconvertBands = 2;

// Null means unsupported and makes both entry points return 0. The packs sent to ConvertBufferRgb
// and ConvertBufferPacked must also be in those converters' unpacker tables; a pack added only
// here would be accepted and then convert nothing.
ConvertBandFunction ConverterOf(VideoPack pack) {
  switch (pack) {
    case kVideoPackR210:
    case kVideoPackR10B:
    case kVideoPackR10L:
    case kVideoPackR12L:
    case kVideoPackAB30:
    case kVideoPackARGB:
    case kVideoPackBGRA:
    case kVideoPackRGBA:
    case kVideoPackB64A:
    case kVideoPackL64A:
    case kVideoPackA46L:
    case kVideoPackB48R:
    case kVideoPackL48R:
      return ConvertBufferRgb;
    case kVideoPackV210:
    case kVideoPackYUY2:
    case kVideoPackUYVY:
      return ConvertBufferPacked;
    case kVideoPackNV12:
    case kVideoPackNV16:
      return ConvertBufferSemiPlanar;
    case kVideoPackPLAN:
      return ConvertBufferPlanar;
    default:
      return nullptr;
  }
}

// The planes a layout is read from.
bool SourceReadable(const CVideoFrame& source) {
  if (!source.planeY || source.format.width == 0 || source.format.width > uint32_t(kConvertLineSamples) ||
      source.format.height == 0) {
    return false;
  }
  // OR-ing the addresses and strides lets one test of bit 0 catch a single odd value among them.
  // An odd stride such as 3841 would put every second row off a word boundary even if the plane
  // starts on one.
  if (source.pack == kVideoPackPLAN) {
    // Samples of more than 8 bits are 16-bit words: rows that do not start on one are refused.
    const uintptr_t odd = source.format.bits > 8 ? (reinterpret_cast<uintptr_t>(source.planeY) | source.stride |
                                                    reinterpret_cast<uintptr_t>(source.planeU) |
                                                    reinterpret_cast<uintptr_t>(source.planeV) | source.chromaStride) & 1
                                                 : 0;
    return source.planeU && source.planeV && odd == 0;
  }
  if (VideoPackIsSemiPlanar(source.pack)) return source.planeU != nullptr;
  return true;
}

bool TargetWritable(const CVideoFrame& target) {
  return target.planeY && target.planeU && target.planeV && target.format.width > 0 && target.format.height > 0;
}

// The converter for the pair, or none (unsupported source or unusable target).
ConvertBandFunction ConverterFor(const CVideoFrame& target, const CVideoFrame& source) {
  if (!SourceReadable(source) || !TargetWritable(target)) return nullptr;
  return ConverterOf(source.pack);
}

// kMarkUnchanged is -1 and would be stored as 255 in the 8-bit field, so a band that converted
// nothing must not reach the assignment.
void ApplyMark(CVideoFrame* target, int mark) {
  if (mark != kMarkUnchanged) target->format.interlaced = uint8_t(mark);
}

// Unpacks the integer arguments in the order SetBandTask packs them: converter, descriptor,
// target, first row, end row, source. The two functions must change together. The converter's mark
// becomes the task's result.
int RunBand(intptr_t converter, intptr_t desc, intptr_t target, intptr_t first, intptr_t end, intptr_t source,
            intptr_t, intptr_t) {
  return reinterpret_cast<ConvertBandFunction>(converter)(reinterpret_cast<const ConvertBufferDesc*>(desc),
                                                          reinterpret_cast<CVideoFrame*>(target), int(first),
                                                          int(end), reinterpret_cast<const CVideoFrame*>(source));
}

void SetBandTask(SmpTask* task, ConvertBandFunction converter, const ConvertBufferDesc* desc, CVideoFrame* target,
                 int first, int end, const CVideoFrame* source) {
  task->priorityClass = SMP_CLASS_NORMAL;
  task->callback = RunBand;
  task->args[0] = reinterpret_cast<intptr_t>(converter);
  task->args[1] = reinterpret_cast<intptr_t>(desc);
  task->args[2] = reinterpret_cast<intptr_t>(target);
  task->args[3] = first;
  task->args[4] = end;
  task->args[5] = reinterpret_cast<intptr_t>(source);
}

// With eight fast CPUs a single picture gets four bands, or two when it is downconverted at code
// 5, and each eye of a stereo set gets two. With one fast CPU the stereo division gives 0, which
// is raised to 1 so that every frame has a band.
int BandsPerFrame(const ConvertBufferDesc& desc, bool stereo) {
  const int fast = std::min(CpuGetFastCount(), kMostBands);
  if (stereo) return std::max(1, fast / 2);
  const int limit = desc.Downconvert && desc.SubRes >= 4 ? kMostDownconvertBands : kMostBands;
  return std::max(1, std::min(fast, limit));
}

}  // namespace

void ConvertDescReset(ConvertBufferDesc* desc) { *desc = ConvertBufferDesc{}; }

int ConvertDescSet(ConvertBufferDesc* desc, int32_t downconvert, int32_t subRes) {
  desc->Downconvert = downconvert;
  desc->SubRes = subRes;
  return 1;
}

bool SubResHalvesHeight(int32_t code) { return code >= 4 && code <= 7; }

SubResKernelChoice SubResRowKernel(int32_t code, bool wide, bool interpolate, bool copy) {
  // The kernels of a code by the addresses of their pointers, read at each call (after the probe).
  struct Kernels {
    SubResRow8Kernel* bytes;
    SubResRow16Kernel* words;
  };
  Kernels kernels{nullptr, nullptr};
  switch (code) {
    case 0:
    case 4:
      kernels = interpolate ? Kernels{&SubResRow8_1_2, &SubResRow16_1_2} : Kernels{&SubResDecRow8_1_2, &SubResDecRow16_1_2};
      break;
    case 1:
      kernels = interpolate ? Kernels{&SubResRow8_2_3, &SubResRow16_2_3} : Kernels{&SubResDecRow8_2_3, &SubResDecRow16_2_3};
      break;
    case 2:
      kernels = interpolate ? Kernels{&SubResRow8_3_4, &SubResRow16_3_4} : Kernels{&SubResDecRow8_3_4, &SubResDecRow16_3_4};
      break;
    case 3:
    case 6:
      if (copy) kernels = {&CopyRow8, &CopyRow16};
      break;
    case 5:
      if (interpolate) kernels = {&SubResRow8_4_9, &SubResRow16_4_9};
      break;
    case 7:
      // The quarter-width kernel serves both sets, so interpolate makes no difference here.
      kernels = {&SubResRow8_1_4, &SubResRow16_1_4};
      break;
    default:
      break;
  }
  // Codes 3 and 6 without copy pass this test and return an empty choice silently: there, no
  // kernel means that the width is kept.
  if (code < 0 || code > 7 || (code == 5 && !interpolate)) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Incorrect SubRes code #%i", code);
    return {};
  }
  // At most one member is filled. For example code 1, wide and not interpolating, sets words to
  // SubResDecRow16_2_3 and leaves bytes null.
  SubResKernelChoice choice;
  if (wide && kernels.words) choice.words = *kernels.words;
  if (!wide && kernels.bytes) choice.bytes = *kernels.bytes;
  return choice;
}

// Rounds the band height down to the unit and lets the last band take the remainder. Height 486 in
// four bands of unit 2 gives 486 / 4 = 121, rounded to 120: rows 0-120, 120-240, 240-360 and
// 360-486. Height 6 gives a band height of 0, so three bands are empty and the last covers 0-6.
int PlanConvertBands(const ConvertBufferDesc& desc, int height, bool stereo, int unit, ConvertBand* bands) {
  const int perFrame = BandsPerFrame(desc, stereo);
  // Bands of an even height each; the last one ends where the one-band conversion ends, so that
  // the loops of two rows never pass the end of a band.
  unit = std::max(unit, 2);
  const int evenHeight = std::max(height, 0) & ~1;
  const int bandHeight = std::max(height, 0) / perFrame / unit * unit;
  int count = 0;
  for (int frame = 0; frame < (stereo ? 2 : 1); ++frame) {
    for (int k = 0; k < perFrame; ++k) {
      bands[count++] = {frame, k * bandHeight, k == perFrame - 1 ? evenHeight : (k + 1) * bandHeight};
    }
  }
  return count;
}

// A result of 1 means that a converter was found for each eye and was run; a converter may still
// have declined the combination of formats and left the target as it was. A second source is
// ignored when the first frame's 3D mode is 0.
int ConvertBufferSmp(const ConvertBufferDesc* desc, CapFrameSet* set, const CVideoFrame* source,
                     const CVideoFrame* secondSource) {
  if (!desc || !set || !source) return 0;
  CVideoFrame* const targets[2] = {&set->frames[0], &set->frames[1]};
  const bool stereo = targets[0]->format.mode3d != 0 && secondSource != nullptr;
  const CVideoFrame* const sources[2] = {source, secondSource};
  const int frames = stereo ? 2 : 1;
  ConvertBandFunction converters[2] = {};
  // Both eyes are checked before any band starts, so an unsupported second source leaves the first
  // frame unwritten too.
  for (int i = 0; i < frames; ++i) {
    converters[i] = ConverterFor(*targets[i], *sources[i]);
    if (!converters[i]) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "UNSUPPORTED input Fmt");
      return 0;
    }
  }

  ConvertBand bands[kMostConvertBands];
  // The unit and the height come from the first eye alone, and the second eye is cut into the same
  // rows.
  const int unit = DownconvertBandUnit(*desc, *targets[0], *sources[0]);
  const int count = PlanConvertBands(*desc, int(targets[0]->format.height), stereo, unit, bands);
  if (count == 1) {
    ApplyMark(targets[0], converters[0](desc, targets[0], bands[0].first, bands[0].end, sources[0]));
    return 1;
  }
  // The tasks hold plain pointers to the descriptor, frames and sources, and live on this stack,
  // so the wait below must finish before the function returns.
  SmpTask tasks[kMostConvertBands];
  for (int i = 0; i < count; ++i) {
    const ConvertBand& band = bands[i];
    SetBandTask(&tasks[i], converters[band.frame], desc, targets[band.frame], band.first, band.end,
                sources[band.frame]);
  }
  SmpRunAndWait(tasks, uint32_t(count));
  // Bands that converted nothing (empty ones of a tiny picture) leave the mark to the others.
  for (int i = 0; i < count; ++i) ApplyMark(targets[bands[i].frame], tasks[i].result);
  return 1;
}

int ConvertBuffer(const ConvertBufferDesc* desc, CVideoFrame* target, int first, int end,
                  const CVideoFrame* source) {
  if (!desc || !target || !source) return 0;
  const ConvertBandFunction converter = ConverterFor(*target, *source);
  if (!converter) return 0;
  const int mark = converter(desc, target, first, end, source);
  // A caller with a partial range gets no mark stored, because other bands of the same target may
  // still be reading it.
  if (first <= 0 && end >= int(target->format.height)) ApplyMark(target, mark);
  return 1;
}
