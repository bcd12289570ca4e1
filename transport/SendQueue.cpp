/*
 * Passes packets from the producers to the send thread through a ring of slots in which a length
 * of 0 means free. Put writes header, payload and stamps first and the length last; Commit then
 * adds the new packets to the shared count and wakes the thread when that crosses the threshold.
 * TakeOut runs the other way: it zeroes the length, then lowers the count. Put refuses packets
 * until Open has succeeded, and again after Close.
 */
#include "transport/SendQueue.h"

#include <cerrno>
#include <cstring>

#include "framework/Logger.h"
#include "framework/system/SystemSync.h"
#include "transport/PacketStreams.h"

namespace {

constexpr const char* kTag = "NETW";

}  // namespace

bool SendQueue::Open(int queueLimit, int wakeThreshold, HANDLE wakeEvent) {
  if (!table_.Allocate()) return false;
  writePosition_ = 0;
  queueLimit_.store(queueLimit);
  // At least 1: Commit sets the event only when the count rises from below the threshold, and an
  // empty queue's count of 0 is not below 0.
  wakeThreshold_.store(wakeThreshold > 0 ? wakeThreshold : 1);
  wakeEvent_ = wakeEvent;
  counts_.store(0);
  queuedBound_ = 0;
  newest_.store(0);
  head_.store(0);
  bufferDelay_.store(0);
  return true;
}

void SendQueue::Close() {
  table_.Release();
  queueLimit_.store(0);
  counts_.store(0);
  queuedBound_ = 0;
}

bool SendQueue::Put(const uint8_t* payload, int length, uint8_t type, uint32_t timeStamp, bool twice,
                    const uint8_t** packet) {
  constexpr auto relaxed = std::memory_order_relaxed;
  if (length < 0 || length > queueLimit_.load(relaxed) || type == 0 || !table_.IsAllocated()) return false;
  const int position = writePosition_;
  const int copies = twice ? 2 : 1;
  const int limit = kPacketLimit - (copies - 1);
  // Only when the bound looks full is the shared count read again, since TakeOut may have lowered
  // it in the meantime.
  if (queuedBound_ + pendingPackets_ >= limit) queuedBound_ = QueuedPackets();
  if (queuedBound_ + pendingPackets_ >= limit || table_.Length(position) != 0 ||
      (twice && table_.Length(NetSendTable::Next(position)) != 0)) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Buffer overflow!");
    return false;
  }
  const uint16_t total = uint16_t(length + kTransportHeaderSize);
  NetPacketSlot& slot = table_.Slot(position);
  TransportHeader header;
  header.sequence = sequence_.load(relaxed);
  header.streamId = streamId_.load(relaxed);
  header.type = type;
  header.timeStamp = timeStamp;
  WriteTransportHeader(slot.packet, header);
  if (length > 0) memcpy(slot.packet + kTransportHeaderSize, payload, size_t(length));
  slot.timeStamp = timeStamp;
  slot.sequence = header.sequence;
  // Recorded before the length is set, while the slot is still the writer's, and once even when
  // the packet is doubled.
  if (recordFile_.load(relaxed)) Record(slot.packet, total);
  if (twice) {
    NetPacketSlot& copy = table_.Slot(NetSendTable::Next(position));
    memcpy(copy.packet, slot.packet, total);
    copy.timeStamp = timeStamp;
    copy.sequence = header.sequence;
  }
  if (packet) *packet = slot.packet;

  sequence_.store(uint16_t(header.sequence + 1), relaxed);
  if (IsLaterStamp(timeStamp, newest_.load(relaxed))) newest_.store(timeStamp, relaxed);
  int written = position;
  // The length goes in last: once it is not 0 the slot is occupied, and the send thread may send
  // and free it even before Commit counts it.
  for (int i = 0; i < copies; ++i) {
    table_.SetLength(written, total);
    written = NetSendTable::Next(written);
  }
  writePosition_ = written;
  // The next slot's head is read and written by the next packet; most of the time it is long out
  // of the cache (the table is 66 MB).
  __builtin_prefetch(&table_.Slot(writePosition_), 1);
  pendingPackets_ += copies;
  pendingBytes_ += copies * total;
  if (batchDepth_ == 0) Commit();
  return true;
}

// The thread waits for the event only while fewer packets are queued than the threshold, so the
// count crossing it is the one moment to set it (the event keeps it until the thread waits).
void SendQueue::Commit() {
  if (pendingPackets_ == 0) return;
  // fetch_add returns the count from before these packets, which shows the crossing exactly: with
  // a threshold of 3, 1 queued and 2 pending, the count goes from 1 to 3 and the event is set; the
  // next packet starts from 3 and leaves it alone.
  const int32_t before = Packets(counts_.fetch_add(Count(pendingPackets_, pendingBytes_)));
  queuedBound_ = before + pendingPackets_;
  const int32_t threshold = wakeThreshold_.load(std::memory_order_relaxed);
  if (before < threshold && queuedBound_ >= threshold && wakeEvent_) SetEvent(wakeEvent_);
  pendingPackets_ = 0;
  pendingBytes_ = 0;
}

void SendQueue::SetRecordFile(FILE* file) {
  recordFile_.store(file);
  recordFailed_ = false;
}

void SendQueue::Record(const uint8_t* packet, int length) {
  FILE* file = recordFile_.load();
  if (recordFailed_) return;
  uint8_t head[kRecordHeadSize];
  WriteRecordHead(head, uint32_t(length));
  if (fwrite(head, 1, sizeof(head), file) == sizeof(head) && fwrite(packet, 1, size_t(length), file) == size_t(length)) {
    return;
  }
  recordFailed_ = true;
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Record file write failed (%s): recording of sent packets stopped",
           strerror(errno));
}

void SendQueue::TakeOut(int index) {
  const uint16_t length = table_.Length(index);
  // A slot that is already free is left alone, so a second call cannot lower the counters twice.
  if (length == 0) return;
  table_.SetLength(index, 0);
  counts_.fetch_sub(Count(1, length));
}

void SendQueue::RaiseHead(int index) {
  if (table_.Length(index) == 0) return;
  const uint32_t stamp = table_.Slot(index).timeStamp;
  if (IsLaterStamp(stamp, head_.load())) head_.store(stamp);
}

void SendQueue::StartTimeStamps(uint32_t timeStamp) {
  newest_.store(timeStamp);
  head_.store(timeStamp);
}

uint32_t SendQueue::RefreshBufferDelay() {
  const uint32_t head = head_.load();
  const int32_t delay = int32_t(newest_.load() - head);
  // With newest 5000 and head 4200 the delay becomes 800 ms; with the head past the newest stamp
  // the difference is negative and the last value stands.
  if (delay >= 0 && head != 0) bufferDelay_.store(uint32_t(delay));
  return bufferDelay_.load();
}
