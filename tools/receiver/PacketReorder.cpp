#include "PacketReorder.h"

#include <algorithm>
#include <cstring>

#include "transport/FecGroup.h"
#include "transport/FecLayout.h"
#include "transport/FecRestore.h"
#include "transport/GaloisField.h"
#include "transport/TransportPacket.h"

namespace {

// Packets handed on are kept this far back for the repairs of their groups.
constexpr int64_t kKeepBehind = 8192;
constexpr uint8_t kTypeMeta = 253;

// Rows of the erasure code (in the order given) that rebuild the missing data packets together:
// as many as are missing when the rows allow it, else fewer. Row j weighs data packet c with
// exp(j * c); over the missing packets the rows are reduced one by one against those kept, and a
// row that nothing is left of adds no equation.
std::vector<int> IndependentRows(const std::vector<int>& rows, const std::vector<int>& missing) {
  const size_t unknowns = missing.size();
  std::vector<std::vector<uint8_t>> kept;  // reduced, each with a 1 at its pivot
  std::vector<size_t> pivots;
  std::vector<int> chosen;
  for (int row : rows) {
    if (chosen.size() == unknowns) break;
    std::vector<uint8_t> weights(unknowns);
    for (size_t i = 0; i < unknowns; ++i) weights[i] = GfExp(int((int64_t(row) * missing[i]) % 255));
    for (size_t k = 0; k < kept.size(); ++k) {
      const uint8_t factor = weights[pivots[k]];
      if (factor != 0) GfMulAddInto(weights.data(), kept[k].data(), factor, int(unknowns));
    }
    const auto pivot = std::find_if(weights.begin(), weights.end(), [](uint8_t w) { return w != 0; });
    if (pivot == weights.end()) continue;
    const uint8_t scale = GfInv(*pivot);
    for (uint8_t& w : weights) w = GfMul(scale, w);
    pivots.push_back(size_t(pivot - weights.begin()));
    kept.push_back(std::move(weights));
    chosen.push_back(row);
  }
  return chosen;
}

}  // namespace

PacketReorder::PacketReorder(Sink sink, uint32_t holdMs, uint32_t holdUntilMetaMs)
    : sink_(std::move(sink)),
      fixedHoldMs_(holdMs),
      holdUntilMetaMs_(holdUntilMetaMs),
      farPacket_({[this] {
                    Release(true, 0);
                    Reset();
                    // The group it starts at came sorted, after waiting for its stragglers.
                    nextStartOpen_ = false;
                    if (newStreamSink_) newStreamSink_();
                  },
                  [this](const uint8_t* packet, size_t size) { Take(packet, size); }}),
      decoder_(std::make_unique<FecErasureDecoder>()) {}

PacketReorder::~PacketReorder() = default;

uint32_t PacketReorder::HoldMs() const {
  if (fixedHoldMs_ > 0) return fixedHoldMs_;
  return metaHoldMs_ > 0 ? metaHoldMs_ : holdUntilMetaMs_;
}

void PacketReorder::Reset() {
  started_ = false;
  startOpen_ = false;
  farPacket_.Clear();
  packets_.clear();
  groups_.clear();
}

int64_t PacketReorder::Unwrap(uint16_t sequence) const {
  return highest_ + int16_t(uint16_t(sequence - uint16_t(highest_)));
}

void PacketReorder::OnPacket(const uint8_t* packet, size_t size, uint32_t nowMs) {
  nowMs_ = nowMs;
  TransportHeader header;
  if (!ReadTransportHeader(packet, size, &header)) {
    sink_(packet, size);  // the stream counts it malformed
    return;
  }
  if (started_ && header.streamId != streamId_) {
    // The sender opened again: the old stream ends here.
    Flush();
    Reset();
  }
  if (!started_) {
    Take(packet, size);
    return;
  }
  farPacket_.Judge(uint16_t(highest_), packet, size, nowMs_);
}

