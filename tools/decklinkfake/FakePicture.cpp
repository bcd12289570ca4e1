#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "FakeDeckLink.h"
#include "TestClipPattern.h"

namespace fakedl {
namespace {

// One row of the clip in the card's pixel format: 8-bit 4:2:2 samples in, the format's bytes out.
struct ClipRow {
  const uint8_t* y;
  const uint8_t* cb;  // half the width
  const uint8_t* cr;
  long width;
};

uint32_t Ten(uint8_t value) { return uint32_t(value) << 2; }

void PackUyvy(const ClipRow& row, uint8_t* out) {
  for (long x = 0; x + 1 < row.width; x += 2) {
    out[2 * x] = row.cb[x / 2];
    out[2 * x + 1] = row.y[x];
    out[2 * x + 2] = row.cr[x / 2];
    out[2 * x + 3] = row.y[x + 1];
  }
}

void PutWord(uint8_t* out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(word >> (8 * i));
}

// v210: six pixels in four little-endian words of three 10-bit samples; a last partial group
// repeats the row's last pixel.
void PackV210Group(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out) {
  PutWord(out, Ten(cb[0]) | Ten(y[0]) << 10 | Ten(cr[0]) << 20);
  PutWord(out + 4, Ten(y[1]) | Ten(cb[1]) << 10 | Ten(y[2]) << 20);
  PutWord(out + 8, Ten(cr[1]) | Ten(y[3]) << 10 | Ten(cb[2]) << 20);
  PutWord(out + 12, Ten(y[4]) | Ten(cr[2]) << 10 | Ten(y[5]) << 20);
}

void PackV210(const ClipRow& row, uint8_t* out) {
  long x = 0;
  for (; x + 6 <= row.width; x += 6, out += 16) PackV210Group(row.y + x, row.cb + x / 2, row.cr + x / 2, out);
  if (x == row.width) return;
  uint8_t y[6], cb[3], cr[3];
  for (long i = 0; i < 6; ++i) y[i] = row.y[std::min(x + i, row.width - 1)];
  for (long i = 0; i < 3; ++i) {
    cb[i] = row.cb[std::min(x / 2 + i, row.width / 2 - 1)];
    cr[i] = row.cr[std::min(x / 2 + i, row.width / 2 - 1)];
  }
  PackV210Group(y, cb, cr, out);
}

// RGB formats carry the clip's luma as grey (R = G = B, full range 0..1): the clip's chroma
// ramp lies outside the RGB gamut, and its luma is what a receiver measures.
void ToRgb(const ClipRow& row, long x, double rgb[3]) {
  const double y = (row.y[x] - 16) / 219.0;
  rgb[0] = rgb[1] = rgb[2] = std::clamp(y, 0.0, 1.0);
}

void PackBgra(const ClipRow& row, uint8_t* out) {
  for (long x = 0; x < row.width; ++x, out += 4) {
    double rgb[3];
    ToRgb(row, x, rgb);
    out[0] = uint8_t(std::lround(rgb[2] * 255));
    out[1] = uint8_t(std::lround(rgb[1] * 255));
    out[2] = uint8_t(std::lround(rgb[0] * 255));
    out[3] = 255;
  }
}

// R10l: one little-endian word a pixel, red in bits 22-31, green 12-21, blue 2-11, video levels.
void PackR10l(const ClipRow& row, uint8_t* out) {
  for (long x = 0; x < row.width; ++x, out += 4) {
    double rgb[3];
    ToRgb(row, x, rgb);
    uint32_t c[3];
    for (int i = 0; i < 3; ++i) c[i] = uint32_t(64 + std::lround(rgb[i] * 876));
    PutWord(out, c[0] << 22 | c[1] << 12 | c[2] << 2);
  }
}

// R12L: red, green, blue of 12 bits each, pixel after pixel, as one little-endian bit stream;
// eight pixels in 36 bytes.
void PackR12l(const ClipRow& row, uint8_t* out) {
  uint64_t bits = 0;
  int held = 0;
  for (long x = 0; x < (row.width + 7) / 8 * 8; ++x) {
    double rgb[3];
    ToRgb(row, std::min(x, row.width - 1), rgb);
    for (double component : rgb) {
      bits |= uint64_t(std::lround(component * 4095)) << held;
      held += 12;
      while (held >= 8) {
        *out++ = uint8_t(bits);
        bits >>= 8;
        held -= 8;
      }
    }
  }
}

using PackRow = void (*)(const ClipRow&, uint8_t*);

PackRow PackerFor(BMDPixelFormat format) {
  switch (format) {
    case bmdFormat8BitYUV: return PackUyvy;
    case bmdFormat10BitYUV: return PackV210;
    case bmdFormat8BitBGRA: return PackBgra;
    case bmdFormat10BitRGBXLE: return PackR10l;
    case bmdFormat12BitRGBLE: return PackR12l;
    default: return nullptr;
  }
}

}  // namespace

void FakeDrawClipPicture(BMDPixelFormat format, long width, long height, long rowBytes, uint64_t number,
                         uint8_t* bytes) {
  const PackRow pack = PackerFor(format);
  if (!pack || width < 2 || width % 2 != 0 || height < 1 || rowBytes < FakeRowBytes(format, width)) return;
  ClipShape shape;
  shape.width = uint32_t(width);
  shape.height = uint32_t(height);
  shape.sampling = 1;
  const size_t luma = size_t(width) * size_t(height);
  const size_t chromaWidth = size_t(width) / 2;
  // The planes are drawn again for every frame; their memory stays with the streaming thread.
  thread_local std::vector<uint8_t> planes;
  planes.resize(luma + 2 * chromaWidth * size_t(height));
  uint8_t* cb = planes.data() + luma;
  uint8_t* cr = cb + chromaWidth * size_t(height);
  DrawClipFrame(shape, uint32_t(number), planes.data(), cb, cr);
  for (long y = 0; y < height; ++y) {
    const ClipRow row{planes.data() + size_t(y) * size_t(width), cb + size_t(y) * chromaWidth,
                      cr + size_t(y) * chromaWidth, width};
    uint8_t* out = bytes + size_t(y) * size_t(rowBytes);
    // Most rows repeat the one above: copied instead of packed again.
    if (y > 0 && memcmp(row.y, row.y - width, size_t(width)) == 0 &&
        memcmp(row.cb, row.cb - chromaWidth, chromaWidth) == 0 && memcmp(row.cr, row.cr - chromaWidth, chromaWidth) == 0) {
      memcpy(out, out - rowBytes, size_t(rowBytes));
    } else {
      memset(out, 0, size_t(rowBytes));
      pack(row, out);
    }
  }
}

int16_t FakeClipSoundSample(BMDTimeValue duration, BMDTimeScale scale, uint64_t sample, uint32_t channel) {
  if (duration <= 0 || scale <= 0 || channel >= uint32_t(kClipSoundChannels)) return 0;
  ClipShape shape;
  shape.rate = uint32_t(std::llround(100.0 * double(scale) / double(duration)));
  return ClipSoundSample(shape, sample, int(channel));
}

}  // namespace fakedl
