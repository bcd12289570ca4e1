/*
 * Makes an output row from two, four or six input rows with loops templated on the sample type.
 * The functions in namespace portable only fix that type, and the global pointers of the same
 * names start out at them, so a call through a pointer ends in one of these loops until another
 * kernel is assigned.
 */
#include "kernels/scale/VerticalKernels.h"

#include <algorithm>

namespace {

template <typename Sample>
constexpr int kMaxSample = sizeof(Sample) == 1 ? 255 : 4095;

// Plain loops over 32-bit sums, which the compiler vectorises at the baseline level.
template <typename Sample>
void MidRow4Tap(const Sample* r0, const Sample* r1, const Sample* r2, const Sample* r3, Sample* destination,
                int count) {
  for (int i = 0; i < count; ++i) {
    // The weights 9 + 9 - 1 - 1 add up to 16, so flat rows pass unchanged. With 7 added an exact
    // half goes down: 8 + 7 = 15 gives 0.
    const int sum = 9 * (r1[i] + r2[i]) - r0[i] - r3[i] + 7;
    // Overshoot needs the clamp: inner rows of 255 between outer rows of 0 give 4597 >> 4 = 287,
    // stored as 255.
    destination[i] = Sample(std::clamp(sum >> 4, 0, kMaxSample<Sample>));
  }
}

template <typename Sample>
void LerpRows(const Sample* a, int weightA, const Sample* b, int weightB, Sample* destination, int count) {
  // Unsigned: 65535 x 32768 does not fit a signed 32-bit sum.
  const uint32_t wa = uint32_t(weightA);
  const uint32_t wb = uint32_t(weightB);
  // Weights adding up to at most 32768 keep the result within the larger input, so no clamp is
  // needed. The shift drops the fraction: 10 and 11 at 16384 each give 10.
  for (int i = 0; i < count; ++i) destination[i] = Sample((wa * a[i] + wb * b[i]) >> 15);
}

template <typename Sample>
void MidRow6Tap(const Sample* r0, const Sample* r1, const Sample* r2, const Sample* r3, const Sample* r4,
                const Sample* r5, Sample* destination, int count) {
  for (int i = 0; i < count; ++i) {
    // The weights add up to 32 and no rounding constant is added, so the shift rounds down: a sum
    // of 31 gives 0.
    const int sum = 19 * (r2[i] + r3[i]) + r0[i] + r5[i] - 4 * r1[i] - 4 * r4[i];
    destination[i] = Sample(std::clamp(sum >> 5, 0, kMaxSample<Sample>));
  }
}

}  // namespace

namespace portable {

void MidRow4Tap8(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, uint8_t* destination,
                 int count) {
  MidRow4Tap(r0, r1, r2, r3, destination, count);
}

void MidRow4Tap16(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, const uint16_t* r3,
                  uint16_t* destination, int count) {
  MidRow4Tap(r0, r1, r2, r3, destination, count);
}

void LerpRows8(const uint8_t* a, int weightA, const uint8_t* b, int weightB, uint8_t* destination, int count) {
  LerpRows(a, weightA, b, weightB, destination, count);
}

void LerpRows16(const uint16_t* a, int weightA, const uint16_t* b, int weightB, uint16_t* destination, int count) {
  LerpRows(a, weightA, b, weightB, destination, count);
}

void MidRow6Tap8(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, const uint8_t* r4,
                 const uint8_t* r5, uint8_t* destination, int count) {
  MidRow6Tap(r0, r1, r2, r3, r4, r5, destination, count);
}

void MidRow6Tap16(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, const uint16_t* r3,
                  const uint16_t* r4, const uint16_t* r5, uint16_t* destination, int count) {
  MidRow6Tap(r0, r1, r2, r3, r4, r5, destination, count);
}

}  // namespace portable

// Constant initialisation sets the pointers before any dynamic initialiser runs, so start-up code
// can already call through them.
constinit MidRow4TapKernel<uint8_t> MidRow4Tap8 = portable::MidRow4Tap8;
constinit MidRow4TapKernel<uint16_t> MidRow4Tap16 = portable::MidRow4Tap16;
constinit LerpRowsKernel<uint8_t> LerpRows8 = portable::LerpRows8;
constinit LerpRowsKernel<uint16_t> LerpRows16 = portable::LerpRows16;
constinit MidRow6TapKernel<uint8_t> MidRow6Tap8 = portable::MidRow6Tap8;
constinit MidRow6TapKernel<uint16_t> MidRow6Tap16 = portable::MidRow6Tap16;
