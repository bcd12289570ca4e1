// The measures that rate planning, the overflow rules and the booking of frames derive from a
// slice's rate inputs. Byte counts and their products are 64-bit: a large buffer times 100
// leaves 32 bits. Rounding is lround's (halves away from zero), saturated to the result type.
#pragma once

#include <cstdint>

#include "codec/coding/slices/Slice.h"

namespace zeml5 {

// The nearest integer, halves away from zero; NaN gives 0, values beyond the type its limit.
int64_t RoundRate(double value);
// The value truncated toward zero to a 32-bit integer; NaN gives 0, beyond the range its limit.
int32_t TruncRate(double value);
// A 64-bit result stored into a 32-bit field, limited to its range.
int32_t ClampToInt32(int64_t value);

// Frames per second as the rate code uses them: at least 1, so that a stream whose format is
// not known yet divides by nothing smaller.
double RateFps(const CSlice& slice);
// X: the bytes one frame may take, lround(bitrate x 128 / fps).
int64_t BytesPerFrame(const CSlice& slice);
// B: the bytes of the buffer, lround(bitrate x 128 x latency).
int64_t BufferBytes(const CSlice& slice);
// The bitrate in kbit/s that frames of this many bytes stand for, lround(n x 8 x fps / 1024).
int64_t KbpsOf(const CSlice& slice, int64_t bytes);
// lround(sqrt((a - b) / 100)), for a >= b.
int64_t SqrtDiff(int64_t a, int64_t b);
// The signed step towards a from b: SqrtDiff(a, b), or -SqrtDiff(b, a) when a is below b.
int64_t SignedSqrtDiff(int64_t a, int64_t b);
// min(lround(latency x fps - 1.5), 5): the frames of the running averages.
int64_t AveragingFrames(const CSlice& slice);
// A fast-motion episode runs while the fast-motion state is not 0.
inline bool InFastMotionEpisode(const CSlice& slice) { return slice.fastMotionState != 0; }

}  // namespace zeml5
