/*
 * Scalar pixel loops for block matching and motion compensation: they score a block by its sum of
 * absolute differences, build 16x16 predictions, and remove the average difference between two
 * blocks. Two templates fix the block size and interpolation kind at compile time, and most
 * functions in namespace portable merely choose their arguments. Interpolated samples come from
 * half_pel, so scoring and prediction with the same Kind see the same values. Nothing is kept
 * between calls, and RemoveMeanDiff16x16 alone modifies one of its sources.
 */
#include "codec/kernels/SadKernels.h"

#include <cstdlib>

#include "codec/kernels/HalfPelValue.h"

namespace {

using half_pel::Kind;

// Only the reference has a stride; block is packed, each row starting Columns bytes after the
// last. The sum cannot overflow: 16x16 reaches at most 256 x 255 = 65,280.
template <int Rows, int Columns, Kind K>
uint32_t HalfPelSad(const uint8_t* reference, const uint8_t* block, int referenceStride) {
  uint32_t sum = 0;
  for (int r = 0; r < Rows; ++r) {
    for (int c = 0; c < Columns; ++c) {
      const int value = half_pel::ValueAt<K>(reference + r * referenceStride + c, referenceStride);
      sum += uint32_t(std::abs(int(block[r * Columns + c]) - value));
    }
  }
  return sum;
}

template <Kind K>
void HalfPelPredict16x16(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride) {
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      destination[r * destinationStride + c] =
          uint8_t(half_pel::ValueAt<K>(reference + r * referenceStride + c, referenceStride));
    }
  }
}

uint32_t SadOfRun(const uint8_t* a, const uint8_t* b, int count) {
  uint32_t sum = 0;
  for (int i = 0; i < count; ++i) sum += uint32_t(std::abs(int(a[i]) - int(b[i])));
  return sum;
}

}  // namespace

namespace portable {

uint32_t Sad8x8(const uint8_t* r, const uint8_t* b, int s) { return HalfPelSad<8, 8, Kind::Copy>(r, b, s); }
uint32_t Sad8x8HalfH(const uint8_t* r, const uint8_t* b, int s) { return HalfPelSad<8, 8, Kind::H>(r, b, s); }
uint32_t Sad8x8HalfV(const uint8_t* r, const uint8_t* b, int s) { return HalfPelSad<8, 8, Kind::V>(r, b, s); }
uint32_t Sad8x8HalfHV(const uint8_t* r, const uint8_t* b, int s) { return HalfPelSad<8, 8, Kind::HV>(r, b, s); }
// Names give width by height, but the template takes rows first: 16x8 is 8 rows of 16, so block
// advances 16 bytes per row.
uint32_t Sad16x8(const uint8_t* r, const uint8_t* b, int s) { return HalfPelSad<8, 16, Kind::Copy>(r, b, s); }
uint32_t Sad16x8HalfH(const uint8_t* r, const uint8_t* b, int s) { return HalfPelSad<8, 16, Kind::H>(r, b, s); }
uint32_t Sad16x8HalfV(const uint8_t* r, const uint8_t* b, int s) { return HalfPelSad<8, 16, Kind::V>(r, b, s); }
uint32_t Sad16x8HalfHV(const uint8_t* r, const uint8_t* b, int s) { return HalfPelSad<8, 16, Kind::HV>(r, b, s); }
uint32_t Sad16x16(const uint8_t* r, const uint8_t* b, int s) { return HalfPelSad<16, 16, Kind::Copy>(r, b, s); }
uint32_t Sad16x16HalfH(const uint8_t* r, const uint8_t* b, int s) { return HalfPelSad<16, 16, Kind::H>(r, b, s); }
uint32_t Sad16x16HalfV(const uint8_t* r, const uint8_t* b, int s) { return HalfPelSad<16, 16, Kind::V>(r, b, s); }
uint32_t Sad16x16HalfHV(const uint8_t* r, const uint8_t* b, int s) { return HalfPelSad<16, 16, Kind::HV>(r, b, s); }

void Pred16x16Copy(const uint8_t* r, uint8_t* d, int rs, int ds) { HalfPelPredict16x16<Kind::Copy>(r, d, rs, ds); }
void Pred16x16HalfH(const uint8_t* r, uint8_t* d, int rs, int ds) { HalfPelPredict16x16<Kind::H>(r, d, rs, ds); }
void Pred16x16HalfV(const uint8_t* r, uint8_t* d, int rs, int ds) { HalfPelPredict16x16<Kind::V>(r, d, rs, ds); }
void Pred16x16HalfHV(const uint8_t* r, uint8_t* d, int rs, int ds) { HalfPelPredict16x16<Kind::HV>(r, d, rs, ds); }

// All three inputs are packed 16x16 blocks, so one index serves them all.
uint32_t SadBiAvg16x16(const uint8_t* block, const uint8_t* prediction1, const uint8_t* prediction2) {
  uint32_t sum = 0;
  for (int i = 0; i < 256; ++i) {
    sum += uint32_t(std::abs(int(block[i]) - half_pel::Average(prediction1[i], prediction2[i])));
  }
  return sum;
}

// Here block has the stride and prediction is packed at 16 bytes per row, the reverse of
// HalfPelSad.
uint32_t SadMeanRemoved16x16(const uint8_t* block, const uint8_t* prediction, int blockStride) {
  int blockSum = 0;
  int predictionSum = 0;
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      blockSum += block[r * blockStride + c];
      predictionSum += prediction[r * 16 + c];
    }
  }
  // An arithmetic shift: the mean is rounded towards minus infinity.
  const int mean = (predictionSum - blockSum) >> 8;
  // The shifted sample stays an int and is not clamped, so it may leave 0..255 before the
  // comparison.
  uint32_t sum = 0;
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) sum += uint32_t(std::abs(block[r * blockStride + c] + mean - prediction[r * 16 + c]));
  }
  return sum;
}

void RemoveMeanDiff16x16(uint8_t* a, const uint8_t* b) {
  int difference = 0;
  for (int i = 0; i < 256; ++i) difference += int(a[i]) - int(b[i]);
  // Rounds difference / 256 to the nearest integer, halves upwards: 128 gives 1, 127 and -128 give
  // 0, -129 gives -1.
  const int mean = ((difference >> 7) + 1) >> 1;
  // Stored modulo 256, not clamped: a sample of 2 less a mean of 5 becomes 253.
  for (int i = 0; i < 256; ++i) a[i] = uint8_t(a[i] - mean);
}

uint32_t SadRow16(const uint8_t* a, const uint8_t* b) { return SadOfRun(a, b, 16); }

// 64 consecutive bytes on both sides, with no stride between rows.
uint32_t SadContiguous8x8(const uint8_t* a, const uint8_t* b) { return SadOfRun(a, b, 64); }

}  // namespace portable
