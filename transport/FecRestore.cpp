/*
 * Solves a linear system over the 256-element field to rebuild a group's lost packets. Entries
 * collect in arrival order, each a zero-padded slot plus an index; Restore sorts the first k by
 * index, inverts the matrix of their coefficients and writes one output slot per data position,
 * which RestoreGet then reads. Clear has to come between groups, since entries otherwise pile up.
 * The free functions at the end run the same steps on one shared decoder.
 */
#include "transport/FecRestore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "framework/Logger.h"
#include "transport/FecGroup.h"
#include "transport/GaloisField.h"
#include "transport/TransportPacket.h"

namespace {

constexpr const char* kTag = "FEC ";
constexpr int kMaxIndex = 512;
// Two entries with the same data index would swap places forever; this limit ends the sort and
// fails the restore.
constexpr int kMaxSortSteps = 65536;

}  // namespace

struct FecErasureDecoder::State {
  int count = 0;
  int slotLength = 0;  // L of the last repair packet
  bool repairArrived = false;
  // Below k an index is a data position, from k on it is k + row. The largest a repair packet can
  // give is 255 + 255 = 510, within kMaxIndex.
  int indices[kFecMaxSlots] = {};
  // Grown as entries arrive (most groups are far below 256 entries), kept across groups.
  std::vector<uint8_t> slots;
  // The restore's result: one slot per data position, and whether it holds a packet.
  std::vector<uint8_t> outputs;
  bool restored[kFecMaxSlots] = {};
  int restoredCount = 0;

  uint8_t* Slot(int entry) { return slots.data() + size_t(entry) * kFecSlotBytes; }
  // The slot of the next entry, the storage grown to hold it.
  uint8_t* NextSlot() {
    // Growing may move the storage, so a pointer from Slot or NextSlot must not be kept across
    // this call.
    if (slots.size() < size_t(count + 1) * kFecSlotBytes) slots.resize(size_t(count + 1) * kFecSlotBytes);
    return Slot(count);
  }
  uint8_t* Output(int position) { return outputs.data() + size_t(position) * kFecSlotBytes; }
};

FecErasureDecoder::FecErasureDecoder() : state_(std::make_unique<State>()) { FecBuildGfTables(); }

FecErasureDecoder::~FecErasureDecoder() = default;

void FecErasureDecoder::Clear() {
  state_->count = 0;
  state_->slotLength = 0;
  state_->repairArrived = false;
  state_->restoredCount = 0;
  memset(state_->restored, 0, sizeof(state_->restored));
}

int FecErasureDecoder::Entries() const { return state_->count; }

bool FecErasureDecoder::AddReceived(const uint8_t* data, int length, int index) {
  State& s = *state_;
  if (index < 0 || index > 255 || length < 0 || length > kFecSlotPacketMax || (!data && length > 0) ||
      s.count >= kFecMaxSlots) {
    return false;
  }
  uint8_t* slot = s.NextSlot();
  PutLe16(slot, uint16_t(length));
  if (length > 0) memcpy(slot + 2, data, size_t(length));
  // Slots are reused across groups, so the tail must be cleared: the repair rows were summed over
  // zero-padded slots, and stale bytes would spoil the solution.
  memset(slot + 2 + length, 0, size_t(kFecSlotPacketMax - length));
  s.indices[s.count++] = index;
  return true;
}

int FecErasureDecoder::AddRepair(const uint8_t* packet, int length) {
  State& s = *state_;
  if (!packet || length < kFecErasureHeadSize || s.count >= kFecMaxSlots) return 0;
  const int k = packet[2];
  const int row = packet[3];
  const int slotLength = GetLe16(packet + 4);
  if (slotLength != length - kFecErasureHeadSize || slotLength > kFecSlotBytes || k == 0) return 0;
  uint8_t* slot = s.NextSlot();
  memcpy(slot, packet + kFecErasureHeadSize, size_t(slotLength));
  memset(slot + slotLength, 0, size_t(kFecSlotBytes - slotLength));
  // Row 1 of a group of 3 becomes index 4. Restore takes the row back out as index - k, so it must
  // be given the same k that the packet carries.
  s.indices[s.count++] = k + row;
  s.slotLength = slotLength;
  s.repairArrived = true;
  return s.count >= k ? 1 : 0;
}

