// The whole-picture converters of kernels/PackedRgbKernels.h.
#include <algorithm>
#include <cstddef>

#include "kernels/ColourMatrixKernels.h"
#include "kernels/PackedRgbKernels.h"
#include "kernels/RgbRowLayouts.h"
#include "kernels/SampleKernels.h"

namespace {

// ---- BGR 24-bit to YCbCr: BT.709 narrow to narrow, in 2^19 units.

struct Rgb8 {
  // Components stay in 0 to 255 but are held as int, so the weighted sums below can go negative;
  // the largest, 255 x 2^19, stays far below 2^31.
  int r, g, b;
};

Rgb8 BgrAt(const uint8_t* pixel) { return {pixel[2], pixel[1], pixel[0]}; }
// Halves round up: 1 and 2 give (1 + 2 + 1) >> 1 = 2.
int Average(int a, int b) { return (a + b + 1) >> 1; }
Rgb8 Average(const Rgb8& a, const Rgb8& b) { return {Average(a.r, b.r), Average(a.g, b.g), Average(a.b, b.b)}; }

// The three weights add up to exactly 2^19, so a grey pixel keeps its value as luma (255 gives
// 255) and no clamp is needed. 262144 is half a unit, for rounding.
uint8_t LumaOf(const Rgb8& p) { return uint8_t((111464 * p.r + 374970 * p.g + 37854 * p.b + 262144) >> 19); }
// Code 0 is never stored. Full blue reaches 130 in CbOf, and 130 + 128 = 258 is cut to 255; full
// yellow reaches -130, and -2 is raised to 1.
uint8_t ChromaValue(int v) { return uint8_t(std::clamp(v + 128, 1, 255)); }
// The weights cancel (268129 = 206689 + 61440), so any grey gives 0 before the bias and 128 after
// it. The shift rounds negative sums downwards, which the added half unit relies on. CrOf is built
// the same way.
uint8_t CbOf(const Rgb8& p) { return ChromaValue((268129 * p.b - 206689 * p.g - 61440 * p.r + 262144) >> 19); }
uint8_t CrOf(const Rgb8& p) { return ChromaValue((268129 * p.r - 243543 * p.g - 24586 * p.b + 262144) >> 19); }

// ChromaX, ChromaY: the chroma's subsampling shifts (4:4:4 0, 0; 4:2:2 1, 0; 4:2:0 1, 1).
template <int ChromaX, int ChromaY>
void Bgr24ToPlanes(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* cb,
                   uint8_t* cr, int targetWidth, int targetHeight) {
  if (targetWidth <= 0 || targetHeight <= 0) return;
  // The target planes have no padding, so these sizes are also the plane strides. They round down:
  // a 4:2:0 target of 5 x 5 has 2 x 2 chroma samples.
  const int chromaWidth = targetWidth >> ChromaX;
  const int chromaRows = targetHeight >> ChromaY;
  // With unequal sizes the picture may not cover the target, so the planes are first set to luma 0
  // and neutral chroma; whatever the loops below don't reach keeps that. A source without pixels
  // thus gives a plain picture.
  if (width != targetWidth || height != targetHeight) {
    FillBytes(y, 0, targetWidth * targetHeight);
    FillBytes(cb, 128, chromaWidth * chromaRows);
    FillBytes(cr, 128, chromaWidth * chromaRows);
  }
  const int rows = std::min(height, targetHeight);
  const int pixels = std::min(width, targetWidth);
  // The source is stored bottom row first, so picture row 0 is the last one in memory. A source
  // taller than the target therefore loses its bottom rows, not its top ones.
  auto line = [&](int row) { return source + ptrdiff_t(height - 1 - row) * sourceStride; };
  for (int row = 0; row < rows; ++row) {
    const uint8_t* s = line(row);
    uint8_t* luma = y + ptrdiff_t(row) * targetWidth;
    for (int x = 0; x < pixels; ++x) luma[x] = LumaOf(BgrAt(s + 3 * x));
    // With 4:2:0, chroma is made on even rows from that row and the one below; in the other
    // samplings the mask is 0 and each row makes its own.
    if ((row & ((1 << ChromaY) - 1)) != 0) continue;
    if (ChromaY && row + 1 >= rows) continue;  // an odd last row: luma only
    const uint8_t* next = ChromaY ? line(row + 1) : s;
    const ptrdiff_t chromaRow = ptrdiff_t(row >> ChromaY) * chromaWidth;
    // The shift drops an odd last pixel, which gets luma but no chroma sample: 5 pixels make 2
    // samples.
    for (int k = 0; k < (pixels >> ChromaX); ++k) {
      Rgb8 p;
      if constexpr (ChromaX == 0) {
        p = BgrAt(s + 3 * k);
      } else {
        // RGB is averaged before the conversion to chroma, in two stages that each round up. Top
        // pixels 0, 0 and bottom pixels 0, 1 give 0 and 1, then 1, where a single rounded mean of
        // the four would give 0; merging the stages changes the output.
        p = Average(BgrAt(s + 6 * k), BgrAt(s + 6 * k + 3));
        if constexpr (ChromaY == 1) p = Average(p, Average(BgrAt(next + 6 * k), BgrAt(next + 6 * k + 3)));
      }
      cb[chromaRow + k] = CbOf(p);
      cr[chromaRow + k] = CrOf(p);
    }
  }
}

// ---- YCbCr to RGB through a row of the table: 8-bit codes (Scale 1) or 12-bit (Scale 16).

template <int Scale, int Max>
void YccToRgb(const YCbCrToRgbCoefficients& c, int luma, int cbCode, int crCode, int* r, int* g, int* b) {
  // Coefficients are in units of 2^17 and 65536 is the rounding half. The table's offset is in
  // 8-bit codes, so it grows with Scale to match 12-bit luma. The 64-bit base and chroma
  // differences keep the products from overflowing int.
  const int64_t base = int64_t(c.yGain) * luma + int64_t(c.offset) * Scale + 65536;
  // Chroma is measured from its neutral code, 128 or 2048. At that code the chroma terms vanish
  // and R, G and B come out equal.
  const int64_t cbc = cbCode - 128 * Scale;
  const int64_t crc = crCode - 128 * Scale;
  *r = int(std::clamp<int64_t>((base + c.crToR * crc) >> 17, 0, Max));
  *g = int(std::clamp<int64_t>((base + c.cbToG * cbc + c.crToG * crc) >> 17, 0, Max));
  *b = int(std::clamp<int64_t>((base + c.cbToB * cbc) >> 17, 0, Max));
}

// The table row behind all BGR output here; those converters have no matrix parameter, so callers
// cannot choose another.
constexpr unsigned kBt709NarrowRow = 3;

// Writes exactly three bytes. YccToRgb has already clamped to 255, so the casts lose nothing.
void StoreBgr(uint8_t* pixel, const YCbCrToRgbCoefficients& c, int luma, int cbCode, int crCode) {
  int r = 0, g = 0, b = 0;
  YccToRgb<1, 255>(c, luma, cbCode, crCode, &r, &g, &b);
  pixel[0] = uint8_t(b);
  pixel[1] = uint8_t(g);
  pixel[2] = uint8_t(r);
}

// Nearest source position of an output position.
int SourceOf(int at, int sourceSize, int outputSize) { return int(int64_t(at) * sourceSize / outputSize); }

template <int ChromaX, int ChromaY>
void PlanesToBgr24Scaled(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourceWidth, int sourceHeight,
                         int lumaStride, uint8_t* destination, int outputWidth, int outputHeight,
                         int destinationStride) {
  // Odd sizes: the last line or pixel uses the planes' last chroma row or sample.
  const int chromaWidth = sourceWidth >> ChromaX;
  const int chromaRows = sourceHeight >> ChromaY;
  if (chromaWidth <= 0 || chromaRows <= 0 || outputWidth <= 0 || outputHeight <= 0) return;
  const YCbCrToRgbCoefficients& c = YCbCrToRgbCoeffTable[kBt709NarrowRow];
  // The chroma stride is not a parameter: it is taken as the luma stride shifted, 960 for 1920.
  const ptrdiff_t chromaStride = lumaStride >> ChromaX;
  for (int i = 0; i < outputHeight; ++i) {
    const int line = SourceOf(i, sourceHeight, outputHeight);
    const uint8_t* luma = y + ptrdiff_t(line) * lumaStride;
    const ptrdiff_t chromaRow = ptrdiff_t(std::min(line >> ChromaY, chromaRows - 1)) * chromaStride;
    uint8_t* out = destination + ptrdiff_t(outputHeight - 1 - i) * destinationStride;
    for (int x = 0; x < outputWidth; ++x) {
      const int pixel = SourceOf(x, sourceWidth, outputWidth);
      const ptrdiff_t chroma = chromaRow + std::min(pixel >> ChromaX, chromaWidth - 1);
      StoreBgr(out + 3 * x, c, luma[pixel], cb[chroma], cr[chroma]);
    }
  }
}

// ---- 12-bit YCbCr to R12L.

template <int ChromaX, int ChromaY>
void Planes12ToR12l(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, int lumaStride, int height,
                    uint8_t* destination, int width, int heightLimit, int destinationStride, unsigned matrixRow) {
  const int lines = std::min(height, heightLimit);
  // lumaStride counts samples, not bytes, and also serves as the source picture's width.
  const int pixels = std::min(lumaStride, width);
  const int chromaRows = ChromaY ? height / 2 : height;
  if (lines <= 0 || pixels <= 0 || chromaRows <= 0) return;
  // A matrix row past the end of the table selects its last row.
  const YCbCrToRgbCoefficients& c = YCbCrToRgbCoeffTable[std::min<size_t>(matrixRow, YCbCrToRgbCoeffTable.size() - 1)];
  const ptrdiff_t chromaStride = lumaStride >> ChromaX;
  const int chromaWidth = lumaStride >> ChromaX;
  for (int line = 0; line < lines; ++line) {
    const uint16_t* luma = y + ptrdiff_t(line) * lumaStride;
    const ptrdiff_t chromaRow = ptrdiff_t(std::min(line >> ChromaY, chromaRows - 1)) * chromaStride;
    // Unlike the BGR converters, this one writes the top row first.
    uint8_t* out = destination + ptrdiff_t(line) * destinationStride;
    int rgb[2][3] = {};
    for (int x = 0; x < pixels; x += 2) {
      for (int half = 0; half < 2; ++half) {
        // With an odd count the last pixel fills both halves of its group: for 5 pixels, x = 4
        // converts pixel 4 twice. Whole 9-byte groups are written, so a destination row needs room
        // for them, 27 bytes in this case.
        const int pixel = std::min(x + half, pixels - 1);
        const ptrdiff_t chroma = chromaRow + std::min(pixel >> ChromaX, chromaWidth - 1);
        YccToRgb<16, 4095>(c, luma[pixel], cb[chroma], cr[chroma], &rgb[half][0], &rgb[half][1], &rgb[half][2]);
      }
      WriteR12LPair(out + 9 * (x / 2), uint32_t(rgb[0][0]), uint32_t(rgb[0][1]), uint32_t(rgb[0][2]),
                    uint32_t(rgb[1][0]), uint32_t(rgb[1][1]), uint32_t(rgb[1][2]));
    }
  }
}

}  // namespace

