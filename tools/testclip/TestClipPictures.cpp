/*
 * Turns one frame of the test clip into a packed picture, a row at a time. A table ties each
 * drawable layout to its row packer and its size rule, so the support query and the drawing go by
 * the same list. Drawing checks the request, has the clip's planes drawn as 4:2:2 into a buffer
 * kept per thread, then hands each row to the packer. The packers check no bounds: they rely on
 * the row size having been compared with the layout's need beforehand.
 */
#include "TestClipPictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// One row of the clip: 8-bit 4:2:2 samples in, the layout's bytes out.
struct ClipRow {
  const uint8_t* y;
  const uint8_t* cb;  // half the width
  const uint8_t* cr;
  size_t width;
  ClipRgbRange range;
};

// Stores the word lowest byte first by shifting, so the result depends neither on the host's byte
// order nor on the alignment of out.
void PutWord(uint8_t* out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(word >> (8 * i));
}

void PutHalf(uint8_t* out, uint32_t half) {
  out[0] = uint8_t(half);
  out[1] = uint8_t(half >> 8);
}

// The grey level of pixel x at the depth: full range spreads black..white over 0..top, narrow
// range keeps the luma code.
uint32_t Grey(const ClipRow& row, size_t x, int bits) {
  // The shift keeps the code's meaning at any depth: white 235 becomes 940 at 10 bits.
  if (row.range == ClipRgbRange::kNarrow) return uint32_t(row.y[x]) << (bits - 8);
  // The clamp keeps a code outside 16..235 from going negative or past the top code. Luma 126 at
  // 10 bits gives 110 / 219 x 1023, rounded to 514.
  const double level = std::clamp((row.y[x] - 16) / 219.0, 0.0, 1.0);
  return uint32_t(std::lround(level * double((1u << bits) - 1)));
}

uint32_t Ten(uint8_t value) { return uint32_t(value) << 2; }

void PackUyvy(const ClipRow& row, uint8_t* out) {
  for (size_t x = 0; x + 1 < row.width; x += 2) {
    out[2 * x] = row.cb[x / 2];
    out[2 * x + 1] = row.y[x];
    out[2 * x + 2] = row.cr[x / 2];
    out[2 * x + 3] = row.y[x + 1];
  }
}

void PackV210Group(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out) {
  PutWord(out, Ten(cb[0]) | Ten(y[0]) << 10 | Ten(cr[0]) << 20);
  PutWord(out + 4, Ten(y[1]) | Ten(cb[1]) << 10 | Ten(y[2]) << 20);
  PutWord(out + 8, Ten(cr[1]) | Ten(y[3]) << 10 | Ten(cb[2]) << 20);
  PutWord(out + 12, Ten(y[4]) | Ten(cr[2]) << 10 | Ten(y[5]) << 20);
}

void PackV210(const ClipRow& row, uint8_t* out) {
  size_t x = 0;
  // Whole groups only; each takes six luma samples but three of each chroma, hence x / 2.
  for (; x + 6 <= row.width; x += 6, out += 16) PackV210Group(row.y + x, row.cb + x / 2, row.cr + x / 2, out);
  if (x == row.width) return;
  uint8_t y[6], cb[3], cr[3];
  // Clamping the index repeats the last sample instead of reading into the next row. At width 1280
  // the last group starts at x = 1278, so it holds two real pixels and four copies of pixel 1279.
  for (size_t i = 0; i < 6; ++i) y[i] = row.y[std::min(x + i, row.width - 1)];
  for (size_t i = 0; i < 3; ++i) {
    cb[i] = row.cb[std::min(x / 2 + i, row.width / 2 - 1)];
    cr[i] = row.cr[std::min(x / 2 + i, row.width / 2 - 1)];
  }
  PackV210Group(y, cb, cr, out);
}

void PackBgra(const ClipRow& row, uint8_t* out) {
  for (size_t x = 0; x < row.width; ++x, out += 4) {
    const uint8_t g = uint8_t(Grey(row, x, 8));
    out[0] = out[1] = out[2] = g;
    out[3] = 255;
  }
}

void PackR10l(const ClipRow& row, uint8_t* out) {
  for (size_t x = 0; x < row.width; ++x, out += 4) {
    const uint32_t g = Grey(row, x, 10);
    PutWord(out, g << 22 | g << 12 | g << 2);
  }
}

void PackAb30(const ClipRow& row, uint8_t* out) {
  for (size_t x = 0; x < row.width; ++x, out += 4) {
    const uint32_t g = Grey(row, x, 10);
    PutWord(out, 3u << 30 | g << 20 | g << 10 | g);
  }
}

