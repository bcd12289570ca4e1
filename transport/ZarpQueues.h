// The Zarp machine's packets: a pool of 1000 preallocated 3000-byte buffers and three queues.
// A packet accepted from the send layer waits in the new queue; handed to a flow it moves to the
// sent queue (with its first and last send time and the flow that first sent it) until the decoder
// acknowledges it; without an acknowledgement within the time-out it goes to the resend queue
// (oldest first send first), switched to the other header form, and to a flow again. Not locked:
// the machine's mutex guards it. The steady state allocates nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "transport/ZarpWire.h"

class ZarpQueues {
 public:
  static constexpr int kPoolSize = 1000;
  static constexpr int kBufferSize = 3000;
  static constexpr int kRoomThreshold = 498;  // room again at or below this many sent
  // A decoder places a transport sequence number (16 bits) by the nearest unwrapping, so nothing
  // half the space (32768) behind its newest can be placed at all: a re-send that late would be
  // taken for a packet far ahead. The decoder's newest is at most the newest queued here; the
  // last 4096 numbers cover what goes out between this look and the re-send's arrival (0.44 s at
  // 100 Mbit/s, about 9400 datagrams of 1392 bytes a second). 28672 numbers are 3.0 s of such a
  // stream and 6 s at 50 Mbit/s: the ones given up come later than a buffer of 2 s could use.
  static constexpr int kGiveUpBehind = 28672;

  ZarpQueues();

  // Wraps the packet in a long header with the next sequence number and the queued time, and
  // appends it to the new queue: the length, −3 when the new and resend queues hold min(limit,
  // max(10, total window)) or the sent queue holds min(499, max(10, total window)) or more, or
  // when stopping; −2 without a free buffer (or a packet that does not fit one).
  int Enqueue(const uint8_t* packet, int length, int limit, int totalWindow, bool stopping, ZarpQueuedTime queued);

  // The next packet to dispatch: the head of the resend queue, else of the new queue.
  struct Candidate {
    uint8_t* buffer = nullptr;
    int length = 0;
    bool resend = false;
  };
  bool Head(Candidate* candidate) const;
  // Before handing the candidate to a flow: a new packet enters the sent queue (first and last
  // send time now, first flow `flowId`); a re-send renews its last send time. Undo reverses it
  // when the flow refused.
  void NoteDispatch(const Candidate& candidate, uint32_t nowMs, int flowId);
  void UndoDispatch(const Candidate& candidate);
  // After the flow took it: removes the candidate from its queue; true when the room event is due.
  bool RemoveHead(const Candidate& candidate);

  // One pass of the re-sender: every sent packet whose last send lies `ackTimeoutMs` or more back
  // goes (again) into the resend queue in the other form; `loss` is told the first flow of each
  // packet not already waiting there. Returns how many were queued for a re-send. A packet whose
  // transport sequence number lies kGiveUpBehind or more behind the newest one queued is given up
  // instead (freed, counted in GivenUp): no decoder could place it by its number.
  int ExpireOverdue(uint32_t nowMs, uint32_t ackTimeoutMs, const std::function<void(int flowId)>& loss);
  // Milliseconds from now until the oldest sent packet's time-out (0 when it is due), and the
  // whole time-out while nothing is sent.
  uint32_t MsUntilDue(uint32_t nowMs, uint32_t ackTimeoutMs) const;

  // The decoder acknowledged the number: frees the packet (unless stopping). True when the room
  // event is due.
  bool AckRemove(uint16_t sequence, bool stopping);

  // Puts the sent packet with that number (again) into the resend queue with the given length,
  // as the re-sender does but without switching its form or counting a loss. False when the
  // number is not in the sent queue or the length does not fit a buffer.
  bool Requeue(uint16_t sequence, int length, uint32_t nowMs);

  // Payload bytes (headers left out) of each queue.
  int NewPayloadBytes() const;
  int ResendPayloadBytes() const;
  int SentPayloadBytes() const;
  // The earliest and latest send-layer time stamp (offset 4 of the transport packet) among the
  // new and sent queues, compared by signed 32-bit difference; false when both are empty.
  bool QueuedTimeRange(uint32_t* oldest, uint32_t* newest) const;

  // Returns every queued buffer to the pool, empties the queues and clears the count given up.
  void Clear();
  void ResetSequence() { sequence_ = 0; }
  uint16_t TakeSequence();
  uint16_t NextSequence() const { return sequence_; }

  int NewCount() const { return static_cast<int>(new_.size()); }
  int ResendCount() const { return static_cast<int>(resend_.size()); }
  int SentCount() const { return static_cast<int>(sent_.size()); }
  bool Empty() const { return new_.empty() && resend_.empty() && sent_.empty(); }
  // Packets given up on as too far behind, and the last one's transport sequence number and
  // distance behind the newest.
  int GivenUp() const { return givenUp_; }
  uint16_t LastGivenUpSequence() const { return lastGivenUpSequence_; }
  int LastGivenUpBehind() const { return lastGivenUpBehind_; }
  // Lengths with headers of all three queues.
  int QueuedBytes() const;
  int FreeBuffers() const;

 private:
  struct NewEntry {
    uint32_t length;
    uint8_t* buffer;
  };
  struct ResendEntry {
    uint8_t* buffer;
    uint32_t length;
    int32_t ageKey;
  };
  struct SentEntry {
    uint32_t length;
    uint8_t* buffer;
    uint32_t lastSendMs;
    uint32_t firstSendMs;
    int flowId;
    ZarpQueuedTime queued;  // the original header time, restored when the long form returns
    uint32_t previousSendMs;  // for UndoDispatch
  };
  uint8_t* PoolGet();
  void PoolPut(uint8_t* buffer);
  void InsertResend(uint8_t* buffer, uint32_t length, int32_t ageKey);
  int FindSent(uint16_t sequence) const;
  int FindResend(const uint8_t* buffer) const;
  int OldestSent() const;
  bool RoomDue() const;
  // How far the packet's transport sequence number lies behind the newest queued (0 for a
  // packet without a transport header).
  int TransportBehind(const uint8_t* buffer, uint32_t length) const;
  void GiveUp(int sentIndex, int behind);

  std::unique_ptr<uint8_t[]> storage_;
  std::vector<uint8_t*> pool_;  // null: the buffer is out
  std::vector<NewEntry> new_;
  std::vector<ResendEntry> resend_;
  std::vector<SentEntry> sent_;
  uint16_t sequence_ = 0;
  bool anyTransport_ = false;
  uint16_t newestTransport_ = 0;  // the newest transport sequence number queued
  int givenUp_ = 0;
  uint16_t lastGivenUpSequence_ = 0;
  int lastGivenUpBehind_ = 0;
};
