#include "transport/FecGroup.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "transport/FecLayout.h"
#include "transport/GaloisField.h"
#include "transport/TransportPacket.h"

namespace {

constexpr int kGfNonZero = 255;  // the field's non-zero elements: exponents run modulo this

struct FecGroupState {
  int members = 0;
  uint16_t firstSequence = 0;
  int longest = 0;  // XOR: longest packet; erasure: longest slot length (packet + 2)
  uint16_t lengthXor = 0;
  uint8_t parity[kFecSlotBytes] = {};  // XOR: the repair packet, head included
  uint8_t slot[kFecSlotBytes] = {};    // erasure: the packet joining, as its slot
  // Erasure: the repair rows, kFecMaxSlots of kFecSlotBytes, each summed up as the packets join
  // the group; rowCount of them are kept for this group, each zeroed up to rowBytes.
  std::vector<uint8_t> rows;
  int rowCount = 0;
  int rowBytes = 0;
  uint8_t repair[kFecSlotBytes + kFecErasureHeadSize] = {};
};

FecGroupState g_group;

uint8_t* RowOf(int j) { return g_group.rows.data() + size_t(j) * kFecSlotBytes; }

// Adds slot k (used bytes of it; the rest is zeros) to every repair row. Each packet pays for
// its own share as it joins: the group's last one, often queued by a thread of normal priority
// under the layer lock, would otherwise do the whole group's sums there, and the real-time send
// thread could send nothing else meanwhile.
void AddToRows(const uint8_t* slot, int k, int used) {
  if (used > g_group.rowBytes) {
    const size_t fresh = size_t(used - g_group.rowBytes);
    for (int j = 0; j < g_group.rowCount; ++j) memset(RowOf(j) + g_group.rowBytes, 0, fresh);
    g_group.rowBytes = used;
  }
  for (int j = 0; j < g_group.rowCount; ++j) {
    GfMulAddInto(RowOf(j), slot, GfExp(int((int64_t(j) * k) % kGfNonZero)), used);
  }
}

int AddXor(const uint8_t* packet, int length) {
  if (g_group.members == 0) {
    memset(g_group.parity, 0, sizeof(g_group.parity));
    g_group.longest = 0;
    g_group.lengthXor = 0;
  }
  const int kept = std::min(length, kFecSlotBytes - kFecXorHeadSize);
  g_group.longest = std::max(g_group.longest, kept);
  FecXorInto(g_group.parity + kFecXorHeadSize, packet, kept);
  g_group.lengthXor = uint16_t(g_group.lengthXor ^ uint16_t(length));
  return 1;
}

int AddErasure(const uint8_t* packet, int length) {
  if (g_group.members == 0) {
    g_group.longest = 0;
    g_group.rowCount = std::clamp(g_FecLayout.repairPackets.load(), 0, kFecMaxSlots);
    g_group.rowBytes = 0;
  }
  if (g_group.rows.empty()) g_group.rows.assign(size_t(kFecMaxSlots) * kFecSlotBytes, 0);
  const int kept = std::min(length, kFecSlotPacketMax);
  PutLe16(g_group.slot, uint16_t(length));
  memcpy(g_group.slot + 2, packet, size_t(kept));
  g_group.longest = std::max(g_group.longest, kept + 2);
  AddToRows(g_group.slot, g_group.members, kept + 2);
  return 1;
}

}  // namespace

void FecReset() {
  FecBuildGfTables();
  FecGroupReset();
}

int FecAddPacket(const uint8_t* packet, int length, uint16_t sequence) {
  const int kind = g_FecLayout.kind.load();
  const int data = g_FecLayout.dataPackets.load();
  if (kind == kFecKindOff || data <= 0 || data >= kFecMaxSlots || !packet || length < 0) return 0;
  if (g_group.members >= data) FecGroupReset();  // a group whose repairs were never taken
  if (g_group.members == 0) g_group.firstSequence = sequence;
  if (kind == kFecKindXor) {
    AddXor(packet, length);
  } else {
    AddErasure(packet, length);
  }
  ++g_group.members;
  return g_group.members >= data ? 1 : 0;
}

int FecRepairPacketSize() {
  if (g_group.members == 0) return 0;
  switch (g_FecLayout.kind.load()) {
    case kFecKindXor:
      return g_group.longest + kFecXorHeadSize;
    case kFecKindErasure:
      return g_group.longest + kFecErasureHeadSize;
    default:
      return 0;
  }
}

const uint8_t* FecRepairPacket(int j) {
  if (g_group.members == 0) return nullptr;
  const int kind = g_FecLayout.kind.load();
  if (kind == kFecKindXor) {
    PutLe16(g_group.parity, g_group.firstSequence);
    g_group.parity[2] = uint8_t(g_group.members);
    PutLe16(g_group.parity + 3, g_group.lengthXor);
    return g_group.parity;
  }
  if (kind != kFecKindErasure || j < 0 || j >= g_group.rowCount || j > 255) return nullptr;
  PutLe16(g_group.repair, g_group.firstSequence);
  g_group.repair[2] = uint8_t(g_group.members);
  g_group.repair[3] = uint8_t(j);
  PutLe16(g_group.repair + 4, uint16_t(g_group.longest));
  // The row is complete up to the longest slot: every packet summed in its own share.
  memcpy(g_group.repair + kFecErasureHeadSize, RowOf(j), size_t(g_group.longest));
  return g_group.repair;
}

void FecGroupReset() {
  g_group.members = 0;
  g_group.longest = 0;
  g_group.lengthXor = 0;
}
