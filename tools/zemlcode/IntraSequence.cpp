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

// The texture at luma column x and row y (either may lie between samples) of frame n.
int TextureAt(int plane, double x, double y, int frame) {
  const double u = (x + 3 * frame) * 0.047;
  const double v = (y + frame) * 0.031;
  const double base = plane == 0 ? 2048 : 1900 + 300 * plane;
  const double detail = 700 * std::sin(u) * std::cos(v) + 250 * std::sin(0.013 * (x - 2 * y) + plane) +
                        120 * std::sin(0.61 * (x + frame)) * std::sin(0.43 * y) +
                        160 * std::sin(0.9 * x + 0.7 * y + 0.5 * frame) * std::cos(0.05 * (x + y));
  return int(base + (plane == 0 ? detail : detail / 3));
}

// Chroma samples stand for two luma columns.
int LumaColumns(int plane) { return plane == 0 ? 1 : 2; }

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

void FillSyntheticPicture(SequencePicture& picture, int frame) {
  FillPicture(picture, [frame](int plane, int x, int y) {
    return TextureAt(plane, x * LumaColumns(plane), y, frame) +
           Noise(uint32_t(x), uint32_t(y), uint32_t(frame), uint32_t(plane));
  });
}

void FillPannedPicture(SequencePicture& picture, int frame, int dx, int dy) {
  const double shiftX = 0.5 * dx * frame;
  const double shiftY = 0.5 * dy * frame;
  FillPicture(picture, [=](int plane, int x, int y) {
    const double lx = x * LumaColumns(plane) - shiftX;
    const double ly = y - shiftY;
    // The noise belongs to the picture: it moves with it, by whole samples.
    const uint32_t nx = uint32_t(int64_t(std::floor(lx / LumaColumns(plane))));
    const uint32_t ny = uint32_t(int64_t(std::floor(ly)));
    return TextureAt(plane, lx, ly, 0) + Noise(nx, ny, 0, uint32_t(plane));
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
