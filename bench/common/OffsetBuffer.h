// A benchmark buffer whose data start a chosen number of bytes past a 64-byte boundary, so that a
// run can time aligned and misaligned accesses alike.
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
      : bytes_(count * sizeof(T) + kAlignment + offsetBytes), offset_(offsetBytes) {}

  T* data() {
    const uintptr_t start = reinterpret_cast<uintptr_t>(bytes_.data());
    const uintptr_t aligned = (start + kAlignment - 1) & ~uintptr_t(kAlignment - 1);
    return reinterpret_cast<T*>(aligned + offset_);
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t offset_;
};