void PacketReorder::Take(const uint8_t* packet, size_t size) {
  TransportHeader header;
  ReadTransportHeader(packet, size, &header);
  if (!started_) {
    started_ = true;
    startOpen_ = nextStartOpen_;
    nextStartOpen_ = true;
    startMs_ = nowMs_;
    streamId_ = header.streamId;
    highest_ = next_ = header.sequence;
  }
  const int64_t sequence = Unwrap(header.sequence);
  if (sequence > highest_) highest_ = sequence;
  const auto known = packets_.find(sequence);
  if (known != packets_.end()) {
    if (known->second.handedOn) sink_(packet, size);  // a late copy: the stream counts it
    return;                                           // a copy of one still held waits with it
  }
  const uint8_t* payload = packet + kTransportHeaderSize;
  const size_t payloadSize = size - kTransportHeaderSize;
  if (header.type == kTypeMeta) OnMeta(payload, payloadSize);
  if (Late(sequence)) {
    // Given up on already: handed on late, and kept for the repairs of its group.
    packets_[sequence] = Held{std::vector<uint8_t>(packet, packet + size), nowMs_, true};
    sink_(packet, size);
    return;
  }
  packets_[sequence] = Held{std::vector<uint8_t>(packet, packet + size), nowMs_, false};
  if (header.type == kPacketTypeXorRepair || header.type == kPacketTypeErasureRepair) {
    OnRepair(sequence, payload, payloadSize, header.type);
  } else {
    int64_t first = 0;
    if (Group* group = GroupOf(sequence, &first)) TryRepair(first, *group);
  }
  Release(false, nowMs_);
}

void PacketReorder::OnMeta(const uint8_t* payload, size_t size) {
  if (size < 10) return;
  metaHoldMs_ = uint32_t(GetLe16(payload + 2)) * 10;
  const uint32_t bufferKb = GetLe16(payload);
  const uint32_t kbps = GetLe16(payload + 4);
  if (kbps > 0) metaHoldMs_ = std::max(metaHoldMs_, uint32_t(uint64_t(bufferKb) * 8000 / kbps));
  metaKind_ = payload[6];
  metaData_ = payload[7];
  metaRepair_ = payload[8];
  metaDepth_ = payload[9];
}

void PacketReorder::OnRepair(int64_t sequence, const uint8_t* payload, size_t size, uint8_t type) {
  const bool isXor = type == kPacketTypeXorRepair;
  if (size < size_t(isXor ? kFecXorHeadSize : kFecErasureHeadSize)) return;
  const int data = payload[2];
  const int row = isXor ? 0 : payload[3];
  if (data == 0) return;
  const int64_t first = Unwrap(GetLe16(payload));
  // Repair packets follow their group's data packets, row by row.
  if (sequence < first + data || sequence >= first + data + kFecMaxSlots) return;
  Group& group = groups_[first];
  if (!group.fromRepair) {
    // A group placed by the layout until now is taken over (what it settled stays settled);
    // groups the layout placed over its packets go, as its repair packets say where it lies.
    if (group.data != data || group.kind != type) group = Group{};
    group.kind = type;
    group.data = data;
    group.fromRepair = true;
    const int64_t end = first + data + std::max(1, AnnouncedRepairs(group));
    for (auto at = groups_.begin(); at != groups_.end();) {
      const bool overlaps = at->first != first && at->first < end &&
                            at->first + at->second.data + std::max(1, AnnouncedRepairs(at->second)) > first;
      at = overlaps && !at->second.fromRepair ? groups_.erase(at) : std::next(at);
    }
  } else if (group.data != data || group.kind != type) {
    return;  // contradicts what an earlier repair packet said
  }
  group.repairs[row] = std::vector<uint8_t>(payload, payload + size);
  if (row > group.highestRow) group.highestRow = row;
  TryRepair(first, group);
}

int PacketReorder::AnnouncedRepairs(const Group& group) const {
  if (group.kind == kPacketTypeXorRepair) return metaKind_ == kFecKindXor && metaData_ == group.data ? 1 : 0;
  return metaKind_ == kFecKindErasure && metaData_ == group.data ? metaRepair_ : 0;
}

