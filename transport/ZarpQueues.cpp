/*
 * Moves packet buffers from a fixed pool through the new queue to the sent queue, and back to the
 * pool once acknowledged, given up or cleared. A resend entry only borrows a buffer that a sent
 * entry still holds. Dispatch runs as Head, NoteDispatch, then RemoveHead when the flow took the
 * packet or UndoDispatch when it refused. ExpireOverdue and Requeue feed the resend queue;
 * AckRemove takes a packet out of it. Times and transport numbers wrap, so their order comes from
 * differences.
 */
#include "transport/ZarpQueues.h"

#include "transport/TransportPacket.h"

#include <algorithm>
#include <cstring>

ZarpQueues::ZarpQueues() : storage_(new uint8_t[size_t(kPoolSize) * kBufferSize]), pool_(kPoolSize) {
  for (int i = 0; i < kPoolSize; ++i) pool_[i] = storage_.get() + size_t(i) * kBufferSize;
  // Entries within one queue refer to different pool buffers, so none can outgrow kPoolSize and
  // force a reallocation.
  new_.reserve(kPoolSize);
  resend_.reserve(kPoolSize);
  sent_.reserve(kPoolSize);
}

uint8_t* ZarpQueues::PoolGet() {
  for (uint8_t*& slot : pool_) {
    if (slot) {
      uint8_t* buffer = slot;
      slot = nullptr;
      return buffer;
    }
  }
  return nullptr;
}

void ZarpQueues::PoolPut(uint8_t* buffer) {
  for (uint8_t*& slot : pool_) {
    if (!slot) {
      slot = buffer;
      return;
    }
  }
}

int ZarpQueues::FreeBuffers() const {
  return static_cast<int>(std::count_if(pool_.begin(), pool_.end(), [](const uint8_t* b) { return b != nullptr; }));
}

uint16_t ZarpQueues::TakeSequence() {
  const uint16_t s = sequence_;
  sequence_ = ZarpNextSequence(sequence_);
  return s;
}

int ZarpQueues::Enqueue(const uint8_t* packet, int length, int limit, int totalWindow, bool stopping,
                        ZarpQueuedTime queued) {
  // A total window of 4 is raised to 10, capping both limits at 10; one of 600 still allows only
  // 499 sent.
  const int window = std::max(10, totalWindow);
  const int sentLimit = std::min(499, window);
  const int waitingLimit = std::min(limit, window);
  if (NewCount() + ResendCount() >= waitingLimit || SentCount() >= sentLimit || stopping) return -3;
  if (length < 0 || length + kZarpLongHeader > kBufferSize) return -2;
  uint8_t* buffer = PoolGet();
  if (!buffer) return -2;
  buffer[4] = 0;
  // The number is taken only once a buffer is in hand, so a refused packet leaves no gap in the
  // sequence.
  ZarpWriteLongHeader(buffer, TakeSequence(), queued);
  if (length > 0) std::memcpy(buffer + kZarpLongHeader, packet, length);
  if (length >= kTransportHeaderSize) {
    const uint16_t transport = GetLe16(packet);
    // The signed difference survives the wrap: after 65530, number 5 is 11 ahead and becomes the
    // newest, while a late 65529 gives -1 and is ignored.
    if (!anyTransport_ || int16_t(uint16_t(transport - newestTransport_)) > 0) newestTransport_ = transport;
    anyTransport_ = true;
  }
  new_.push_back({static_cast<uint32_t>(length + kZarpLongHeader), buffer});
  return length;
}

bool ZarpQueues::Head(Candidate* candidate) const {
  if (!resend_.empty()) {
    *candidate = {resend_.front().buffer, static_cast<int>(resend_.front().length), true};
    return true;
  }
  if (new_.empty()) return false;
  *candidate = {new_.front().buffer, static_cast<int>(new_.front().length), false};
  return true;
}

int ZarpQueues::FindSent(uint16_t sequence) const {
  for (size_t i = 0; i < sent_.size(); ++i) {
    if (ZarpSequence(sent_[i].buffer) == sequence) return static_cast<int>(i);
  }
  return -1;
}

int ZarpQueues::FindResend(const uint8_t* buffer) const {
  for (size_t i = 0; i < resend_.size(); ++i) {
    if (resend_[i].buffer == buffer) return static_cast<int>(i);
  }
  return -1;
}

