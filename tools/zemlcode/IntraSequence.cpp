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

int TextureSample(int plane, int x, int y, int frame) {
  const int luma = plane == 0 ? 1 : 2;  // chroma samples stand for two luma columns
  const double u = (x * luma + 3 * frame) * 0.047;
  const double v = (y + frame) * 0.031;
  const double base = plane == 0 ? 2048 : 1900 + 300 * plane;
  const double detail = 700 * std::sin(u) * std::cos(v) + 250 * std::sin(0.013 * (x * luma - 2 * y) + plane) +
                        120 * std::sin(0.61 * (x * luma + frame)) * std::sin(0.43 * y) +
                        160 * std::sin(0.9 * (x * luma) + 0.7 * y + 0.5 * frame) * std::cos(0.05 * (x * luma + y));
  return int(base + (plane == 0 ? detail : detail / 3));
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
  for (int plane = 0; plane < kPlaneCount; ++plane) {
    for (int y = 0; y < kVisibleRows; ++y) {
      uint16_t* row = picture.Row(plane, y);
      for (int x = 0; x < SequencePicture::PlaneWidth(plane); ++x) {
        const int value = TextureSample(plane, x, y, frame) + Noise(uint32_t(x), uint32_t(y), uint32_t(frame), uint32_t(plane));
        row[x] = uint16_t(std::clamp(value, 0, 4095));
      }
    }
  }
  picture.PadBelow();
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
