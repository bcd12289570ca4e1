/*
 * Passes frames between threads through one deque guarded by one mutex. Push and Pop both wait on
 * changed_, and whatever alters the deque or closed_ notifies it. bytes_ must always equal the
 * summed FrameBytes of the queued frames, since Push compares it with the bound.
 */
#include "FrameQueue.h"

#include <utility>

size_t FrameQueue::FrameBytes(const ReceivedFrame& frame) {
  size_t bytes = 0;
  for (const auto& slice : frame.slices) {
    for (const auto& packet : slice.second) bytes += packet.size();
  }
  return bytes;
}

bool FrameQueue::Push(ReceivedFrame&& frame) {
  const size_t bytes = FrameBytes(frame);
  std::unique_lock<std::mutex> lock(mutex_);
  if (!closed_ && !frames_.empty() && bytes_ + bytes > maxBytes_) {
    ++fullWaits_;
    // With a bound of 100 and 80 queued, a frame of 30 waits; one of 150 waits until the queue is
    // empty. Close also ends the wait, and the frame is then refused.
    changed_.wait(lock, [&] { return closed_ || frames_.empty() || bytes_ + bytes <= maxBytes_; });
  }
  if (closed_) {
    ++refused_;
    return false;
  }
  frames_.push_back(std::move(frame));
  bytes_ += bytes;
  changed_.notify_all();
  return true;
}

bool FrameQueue::Pop(ReceivedFrame* frame) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || !frames_.empty(); });
  if (frames_.empty()) return false;
  *frame = std::move(frames_.front());
  frames_.pop_front();
  // Measured on the frame just moved out, which still has the packets Push counted.
  bytes_ -= FrameBytes(*frame);
  changed_.notify_all();
  return true;
}

void FrameQueue::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

uint64_t FrameQueue::Discard() {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t count = frames_.size();
  frames_.clear();
  bytes_ = 0;
  discarded_ += count;
  changed_.notify_all();
  return count;
}

uint64_t FrameQueue::Discarded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return discarded_;
}

uint64_t FrameQueue::Refused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

uint64_t FrameQueue::FullWaits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fullWaits_;
}
