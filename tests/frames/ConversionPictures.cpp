/*
 * Builds reproducible test pictures, stores them in the memory layouts of the packs, and compares
 * plane contents. MakeComponents generates separate component planes from a seed; LayoutPicture
 * then packs them into a byte buffer, or copies them into an allocated planar frame, and sets up
 * the CVideoFrame that describes the result. On the output side PoisonPlanes fills a frame before
 * a conversion, ReadPlanes copies it afterwards, and FirstDifference reports the first sample that
 * differs. Bytes that carry no picture data hold noise or the poison value, so reading or writing
 * them by mistake tends to show.
 */
#include "ConversionPictures.h"

#include <cstring>
#include <random>
#include <string>

namespace {

// Marks bytes of a planar frame that nothing has written yet, stride padding included.
constexpr uint8_t kPoison = 0xA5;

void PutLe32(uint8_t* at, uint32_t word) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(word >> (8 * i));
}
void PutBe32(uint8_t* at, uint32_t word) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(word >> (24 - 8 * i));
}
void PutLe16(uint8_t* at, int value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}
void PutBe16(uint8_t* at, int value) {
  at[0] = uint8_t(value >> 8);
  at[1] = uint8_t(value);
}

// One RGB pixel of the layout at `at`, components at the layout's depth; padding and alpha get
// bits of the noise, which no conversion reads.
void PackRgbPixel(VideoPack pack, uint8_t* at, int g, int b, int r, uint32_t noise) {
  const int alpha8 = int(noise & 0xFF);
  const int alpha16 = int(noise & 0xFFFF);
  switch (pack) {
    case kVideoPackARGB:
      at[0] = uint8_t(alpha8), at[1] = uint8_t(r), at[2] = uint8_t(g), at[3] = uint8_t(b);
      break;
    case kVideoPackBGRA:
      at[0] = uint8_t(b), at[1] = uint8_t(g), at[2] = uint8_t(r), at[3] = uint8_t(alpha8);
      break;
    case kVideoPackRGBA:
      at[0] = uint8_t(r), at[1] = uint8_t(g), at[2] = uint8_t(b), at[3] = uint8_t(alpha8);
      break;
    case kVideoPackR10L:
      // Red is in bits 31-22, green in 21-12 and blue in 11-2, with padding in the two lowest
      // bits. R10B has the same word with its bytes reversed.
      PutLe32(at, uint32_t(r) << 22 | uint32_t(g) << 12 | uint32_t(b) << 2 | (noise & 3));
      break;
    case kVideoPackR10B:
      PutBe32(at, uint32_t(r) << 22 | uint32_t(g) << 12 | uint32_t(b) << 2 | (noise & 3));
      break;
    case kVideoPackR210:
      PutBe32(at, (noise & 3) << 30 | uint32_t(r) << 20 | uint32_t(g) << 10 | uint32_t(b));
      break;
    case kVideoPackAB30:
      // The padding is on top as in R210, but red and blue trade places and the low byte comes
      // first.
      PutLe32(at, (noise & 3) << 30 | uint32_t(b) << 20 | uint32_t(g) << 10 | uint32_t(r));
      break;
    case kVideoPackL48R:
      PutLe16(at, r), PutLe16(at + 2, g), PutLe16(at + 4, b);
      break;
    case kVideoPackB48R:
      PutBe16(at, r), PutBe16(at + 2, g), PutBe16(at + 4, b);
      break;
    case kVideoPackL64A:
      PutLe16(at, alpha16), PutLe16(at + 2, r), PutLe16(at + 4, g), PutLe16(at + 6, b);
      break;
    case kVideoPackB64A:
      PutBe16(at, alpha16), PutBe16(at + 2, r), PutBe16(at + 4, g), PutBe16(at + 6, b);
      break;
    case kVideoPackA46L:
      PutLe16(at, b), PutLe16(at + 2, g), PutLe16(at + 4, r), PutLe16(at + 6, alpha16);
      break;
    default:
      break;
  }
}

// Bytes of one pixel for layouts that store pixels singly. R12L is not among them, since two of
// its pixels share nine bytes, so PackRow and PackedRowBytes handle it apart.
int RgbPixelBytes(VideoPack pack) {
  switch (pack) {
    case kVideoPackL48R:
    case kVideoPackB48R:
      return 6;
    case kVideoPackL64A:
    case kVideoPackB64A:
    case kVideoPackA46L:
      return 8;
    default:
      return 4;
  }
}

