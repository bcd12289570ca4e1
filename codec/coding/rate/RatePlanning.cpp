// CSlice::PlanRate: the byte budget and the quality index of the next frame.
//
// The index moves from the last one of the frame's type by a step that grows with the square
// root of the distance between budget and recent size, and is then held back by the buffer:
// the emptier the buffer, the coarser the index. All arithmetic on bytes is 64-bit.
#include <algorithm>

#include "codec/coding/rate/RateControl.h"
#include "codec/coding/rate/RateMeasures.h"

namespace zeml5 {

namespace {

constexpr int32_t kNoBitratePlanBits = 8192;
constexpr int64_t kFirstIQualityCap = 40;
// Whatever the buffer, an episode of fast motion never plans the coarsest index.
constexpr int64_t kEpisodeQualityCap = 299;

class RatePlanner {
 public:
  explicit RatePlanner(CSlice& slice)
      : s_(slice),
        fps_(RateFps(slice)),
        intra_(slice.frameType == kFrameI),
        bitrate_(slice.bitrate),
        buffer_(slice.bufferLevel),
        perFrame_(BytesPerFrame(slice)),
        bufferBytes_(BufferBytes(slice)),
        cap_(intra_ ? slice.minQualityI : slice.minQualityP) {}

  int Plan() {
    MeasureRecentFrames();
    if (bitrate_ <= 0) return Finish(PlanWithoutBitrate());
    PlanBudget();
    const bool knownP = !intra_ && s_.lastPSize > 0;
    int64_t l = knownP ? PlanFromLastP() : PlanFromLastI();
    l = std::max<int64_t>(l, 0);
    l = intra_ ? LimitIToAverages(l) : AdjustP(l, knownP);
    l = HoldNearRecent(l);
    if (s_.dropEnabled) l = GuardBuffer(l);
    return Finish(std::min(l, cap_));
  }

 private:
  // Step 2: the mean of the recent sizes and the rate it stands for, and the average index.
  void MeasureRecentFrames() {
    int64_t sum = 0;
    for (int32_t size : s_.recentSizes) sum += size;
    recentMean_ = sum / 4;
    recentRate_ = RoundRate(0.85 * double(KbpsOf(s_, recentMean_)));
    s_.avgQuality = s_.frameNumber == 0 || s_.qualityCount <= 0 ? 0 : int32_t(s_.qualitySum / s_.qualityCount);
  }

  // Step 3: without a bitrate the frame takes the last index of its type.
  int64_t PlanWithoutBitrate() {
    s_.planBits = kNoBitratePlanBits;
    if (s_.lastIQuality == -1) {
      s_.lastIQuality = s_.quality;
      s_.lastPQuality = s_.lastIQuality;
      s_.lastIQuality /= 4;
    }
    return intra_ ? s_.lastIQuality : s_.lastPQuality;
  }

  // Step 4: the budget t, at most the per-frame share of the credit (four shares for an I
  // frame) and at most half the buffer; beyond the bitrate, what is left of twice the bitrate.
  void PlanBudget() {
    int64_t t;
    if (bitrate_ < recentRate_) {
      t = TruncRate(double(2 * bitrate_ - recentRate_) / fps_ * 128.0);
    } else {
      const int64_t frames = std::max<int64_t>(RoundRate(s_.latency * fps_) + 1, 1);
      int64_t u = std::min(perFrame_, buffer_ / frames);
      if (intra_) u = std::min(buffer_, 4 * u);
      t = bufferBytes_ != 0 && bufferBytes_ / 2 < u ? bufferBytes_ / 2 : u;
    }
    s_.planBits = t > 0 ? ClampToInt32(8 * t) : 8;
    budget_ = std::max<int64_t>(t, 1);
  }

