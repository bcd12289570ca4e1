// A std::vector whose data start on a 64-byte boundary, as the codec's memory pool hands out its
// blocks: a benchmark of kernels that load and store whole 32-byte rows then times them on the
// alignment they meet in the codec, not across cache lines a plain vector may leave them on.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

template <typename T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};

  CacheLineAllocator() = default;
  template <typename U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}

  T* allocate(size_t count) { return static_cast<T*>(::operator new(count * sizeof(T), kAlignment)); }
  void deallocate(T* data, size_t) { ::operator delete(data, kAlignment); }
  template <typename U>
  bool operator==(const CacheLineAllocator<U>&) const {
    return true;
  }
};

template <typename T>
using CacheLineVector = std::vector<T, CacheLineAllocator<T>>;