// Two R12L pixels: a 72-bit little-endian bit string R0 G0 B0 R1 G1 B1.
void PackR12LPair(uint8_t* at, const int (&components)[6]) {
  // The bits are ORed in below, so the noise already in the buffer must be cleared first.
  memset(at, 0, 9);
  for (int c = 0; c < 6; ++c) {
    for (int bit = 0; bit < 12; ++bit) {
      // Component c starts at bit 12c, so G0 begins at bit 12: its low four bits fill the upper
      // half of byte 1 and the other eight fill byte 2.
      const int position = 12 * c + bit;
      if (components[c] >> bit & 1) at[position / 8] |= uint8_t(1 << (position % 8));
    }
  }
}

// Writes one row in whole groups: pairs for UYVY, YUY2 and R12L, six pixels for V210, single
// pixels otherwise. Pixels past an odd or partial width are stored as zero. The chroma planes must
// be rounded up to (width + 1) / 2 samples, as LayoutComponents makes them, because the last half
// pair reads its chroma too.
void PackRow(VideoPack pack, const ComponentPicture& picture, int y, uint8_t* row, std::mt19937& noise) {
  const int width = picture.width;
  if (pack == kVideoPackUYVY || pack == kVideoPackYUY2) {
    for (int pair = 0; pair < (width + 1) / 2; ++pair) {
      const int y0 = picture.At(0, 2 * pair, y);
      const int y1 = 2 * pair + 1 < width ? picture.At(0, 2 * pair + 1, y) : 0;
      const int cb = picture.At(1, pair, y);
      const int cr = picture.At(2, pair, y);
      uint8_t* at = row + 4 * pair;
      if (pack == kVideoPackUYVY) {
        at[0] = uint8_t(cb), at[1] = uint8_t(y0), at[2] = uint8_t(cr), at[3] = uint8_t(y1);
      } else {
        at[0] = uint8_t(y0), at[1] = uint8_t(cb), at[2] = uint8_t(y1), at[3] = uint8_t(cr);
      }
    }
  } else if (pack == kVideoPackV210) {
    // Six pixels in four words: Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5.
    for (int group = 0; group < (width + 5) / 6; ++group) {
      int luma[6] = {}, cb[3] = {}, cr[3] = {};
      for (int i = 0; i < 6 && 6 * group + i < width; ++i) luma[i] = picture.At(0, 6 * group + i, y);
      // Chroma has its own limit, the plane width, because the last group may hold one, two or
      // three chroma pairs.
      for (int i = 0; i < 3 && 3 * group + i < picture.planeWidth[1]; ++i) {
        cb[i] = picture.At(1, 3 * group + i, y);
        cr[i] = picture.At(2, 3 * group + i, y);
      }
      // The two unused top bits of each word get noise. A component above 1023 would run into the
      // next field.
      const auto word = [&](int a, int b, int c) { return uint32_t(a) | uint32_t(b) << 10 | uint32_t(c) << 20 | (noise() & 3u) << 30; };
      uint8_t* at = row + 16 * group;
      PutLe32(at, word(cb[0], luma[0], cr[0]));
      PutLe32(at + 4, word(luma[1], cb[1], luma[2]));
      PutLe32(at + 8, word(cr[1], luma[3], cb[2]));
      PutLe32(at + 12, word(luma[4], cr[2], luma[5]));
    }
  } else if (pack == kVideoPackR12L) {
    for (int pair = 0; pair < (width + 1) / 2; ++pair) {
      int components[6] = {};
      for (int i = 0; i < 2 && 2 * pair + i < width; ++i) {
        // The planes are ordered G, B, R but the bit string R, G, B, hence plane 2 first.
        components[3 * i] = picture.At(2, 2 * pair + i, y);
        components[3 * i + 1] = picture.At(0, 2 * pair + i, y);
        components[3 * i + 2] = picture.At(1, 2 * pair + i, y);
      }
      PackR12LPair(row + 9 * pair, components);
    }
  } else {
    const int bytes = RgbPixelBytes(pack);
    for (int x = 0; x < width; ++x) {
      PackRgbPixel(pack, row + bytes * x, picture.At(0, x, y), picture.At(1, x, y), picture.At(2, x, y), noise());
    }
  }
}

}  // namespace

