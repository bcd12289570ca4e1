// The arrays of record pointers that XML elements and headers keep: allocated with a starting
// capacity and grown one step at a time, a step being the list's own or half the capacity when
// that is more (so that an element of many thousand children is filled in linear time).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

template <class T, uint32_t kStartCapacity, uint32_t kStep>
class CXmlList {
 public:
  using Item = T;

  CXmlList() = default;
  ~CXmlList() { free(items_); }
  CXmlList(const CXmlList&) = delete;
  CXmlList& operator=(const CXmlList&) = delete;

  // Allocates the starting capacity with every slot empty; false when memory ran out.
  bool Allocate() {
    items_ = static_cast<T**>(calloc(capacity_, sizeof(T*)));
    return items_ != nullptr;
  }

  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return capacity_; }
  T** Items() const { return items_; }
  // The slot at the index, or null out of range.
  T* At(uint32_t index) const { return index < count_ ? items_[index] : nullptr; }
  // The first slot holding the record, or -1 (also for null).
  int IndexOf(const T* item) const {
    for (uint32_t i = 0; item && i < count_; ++i) {
      if (items_[i] == item) return int(i);
    }
    return -1;
  }
  void Set(uint32_t index, T* item) {
    if (index < count_) items_[index] = item;
  }

  // When fewer than n slots are free the capacity grows by one step; returns the free slots.
  uint32_t Reserve(uint32_t n) {
    if (!items_ && !Allocate()) return 0;
    if (capacity_ - count_ < n) Resize(capacity_ + (capacity_ / 2 > kStep ? capacity_ / 2 : kStep));
    return capacity_ - count_;
  }

  bool Append(T* item) { return Insert(count_, item); }

  // Inserts before the slot at the index (index <= count); false when no slot could be made.
  bool Insert(uint32_t index, T* item) {
    if (index > count_ || Reserve(1) == 0) return false;
    memmove(items_ + index + 1, items_ + index, (count_ - index) * sizeof(T*));
    items_[index] = item;
    ++count_;
    return true;
  }

  // Takes the slot out of the list, closing the gap; returns what it held.
  T* Take(uint32_t index) {
    if (index >= count_) return nullptr;
    T* item = items_[index];
    memmove(items_ + index, items_ + index + 1, (count_ - index - 1) * sizeof(T*));
    items_[--count_] = nullptr;
    return item;
  }

  // Deletes every record; the count becomes 0.
  void DeleteAll() {
    while (count_ > 0) delete Take(count_ - 1);
  }

  // Deletes the record at the index and closes the gap; returns the new count, or the count
  // unchanged for an index out of range.
  uint32_t DeleteAt(uint32_t index) {
    if (index >= count_) return count_;
    delete Take(index);
    return count_;
  }

  // Gives back the slack: the capacity becomes max(count, 1).
  void Compact() { Resize(count_ > 0 ? count_ : 1); }

 private:
  void Resize(uint32_t capacity) {
    T** grown = static_cast<T**>(realloc(items_, size_t(capacity) * sizeof(T*)));
    if (!grown) return;
    if (capacity > capacity_) memset(grown + capacity_, 0, (capacity - capacity_) * sizeof(T*));
    items_ = grown;
    capacity_ = capacity;
  }

  T** items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = kStartCapacity;
};
