/*
 * Provides picture buffers that can show what a kernel wrote. A guarded plane fills its whole
 * buffer with seeded random bytes and keeps a copy in poison_; RowPoisoned and OutsideIntact later
 * compare the buffer with that copy. An exact plane has no spare bytes and starts zeroed. Get and
 * Set share one byte layout for samples, and a new Poison call overwrites whatever samples were
 * set before it.
 */
#include "TestPlanes.h"

#include <cstring>
#include <random>

namespace scaler_test {

namespace {

constexpr int kGuardRows = 2;
// Odd on purpose, so that rows of words start on every alignment.
constexpr ptrdiff_t kRowPadding = 22;
constexpr size_t kMisalignment = 6;

}  // namespace

// The picture starts after the upper guard rows: a guarded plane 4 bytes wide has stride 4 + 22 =
// 26, so origin_ is 2 * 26 = 52.
TestPlane::TestPlane(int width, int height, int sampleBytes, ptrdiff_t stride, int guardRows)
    : width_(width),
      height_(height),
      sampleBytes_(sampleBytes),
      stride_(stride),
      guardRows_(guardRows),
      origin_(size_t(guardRows) * size_t(stride)) {
  const size_t bytes = size_t(height + 2 * guardRows) * size_t(stride);
  buffer_ = std::make_unique<kernel_harness::ExactBuffer>(bytes, guardRows ? kMisalignment : 0);
}

TestPlane TestPlane::Guarded(int width, int height, int sampleBytes, uint32_t poisonSeed) {
  TestPlane plane(width, height, sampleBytes, ptrdiff_t(width) * sampleBytes + kRowPadding, kGuardRows);
  plane.Poison(poisonSeed);
  return plane;
}

TestPlane TestPlane::Exact(int width, int height, int sampleBytes) {
  TestPlane plane(width, height, sampleBytes, ptrdiff_t(width) * sampleBytes, 0);
  memset(plane.buffer_->Data(), 0, plane.buffer_->Size());
  return plane;
}

uint32_t TestPlane::Get(int x, int y) const {
  const uint8_t* sample = Row(y) + x * sampleBytes_;
  // Putting the word together from bytes gives the same value on any host byte order and needs no
  // aligned address.
  return sampleBytes_ == 1 ? sample[0] : uint32_t(sample[0] | (sample[1] << 8));
}

void TestPlane::Set(int x, int y, uint32_t value) {
  uint8_t* sample = Row(y) + x * sampleBytes_;
  sample[0] = uint8_t(value);
  if (sampleBytes_ == 2) sample[1] = uint8_t(value >> 8);
}

void TestPlane::FillRandom(uint32_t seed, uint32_t max) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> values(0, max);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) Set(x, y, values(random));
  }
}

std::vector<uint32_t> TestPlane::RowSamples(int y) const {
  std::vector<uint32_t> samples(static_cast<size_t>(width_));
  for (int x = 0; x < width_; ++x) samples[size_t(x)] = Get(x, y);
  return samples;
}

// The copy has to match the buffer's size, since the checks index both with one offset.
void TestPlane::Poison(uint32_t seed) {
  std::mt19937 pattern(seed);
  poison_.resize(buffer_->Size());
  for (uint8_t& byte : poison_) byte = uint8_t(pattern());
  memcpy(buffer_->Data(), poison_.data(), poison_.size());
}

// A plane that was never poisoned started as zeros, so the checks then compare with 0.
uint8_t TestPlane::PoisonAt(size_t offset) const { return poison_.empty() ? 0 : poison_[offset]; }

bool TestPlane::RowPoisoned(int y) const {
  const size_t start = origin_ + size_t(y) * size_t(stride_);
  for (size_t i = 0; i < size_t(width_) * size_t(sampleBytes_); ++i) {
    if (buffer_->Data()[start + i] != PoisonAt(start + i)) return false;
  }
  return true;
}

testing::AssertionResult TestPlane::OutsideIntact() const {
  const size_t rowBytes = size_t(width_) * size_t(sampleBytes_);
  for (size_t offset = 0; offset < buffer_->Size(); ++offset) {
    const ptrdiff_t fromOrigin = ptrdiff_t(offset) - ptrdiff_t(origin_);
    // Division truncates toward zero, so with stride 26 offset -5 would land in row 0; bytes
    // before the picture get row -1 instead.
    const ptrdiff_t row = fromOrigin >= 0 ? fromOrigin / stride_ : -1;
    const bool inPicture = row >= 0 && row < height_ && size_t(fromOrigin % stride_) < rowBytes;
    if (inPicture || buffer_->Data()[offset] == PoisonAt(offset)) continue;
    return testing::AssertionFailure() << "byte " << fromOrigin << " from the picture's start (row " << row
                                       << ", stride " << stride_ << ", width " << width_ << " x " << sampleBytes_
                                       << " bytes) was written outside the picture";
  }
  return testing::AssertionSuccess();
}

}  // namespace scaler_test
