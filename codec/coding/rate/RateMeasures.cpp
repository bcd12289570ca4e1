/*
 * Turns a slice's bitrate, latency and frame rate into whole byte counts, rates and quality steps;
 * each of these measures is computed in double and passes through RoundRate, so extreme inputs
 * saturate instead of reaching an undefined conversion.
 */
#include "codec/coding/rate/RateMeasures.h"

#include <cmath>
#include <limits>

namespace zeml5 {

namespace {

// Below 2^63 in magnitude: llround of anything larger is undefined.
constexpr double kInt64Limit = 9.2e18;

}  // namespace

int64_t RoundRate(double value) {
  // NaN fails both limit comparisons below, so it has to be caught before llround.
  if (std::isnan(value)) return 0;
  if (value >= kInt64Limit) return std::numeric_limits<int64_t>::max();
  if (value <= -kInt64Limit) return std::numeric_limits<int64_t>::min();
  return std::llround(value);
}

int32_t TruncRate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(value);
}

int32_t ClampToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(value);
}

// The comparison is also false for NaN, which therefore gives 1.0 too.
double RateFps(const CSlice& slice) { return slice.fps >= 1.0 ? slice.fps : 1.0; }

int64_t BytesPerFrame(const CSlice& slice) { return RoundRate(slice.bitrate * 128.0 / RateFps(slice)); }

int64_t BufferBytes(const CSlice& slice) { return RoundRate(slice.bitrate * 128.0 * slice.latency); }

int64_t KbpsOf(const CSlice& slice, int64_t bytes) { return RoundRate(double(bytes) * 8.0 * RateFps(slice) / 1024.0); }

int64_t SqrtDiff(int64_t a, int64_t b) { return RoundRate(std::sqrt(double(a - b) / 100.0)); }

// Ordering the operands keeps the square root's argument non-negative: a = 1000, b = 5000 gives
// -lround(sqrt(40)) = -6.
int64_t SignedSqrtDiff(int64_t a, int64_t b) { return a >= b ? SqrtDiff(a, b) : -SqrtDiff(b, a); }

int64_t AveragingFrames(const CSlice& slice) {
  // Only the upper end is limited: a latency of 0 gives lround(-1.5) = -2, so callers must cope
  // with a negative count.
  const int64_t frames = RoundRate(slice.latency * RateFps(slice) - 1.5);
  return frames < 5 ? frames : 5;
}

}  // namespace zeml5