void ZarpQueues::NoteDispatch(const Candidate& candidate, uint32_t nowMs, int flowId) {
  if (candidate.resend) {
    const int index = FindSent(ZarpSequence(candidate.buffer));
    if (index < 0) return;
    sent_[index].previousSendMs = sent_[index].lastSendMs;
    sent_[index].lastSendMs = nowMs;
    return;
  }
  // New entries still carry the long header, so the queued time can be read back here, by memcpy
  // because the offsets are unaligned.
  ZarpQueuedTime queued;
  std::memcpy(&queued.seconds, candidate.buffer + 5, 4);
  std::memcpy(&queued.microseconds, candidate.buffer + 9, 4);
  sent_.push_back({static_cast<uint32_t>(candidate.length), candidate.buffer, nowMs, nowMs, flowId, queued, nowMs});
}

// The packet keeps its place in the new or resend queue. A new one's buffer is not freed, because
// the new queue still refers to it.
void ZarpQueues::UndoDispatch(const Candidate& candidate) {
  const int index = FindSent(ZarpSequence(candidate.buffer));
  if (index < 0) return;
  if (candidate.resend) {
    sent_[index].lastSendMs = sent_[index].previousSendMs;
  } else {
    sent_.erase(sent_.begin() + index);
  }
}

bool ZarpQueues::RoomDue() const { return new_.empty() && resend_.empty() && SentCount() <= kRoomThreshold; }

// Erases by position, so the candidate must still be the head of its queue.
bool ZarpQueues::RemoveHead(const Candidate& candidate) {
  if (candidate.resend) {
    resend_.erase(resend_.begin());
  } else {
    new_.erase(new_.begin());
  }
  return RoomDue();
}

void ZarpQueues::InsertResend(uint8_t* buffer, uint32_t length, int32_t ageKey) {
  // Keys fall from front to back and equal ones keep arrival order: with 900 and 400 waiting, 500
  // goes between them and a second 400 goes last.
  auto at = std::find_if(resend_.begin(), resend_.end(), [&](const ResendEntry& e) { return e.ageKey < ageKey; });
  resend_.insert(at, {buffer, length, ageKey});
}

// Re-sends renew the time in place, so the front is not necessarily the oldest and the whole queue
// is scanned.
int ZarpQueues::OldestSent() const {
  if (sent_.size() < 2) return 0;
  int oldest = 0;
  for (size_t i = 1; i < sent_.size(); ++i) {
    if (static_cast<int32_t>(sent_[i].lastSendMs - sent_[oldest].lastSendMs) < 0) oldest = static_cast<int>(i);
  }
  return oldest;
}

int ZarpQueues::ExpireOverdue(uint32_t nowMs, uint32_t ackTimeoutMs, const std::function<void(int flowId)>& loss) {
  int queued = 0;
  // A time-out of 0 would expire the packet just re-queued again, for ever.
  ackTimeoutMs = std::max(ackTimeoutMs, 1u);
  while (!sent_.empty()) {
    SentEntry& entry = sent_[OldestSent()];
    // The oldest entry decides for all: at 5000 with a time-out of 1000, one last sent at 3900 is
    // due, and one at 4200 ends the pass.
    if (nowMs - entry.lastSendMs < ackTimeoutMs) break;
    const int behind = TransportBehind(entry.buffer, entry.length);
    if (behind >= kGiveUpBehind) {
      GiveUp(static_cast<int>(&entry - sent_.data()), behind);
      continue;
    }
    const int32_t ageKey = static_cast<int32_t>(nowMs - entry.firstSendMs);
    entry.lastSendMs = nowMs;
    const int waiting = FindResend(entry.buffer);
    if (waiting >= 0) {
      const ResendEntry moved = resend_[waiting];
      resend_.erase(resend_.begin() + waiting);
      InsertResend(moved.buffer, moved.length, ageKey);
      continue;
    }
    loss(entry.flowId);
    const int length = ZarpSwitchForm(entry.buffer, static_cast<int>(entry.length), kBufferSize, entry.queued);
    if (length > 0) entry.length = static_cast<uint32_t>(length);
    InsertResend(entry.buffer, entry.length, ageKey);
    ++queued;
  }
  return queued;
}

int ZarpQueues::TransportBehind(const uint8_t* buffer, uint32_t length) const {
  const int header = buffer[3] == kZarpShortMarker ? kZarpShortHeader : kZarpLongHeader;
  if (static_cast<int>(length) < header + kTransportHeaderSize) return 0;
  // Reduced to 16 bits, so newest 5 and packet 65530 give 11.
  return uint16_t(newestTransport_ - GetLe16(buffer + header));
}