int FecErasureDecoder::Restore(int k) {
  State& s = *state_;
  s.restoredCount = 0;
  // Cleared before any check, so that after a failed restore RestoreGet finds nothing instead of
  // the previous group's packets.
  memset(s.restored, 0, sizeof(s.restored));
  if (k <= 0 || k > 255 || s.count < k) {
    fprintf(stderr, "FecRestore ERROR: %d entries for %d data packets\n", s.count, k);
    return 0;
  }
  int length = s.slotLength;
  if (!s.repairArrived) {
    // Only data entries: the longest of them. A repair slot holds row bytes, not a length, so
    // this is never read from one, even when a repair packet's L is 0.
    for (int e = 0; e < k; ++e) length = std::max(length, GetLe16(s.Slot(e)) + 2);
  }
  // Sort: each data entry to the position of its index; repair entries fill the rest.
  int order[kFecMaxSlots];
  // Sorts entry numbers, not slots. With k = 3 and arriving indices 2, 0, 4, order goes from 0 1 2
  // to 2 1 0 and then 1 2 0: the data entries sit at positions 0 and 2, and the repair entry lands
  // at 1, the missing position.
  for (int e = 0; e < k; ++e) order[e] = e;
  int steps = 0;
  for (bool moved = true; moved;) {
    moved = false;
    for (int p = 0; p < k; ++p) {
      const int index = s.indices[order[p]];
      if (index > kMaxIndex || steps > kMaxSortSteps) {
        fprintf(stderr, "Sort_FEC_Erasure ERROR: %d index overlow max=%d\n", index, steps);
        return 0;
      }
      if (index < k && index != p) {
        std::swap(order[p], order[index]);
        ++steps;
        moved = true;
      }
    }
  }
  if (s.outputs.size() < size_t(k) * kFecSlotBytes) s.outputs.resize(size_t(k) * kFecSlotBytes);
  // The matrix: unit rows for data entries, code rows for repair entries.
  std::vector<uint8_t> matrix(size_t(k) * k, 0);
  std::vector<uint8_t> inverse(size_t(k) * k, 0);
  for (int p = 0; p < k; ++p) {
    const int index = s.indices[order[p]];
    uint8_t* row = &matrix[size_t(p) * k];
    if (index < k) {
      if (index != p) {
        fprintf(stderr, "BuildDecoderMatrix_FEC_Erasure ERROR: %d should not be at %d\n", index, p);
        return 0;
      }
      row[p] = 1;
    } else {
      // The same coefficients as the sender's, exp(j * c) for data position c: row 0 is all ones,
      // row 1 starts 1, 2, 4.
      const int j = index - k;
      for (int c = 0; c < k; ++c) row[c] = GfExp(int((int64_t(j) * c) % 255));
    }
    inverse[size_t(p) * k + p] = 1;
  }
  // Gauss-Jordan on [matrix | inverse].
  for (int col = 0; col < k; ++col) {
    // A repair row can have a zero here once earlier columns are eliminated, so a lower row with a
    // non-zero element is swapped in. If there is none, the rows are dependent and the group
    // cannot be solved.
    int pivot = col;
    while (pivot < k && matrix[size_t(pivot) * k + col] == 0) ++pivot;
    if (pivot == k) {
      fprintf(stderr, "InvertMatrix_FEC_Erasure ERROR: diagonal element %d = 0\n", col);
      return 0;
    }
    if (pivot != col) {
      std::swap_ranges(&matrix[size_t(pivot) * k], &matrix[size_t(pivot) * k] + k, &matrix[size_t(col) * k]);
      std::swap_ranges(&inverse[size_t(pivot) * k], &inverse[size_t(pivot) * k] + k, &inverse[size_t(col) * k]);
    }
    // The pivot is non-zero here, so its inverse exists; scaling makes the diagonal element 1.
    const uint8_t scale = GfInv(matrix[size_t(col) * k + col]);
    for (int c = 0; c < k; ++c) {
      matrix[size_t(col) * k + c] = GfMul(scale, matrix[size_t(col) * k + c]);
      inverse[size_t(col) * k + c] = GfMul(scale, inverse[size_t(col) * k + c]);
    }
    for (int r = 0; r < k; ++r) {
      const uint8_t factor = matrix[size_t(r) * k + col];
      // Adding is XOR, so adding factor times the pivot row cancels the element. The pivot row
      // itself is skipped, as it would cancel to zeros.
      if (r == col || factor == 0) continue;
      GfMulAddInto(&matrix[size_t(r) * k], &matrix[size_t(col) * k], factor, k);
      GfMulAddInto(&inverse[size_t(r) * k], &inverse[size_t(col) * k], factor, k);
    }
  }
  int rebuilt = 0;
  for (int p = 0; p < k; ++p) {
    uint8_t* output = s.Output(p);
    const int index = s.indices[order[p]];
    if (index == p) {
      // Received packets are copied too, so RestoreGet reads both sorts alike, but they are not
      // counted: a group with nothing missing also returns 0.
      memcpy(output, s.Slot(order[p]), size_t(kFecSlotBytes));
    } else {
      memset(output, 0, size_t(kFecSlotBytes));
      // Columns of the inverse follow the sorted entries, hence order[c]. The sum gives the whole
      // slot, its two length bytes included.
      for (int c = 0; c < k; ++c) GfMulAddInto(output, s.Slot(order[c]), inverse[size_t(p) * k + c], length);
      ++rebuilt;
    }
    s.restored[p] = true;
  }
  s.restoredCount = rebuilt;
  return rebuilt;
}

int FecErasureDecoder::RestoreGet(uint8_t* buffer, int position) {
  State& s = *state_;
  int length = 0;
  // A rebuilt length is the result of arithmetic and can be any 16-bit value, so it is checked
  // before it sizes the copy.
  if (position >= 0 && position < kFecMaxSlots && s.restored[position]) length = GetLe16(s.Output(position));
  // (a restored position lies below the k of the last restore, whose outputs exist)
  if (length < 1 || length > kFecSlotPacketMax || !buffer) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "FEC_E_RestoreGet error, len=%d\n", length);
    return 0;
  }
  memcpy(buffer, s.Output(position) + 2, size_t(length));
  return length;
}

namespace {

// Constructed on the first call, which also builds the field tables.
FecErasureDecoder& ModuleDecoder() {
  static FecErasureDecoder decoder;
  return decoder;
}

}  // namespace

void FecRestoreClear() { ModuleDecoder().Clear(); }

void FecAddReceivedPacket(const uint8_t* data, int length, int index) { ModuleDecoder().AddReceived(data, length, index); }

int FecAddRepairPacket(const uint8_t* packet, int length) { return ModuleDecoder().AddRepair(packet, length); }

int FecRestore(int k) { return ModuleDecoder().Restore(k); }

int FEC_E_RestoreGet(uint8_t* buffer, int position) { return ModuleDecoder().RestoreGet(buffer, position); }