namespace portable {

void Bgr24ToPlanar420Picture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* cb,
                             uint8_t* cr, int targetWidth, int targetHeight) {
  Bgr24ToPlanes<1, 1>(source, width, height, sourceStride, y, cb, cr, targetWidth, targetHeight);
}

void Bgr24ToPlanar422Picture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* cb,
                             uint8_t* cr, int targetWidth, int targetHeight) {
  Bgr24ToPlanes<1, 0>(source, width, height, sourceStride, y, cb, cr, targetWidth, targetHeight);
}

void Bgr24ToPlanar444Picture(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* cb,
                             uint8_t* cr, int targetWidth, int targetHeight) {
  Bgr24ToPlanes<0, 0>(source, width, height, sourceStride, y, cb, cr, targetWidth, targetHeight);
}

void Planar420ToBgr24Scaled(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourceWidth, int sourceHeight,
                            int lumaStride, uint8_t* destination, int outputWidth, int outputHeight,
                            int destinationStride) {
  PlanesToBgr24Scaled<1, 1>(y, cb, cr, sourceWidth, sourceHeight, lumaStride, destination, outputWidth, outputHeight,
                            destinationStride);
}

void Planar422ToBgr24Scaled(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourceWidth, int sourceHeight,
                            int lumaStride, uint8_t* destination, int outputWidth, int outputHeight,
                            int destinationStride) {
  PlanesToBgr24Scaled<1, 0>(y, cb, cr, sourceWidth, sourceHeight, lumaStride, destination, outputWidth, outputHeight,
                            destinationStride);
}