// The same seed gives the same picture with any standard library, since the output of mt19937 is
// fixed by the standard and the values are reduced by a plain modulo instead of a distribution.
// Plane 0 sets the nominal size of the picture; the others may be smaller.
ComponentPicture MakeComponents(const int (&widths)[3], const int (&heights)[3], int bits, uint32_t seed) {
  ComponentPicture picture;
  picture.width = widths[0];
  picture.height = heights[0];
  std::mt19937 random(seed);
  const int top = (1 << bits) - 1;
  for (int p = 0; p < 3; ++p) {
    picture.planeWidth[p] = widths[p];
    picture.planeHeight[p] = heights[p];
    picture.planes[p].resize(size_t(widths[p]) * heights[p]);
    for (int y = 0; y < heights[p]; ++y) {
      for (int x = 0; x < widths[p]; ++x) {
        // Even rows ramp over the whole range (both ends included), odd rows are random.
        const int ramp = widths[p] > 1 ? int(int64_t(x) * top / (widths[p] - 1)) : 0;
        // The shift by 37 * p * y keeps the planes and the ramp rows from being alike: plane 1 in
        // row 2 starts at 74 and wraps from 201 to 9 at 8 bits.
        picture.At(p, x, y) = y % 2 == 0 ? (ramp + 37 * p * y) % (top + 1) : int(random() % uint32_t(top + 1));
      }
    }
  }
  return picture;
}

// Chooses plane sizes and depth for a pack. Planar takes both from the format, RGB has three full
// planes, semi-planar halves the chroma width rounding down, and packed YCbCr halves it rounding
// up so that an odd last pixel has chroma.
ComponentPicture LayoutComponents(VideoPack pack, const VideoFrameFormat& format, uint32_t seed) {
  const int width = int(format.width);
  const int height = int(format.height);
  if (pack == kVideoPackPLAN) {
    const int chromaWidth = int(ChromaPlaneWidth(format));
    const int chromaHeight = int(ChromaPlaneRows(format));
    return MakeComponents({width, chromaWidth, chromaWidth}, {height, chromaHeight, chromaHeight}, int(format.bits),
                          seed);
  }
  if (VideoPackIsRgb(pack)) {
    return MakeComponents({width, width, width}, {height, height, height}, PackedComponentBits(pack), seed);
  }
  if (VideoPackIsSemiPlanar(pack)) {
    const int chromaHeight = pack == kVideoPackNV12 ? height / 2 : height;
    return MakeComponents({width, width / 2, width / 2}, {height, chromaHeight, chromaHeight}, 8, seed);
  }
  const int pairs = (width + 1) / 2;
  return MakeComponents({width, pairs, pairs}, {height, height, height}, PackedComponentBits(pack), seed);
}

int PackedComponentBits(VideoPack pack) {
  switch (pack) {
    case kVideoPackARGB:
    case kVideoPackBGRA:
    case kVideoPackRGBA:
    case kVideoPackUYVY:
    case kVideoPackYUY2:
      return 8;
    case kVideoPackR12L:
      return 12;
    case kVideoPackL48R:
    case kVideoPackB48R:
    case kVideoPackL64A:
    case kVideoPackB64A:
    case kVideoPackA46L:
      return 16;
    // Any pack not listed counts as 10-bit, so a new layout of another depth needs its own case.
    // Planar and semi-planar pictures don't get their depth from here.
    default:
      return 10;
  }
}

// Bytes of picture data in a row without stride padding, rounded up to whole groups: a V210 row of
// 1280 pixels takes 214 groups, or 3424 bytes.
int PackedRowBytes(VideoPack pack, int width) {
  switch (pack) {
    case kVideoPackUYVY:
    case kVideoPackYUY2:
      return 4 * ((width + 1) / 2);
    case kVideoPackV210:
      return 16 * ((width + 5) / 6);
    case kVideoPackR12L:
      return 9 * ((width + 1) / 2);
    default:
      return RgbPixelBytes(pack) * width;
  }
}