bool PacketReorder::NearestRepairGroup(int64_t sequence, int64_t* first) const {
  bool found = false;
  for (const auto& [start, group] : groups_) {
    if (!group.fromRepair) continue;
    if (start > sequence && found) break;
    *first = start;
    found = true;
    if (start > sequence) break;
  }
  return found;
}

PacketReorder::Group* PacketReorder::GroupOf(int64_t sequence, int64_t* first) {
  auto after = groups_.upper_bound(sequence);
  if (after != groups_.begin()) {
    --after;
    const Group& group = after->second;
    const int repairs = group.kind == kPacketTypeXorRepair ? 1 : std::max(AnnouncedRepairs(group), group.highestRow + 1);
    if (sequence < after->first + group.data + repairs) {
      *first = after->first;
      return &after->second;
    }
  }
  // One data packet per group goes twice instead of with a repair packet: no layout to follow.
  int64_t anchor = 0;
  if (metaData_ <= 1 || !NearestRepairGroup(sequence, &anchor)) return nullptr;
  const Group& known = groups_.at(anchor);
  const int repairs = AnnouncedRepairs(known);
  if (repairs <= 0) return nullptr;
  const int64_t period = known.data + repairs;
  const int64_t offset = sequence - anchor;
  *first = anchor + (offset >= 0 ? offset / period : -((-offset + period - 1) / period)) * period;
  Group& group = groups_[*first];
  if (group.data == 0) {
    group.kind = known.kind;
    group.data = known.data;
  }
  return &group;
}

void PacketReorder::Accept(int64_t sequence, const uint8_t* packet, size_t size) {
  TransportHeader header;
  if (!ReadTransportHeader(packet, size, &header) || Unwrap(header.sequence) != sequence ||
      header.streamId != streamId_) {
    return;
  }
  ++restored_;
  if (header.type == kTypeMeta) OnMeta(packet + kTransportHeaderSize, size - kTransportHeaderSize);
  const bool late = Late(sequence);
  packets_[sequence] = Held{std::vector<uint8_t>(packet, packet + size), nowMs_, late};
  if (late) sink_(packet, size);
}

bool PacketReorder::TryRepair(int64_t first, Group& group) {
  if (group.settled) return !group.failed;
  std::vector<int> missing;
  for (int i = 0; i < group.data; ++i) {
    if (!packets_.count(first + i)) missing.push_back(i);
  }
  if (missing.empty()) {
    group.settled = true;
    return true;
  }
  // Nothing new since the last attempt: it would fail again.
  const int known = group.data - int(missing.size()) + int(group.repairs.size());
  if (known == group.lastAttempt) return false;
  group.lastAttempt = known;
  if (group.kind == kPacketTypeXorRepair) {
    const auto parity = group.repairs.find(0);
    if (missing.size() != 1 || parity == group.repairs.end()) return false;
    const std::vector<uint8_t>& repair = parity->second;
    std::vector<uint8_t> rebuilt(repair.begin() + kFecXorHeadSize, repair.end());
    uint16_t length = GetLe16(repair.data() + 3);
    for (int i = 0; i < group.data; ++i) {
      if (i == missing[0]) continue;
      const std::vector<uint8_t>& bytes = packets_[first + i].bytes;
      FecXorInto(rebuilt.data(), bytes.data(), int(std::min(bytes.size(), rebuilt.size())));
      length = uint16_t(length ^ uint16_t(bytes.size()));
    }
    if (length < kTransportHeaderSize || length > rebuilt.size()) return false;
    Accept(first + missing[0], rebuilt.data(), length);
  } else {
    if (missing.size() > group.repairs.size()) return false;
    std::vector<int> rows;
    for (const auto& [row, repair] : group.repairs) rows.push_back(row);
    rows = IndependentRows(rows, missing);
    if (rows.size() < missing.size()) return false;
    decoder_->Clear();
    for (int i = 0; i < group.data; ++i) {
      const auto found = packets_.find(first + i);
      if (found != packets_.end()) {
        decoder_->AddReceived(found->second.bytes.data(), int(found->second.bytes.size()), i);
      }
    }
    for (int row : rows) decoder_->AddRepair(group.repairs[row].data(), int(group.repairs[row].size()));
    if (decoder_->Restore(group.data) != int(missing.size())) return false;
    uint8_t buffer[kFecSlotPacketMax];
    for (int index : missing) {
      const int length = decoder_->RestoreGet(buffer, index);
      if (length > 0) Accept(first + index, buffer, size_t(length));
    }
  }
  group.settled = true;
  return true;
}

