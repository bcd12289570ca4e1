// What a lossy relay does to the datagrams of one path in one direction: loss (Bernoulli,
// Gilbert-Elliott or every n-th), a fixed delay with jitter (which reorders), duplication, a rate
// cap and outages. Every decision comes from a generator seeded by the relay's seed and the path's
// own name and direction, so one seed repeats its drops, and the settings of one path never move
// the decisions of another.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

enum class LossModel { kNone, kBernoulli, kGilbertElliott, kEveryNth };

struct RelayOutage {
  uint32_t fromMs = 0;  // since the relay started
  uint32_t lengthMs = 0;
};

struct RelayPathSettings {
  LossModel model = LossModel::kNone;
  double lossPercent = 0;  // Bernoulli
  // Gilbert-Elliott: chance per datagram of going good -> bad and bad -> good, and the loss in
  // each state (percent).
  double toBadPercent = 0, toGoodPercent = 100, lossGoodPercent = 0, lossBadPercent = 100;
  uint32_t everyNth = 0;  // the n-th, 2n-th, ... datagram is lost
  // Losses (not outages) only while the time since the path's first datagram is in the window.
  uint32_t lossFromMs = 0;
  uint32_t lossUntilMs = UINT32_MAX;
  uint32_t delayMs = 0;
  uint32_t jitterMs = 0;  // uniform extra delay 0..jitter
  double duplicatePercent = 0;
  uint64_t rateBitsPerSecond = 0;  // 0: no cap
  uint32_t rateQueueMs = 1000;     // a datagram that would wait longer for the cap is dropped
  std::vector<RelayOutage> outages;
};

constexpr uint64_t kRelayNsPerMs = 1000000;  // the relay's clock counts nanoseconds

enum class DropReason { kNone, kLoss, kOutage, kRate };
const char* DropReasonName(DropReason reason);

struct RelayDecision {
  DropReason drop = DropReason::kNone;
  int copies = 0;              // 1, or 2 when duplicated; 0 when dropped
  uint64_t releaseNs[2] = {};  // when each copy leaves, on the relay's clock
};

class RelayPathDirection {
 public:
  RelayPathDirection(const RelayPathSettings& settings, uint64_t seed, const std::string& name);
  // The fate of the next datagram of size bytes arriving at nowNs (relay clock, ns since start).
  // The windows (losses, outages) and the rate cap's queue go by the whole millisecond of the
  // arrival; a copy leaves its delay and jitter after the arrival itself (after the cap let it
  // go, if that is later), never before.
  RelayDecision Decide(uint64_t nowNs, size_t size);
  const RelayPathSettings& Settings() const { return settings_; }

 private:
  bool Lost(uint32_t sinceFirstMs);
  double Uniform();

  RelayPathSettings settings_;
  std::mt19937_64 random_;
  uint64_t index_ = 0;
  bool bad_ = false;
  bool started_ = false;
  uint32_t firstMs_ = 0;
  double rateBusyUntilMs_ = 0;
};
