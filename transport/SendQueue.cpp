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
  writePosition_.store(0);
  queueLimit_.store(queueLimit);
  wakeThreshold_.store(wakeThreshold > 0 ? wakeThreshold : 1);
  wakeEvent_ = wakeEvent;
  queued_.store(0);
  bytesInBuffer_.store(0);
  newest_.store(0);
  head_.store(0);
  bufferDelay_.store(0);
  return true;
}

void SendQueue::Close() {
  table_.Release();
  queueLimit_.store(0);
  queued_.store(0);
  bytesInBuffer_.store(0);
}

bool SendQueue::Put(const uint8_t* payload, int length, uint8_t type, uint32_t timeStamp) {
  if (length < 0 || length > queueLimit_.load() || type == 0 || !table_.IsAllocated()) return false;
  const int position = writePosition_.load();
  if (queued_.load() >= kPacketLimit || table_.Length(position) != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Buffer overflow!");
    return false;
  }
  const uint16_t total = uint16_t(length + kTransportHeaderSize);
  NetPacketSlot& slot = table_.Slot(position);
  TransportHeader header;
  header.sequence = sequence_.load();
  header.streamId = streamId_.load();
  header.type = type;
  header.timeStamp = timeStamp;
  WriteTransportHeader(slot.packet, header);
  if (length > 0) memcpy(slot.packet + kTransportHeaderSize, payload, size_t(length));
  slot.timeStamp = timeStamp;
  slot.sequence = header.sequence;
  Record(slot.packet, total);

  sequence_.store(uint16_t(header.sequence + 1));
  if (IsLaterStamp(timeStamp, newest_.load())) newest_.store(timeStamp);
  writePosition_.store(NetSendTable::Next(position));
  table_.SetLength(position, total);
  bytesInBuffer_.fetch_add(total);
  if (queued_.fetch_add(1) + 1 >= wakeThreshold_.load() && wakeEvent_) SetEvent(wakeEvent_);
  return true;
}

void SendQueue::SetRecordFile(FILE* file) {
  recordFile_.store(file);
  recordFailed_ = false;
}

void SendQueue::Record(const uint8_t* packet, int length) {
  FILE* file = recordFile_.load();
  if (!file || recordFailed_) return;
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
  if (length == 0) return;
  bytesInBuffer_.fetch_sub(length);
  table_.SetLength(index, 0);
  queued_.fetch_sub(1);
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
  if (delay >= 0 && head != 0) bufferDelay_.store(uint32_t(delay));
  return bufferDelay_.load();
}