void Planar444ToBgr24Scaled(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourceWidth, int sourceHeight,
                            int lumaStride, uint8_t* destination, int outputWidth, int outputHeight,
                            int destinationStride) {
  PlanesToBgr24Scaled<0, 0>(y, cb, cr, sourceWidth, sourceHeight, lumaStride, destination, outputWidth, outputHeight,
                            destinationStride);
}

void UyvyToBgr24Scaled(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* destination,
                       int outputWidth, int outputHeight, int destinationStride) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || outputWidth <= 0 || outputHeight <= 0) return;
  const YCbCrToRgbCoefficients& c = YCbCrToRgbCoeffTable[kBt709NarrowRow];
  // UYVY rows follow each other without padding, two bytes per pixel; there is no source stride
  // parameter.
  const ptrdiff_t rowBytes = 2 * ptrdiff_t(sourceWidth);
  for (int i = 0; i < outputHeight; ++i) {
    const uint8_t* s = source + ptrdiff_t(SourceOf(i, sourceHeight, outputHeight) & ~1) * rowBytes;
    uint8_t* out = destination + ptrdiff_t(outputHeight - 1 - i) * destinationStride;
    for (int x = 0; x < outputWidth; ++x) {
      const int pixel = SourceOf(x, sourceWidth, outputWidth);
      const ptrdiff_t pair = 4 * ptrdiff_t(pixel / 2);
      // In an odd-width row the last group is cut off before its Cr byte, so neutral chroma stands
      // in. At width 5, pixel 4 has pair 8, and byte 10 is already outside the 10-byte row.
      const int v = pair + 2 < rowBytes ? s[pair + 2] : 128;
      // A group is Cb, Y0, Cr, Y1. Pixel 5 has pair 8 and takes Cb from byte 8, Cr from byte 10
      // and luma from byte 11.
      StoreBgr(out + 3 * x, c, s[pair + 1 + 2 * (pixel & 1)], s[pair], v);
    }
  }
}