// Components enter above the bits still held, and whole bytes leave from the bottom. At most 4
// bits wait between components; a pixel is 36 bits, so every second pixel ends on a byte boundary,
// after 9 bytes, and an even width leaves nothing behind.
void PackR12l(const ClipRow& row, uint8_t* out) {
  uint64_t bits = 0;
  int held = 0;
  for (size_t x = 0; x < row.width; ++x) {
    const uint32_t g = Grey(row, x, 12);
    for (int component = 0; component < 3; ++component) {
      bits |= uint64_t(g) << held;
      held += 12;
      while (held >= 8) {
        *out++ = uint8_t(bits);
        bits >>= 8;
        held -= 8;
      }
    }
  }
}

void PackL48r(const ClipRow& row, uint8_t* out) {
  for (size_t x = 0; x < row.width; ++x, out += 6) {
    const uint32_t g = Grey(row, x, 16);
    for (int i = 0; i < 3; ++i) PutHalf(out + 2 * i, g);
  }
}

void PackA46l(const ClipRow& row, uint8_t* out) {
  for (size_t x = 0; x < row.width; ++x, out += 8) {
    const uint32_t g = Grey(row, x, 16);
    for (int i = 0; i < 3; ++i) PutHalf(out + 2 * i, g);
    PutHalf(out + 6, 0xFFFF);
  }
}

using PackRow = void (*)(const ClipRow&, uint8_t*);

struct ClipLayout {
  VideoPack pack;
  PackRow packRow;
  // Bytes the row's pixels take: per group of pixels, rounded up (or down for "R12L").
  size_t groupPixels;
  size_t groupBytes;
  bool roundDown;
};

// Grey pixels have equal components, so "RGBA" can share the packer of "BGRA".
constexpr ClipLayout kClipLayouts[] = {
    {kVideoPackUYVY, PackUyvy, 2, 4, false}, {kVideoPackV210, PackV210, 6, 16, false},
    {kVideoPackBGRA, PackBgra, 1, 4, false}, {kVideoPackRGBA, PackBgra, 1, 4, false},
    {kVideoPackR10L, PackR10l, 1, 4, false}, {kVideoPackAB30, PackAb30, 1, 4, false},
    {kVideoPackR12L, PackR12l, 8, 36, true},  {kVideoPackL48R, PackL48r, 1, 6, false},
    {kVideoPackA46L, PackA46l, 1, 8, false},
};

const ClipLayout* FindClipLayout(VideoPack pack) {
  for (const ClipLayout& layout : kClipLayouts) {
    if (layout.pack == pack) return &layout;
  }
  return nullptr;
}

size_t PixelBytes(const ClipLayout& layout, size_t width) {
  // Multiplying first matters: width 2 gives 2 x 36 / 8 = 9 bytes, where dividing first would give
  // 0.
  if (layout.roundDown) return width * layout.groupBytes / layout.groupPixels;
  // A started group counts in full, as its packer writes all of it: 1280 pixels in groups of 6
  // make 214 groups, 3424 bytes.
  return (width + layout.groupPixels - 1) / layout.groupPixels * layout.groupBytes;
}

}  // namespace

bool ClipPackDrawable(VideoPack pack) { return FindClipLayout(pack) != nullptr; }

bool DrawClipPicture(VideoPack pack, ClipRgbRange range, const ClipShape& shape, uint32_t n, size_t rowBytes,
                     uint8_t* bytes) {
  const ClipLayout* layout = FindClipLayout(pack);
  const size_t width = shape.width, height = shape.height;
  // The layout is tested first because PixelBytes dereferences it. All checks come before the
  // first write, so a refused call leaves bytes untouched.
  if (!layout || width < 2 || width % 2 != 0 || height < 1 || rowBytes < PixelBytes(*layout, width)) return false;
  ClipShape planesShape = shape;
  // The row loop steps one chroma row per luma row, so the planes must be 4:2:2 even when the
  // shape asks for 4:2:0.
  planesShape.sampling = 1;
  const size_t luma = width * height;
  const size_t chromaWidth = width / 2;
  // The planes are drawn again for every frame; their memory stays with the drawing thread.
  thread_local std::vector<uint8_t> planes;
  // Must precede taking cb and cr, since growing the vector can move its memory.
  planes.resize(luma + 2 * chromaWidth * height);
  uint8_t* cb = planes.data() + luma;
  uint8_t* cr = cb + chromaWidth * height;
  DrawClipFrame(planesShape, n, planes.data(), cb, cr);
  for (size_t y = 0; y < height; ++y) {
    const ClipRow row{planes.data() + y * width, cb + y * chromaWidth, cr + y * chromaWidth, width, range};
    uint8_t* out = bytes + y * rowBytes;
    // Most rows repeat the one above: copied instead of packed again.
    if (y > 0 && memcmp(row.y, row.y - width, width) == 0 && memcmp(row.cb, row.cb - chromaWidth, chromaWidth) == 0 &&
        memcmp(row.cr, row.cr - chromaWidth, chromaWidth) == 0) {
      // The full stride is copied, bringing along the zeroed tail of the row above.
      memcpy(out, out - rowBytes, rowBytes);
    } else {
      memset(out, 0, rowBytes);
      layout->packRow(row, out);
    }
  }
  return true;
}
