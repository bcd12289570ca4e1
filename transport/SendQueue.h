// The send queue: the send table with its write position, sequence counter and counters, the
// time stamps that measure how much stream time it holds, and the copy of every queued packet
// into the record file. Queueing (Put, SetRecordFile) runs under the layer lock; the send thread
// takes packets out (TakeOut) without it. The counters change only atomically on both sides.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "framework/system/SystemTypes.h"
#include "transport/NetSendTable.h"

class SendQueue {
 public:
  // The queue refuses packets from this count on.
  static constexpr int kPacketLimit = NetSendTable::kSlotCount - 1;

  // Allocates an empty table and zeroes positions, counters and time stamps; the sequence
  // counter carries on. Packets up to queueLimit payload bytes are accepted; the wake event is
  // set whenever the queued packets reach the wake threshold. False when the table is refused.
  bool Open(int queueLimit, int wakeThreshold, HANDLE wakeEvent);
  // Frees the table (the send thread has ended) and zeroes the counters.
  void Close();
  bool IsOpen() const { return table_.IsAllocated(); }

  // Writes one packet into the slot at the write position with the next sequence number, copies it
  // into the record file, counts it and wakes the send thread at the threshold. False, queueing
  // nothing, for a payload above the queue limit, type 0, a closed queue, or a full queue (logged
  // "Buffer overflow!": the limit reached or the slot still the send thread's).
  bool Put(const uint8_t* payload, int length, uint8_t type, uint32_t timeStamp);

  // The record file that receives every queued packet, or null. A failed write is logged once and
  // the file takes no more records until a file is set again.
  void SetRecordFile(FILE* file);
  bool HasRecordFile() const { return recordFile_.load() != nullptr; }

  // Send-thread side.
  NetSendTable& Table() { return table_; }
  // Frees the slot and takes it off the counters (sent, drained or dropped).
  void TakeOut(int index);
  // Raises the head time stamp to the time stamp of the slot at index when that is later.
  void RaiseHead(int index);

  void SetStreamId(uint8_t id) { streamId_.store(id); }
  uint8_t StreamId() const { return streamId_.load(); }
  // The next sequence number; persists across openings.
  uint16_t Sequence() const { return sequence_.load(); }
  int QueueLimit() const { return queueLimit_.load(); }
  int WakeThreshold() const { return wakeThreshold_.load(); }
  int32_t QueuedPackets() const { return queued_.load(); }
  int32_t BytesInBuffer() const { return bytesInBuffer_.load(); }
  uint32_t NewestTimeStamp() const { return newest_.load(); }
  uint32_t HeadTimeStamp() const { return head_.load(); }
  // Sets both time stamps (the first packet after an open).
  void StartTimeStamps(uint32_t timeStamp);
  // Newest minus head time stamp, kept when not negative and the head is not 0; the last kept
  // value otherwise.
  uint32_t RefreshBufferDelay();
  uint32_t BufferDelay() const { return bufferDelay_.load(); }

 private:
  void Record(const uint8_t* packet, int length);

  NetSendTable table_;
  std::atomic<int> writePosition_{0};
  std::atomic<uint16_t> sequence_{0};
  std::atomic<uint8_t> streamId_{0};
  std::atomic<int> queueLimit_{0};
  std::atomic<int> wakeThreshold_{1};
  HANDLE wakeEvent_ = nullptr;
  std::atomic<int32_t> queued_{0};
  std::atomic<int32_t> bytesInBuffer_{0};
  std::atomic<uint32_t> newest_{0};
  std::atomic<uint32_t> head_{0};
  std::atomic<uint32_t> bufferDelay_{0};
  std::atomic<FILE*> recordFile_{nullptr};
  bool recordFailed_ = false;
};

// Later in stream time: the signed 32-bit difference, so that wrapped stamps compare right.
inline bool IsLaterStamp(uint32_t stamp, uint32_t than) { return int32_t(stamp - than) > 0; }