  // Step 5: a P or R frame after others of its kind.
  int64_t PlanFromLastP() {
    const int64_t lastSize = s_.lastPSize;
    const int64_t lastRate = KbpsOf(s_, lastSize);
    const int64_t tripleRate = 3 * lastRate;
    const bool bufferBelowFrame = perFrame_ >= buffer_;
    const bool bufferBelowQuarter = bufferBytes_ / 4 >= buffer_;
    const int64_t reach = (s_.lastPQuality + 9) / 10;

    int64_t step = std::max(std::min(reach, SignedSqrtDiff(budget_, lastSize)), -2 * reach);
    if (bitrate_ < recentRate_ && step > 0) step = 0;
    if (s_.latency != 0 && step <= 0) {
      if (lastRate >= bitrate_ / 2) {
        if (tripleRate < 2 * bitrate_ && perFrame_ < buffer_) step = 1;
      } else if (!bufferBelowFrame) {
        step = tripleRate >= 2 * bitrate_ ? 2 : 1;
      }
      if (recentRate_ < bitrate_) step = bufferBelowQuarter ? std::max<int64_t>(step, 0) : 1;
    }
    const int64_t streamRate = RoundRate(double(s_.bitsSum) * fps_ / std::max(s_.frameNumber, 1) / 1024.0);
    if (s_.lastPQuality - step <= 10 && bitrate_ < streamRate) step = (step + 1) / 2;

    int64_t l = s_.quality - step;
    if (s_.latency != 0) l = BlendWithAverage(l, tripleRate, bufferBelowFrame, bufferBelowQuarter, reach);
    if (l <= 9 && 8 * bitrate_ < 10 * recentRate_ && 100 * buffer_ < 95 * bufferBytes_) l = 10;
    return std::min<int64_t>(l, s_.minQualityP);
  }

  // Step 5.4: with a buffer, a frame like the last one leans towards the average index, and a
  // frame that the budget covers may improve by one step at a time.
  int64_t BlendWithAverage(int64_t l, int64_t tripleRate, bool bufferBelowFrame, bool bufferBelowQuarter,
                           int64_t reach) {
    const int64_t average = s_.avgQuality;
    if (s_.frameType == s_.prevFrameType && average < l && tripleRate < 2 * bitrate_ && !bufferBelowFrame &&
        budget_ < buffer_) {
      if (!bufferBelowQuarter) l = (l + average) / 2;
    } else if (bufferBelowFrame) {
      return l;
    }
    if (s_.lastPSize < budget_) {
      const int64_t reached = s_.quality - reach;
      const int64_t h2 = average < reached && reached < l ? reached : l;
      const bool oneStep = bufferBytes_ / 2 < buffer_ && 10 * recentRate_ < 9 * bitrate_ &&
                           s_.lastPQuality < s_.quality && s_.quality - 1 < h2;
      l = oneStep ? s_.quality - 1 : h2;
    }
    return l;
  }

  // Step 6: an I frame, or a P or R frame before any other of its kind.
  int64_t PlanFromLastI() {
    s_.quality = std::min(s_.quality, s_.minQualityI);
    const int64_t l = s_.lastISize > 0 ? PlanFromIStatistics() : FirstIQuality();
    return std::min<int64_t>(l, s_.minQualityI);
  }

  int64_t PlanFromIStatistics() {
    const int64_t lastSize = s_.lastISize;
    int64_t step = std::clamp<int64_t>(SignedSqrtDiff(budget_, lastSize), -14, 14);
    if (bitrate_ < recentRate_ && step > 0) step = 0;
    int64_t l;
    if (recentRate_ - lastSize / 128 - bitrate_ <= 0) {
      l = s_.lastIQuality;
    } else {
      step = std::min<int64_t>(step, 0);
      l = std::min(s_.lastIQuality, s_.avgQuality);
      s_.lastIQuality = int32_t(l);
    }
    const int64_t d = l - step;
    s_.quality = ClampToInt32(d);
    if (s_.iOverflowQuality != 0) return std::max(d, l / 2);
    if (l / 2 >= d) return d;
    return lastSize < buffer_ ? l / 2 : d;
  }

  // The first I frame: an index from the bitrate and the slice's size and depth.
  int64_t FirstIQuality() const {
    const double pixels = double(s_.width) * double(s_.height);
    const double estimate = 3000.0 / double(bitrate_) * 7.0 / 7.1368704e9 * pixels * pixels / 3.0 * s_.bitDepth * 0.125;
    return std::min(RoundRate(estimate), kFirstIQualityCap);
  }

  // Step 8, I frames: no coarser than the mean of the last I and P indices.
  int64_t LimitIToAverages(int64_t l) const {
    const int64_t mean = (int64_t(s_.lastPQuality) + s_.lastIQuality) / 2;
    return mean < l && s_.lastPQuality > 1 ? mean : l;
  }

  // Step 8, P and R frames.
  int64_t AdjustP(int64_t l, bool knownP) {
    if (knownP) l = s_.latency != 0 ? AdjustBufferedP(l) : AdjustLowLatencyP(l);
    if (10 * recentRate_ >= 11 * bitrate_ && s_.lastPQuality >= l) l += 2;
    if (s_.overflowHold != 0) {
      --s_.overflowHold;
      if (s_.pOverflowQuality >= l) l = s_.pOverflowQuality + 1;
    }
    return l;
  }

