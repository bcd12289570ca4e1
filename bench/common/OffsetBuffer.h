// A benchmark buffer whose data start a chosen number of bytes past a 64-byte boundary, so that a
// run can time aligned and misaligned accesses alike; at offset 0 its blocks lie as the codec's
// memory pool aligns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <typename T>
class OffsetBuffer {
 public:
  static constexpr size_t kAlignment = 64;

  // Room for count elements, zero-filled.
  OffsetBuffer(size_t count, size_t offsetBytes)
      : bytes_(count * sizeof(T) + kAlignment + offsetBytes), count_(count) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(bytes_.data());
    const uintptr_t aligned = (start + kAlignment - 1) & ~uintptr_t(kAlignment - 1);
    data_ = reinterpret_cast<T*>(aligned + offsetBytes);
  }
  // The data point into the buffer's own bytes: a copy would point into the original's.
  OffsetBuffer(const OffsetBuffer&) = delete;
  OffsetBuffer& operator=(const OffsetBuffer&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return count_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + count_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t count_;
  T* data_ = nullptr;
};