void Planar420x12ToR12lPicture(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, int lumaStride, int height,
                               uint8_t* destination, int width, int heightLimit, int destinationStride,
                               unsigned matrixRow) {
  Planes12ToR12l<1, 1>(y, cb, cr, lumaStride, height, destination, width, heightLimit, destinationStride, matrixRow);
}

void Planar422x12ToR12lPicture(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, int lumaStride, int height,
                               uint8_t* destination, int width, int heightLimit, int destinationStride,
                               unsigned matrixRow) {
  Planes12ToR12l<1, 0>(y, cb, cr, lumaStride, height, destination, width, heightLimit, destinationStride, matrixRow);
}

void Planar444x12ToR12lPicture(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, int lumaStride, int height,
                               uint8_t* destination, int width, int heightLimit, int destinationStride,
                               unsigned matrixRow) {
  Planes12ToR12l<0, 0>(y, cb, cr, lumaStride, height, destination, width, heightLimit, destinationStride, matrixRow);
}

}  // namespace portable

// These pointers share their names with the portable functions, hence the qualified initialisers.
// constinit has them set before any dynamic initialiser runs, so static objects elsewhere can
// already call through them.
constinit PackedPictureKernel Bgr24ToPlanar420Picture = portable::Bgr24ToPlanar420Picture;
constinit PackedPictureKernel Bgr24ToPlanar422Picture = portable::Bgr24ToPlanar422Picture;
constinit PackedPictureKernel Bgr24ToPlanar444Picture = portable::Bgr24ToPlanar444Picture;
constinit PlanesToBgr24ScaledKernel Planar420ToBgr24Scaled = portable::Planar420ToBgr24Scaled;
constinit PlanesToBgr24ScaledKernel Planar422ToBgr24Scaled = portable::Planar422ToBgr24Scaled;
constinit PlanesToBgr24ScaledKernel Planar444ToBgr24Scaled = portable::Planar444ToBgr24Scaled;
constinit UyvyToBgr24ScaledKernel UyvyToBgr24Scaled = portable::UyvyToBgr24Scaled;
constinit Planar12ToR12lPictureKernel Planar420x12ToR12lPicture = portable::Planar420x12ToR12lPicture;
constinit Planar12ToR12lPictureKernel Planar422x12ToR12lPicture = portable::Planar422x12ToR12lPicture;
constinit Planar12ToR12lPictureKernel Planar444x12ToR12lPicture = portable::Planar444x12ToR12lPicture;
