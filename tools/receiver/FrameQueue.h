// The hand-over between the receiver's socket thread and its decoding thread: received frames in
// arrival order, bounded by the bytes of their packets. The socket thread waits while the queue
// is full, so that what the decoder has not taken yet never grows without bound.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "ReceivedStream.h"

class FrameQueue {
 public:
  explicit FrameQueue(size_t maxBytes) : maxBytes_(maxBytes) {}
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // Queues the frame, first waiting while the queued frames hold maxBytes or more (a frame that
  // alone exceeds the bound still goes in once the queue is empty). After Close the frame is
  // refused (false) and counted.
  bool Push(ReceivedFrame&& frame);
  // The oldest frame; waits while the queue is empty and open. False once it is closed and empty.
  bool Pop(ReceivedFrame* frame);
  // No more frames: Pop hands out what is queued, then ends.
  void Close();
  // Drops every queued frame (an impatient end); returns how many.
  uint64_t Discard();

  uint64_t Refused() const;
  uint64_t FullWaits() const;  // pushes that had to wait for room
  uint64_t Discarded() const;

  static size_t FrameBytes(const ReceivedFrame& frame);

 private:
  const size_t maxBytes_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ReceivedFrame> frames_;  // under the mutex, as the fields below
  size_t bytes_ = 0;
  bool closed_ = false;
  uint64_t refused_ = 0;
  uint64_t fullWaits_ = 0;
  uint64_t discarded_ = 0;
};