void PacketReorder::HandOn(int64_t sequence) {
  Held& held = packets_[sequence];
  held.handedOn = true;
  sink_(held.bytes.data(), held.bytes.size());
}

void PacketReorder::Poll(uint32_t nowMs) {
  nowMs_ = nowMs;
  Release(false, nowMs);
}

bool PacketReorder::Late(int64_t sequence) const {
  // While the start is open the numbers below the first packet may still start the stream, down
  // to the furthest a start can reach.
  return sequence < next_ - (startOpen_ ? kKeepBehind : 0);
}

int64_t PacketReorder::StartReach() const {
  const int64_t group = metaKind_ == 0 ? 0 : metaData_ + std::max(1, metaRepair_);
  return std::min<int64_t>(kKeepBehind, std::max<int64_t>(kFecMaxSlots, group * std::max(1, metaDepth_)));
}

std::vector<int64_t> PacketReorder::CloseStart() {
  startOpen_ = false;
  const int64_t lowest = next_ - StartReach();
  std::vector<int64_t> strays;
  for (const auto& [sequence, held] : packets_) {
    if (held.handedOn) continue;
    if (sequence >= lowest) {
      next_ = std::min(next_, sequence);
      break;
    }
    strays.push_back(sequence);
  }
  return strays;
}

void PacketReorder::Release(bool everything, uint32_t nowMs) {
  std::vector<int64_t> strays;
  if (startOpen_) {
    if (!everything && nowMs - startMs_ < HoldMs()) return;
    strays = CloseStart();
  }
  while (started_) {
    const auto at = packets_.find(next_);
    if (at != packets_.end()) {
      if (!at->second.handedOn) HandOn(next_);
      ++next_;
      continue;
    }
    // A gap: the first packet held behind it has waited for it since it arrived.
    const auto behind = packets_.upper_bound(next_);
    if (behind == packets_.end()) break;
    if (!everything && nowMs - behind->second.arrivedMs < HoldMs()) break;
    int64_t first = 0;
    Group* group = GroupOf(next_, &first);
    if (group && TryRepair(first, *group) && packets_.count(next_)) continue;
    if (group) {
      if (next_ < first + group->data) {
        if (!group->failed) ++fecFailed_;
        group->settled = true;
        group->failed = true;
      } else {
        if (!group->failed) {
          bool whole = true;
          for (int i = 0; i < group->data && whole; ++i) whole = packets_.count(first + i) != 0;
          if (whole) ++unneededRepairsLost_;
        }
        if (repairLostSink_) repairLostSink_(uint16_t(next_));
      }
    }
    ++next_;
  }
  // Far below the stream's start: no part of its numbering, handed on as late packets are.
  for (int64_t sequence : strays) HandOn(sequence);
  Prune();
}

void PacketReorder::Flush() {
  farPacket_.AtEnd();
  Release(true, 0);
}

void PacketReorder::Prune() {
  while (!packets_.empty() && packets_.begin()->first < next_ - kKeepBehind && packets_.begin()->second.handedOn) {
    packets_.erase(packets_.begin());
  }
  while (!groups_.empty() && groups_.begin()->first < next_ - kKeepBehind) groups_.erase(groups_.begin());
}
