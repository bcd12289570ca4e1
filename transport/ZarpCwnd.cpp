/*
 * Adjusts a flow's window from the acknowledgements and losses of one period. CountAck must come
 * before Update(false, ...), so that the period's last acknowledgement is included when Update
 * tests for its end.
 */
#include "transport/ZarpCwnd.h"

#include <algorithm>

#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "ZARP";

}  // namespace

int ZarpEffectiveCwndLimit(int targetKbps, int windowMin, int windowMax) {
  int limit = targetKbps < 3000 ? 25 : windowMax;
  // With bounds 5 and 75, 2000 kbps gives 25; a minimum of 30 lifts that to 30, a maximum of 20
  // cuts it to 20.
  limit = std::min(limit, windowMax);
  limit = std::max(limit, windowMin);
  return std::min(limit, windowMax);
}

void ZarpCwnd::Reset() {
  slowStart = 1;
  periodLosses = 0;
  periodAcks = 0;
  periodRttSum = 0;
  averageRtt = 0;
  totalLosses = 0;
}

void ZarpCwnd::CountAck(uint32_t rttMs) {
  ++periodAcks;
  periodRttSum += rttMs;
}

void ZarpCwnd::Update(bool loss, const ZarpCwndContext& context) {
  if (loss) {
    ++periodLosses;
    ++totalLosses;
  }
  const int limit = context.limit;
  const int w = window;
  const int acks = periodAcks;
  const bool periodEnds = acks >= 2 * w;
  const bool pinned = w == limit && w == windowMin;
  if (periodEnds && !pinned) {
    const int k = periodLosses;
    // Still the average of the period before: averageRtt is renewed only further down.
    const bool slowRtt = averageRtt > context.ackTimeoutMs;
    if (k <= 2) {
      if (w < limit) window = std::min(slowStart ? 2 * w : w + 1, limit);
    } else if (k < w / 3) {
      if (k >= 2 * windowMin || slowRtt) {
        if (w > windowMin) window = w - 1;
        slowStart = 0;
      }
    } else {
      if (w > limit / 2) {
        window = limit / 2;
      } else if (w > 2 * windowMin) {
        window = w - 1;
      }
      slowStart = 0;
    }
    // The share of the machine's total window.
    const int sum = context.otherLiveWindows + (context.selfLive ? window : 0);
    // Growth gives back the excess: total 100, others 85, window grown from 10 to 20 makes 105, so
    // it ends at 15.
    if (sum >= context.totalWindow) {
      if (window > w) {
        window = std::max(window - (sum - context.totalWindow), windowMin);
      } else if (window > windowMin && (slowRtt || (!slowStart && context.lastSlotSlowStart))) {
        --window;
      }
    }
  }
  // A pinned window of 5 closes its period at 11 acknowledgements, not at 10.
  if (periodEnds && !(pinned && acks == 2 * w)) {
    averageRtt = acks > 0 ? periodRttSum / static_cast<uint32_t>(acks) : 0;
    periodLosses = 0;
    periodAcks = 0;
    periodRttSum = 0;
  }
  if (pinned) return;
  if (window == context.totalWindow) slowStart = 0;
  if (window < windowMin) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "ERROR CWND MIN: cwnd=%d cwnd_min=%d cwnd_max=%d", window,
             windowMin, windowMax);
    window = windowMin;
  }
  if (window > windowMax) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "ERROR CWND MAX: cwnd=%d cwnd_min=%d cwnd_max=%d", window,
             windowMin, windowMax);
    window = windowMax;
  }
}