// The stride must be at least PackedRowBytes; with less, rows would overlap and the last would run
// past the buffer.
std::vector<uint8_t> PackPicture(VideoPack pack, const ComponentPicture& picture, int stride) {
  // Seeded by the pack, so each layout gets the same noise in each run. The generator goes on from
  // the fill into the padding bits of the rows.
  std::mt19937 noise(pack);
  std::vector<uint8_t> bytes(size_t(stride) * picture.height);
  for (uint8_t& byte : bytes) byte = uint8_t(noise());
  for (int y = 0; y < picture.height; ++y) PackRow(pack, picture, y, bytes.data() + size_t(y) * stride, noise);
  return bytes;
}

CVideoFrame WrapPacked(VideoPack pack, const VideoFrameFormat& format, std::vector<uint8_t>& bytes, int stride) {
  CVideoFrame frame;
  CVideoFrame::Wrap(&frame, format, pack, bytes.data(), stride, PackedRowBytes(pack, int(format.width)), nullptr, 0);
  return frame;
}

void PackSemiPlanar(VideoPack pack, const VideoFrameFormat& format, const ComponentPicture& picture, int stride,
                    SemiPlanarPicture* out) {
  const int rows = picture.height;
  const int chromaRows = picture.planeHeight[1];
  std::mt19937 noise(pack);
  // One buffer holds the luma rows and right after them the chroma rows, at the same stride. The
  // frame points into this buffer, so it must not be resized while the frame is in use.
  out->bytes.resize(size_t(stride) * size_t(rows + chromaRows));
  for (uint8_t& byte : out->bytes) byte = uint8_t(noise());
  uint8_t* luma = out->bytes.data();
  uint8_t* chroma = luma + size_t(stride) * rows;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < picture.width; ++x) luma[size_t(y) * stride + x] = uint8_t(picture.At(0, x, y));
  }
  for (int y = 0; y < chromaRows; ++y) {
    for (int x = 0; x < picture.planeWidth[1]; ++x) {
      // Cb and Cr alternate, so a chroma row takes twice its sample count in bytes, and the stride
      // has to cover that as well as the luma width.
      chroma[size_t(y) * stride + 2 * x] = uint8_t(picture.At(1, x, y));
      chroma[size_t(y) * stride + 2 * x + 1] = uint8_t(picture.At(2, x, y));
    }
  }
  CVideoFrame::Wrap(&out->frame, format, pack, luma, stride, picture.width, nullptr, 0);
  // Wrap is given only the luma pointer and stride, so the chroma plane is filled in after it.
  out->frame.planeU = chroma;
  out->frame.chromaStride = uint64_t(stride);
}

// Returns false when the allocation fails. The samples are put into a copy of the poisoned planes,
// which is then copied back whole, so the padding after each row keeps the poison. The planes of
// the picture must not be larger than those of the frame, because Put doesn't check.
bool MakePlanarFrame(CVideoFrame* frame, const VideoFrameFormat& format, const ComponentPicture& picture) {
  if (!frame->AllocPlanarAligned(format, false)) return false;
  PlaneImage image = PoisonPlanes(frame);
  for (int p = 0; p < 3; ++p) {
    for (int y = 0; y < picture.planeHeight[p]; ++y) {
      for (int x = 0; x < picture.planeWidth[p]; ++x) image.Put(p, x, y, picture.At(p, x, y));
    }
  }
  uint8_t* planes[3] = {frame->planeY, frame->planeU, frame->planeV};
  for (int p = 0; p < 3; ++p) memcpy(planes[p], image.bytes[p].data(), image.bytes[p].size());
  return true;
}

// `padding` is added to the row bytes to form the stride, and the planar path ignores it because
// the frame sets its own strides. Only that path reports its outcome in `valid`, as it has to
// allocate.
LayoutPicture::LayoutPicture(VideoPack pack, const VideoFrameFormat& format, const ComponentPicture& components,
                             int padding) {
  const int width = int(format.width);
  if (pack == kVideoPackPLAN) {
    valid = MakePlanarFrame(&frame, format, components);
  } else if (VideoPackIsSemiPlanar(pack)) {
    PackSemiPlanar(pack, format, components, width + padding, &semiPlanar);
    // Copies the description only; the chroma pointer still refers to the bytes held in
    // `semiPlanar`.
    frame = semiPlanar.frame;
  } else {
    const int stride = PackedRowBytes(pack, width) + padding;
    bytes = PackPicture(pack, components, stride);
    frame = WrapPacked(pack, format, bytes, stride);
  }
}

