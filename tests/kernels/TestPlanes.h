// Planes for the scaler tests: a destination plane surrounded by poison (guard rows above and
// below, padding right of every row) so that a write outside the picture shows, and a source
// plane that ends exactly at its last sample so that AddressSanitizer catches a read past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/KernelHarness.h"

namespace scaler_test {

// width x height samples of 1 or 2 bytes (little-endian words), rows Stride() bytes apart.
class TestPlane {
 public:
  // Poisoned from the seed everywhere, picture included, with guard rows and row padding.
  static TestPlane Guarded(int width, int height, int sampleBytes, uint32_t poisonSeed = 1);
  // Rows packed, the buffer ending at the last sample; zeroed.
  static TestPlane Exact(int width, int height, int sampleBytes);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int SampleBytes() const { return sampleBytes_; }
  ptrdiff_t Stride() const { return stride_; }
  uint8_t* Data() { return buffer_->Data() + origin_; }
  const uint8_t* Data() const { return buffer_->Data() + origin_; }
  uint8_t* Row(int y) { return Data() + y * stride_; }
  const uint8_t* Row(int y) const { return Data() + y * stride_; }

  uint32_t Get(int x, int y) const;
  void Set(int x, int y, uint32_t value);
  // Uniform samples in [0, max].
  void FillRandom(uint32_t seed, uint32_t max);
  std::vector<uint32_t> RowSamples(int y) const;
  // Poisons the whole buffer again (picture included) from the seed.
  void Poison(uint32_t seed);
  // Every byte of row y still holds the poison.
  bool RowPoisoned(int y) const;
  // The poison outside the picture is intact; a failure names the first changed byte.
  testing::AssertionResult OutsideIntact() const;

 private:
  TestPlane(int width, int height, int sampleBytes, ptrdiff_t stride, int guardRows);
  uint8_t PoisonAt(size_t offset) const;

  int width_;
  int height_;
  int sampleBytes_;
  ptrdiff_t stride_;
  int guardRows_;
  size_t origin_;
  std::unique_ptr<kernel_harness::ExactBuffer> buffer_;
  std::vector<uint8_t> poison_;
};

}  // namespace scaler_test
