#include "tools/zemlcode/IntraSequence.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zemlcode {

namespace {

// A fixed hash of the sample's place and frame: noise that every run reproduces.
int Noise(uint32_t x, uint32_t y, uint32_t frame, uint32_t plane) {
  uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ frame * 0xC2B2AE3Du ^ plane * 0x27D4EB2Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return int(h % 129) - 64;
}

// The texture's terms, each written once as a function of what it depends on: the sample's
// formula and the picture's tables below take them from here alike, so both give the very same
// numbers.
double BroadColumnWave(double x, int frame) { return 700 * std::sin((x + 3 * frame) * 0.047); }
double BroadRowWave(double y, int frame) { return std::cos((y + frame) * 0.031); }
double SlantWave(double xLessTwoY, int plane) { return 250 * std::sin(0.013 * xLessTwoY + plane); }
double FineColumnWave(double x, int frame) { return 120 * std::sin(0.61 * (x + frame)); }
double FineRowWave(double y) { return std::sin(0.43 * y); }
double Ripple(double x, double y, int frame) { return 160 * std::sin(0.9 * x + 0.7 * y + 0.5 * frame); }
double RippleEnvelope(double xPlusY) { return std::cos(0.05 * xPlusY); }

struct TextureTerms {
  double broadColumn, broadRow, slant, fineColumn, fineRow, ripple, rippleEnvelope;
};

int TextureOf(int plane, const TextureTerms& t) {
  const double base = plane == 0 ? 2048 : 1900 + 300 * plane;
  const double detail = t.broadColumn * t.broadRow + t.slant + t.fineColumn * t.fineRow + t.ripple * t.rippleEnvelope;
  return int(base + (plane == 0 ? detail : detail / 3));
}

// The texture at luma column x and row y (either may lie between samples) of frame n.
int TextureAt(int plane, double x, double y, int frame) {
  return TextureOf(plane, {BroadColumnWave(x, frame), BroadRowWave(y, frame), SlantWave(x - 2 * y, plane),
                           FineColumnWave(x, frame), FineRowWave(y), Ripple(x, y, frame), RippleEnvelope(x + y)});
}

// Chroma samples stand for two luma columns.
int LumaColumns(int plane) { return plane == 0 ? 1 : 2; }

// One plane of the texture at frame n moved right and down by whole or half samples: the terms
// that depend on the column, the row or one diagonal alone are worked out once per picture, so a
// sample takes one sine of its own rather than seven. Each entry is its term at the very value
// the sample's formula meets: columns, rows and shifts are multiples of a half, on which the
// differences and sums of the diagonals are exact.
class PlaneTexture {
 public:
  PlaneTexture(int plane, int frame, double shiftX, double shiftY)
      : plane_(plane), frame_(frame), shiftX_(shiftX), shiftY_(shiftY) {
    for (int x = 0; x < SequencePicture::PlaneWidth(plane); ++x) {
      broadColumn_.push_back(BroadColumnWave(ColumnAt(x), frame));
      fineColumn_.push_back(FineColumnWave(ColumnAt(x), frame));
    }
    for (int y = 0; y < kVisibleRows; ++y) {
      broadRow_.push_back(BroadRowWave(RowAt(y), frame));
      fineRow_.push_back(FineRowWave(RowAt(y)));
    }
    for (int d = -kSlantOffset; d < kWidth; ++d) slant_.push_back(SlantWave(d - shiftX + 2 * shiftY, plane));
    for (int d = 0; d < kWidth + kVisibleRows; ++d) rippleEnvelope_.push_back(RippleEnvelope(d - shiftX - shiftY));
  }

  // Sample x of row y.
  int At(int x, int y) const {
    const int lumaColumn = x * LumaColumns(plane_);
    return TextureOf(plane_, {broadColumn_[size_t(x)], broadRow_[size_t(y)],
                              slant_[size_t(lumaColumn - 2 * y + kSlantOffset)], fineColumn_[size_t(x)],
                              fineRow_[size_t(y)], Ripple(ColumnAt(x), RowAt(y), frame_),
                              rippleEnvelope_[size_t(lumaColumn + y)]});
  }

  // Where sample x and row y take the texture from.
  double ColumnAt(int x) const { return x * LumaColumns(plane_) - shiftX_; }
  double RowAt(int y) const { return y - shiftY_; }

 private:
  static constexpr int kSlantOffset = 2 * (kVisibleRows - 1);  // the lowest column less twice the row

