#include "PacketReorder.h"

#include <algorithm>
#include <cstring>

#include "transport/FecGroup.h"
#include "transport/FecRestore.h"
#include "transport/GaloisField.h"
#include "transport/TransportPacket.h"

namespace {

constexpr uint32_t kDefaultHoldMs = 1000;
// Beyond this distance a sequence number starts a new stream rather than a reordering.
constexpr int64_t kStreamJump = 16384;
// Packets handed on are kept this far back for the repairs of their groups.
constexpr int64_t kKeepBehind = 8192;
constexpr uint8_t kTypeMeta = 253;

}  // namespace

PacketReorder::PacketReorder(Sink sink, uint32_t holdMs)
    : sink_(std::move(sink)), fixedHoldMs_(holdMs), decoder_(std::make_unique<FecErasureDecoder>()) {}

PacketReorder::~PacketReorder() = default;

uint32_t PacketReorder::HoldMs() const {
  if (fixedHoldMs_ > 0) return fixedHoldMs_;
  return metaHoldMs_ > 0 ? metaHoldMs_ : kDefaultHoldMs;
}

void PacketReorder::Reset() {
  started_ = false;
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
  if (started_ && (header.streamId != streamId_ || Unwrap(header.sequence) - highest_ > kStreamJump ||
                   highest_ - Unwrap(header.sequence) > kStreamJump)) {
    Flush();
    Reset();
  }
  if (!started_) {
    started_ = true;
    streamId_ = header.streamId;
    highest_ = next_ = streamFirst_ = header.sequence;
    openedByMeta_ = header.type == kTypeMeta;
  }
  const int64_t sequence = Unwrap(header.sequence);
  if (sequence > highest_) highest_ = sequence;
  const auto known = packets_.find(sequence);
  if (known != packets_.end()) {
    if (known->second.handedOn) sink_(packet, size);  // a late copy: the stream counts it
    return;                                           // a copy of one still held waits with it
  }
  if (sequence < next_) {
    // Given up on already: handed on late, and kept for the repairs of its group.
    packets_[sequence] = Held{std::vector<uint8_t>(packet, packet + size), nowMs, true};
    sink_(packet, size);
    return;
  }
  packets_[sequence] = Held{std::vector<uint8_t>(packet, packet + size), nowMs, false};
  const uint8_t* payload = packet + kTransportHeaderSize;
  const size_t payloadSize = size - kTransportHeaderSize;
  if (header.type == kPacketTypeXorRepair || header.type == kPacketTypeErasureRepair) {
    OnRepair(sequence, payload, payloadSize, header.type);
  } else {
    if (header.type == kTypeMeta) OnMeta(payload, payloadSize);
    int64_t first = 0;
    if (Group* group = GroupOf(sequence, &first)) TryRepair(first, *group);
  }
  Release(false, nowMs);
}

void PacketReorder::OnMeta(const uint8_t* payload, size_t size) {
  if (size < 10) return;
  metaHoldMs_ = uint32_t(GetLe16(payload + 2)) * 10;
  metaKind_ = payload[6];
  metaData_ = payload[7];
  metaRepair_ = payload[8];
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
  if (group.data == 0) {
    group.kind = type;
    group.data = data;
  } else if (group.data != data || group.kind != type) {
    return;  // contradicts what an earlier repair packet said
  }
  group.repairs[row] = std::vector<uint8_t>(payload, payload + size);
  if (row > group.highestRow) group.highestRow = row;
  TryRepair(first, group);
}

PacketReorder::Group* PacketReorder::GroupOf(int64_t sequence, int64_t* first) {
  auto after = groups_.upper_bound(sequence);
  if (after != groups_.begin()) {
    --after;
    const int repairs = after->second.kind == kPacketTypeXorRepair ? 1 : std::max(metaRepair_, after->second.highestRow + 1);
    if (sequence < after->first + after->second.data + repairs) {
      *first = after->first;
      return &after->second;
    }
  }
  // One data packet per group goes twice instead of with a repair packet: no layout to follow.
  if (!openedByMeta_ || metaKind_ == 0 || metaData_ <= 1 || metaRepair_ <= 0 || sequence < streamFirst_) return nullptr;
  const int period = metaData_ + (metaKind_ == 1 ? 1 : metaRepair_);
  *first = sequence - (sequence - streamFirst_) % period;
  Group& group = groups_[*first];
  if (group.data == 0) {
    group.kind = metaKind_ == 1 ? kPacketTypeXorRepair : kPacketTypeErasureRepair;
    group.data = metaData_;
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
  const bool late = sequence < next_;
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
    decoder_->Clear();
    for (int i = 0; i < group.data; ++i) {
      const auto found = packets_.find(first + i);
      if (found != packets_.end()) {
        decoder_->AddReceived(found->second.bytes.data(), int(found->second.bytes.size()), i);
      }
    }
    for (const auto& [row, repair] : group.repairs) {
      if (decoder_->Entries() >= group.data) break;
      decoder_->AddRepair(repair.data(), int(repair.size()));
    }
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

void PacketReorder::Release(bool everything, uint32_t nowMs) {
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
      } else if (!group->failed) {
        bool whole = true;
        for (int i = 0; i < group->data && whole; ++i) whole = packets_.count(first + i) != 0;
        if (whole) ++unneededRepairsLost_;
      }
    }
    ++next_;
  }
  Prune();
}

void PacketReorder::Flush() { Release(true, 0); }

void PacketReorder::Prune() {
  while (!packets_.empty() && packets_.begin()->first < next_ - kKeepBehind && packets_.begin()->second.handedOn) {
    packets_.erase(packets_.begin());
  }
  while (!groups_.empty() && groups_.begin()->first < next_ - kKeepBehind) groups_.erase(groups_.begin());
}
