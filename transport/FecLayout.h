// The forward-error-correction layout that the send layer, the send thread and the metadata
// packet read: the group of data and repair packets and the number of groups the send thread
// interleaves. All 0 while error correction is off.
#pragma once

#include <atomic>

constexpr int kFecKindOff = 0;
constexpr int kFecKindXor = 1;
constexpr int kFecKindErasure = 2;

struct FecLayout {
  std::atomic<int> kind{0};             // kFecKind*
  std::atomic<int> dataPackets{0};      // per group
  std::atomic<int> repairPackets{0};    // per group
  std::atomic<int> groupSize{0};        // data + repair packets, 0 when off
  std::atomic<int> interleaveDepth{0};  // "ShuffleMaxIndex", 0 when off
};

extern FecLayout g_FecLayout;

// Reads "FEC" (and for mode 31 "FEC_Distance" and "FEC_Packets", with interleaving
// "ShuffleMaxIndex") into the layout and logs it. Modes 1 to 11 are the XOR code (11: one data
// packet, every packet sent twice), 12 to 31 and values above 1000000 (thousands: data packets,
// units: repair packets) the erasure code; anything else, and groups that do not fit the one-byte
// fields and 256 slots (data and repair packets 1 to 255 with a sum of at most 256, at least 2
// each for the values above 1000000), logs the size error, says once that the stored text names
// no mode, and leaves error correction off. The depth is a whole number from 0 to 255 (the
// metadata packet's byte): one outside is clamped, anything else taken as 0, and the log says so.
// Called before the layer opens.
void LoadFecSettings();
