#include "transport/FecGroup.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "transport/FecLayout.h"
#include "transport/GaloisField.h"
#include "transport/TransportPacket.h"

namespace {

struct FecGroupState {
  int members = 0;
  uint16_t firstSequence = 0;
  int longest = 0;  // XOR: longest packet; erasure: longest slot length (packet + 2)
  uint16_t lengthXor = 0;
  uint8_t parity[kFecSlotBytes] = {};  // XOR: the repair packet, head included
  std::vector<uint8_t> slots;          // erasure: kFecMaxSlots slots of kFecSlotBytes
  uint8_t repair[kFecSlotBytes + kFecErasureHeadSize] = {};
};

FecGroupState g_group;

uint8_t* SlotOf(int k) { return g_group.slots.data() + size_t(k) * kFecSlotBytes; }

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
  if (g_group.members == 0) g_group.longest = 0;
  if (g_group.slots.empty()) g_group.slots.assign(size_t(kFecMaxSlots) * kFecSlotBytes, 0);
  uint8_t* slot = SlotOf(g_group.members);
  const int kept = std::min(length, kFecSlotPacketMax);
  PutLe16(slot, uint16_t(length));
  memcpy(slot + 2, packet, size_t(kept));
  memset(slot + 2 + kept, 0, size_t(kFecSlotPacketMax - kept));
  g_group.longest = std::max(g_group.longest, kept + 2);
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
  if (kind != kFecKindErasure || j < 0 || j >= g_FecLayout.repairPackets.load() || j > 255) return nullptr;
  const uint8_t* slots[kFecMaxSlots];
  for (int k = 0; k < g_group.members; ++k) slots[k] = SlotOf(k);
  PutLe16(g_group.repair, g_group.firstSequence);
  g_group.repair[2] = uint8_t(g_group.members);
  g_group.repair[3] = uint8_t(j);
  PutLe16(g_group.repair + 4, uint16_t(g_group.longest));
  FecEncodeRow(slots, g_group.members, g_group.longest, g_group.repair + kFecErasureHeadSize, j);
  return g_group.repair;
}

void FecGroupReset() {
  g_group.members = 0;
  g_group.longest = 0;
  g_group.lengthXor = 0;
}
