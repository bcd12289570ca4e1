/*
 * Blends an overlay picture onto rows of a target picture through its alpha plane, and pastes one
 * frame into another. The row entry points and the view entry point check their input, cut the
 * rows at the overlay's height and describe the picture side as one band. The band then goes to a
 * single template, instantiated for byte or 16-bit picture samples, which walks it two rows at a
 * time with kernels chosen by the overlay's sampling. The overlay itself is read as one byte per
 * sample at either depth. Nothing is kept between calls.
 */
#include "frames/OverlayBlend.h"

#include "framework/Logger.h"
#include "frames/VideoFrame.h"
#include "kernels/BlendKernels.h"

namespace {

constexpr const char* kTag = "BLND";

// The picture side of a blend: the first rows of a band and how to step from row to row.
struct BlendBand {
  // Byte pointers at either sample depth, so the byte strides add to them directly; they are cast
  // to the sample type only when a kernel is called.
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  uint64_t lumaStride;    // bytes
  uint64_t chromaStride;  // bytes
  int width;              // pixels
  int rows;
  int firstRow;           // overlay row of the band's first row
  int firstColumn;        // overlay column of the band's first pixel
};

// Both conditions matter: the blend reads planeA for every row without testing it again.
bool HasAlpha(const CVideoFrame& overlay) { return overlay.format.alpha != 0 && overlay.planeA != nullptr; }

// Kernels for the first and second row of a pair, and the luma-only one that finishes a row of odd
// width.
template <typename Target>
struct BlendKernelSet {
  BlendRowKernel<Target> first;
  BlendRowKernel<Target> second;
  BlendRowKernel<Target> luma;
};

// Sampling 0 blends chroma on the first row of a pair only, 1 and 2 on both. Any other value would
// fall through to the 4:4:4 kernels, so callers must reject it beforehand.
BlendKernelSet<uint16_t> WordKernels(int sampling) {
  if (sampling == 0) return {BlendOverlay422W, BlendOverlayLumaW, BlendOverlayLumaW};
  if (sampling == 1) return {BlendOverlay422W, BlendOverlay422W, BlendOverlayLumaW};
  return {BlendOverlay444W, BlendOverlay444W, BlendOverlayLumaW};
}

BlendKernelSet<uint8_t> ByteKernels(int sampling) {
  if (sampling == 0) return {BlendOverlay422B, BlendOverlayLumaB, BlendOverlayLumaB};
  if (sampling == 1) return {BlendOverlay422B, BlendOverlay422B, BlendOverlayLumaB};
  return {BlendOverlay444B, BlendOverlay444B, BlendOverlayLumaB};
}

// The band's rows in pairs; the overlay's sampling (0..2) and height were checked by the caller.
template <typename Target>
void BlendPairs(const BlendBand& band, const CVideoFrame& overlay, const BlendKernelSet<Target>& kernels) {
  const int sampling = overlay.format.sampling;
  const bool halfHeight = ChromaHalfHeight(sampling);
  const bool halfWidth = ChromaHalfWidth(sampling);
  const uint64_t chromaColumn = halfWidth ? uint64_t(band.firstColumn) / 2 : uint64_t(band.firstColumn);
  // A pair kernel would reach one chroma sample past a half-width row of odd width.
  const int pairedWidth = halfWidth ? band.width & ~1 : band.width;

  // Blends one row. Alpha is addressed with the luma offset, so it has one value per luma sample
  // and shares the luma stride. With chroma halved both ways, overlay row 5 and column 10 give
  // chroma row 2 and column 5.
  const auto blendRow = [&](BlendRowKernel<Target> kernel, uint8_t* y, uint8_t* u, uint8_t* v, int overlayRow) {
    const uint64_t lumaOffset = uint64_t(overlayRow) * overlay.stride + uint64_t(band.firstColumn);
    const uint64_t chromaRow = halfHeight ? uint64_t(overlayRow) / 2 : uint64_t(overlayRow);
    const uint64_t chromaOffset = chromaRow * overlay.chromaStride + chromaColumn;
    const uint8_t* overlayY = overlay.planeY + lumaOffset;
    const uint8_t* alpha = overlay.planeA + lumaOffset;
    Target* pictureY = reinterpret_cast<Target*>(y);
    kernel(pictureY, reinterpret_cast<Target*>(u), reinterpret_cast<Target*>(v), overlayY,
           overlay.planeU + chromaOffset, overlay.planeV + chromaOffset, alpha, pairedWidth);
    // Width 7 with half-width chroma: the pair kernel takes 6 pixels and this call blends the luma
    // of the seventh. Full-width chroma never gets here.
    if (pairedWidth < band.width) {
      kernels.luma(pictureY + pairedWidth, nullptr, nullptr, overlayY + pairedWidth, nullptr, nullptr,
                   alpha + pairedWidth, band.width - pairedWidth);
    }
  };

  uint8_t* y = band.y;
  uint8_t* u = band.u;
  uint8_t* v = band.v;
  // Pairs count from the band's first row. With 5 rows the last pass has i = 4 and runs the first
  // kernel alone, so a leftover row still gets its chroma blended.
  for (int i = 0; i < band.rows; i += 2) {
    const int row = band.firstRow + i;
    blendRow(kernels.first, y, u, v, row);
    if (i + 1 < band.rows) {
      // 4:2:0: the second row shares the first row's chroma, which its luma kernel leaves alone.
      const uint64_t chromaStep = halfHeight ? 0 : band.chromaStride;
      blendRow(kernels.second, y + band.lumaStride, u + chromaStep, v + chromaStep, row + 1);
    }
    y += 2 * band.lumaStride;
    const uint64_t chromaRows = halfHeight ? 1 : 2;
    u += chromaRows * band.chromaStride;
    v += chromaRows * band.chromaStride;
  }
}

void BlendBandOfDepth(const BlendBand& band, const CVideoFrame& overlay, bool bytePicture) {
  if (bytePicture) {
    BlendPairs<uint8_t>(band, overlay, ByteKernels(overlay.format.sampling));
  } else {
    BlendPairs<uint16_t>(band, overlay, WordKernels(overlay.format.sampling));
  }
}

// Rows left of a band of `rows` rows from overlay row firstRow: cut at the overlay's height.
int RowsWithinOverlay(const CVideoFrame& overlay, int firstRow, int rows) {
  // Signed 64-bit, so a start below the overlay gives a negative count instead of wrapping: height
  // 480 with firstRow 470 and 16 rows leaves 10, firstRow 500 leaves -20. Callers treat zero or
  // less as nothing to do.
  const int64_t left = int64_t(overlay.format.height) - firstRow;
  return int(left < rows ? left : rows);
}

bool SameDepthClass(const VideoFrameFormat& a, const VideoFrameFormat& b) { return (a.bits <= 8) == (b.bits <= 8); }

}  // namespace