  int64_t AdjustBufferedP(int64_t l) const {
    const int64_t lastP = s_.lastPQuality;
    int64_t index;
    if (s_.overPlan) {
      index = std::max<int64_t>(lastP, s_.avgQuality);
      if (l >= index) index = l + 1;
    } else {
      index = l;
      if (InFastMotionEpisode(s_)) index = lastP < l ? (lastP + 3 * l) / 4 : (l + 3 * lastP) / 4;
    }
    const bool halfFull = buffer_ >= bufferBytes_ / 2;
    if (buffer_ < s_.lastISize / 2 && !halfFull) {
      index = std::max<int64_t>(index, (2 * int64_t(s_.minQualityP) / 3 + s_.avgQuality) / 2);
    }
    if (buffer_ < std::max<int64_t>(s_.lastISize, 4 * int64_t(s_.lastPSize))) {
      if (index <= 14 && cap_ > 14 && 100 * buffer_ < 30 * bufferBytes_) index = 15;
      if (index < 20 && cap_ >= 20 && 100 * buffer_ < 20 * bufferBytes_) {
        index = 20;
      } else if (index <= 3 && !halfFull && cap_ >= 4) {
        index = 4;
      }
    }
    return index;
  }

  int64_t AdjustLowLatencyP(int64_t l) const {
    const int64_t lastP = s_.lastPQuality;
    if (10 * recentRate_ < 11 * bitrate_ && l >= lastP) l -= 2;
    if (5 * bitrate_ >= 8 * recentRate_ && 4 * l >= 3 * lastP) l = 3 * lastP / 4;
    if (5 * recentRate_ >= 8 * bitrate_ && 4 * lastP >= 3 * l) l = 4 * lastP / 3;
    return l;
  }

  // Step 9.
  int64_t HoldNearRecent(int64_t l) {
    if (s_.iFrameInterval <= 5) l = (l + s_.avgQuality) / 2;
    if (s_.frameType == s_.prevFrameType) {
      const int64_t last = intra_ ? s_.lastIQuality : s_.lastPQuality;
      l = std::clamp(l, last - 40, last + 40);
    }
    l = std::max(l, 2 * int64_t(s_.qualityFloor));
    if (buffer_ < perFrame_) {
      s_.avgQuality = std::max(s_.avgQuality, 15);
      l = std::max<int64_t>(l, s_.avgQuality);
    }
    return l;
  }

  // Step 10: an emptying buffer raises the index above the average, the more the emptier.
  int64_t GuardBuffer(int64_t l) const {
    const int64_t average = s_.avgQuality;
    const int64_t credit10 = 10 * buffer_;
    const int64_t buffer = bufferBytes_;
    const bool low = credit10 < 3 * buffer || buffer_ < recentMean_ * AveragingFrames(s_);
    if (low && s_.searchComplexity <= 2 && InFastMotionEpisode(s_)) {
      l = std::min<int64_t>(kEpisodeQualityCap, s_.quality > average + 5 ? s_.quality : average + 6);
    }
    if (2 * bitrate_ / 3 < recentRate_) {
      if (credit10 < 5 * buffer) l = std::max(l, (11 * average + 11) / 10);
      if (credit10 < 4 * buffer) l = std::max(l, (6 * average + 6) / 5);
      if (credit10 < 2 * buffer) l = std::max(l, (3 * average + 3) / 2);
      if (credit10 < buffer) l = std::max(l, 2 * average + 2);
    }
    return l;
  }

  // Step 12.
  int Finish(int64_t l) {
    s_.quality = l < 0 ? 0 : ClampToInt32(l);
    return s_.quality;
  }

  CSlice& s_;
  const double fps_;
  const bool intra_;
  const int64_t bitrate_;
  const int64_t buffer_;       // the credit, bufferLevel
  const int64_t perFrame_;     // X
  const int64_t bufferBytes_;  // B
  const int64_t cap_;          // F: the coarsest index of the frame type
  int64_t recentMean_ = 0;     // A
  int64_t recentRate_ = 0;     // m
  int64_t budget_ = 1;         // v
};

}  // namespace

int CSlice::PlanRate() {
  if (frameType == kFrameS) return quality;
  return RatePlanner(*this).Plan();
}

}  // namespace zeml5