// Stores one sample, low byte first when samples take two bytes. Coordinates are not checked, and
// bits beyond the sample size are dropped.
void PlaneImage::Put(int p, int x, int y, int value) {
  uint8_t* at = bytes[p].data() + size_t(y) * stride[p] + size_t(x) * sampleBytes;
  if (sampleBytes == 1) {
    *at = uint8_t(value);
  } else {
    PutLe16(at, value);
  }
}

namespace {

// Copies the planes over their full stride, so a write into the padding is compared too. With
// `poison` set it first overwrites the memory of the frame, which the const reference doesn't
// prevent because only the pointers are const.
PlaneImage ImageOf(const CVideoFrame& frame, bool poison) {
  PlaneImage image;
  image.sampleBytes = int(SampleBytes(frame.format));
  const uint64_t chromaRows = ChromaHalfHeight(frame.format.sampling) ? frame.lines / 2 : frame.lines;
  uint8_t* planes[3] = {frame.planeY, frame.planeU, frame.planeV};
  const uint64_t strides[3] = {frame.stride, frame.chromaStride, frame.chromaStride};
  const uint64_t rows[3] = {frame.lines, chromaRows, chromaRows};
  for (int p = 0; p < 3; ++p) {
    image.stride[p] = strides[p];
    image.bytes[p].resize(strides[p] * rows[p]);
    if (poison) {
      memset(planes[p], kPoison, image.bytes[p].size());
    }
    memcpy(image.bytes[p].data(), planes[p], image.bytes[p].size());
  }
  return image;
}

}  // namespace

PlaneImage PoisonPlanes(CVideoFrame* frame) { return ImageOf(*frame, true); }

PlaneImage ReadPlanes(const CVideoFrame& frame) { return ImageOf(frame, false); }

int PlaneSample(const CVideoFrame& frame, int p, int x, int y) {
  const uint8_t* planes[3] = {frame.planeY, frame.planeU, frame.planeV};
  const uint64_t stride = p == 0 ? frame.stride : frame.chromaStride;
  // The stride counts bytes, so the row is located before the cast to 16-bit samples; x then
  // counts samples.
  const uint8_t* row = planes[p] + uint64_t(y) * stride;
  return SampleBytes(frame.format) == 1 ? row[x] : reinterpret_cast<const uint16_t*>(row)[x];
}

// Returns an empty string when the images are equal, otherwise a text naming the first difference
// in plane, row and byte order. Both images are addressed with the strides of `expected`; the size
// check ahead of the loop keeps those reads inside `actual`.
std::string FirstDifference(const PlaneImage& expected, const PlaneImage& actual) {
  for (int p = 0; p < 3; ++p) {
    if (expected.bytes[p].size() != actual.bytes[p].size()) return "plane " + std::to_string(p) + " size differs";
    for (size_t i = 0; i < expected.bytes[p].size(); ++i) {
      if (expected.bytes[p][i] == actual.bytes[p][i]) continue;
      const size_t row = i / expected.stride[p];
      const size_t column = (i % expected.stride[p]) / size_t(expected.sampleBytes);
      // Steps back to the start of the sample, so a difference in the high byte still reports the
      // full value: with stride 64 and two-byte samples, byte 131 is row 2, column 1, and the
      // sample starts at byte 130.
      const size_t at = row * expected.stride[p] + column * size_t(expected.sampleBytes);
      const auto sample = [&](const PlaneImage& image) {
        int value = image.bytes[p][at];
        if (image.sampleBytes == 2) value |= image.bytes[p][at + 1] << 8;
        return value;
      };
      return "plane " + std::to_string(p) + " row " + std::to_string(row) + " column " + std::to_string(column) +
             ": expected " + std::to_string(sample(expected)) + ", got " + std::to_string(sample(actual));
    }
  }
  return "";
}

// Rate, colorimetry and range are the same for all formats made here; a test that needs others
// sets them on the result. The range is not -1, so ModelConversion treats that of a source made
// here as known.
VideoFrameFormat PlanarFormat(uint32_t width, uint32_t height, int sampling, uint32_t bits, int model) {
  VideoFrameFormat format;
  format.width = width;
  format.height = height;
  format.sampling = sampling;
  format.bits = bits;
  format.rate = 25000;
  format.model = model;
  format.colorimetry = 1;
  format.range = 1;
  return format;
}