void ZarpQueues::GiveUp(int sentIndex, int behind) {
  const SentEntry& entry = sent_[sentIndex];
  const int header = entry.buffer[3] == kZarpShortMarker ? kZarpShortHeader : kZarpLongHeader;
  lastGivenUpSequence_ = GetLe16(entry.buffer + header);
  lastGivenUpBehind_ = behind;
  ++givenUp_;
  const int waiting = FindResend(entry.buffer);
  // The resend entry goes before its buffer is freed, or a pooled buffer could still be
  // dispatched.
  if (waiting >= 0) resend_.erase(resend_.begin() + waiting);
  PoolPut(entry.buffer);
  sent_.erase(sent_.begin() + sentIndex);
}

uint32_t ZarpQueues::MsUntilDue(uint32_t nowMs, uint32_t ackTimeoutMs) const {
  if (sent_.empty()) return ackTimeoutMs;
  const uint32_t waited = nowMs - sent_[OldestSent()].lastSendMs;
  return waited >= ackTimeoutMs ? 0 : ackTimeoutMs - waited;
}

// An unknown or repeated number changes nothing. While stopping, the packet only loses its pending
// re-send, and its sent entry keeps the buffer.
bool ZarpQueues::AckRemove(uint16_t sequence, bool stopping) {
  const int index = FindSent(sequence);
  if (index < 0) return false;
  const int waiting = FindResend(sent_[index].buffer);
  if (waiting >= 0) resend_.erase(resend_.begin() + waiting);
  if (stopping) return false;
  PoolPut(sent_[index].buffer);
  sent_.erase(sent_.begin() + index);
  return RoomDue();
}

void ZarpQueues::Clear() {
  givenUp_ = 0;
  // Resend buffers are not returned separately because the sent queue holds them too; a second
  // return could put one pointer in two pool slots.
  for (const NewEntry& e : new_) PoolPut(e.buffer);
  for (const SentEntry& e : sent_) PoolPut(e.buffer);
  new_.clear();
  resend_.clear();
  sent_.clear();
}

// A packet waiting for a re-send is counted twice, in the resend and in the sent queue: 1400 bytes
// add 2800.
int ZarpQueues::QueuedBytes() const {
  int bytes = 0;
  for (const NewEntry& e : new_) bytes += static_cast<int>(e.length);
  for (const ResendEntry& e : resend_) bytes += static_cast<int>(e.length);
  for (const SentEntry& e : sent_) bytes += static_cast<int>(e.length);
  return bytes;
}

// Restarts the packet's time-out as well, and replaces any waiting entry so that a buffer appears
// in the resend queue once.
bool ZarpQueues::Requeue(uint16_t sequence, int length, uint32_t nowMs) {
  const int index = FindSent(sequence);
  if (index < 0 || length < kZarpShortHeader || length > kBufferSize) return false;
  SentEntry& entry = sent_[index];
  entry.lastSendMs = nowMs;
  entry.length = static_cast<uint32_t>(length);
  const int waiting = FindResend(entry.buffer);
  if (waiting >= 0) resend_.erase(resend_.begin() + waiting);
  InsertResend(entry.buffer, entry.length, static_cast<int32_t>(nowMs - entry.firstSendMs));
  return true;
}

int ZarpQueues::NewPayloadBytes() const {
  int bytes = 0;
  // Only packets already sent change form, so the long header size is right for every entry here.
  for (const NewEntry& e : new_) bytes += static_cast<int>(e.length) - kZarpLongHeader;
  return bytes;
}

int ZarpQueues::ResendPayloadBytes() const {
  int bytes = 0;
  for (const ResendEntry& e : resend_) bytes += ZarpPayloadLength(e.buffer, static_cast<int>(e.length));
  return bytes;
}

int ZarpQueues::SentPayloadBytes() const {
  int bytes = 0;
  for (const SentEntry& e : sent_) bytes += ZarpPayloadLength(e.buffer, static_cast<int>(e.length));
  return bytes;
}

// Also false when every packet is too short for a stamp; both outputs are then left untouched.
bool ZarpQueues::QueuedTimeRange(uint32_t* oldest, uint32_t* newest) const {
  bool any = false;
  const auto note = [&](const uint8_t* buffer, uint32_t length) {
    const int header = buffer[3] == kZarpShortMarker ? kZarpShortHeader : kZarpLongHeader;
    if (static_cast<int>(length) < header + 8) return;  // no send-layer time stamp
    const uint32_t stamp = GetLe32(buffer + header + 4);
    if (!any || static_cast<int32_t>(stamp - *oldest) < 0) *oldest = stamp;
    if (!any || static_cast<int32_t>(stamp - *newest) > 0) *newest = stamp;
    any = true;
  };
  for (const NewEntry& e : new_) note(e.buffer, e.length);
  for (const SentEntry& e : sent_) note(e.buffer, e.length);
  return any;
}