  const int plane_;
  const int frame_;
  const double shiftX_;
  const double shiftY_;
  std::vector<double> broadColumn_, fineColumn_, broadRow_, fineRow_, slant_, rippleEnvelope_;
};

// The noise belongs to the picture: it moves with it, by whole samples.
int PannedNoise(int plane, double column, double row) {
  const uint32_t nx = uint32_t(int64_t(std::floor(column / LumaColumns(plane))));
  const uint32_t ny = uint32_t(int64_t(std::floor(row)));
  return Noise(nx, ny, 0, uint32_t(plane));
}

// Frame n's shifts of a pan of (dx, dy) half samples per frame.
double PanShift(int frame, int halfSamples) { return 0.5 * halfSamples * frame; }

template <typename Sample>
void FillPicture(SequencePicture& picture, Sample sample) {
  for (int plane = 0; plane < kPlaneCount; ++plane) {
    for (int y = 0; y < kVisibleRows; ++y) {
      uint16_t* row = picture.Row(plane, y);
      for (int x = 0; x < SequencePicture::PlaneWidth(plane); ++x) row[x] = uint16_t(std::clamp(sample(plane, x, y), 0, 4095));
    }
  }
  picture.PadBelow();
}

}  // namespace

SequencePicture::SequencePicture() {
  for (int plane = 0; plane < kPlaneCount; ++plane) planes_[plane].assign(size_t(PlaneWidth(plane)) * kCodedRows, 2048);
}

void SequencePicture::PadBelow() {
  for (int plane = 0; plane < kPlaneCount; ++plane) {
    for (int row = kVisibleRows; row < kCodedRows; ++row) {
      std::memcpy(Row(plane, row), Row(plane, kVisibleRows - 1), size_t(PlaneWidth(plane)) * 2);
    }
  }
}

int SyntheticSample(int plane, int x, int y, int frame) {
  return TextureAt(plane, x * LumaColumns(plane), y, frame) +
         Noise(uint32_t(x), uint32_t(y), uint32_t(frame), uint32_t(plane));
}

void FillSyntheticPicture(SequencePicture& picture, int frame) {
  const PlaneTexture textures[kPlaneCount] = {{0, frame, 0, 0}, {1, frame, 0, 0}, {2, frame, 0, 0}};
  FillPicture(picture, [frame, &textures](int plane, int x, int y) {
    return textures[plane].At(x, y) + Noise(uint32_t(x), uint32_t(y), uint32_t(frame), uint32_t(plane));
  });
}

int PannedSample(int plane, int x, int y, int frame, int dx, int dy) {
  const double column = x * LumaColumns(plane) - PanShift(frame, dx);
  const double row = y - PanShift(frame, dy);
  return TextureAt(plane, column, row, 0) + PannedNoise(plane, column, row);
}

void FillPannedPicture(SequencePicture& picture, int frame, int dx, int dy) {
  const double shiftX = PanShift(frame, dx);
  const double shiftY = PanShift(frame, dy);
  const PlaneTexture textures[kPlaneCount] = {{0, 0, shiftX, shiftY}, {1, 0, shiftX, shiftY}, {2, 0, shiftX, shiftY}};
  FillPicture(picture, [&textures](int plane, int x, int y) {
    const PlaneTexture& texture = textures[plane];
    return texture.At(x, y) + PannedNoise(plane, texture.ColumnAt(x), texture.RowAt(y));
  });
}

bool ReadRawPicture(std::FILE* file, SequencePicture& picture) {
  std::vector<uint8_t> bytes;
  for (int plane = 0; plane < kPlaneCount; ++plane) {
    const size_t count = size_t(SequencePicture::PlaneWidth(plane)) * kVisibleRows;
    bytes.resize(2 * count);
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
    uint16_t* samples = picture.Plane(plane);
    for (size_t i = 0; i < count; ++i) samples[i] = uint16_t(std::min(bytes[2 * i] | bytes[2 * i + 1] << 8, 4095));
  }
  picture.PadBelow();
  return true;
}

bool WriteRawPicture(std::FILE* file, const SequencePicture& picture) {
  std::vector<uint8_t> bytes;
  for (int plane = 0; plane < kPlaneCount; ++plane) {
    const size_t count = size_t(SequencePicture::PlaneWidth(plane)) * kVisibleRows;
    bytes.resize(2 * count);
    const uint16_t* samples = picture.Plane(plane);
    for (size_t i = 0; i < count; ++i) {
      bytes[2 * i] = uint8_t(samples[i]);
      bytes[2 * i + 1] = uint8_t(samples[i] >> 8);
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
  }
  return true;
}

}  // namespace zemlcode
