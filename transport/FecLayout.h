// The forward-error-correction layout that the send layer and the send thread read: the group of
// data and repair packets and the number of groups the send thread interleaves. All 0 while error
// correction is off.
#pragma once

#include <atomic>

struct FecLayout {
  std::atomic<int> kind{0};             // 0 off, 1 XOR, 2 erasure
  std::atomic<int> dataPackets{0};      // per group
  std::atomic<int> repairPackets{0};    // per group
  std::atomic<int> groupSize{0};        // data + repair packets, 0 when off
  std::atomic<int> interleaveDepth{0};  // "ShuffleMaxIndex", 0 when off
};

extern FecLayout g_FecLayout;
