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
  // set when the queued packets reach the wake threshold. False when the table is refused.
  bool Open(int queueLimit, int wakeThreshold, HANDLE wakeEvent);
  // Frees the table (the send thread has ended) and zeroes the counters.
  void Close();
  bool IsOpen() const { return table_.IsAllocated(); }

  // Writes one packet into the slot at the write position with the next sequence number, copies it
  // into the record file, counts it and wakes the send thread at the threshold. False, queueing
  // nothing, for a payload above the queue limit, type 0, a closed queue, or a full queue (logged
  // "Buffer overflow!": the limit reached or the slot still the send thread's). With twice, the
  // whole packet (same sequence number) goes into the next slot as well and counts as queued
  // (recorded once); the queue then refuses it one packet earlier. *packet (when given) points at
  // the written packet, header included, until the send thread frees its slot.
  bool Put(const uint8_t* payload, int length, uint8_t type, uint32_t timeStamp, bool twice = false,
           const uint8_t** packet = nullptr);

  // While a batch is open (a slice's packets), the packets are counted, and the send thread woken,
  // once when it closes instead of packet by packet: the thread then starts on a whole slice rather
  // than competing with its writer for the counters. Under the layer lock.
  class Batch {
   public:
    explicit Batch(SendQueue& queue) : queue_(queue) { ++queue_.batchDepth_; }
    ~Batch() {
      if (--queue_.batchDepth_ == 0) queue_.Commit();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    SendQueue& queue_;
  };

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
  int32_t QueuedPackets() const { return Packets(counts_.load()); }
  int32_t BytesInBuffer() const { return Bytes(counts_.load()); }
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
  // Counts the packets written since the last commit and sets the wake event when the count
  // crosses the threshold.
  void Commit();

  // The queued packets and their bytes share one word, so that each side changes both with one
  // atomic operation: packets in the low 32 bits, bytes above them. The send thread may take out a
  // packet before its writer counts it, so either half may dip below 0 for a moment.
  static int64_t Count(int32_t packets, int32_t bytes) { return int64_t(packets) + int64_t(bytes) * (int64_t(1) << 32); }
  static int32_t Packets(int64_t counts) { return int32_t(uint32_t(uint64_t(counts))); }
  static int32_t Bytes(int64_t counts) { return int32_t((counts - Packets(counts)) >> 32); }

  // The writer's words: written under the layer lock (relaxed where other threads only read
  // them), apart from the words both sides change, so that queueing and sending do not share
  // cache lines more than they must.
  NetSendTable table_;
  int writePosition_ = 0;
  std::atomic<uint16_t> sequence_{0};
  std::atomic<uint8_t> streamId_{0};
  std::atomic<int> queueLimit_{0};
  std::atomic<int> wakeThreshold_{1};
  HANDLE wakeEvent_ = nullptr;
  std::atomic<uint32_t> newest_{0};
  std::atomic<FILE*> recordFile_{nullptr};
  bool recordFailed_ = false;
  int batchDepth_ = 0;
  int32_t pendingPackets_ = 0;  // written, not counted yet
  int32_t pendingBytes_ = 0;
  // At least the queued packets: only the send thread lowers the count, so a value read earlier
  // can only be too high. Spares the writer a read of the shared word per packet.
  int32_t queuedBound_ = 0;
  // Changed by both sides.
  alignas(64) std::atomic<int64_t> counts_{0};
  // The send thread's words.
  alignas(64) std::atomic<uint32_t> head_{0};
  std::atomic<uint32_t> bufferDelay_{0};
};

// Later in stream time: the signed 32-bit difference, so that wrapped stamps compare right.
inline bool IsLaterStamp(uint32_t stamp, uint32_t than) { return int32_t(stamp - than) > 0; }
