/*
 * Decides datagram by datagram whether one direction of a path drops, delays or duplicates. Each
 * call to Decide counts the datagram, makes its random draws, then tests outage, loss and rate cap
 * in that order, so the first that applies is the reported reason. The generator, the loss state
 * and the time the cap stays busy carry over between calls, so datagrams must be passed in arrival
 * order.
 */
#include "RelayPath.h"

#include <algorithm>

namespace {

// FNV-1a: the path's name turned into its own seed.
uint64_t NameHash(const std::string& name) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

}  // namespace

const char* DropReasonName(DropReason reason) {
  switch (reason) {
    case DropReason::kLoss:
      return "loss";
    case DropReason::kOutage:
      return "outage";
    case DropReason::kRate:
      return "rate";
    default:
      return "none";
  }
}

RelayPathDirection::RelayPathDirection(const RelayPathSettings& settings, uint64_t seed, const std::string& name)
    : settings_(settings), random_(seed ^ NameHash(name)) {}

// Takes the top 53 bits, as many as a double holds exactly, over 2^53. The result is at least 0
// and below 1, so 100 percent always hits and 0 percent never does.
double RelayPathDirection::Uniform() { return double(random_() >> 11) * (1.0 / 9007199254740992.0); }

bool RelayPathDirection::Lost(uint32_t sinceFirstMs) {
  // The draws happen whatever the window, so a window moves no later decision.
  bool lost = false;
  switch (settings_.model) {
    case LossModel::kNone:
      break;
    case LossModel::kBernoulli:
      lost = Uniform() * 100 < settings_.lossPercent;
      break;
    case LossModel::kGilbertElliott: {
      const double change = Uniform() * 100;
      bad_ = bad_ ? !(change < settings_.toGoodPercent) : change < settings_.toBadPercent;
      lost = Uniform() * 100 < (bad_ ? settings_.lossBadPercent : settings_.lossGoodPercent);
      break;
    }
    case LossModel::kEveryNth:
      lost = settings_.everyNth > 0 && index_ % settings_.everyNth == 0;
      break;
  }
  return lost && sinceFirstMs >= settings_.lossFromMs && sinceFirstMs < settings_.lossUntilMs;
}

RelayDecision RelayPathDirection::Decide(uint64_t nowNs, size_t size) {
  const uint32_t nowMs = uint32_t(nowNs / kRelayNsPerMs);
  RelayDecision decision;
  ++index_;
  if (!started_) {
    started_ = true;
    firstMs_ = nowMs;
  }
  const bool lost = Lost(nowMs - firstMs_);
  // Drawn for dropped datagrams too, so an outage or a rate drop does not shift the random numbers
  // of later ones.
  const double jitter[2] = {Uniform(), Uniform()};
  const bool duplicate = Uniform() * 100 < settings_.duplicatePercent;
  for (const RelayOutage& outage : settings_.outages) {
    if (nowMs >= outage.fromMs && nowMs - outage.fromMs < outage.lengthMs) {
      decision.drop = DropReason::kOutage;
      return decision;
    }
  }
  if (lost) {
    decision.drop = DropReason::kLoss;
    return decision;
  }
  uint64_t leaveNs = nowNs;
  if (settings_.rateBitsPerSecond > 0) {
    const double start = std::max(rateBusyUntilMs_, double(nowMs));
    if (start - nowMs > settings_.rateQueueMs) {
      decision.drop = DropReason::kRate;
      return decision;
    }
    // 1000 bytes at 1000000 bits per second keep the cap busy for 8 ms.
    rateBusyUntilMs_ = start + double(size) * 8 * 1000 / double(settings_.rateBitsPerSecond);
    // The cap's queue counts from the arrival's whole millisecond; the datagram itself came
    // within that millisecond and leaves no earlier than it came.
    leaveNs = std::max(nowNs, uint64_t(rateBusyUntilMs_ * double(kRelayNsPerMs)));
  }
  decision.copies = duplicate ? 2 : 1;
  for (int i = 0; i < decision.copies; ++i) {
    // With jitterMs 10 the product stays below 10.999, so whole values 0 to 10 come out; with 0 it
    // is cut to 0.
    const uint32_t holdMs = settings_.delayMs + uint32_t(jitter[i] * (double(settings_.jitterMs) + 0.999));
    decision.releaseNs[i] = leaveNs + uint64_t(holdMs) * kRelayNsPerMs;
  }
  return decision;
}
