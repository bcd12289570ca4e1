#include "frames/CaptureConversion.h"

#include "framework/Logger.h"
#include "frames/CapFrame.h"
#include "kernels/SampleKernels.h"

namespace {

constexpr const char* kTag = "ICNV";

bool IsWidePlanar(const CVideoFrame& frame) { return frame.pack == kVideoPackPLAN && frame.format.bits > 8; }

bool SameGeometry(const CVideoFrame& target, const CVideoFrame& source) {
  return target.format.width == source.format.width && target.format.height == source.format.height &&
         target.format.sampling == source.format.sampling;
}

void CopyPlane(uint8_t* target, uint64_t targetStride, const uint8_t* source, uint64_t sourceStride,
               uint64_t samples, uint64_t rows) {
  for (uint64_t row = 0; row < rows; ++row) {
    CopyWords(reinterpret_cast<uint16_t*>(target + row * targetStride),
              reinterpret_cast<const uint16_t*>(source + row * sourceStride), int(samples));
  }
}

// A planar 12-bit picture into a planar 12-bit target of the same size and sampling.
bool ConvertPlanarWide(CVideoFrame* target, const CVideoFrame& source) {
  if (!IsWidePlanar(*target) || !SameGeometry(*target, source) || !target->planeY || !target->planeU ||
      !target->planeV || !source.planeY || !source.planeU || !source.planeV) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "ConvertBufferPlanar: %s into %s not converted", VideoFormatShortText(source.format),
             VideoFormatShortText(target->format));
    return false;
  }
  const VideoFrameFormat& format = source.format;
  const uint64_t chromaWidth = ChromaHalfWidth(format.sampling) ? format.width / 2 : format.width;
  const uint64_t chromaRows = ChromaHalfHeight(format.sampling) ? format.height / 2 : format.height;
  CopyPlane(target->planeY, target->stride, source.planeY, source.stride, format.width, format.height);
  CopyPlane(target->planeU, target->chromaStride, source.planeU, source.chromaStride, chromaWidth, chromaRows);
  CopyPlane(target->planeV, target->chromaStride, source.planeV, source.chromaStride, chromaWidth, chromaRows);
  target->format.interlaced = format.interlaced;
  return true;
}

bool ConvertOne(CVideoFrame* target, const CVideoFrame& source) {
  if (!IsWidePlanar(source)) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "UNSUPPORTED input Fmt");
    return false;
  }
  return ConvertPlanarWide(target, source);
}

}  // namespace

void ConvertDescReset(ConvertBufferDesc* desc) { *desc = ConvertBufferDesc{}; }

int ConvertDescSet(ConvertBufferDesc* desc, int32_t downconvert, int32_t subRes) {
  desc->Downconvert = downconvert;
  desc->SubRes = subRes;
  return 1;
}

int ConvertBufferSmp(const ConvertBufferDesc*, CapFrameSet* set, const CVideoFrame* source,
                     const CVideoFrame* secondSource) {
  if (!set || !source) return 0;
  if (!ConvertOne(&set->frames[0], *source)) return 0;
  if (set->frames[0].format.mode3d != 0 && secondSource) return ConvertOne(&set->frames[1], *secondSource) ? 1 : 0;
  return 1;
}