// For tightly packed planes: the strides follow from the width. 720 pixels at 10 bits with
// half-width chroma give 1440 and 720 bytes.
void BlendOverlayRows(void* pictureY, void* pictureU, void* pictureV, int width, int rows, int firstRow,
                      int pictureBits, const CVideoFrame* overlay) {
  if (!overlay || width <= 0) return;
  const uint64_t sampleBytes = pictureBits == 8 ? 1 : 2;
  const int sampling = overlay->format.sampling;
  const uint64_t chromaWidth = ChromaHalfWidth(sampling) ? uint64_t(width) / 2 : uint64_t(width);
  BlendOverlayStridedRows(pictureY, pictureU, pictureV, uint64_t(width) * sampleBytes, chromaWidth * sampleBytes,
                          width, rows, firstRow, pictureBits, overlay);
}

void BlendOverlayStridedRows(void* pictureY, void* pictureU, void* pictureV, uint64_t lumaStride,
                             uint64_t chromaStride, int width, int rows, int firstRow, int pictureBits,
                             const CVideoFrame* overlay) {
  // Unsuitable input leaves the picture untouched, with no result to tell the caller.
  if (!overlay || !HasAlpha(*overlay) || firstRow < 0 || width <= 0) return;
  const int sampling = overlay->format.sampling;
  // An overlay wider than the picture is accepted and read from its column 0; a narrower one would
  // be read past its row.
  if (sampling < 0 || sampling > 2 || overlay->format.width < uint32_t(width)) return;
  const int n = RowsWithinOverlay(*overlay, firstRow, rows);
  if (n <= 0) return;
  const BlendBand band{static_cast<uint8_t*>(pictureY),
                       static_cast<uint8_t*>(pictureU),
                       static_cast<uint8_t*>(pictureV),
                       lumaStride,
                       chromaStride,
                       width,
                       n,
                       firstRow,
                       0};
  BlendBandOfDepth(band, *overlay, pictureBits == 8);
}

// Returns -1 for an overlay that does not match, and 0 when blended or when the view lies outside
// it. The overlay must be the size of the view's parent, since the view's origin is used as the
// position in the overlay.
int BlendOverlayFrame(CVideoFrameView* view, const CVideoFrame* overlay) {
  if (!view || !overlay || !HasAlpha(*overlay) || overlay->format.bits > 8) return -1;
  const VideoFrameFormat& o = overlay->format;
  if (o.sampling != view->format.sampling || o.model != view->format.model) return -1;
  if (o.width != view->parentWidth || o.height != view->parentHeight) return -1;
  if (o.sampling < 0 || o.sampling > 2) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Incorrect Sampling %i", o.sampling);
    return -1;
  }
  // Tested before the subtraction below, which is unsigned and would wrap for an origin past the
  // right edge.
  if (!view->planeY || view->originX >= o.width) return 0;
  const int width = int(view->format.width < o.width - view->originX ? view->format.width : o.width - view->originX);
  const int rows = RowsWithinOverlay(*overlay, int(view->originY), int(view->format.height));
  if (rows <= 0 || width <= 0) return 0;
  // The origin offsets only the overlay side; the view's planes are used from their own start.
  const BlendBand band{view->planeY, view->planeU,          view->planeV,         view->stride,
                       view->chromaStride, width, rows, int(view->originY), int(view->originX)};
  BlendBandOfDepth(band, *overlay, view->format.bits <= 8);
  return 0;
}

// Sampling, model and depth class must agree, and a negative position is refused before the casts
// to unsigned. A source with alpha returns 0 with nothing pasted.
int PasteFrame(CVideoFrame* target, const CVideoFrame* source, int x, int y) {
  if (!target || !source || x < 0 || y < 0) return -1;
  const VideoFrameFormat& t = target->format;
  const VideoFrameFormat& s = source->format;
  if (t.sampling != s.sampling || t.model != s.model || !SameDepthClass(t, s)) return -1;
  if (HasAlpha(*source)) return 0;
  target->PasteFrom(*source, FrameSize(s.width, s.height), FramePoint(uint32_t(x), uint32_t(y)));
  return 0;
}
