// Linear first-in-first-out element buffers whose data always start at the storage start, so a
// consumer can hand the storage pointer and the count to one system call. Every operation is a
// virtual operation of one interface, so buffers of different instantiations exchange data
// through it. With `locking` = 1 every operation holds the buffer's own recursive mutex.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "framework/system/SystemTailer.h"

template <class T>
class CBufferHead {
 public:
  virtual ~CBufferHead() = default;
};

template <class T>
class CBufferInterface : public CBufferHead<T> {
 public:
  virtual void Reset() = 0;
  virtual uint64_t UpdateCount() = 0;
  virtual int PutByte(const T* element) = 0;
  virtual int GetByte(T* element) = 0;
  virtual int PeekByte(T* element) = 0;
  virtual T* AddressAt(uint64_t offset) = 0;
  virtual uint64_t Skip(uint64_t n) = 0;
  virtual uint64_t Commit(uint64_t n) = 0;
  virtual int Put(const T* source, uint64_t n) = 0;
  virtual int PutFromBuffer(CBufferInterface* other, uint64_t n) = 0;
  virtual int PutFront(const T* source, uint64_t n) = 0;
  virtual uint64_t PutSomeFromBuffer(CBufferInterface* other) = 0;
  virtual uint64_t PutSome(const T* source, uint64_t n) = 0;
  virtual int Get(T* destination, uint64_t n) = 0;
  virtual int GetToBuffer(CBufferInterface* other, uint64_t n) = 0;
  virtual int GetBack(T* destination, uint64_t n) = 0;
  virtual uint64_t GetSome(T* destination, uint64_t n) = 0;
  virtual uint64_t GetSomeToBuffer(CBufferInterface* other) = 0;
  virtual int PeekAt(T* destination, uint64_t n, uint64_t offset) = 0;
  virtual int CopyToBuffer(CBufferInterface* other, uint64_t n) = 0;
  virtual uint64_t PeekSomeAt(T* destination, uint64_t n, uint64_t offset) = 0;
  virtual uint64_t CopySomeToBuffer(CBufferInterface* other) = 0;
  // What another buffer needs to know to decide an amount before it moves data.
  virtual uint64_t Count() = 0;
  virtual uint64_t Free() = 0;
};

template <class T, int locking>
class CBufferLinear : public CBufferInterface<T> {
  static_assert(std::is_trivially_copyable_v<T>, "buffer elements are moved as bytes");

 public:
  using Interface = CBufferInterface<T>;

  void Reset() override {
    Lock lock(mutex_);
    count_ = 0;
    write_ = read_;
  }

  uint64_t UpdateCount() override {
    Lock lock(mutex_);
    int64_t held = write_ - read_;
    if (held < 0) held += int64_t(capacity_);
    count_ = uint64_t(held);
    return count_;
  }

  int PutByte(const T* element) override { return Put(element, 1); }
  int GetByte(T* element) override { return Get(element, 1); }
  int PeekByte(T* element) override { return PeekAt(element, 1, 0); }

  T* AddressAt(uint64_t offset) override { return storage_ + offset; }

  uint64_t Skip(uint64_t n) override {
    Lock lock(mutex_);
    if (n > count_) return 0;
    DropFront(n);
    return n;
  }

  uint64_t Commit(uint64_t n) override {
    Lock lock(mutex_);
    if (n > FreeUnlocked()) return 0;
    Grow(n);
    return n;
  }

  int Put(const T* source, uint64_t n) override {
    Lock lock(mutex_);
    if (n > FreeUnlocked()) return 0;
    CopyElements(write_, source, n);
    Grow(n);
    return 1;
  }

  int PutFromBuffer(Interface* other, uint64_t n) override {
    Lock lock(mutex_);
    if (n > other->Count() || n > FreeUnlocked()) return 0;
    const uint64_t taken = other->GetSome(write_, n);
    Grow(taken);
    return taken > 0 ? 1 : 0;
  }

  int PutFront(const T* source, uint64_t n) override {
    Lock lock(mutex_);
    if (n > FreeUnlocked()) return 0;
    MoveElements(read_ + n, read_, count_);
    CopyElements(read_, source, n);
    Grow(n);
    return 1;
  }

  uint64_t PutSomeFromBuffer(Interface* other) override {
    Lock lock(mutex_);
    const uint64_t wanted = Smaller(other->Count(), FreeUnlocked());
    const uint64_t taken = wanted ? other->GetSome(write_, wanted) : 0;
    Grow(taken);
    return taken;
  }

  uint64_t PutSome(const T* source, uint64_t n) override {
    Lock lock(mutex_);
    const uint64_t k = Smaller(n, FreeUnlocked());
    CopyElements(write_, source, k);
    Grow(k);
    return k;
  }

  int Get(T* destination, uint64_t n) override {
    Lock lock(mutex_);
    if (n > count_) return 0;
    CopyElements(destination, read_, n);
    DropFront(n);
    return 1;
  }

  int GetToBuffer(Interface* other, uint64_t n) override {
    Lock lock(mutex_);
    if (n > count_ || n > other->Free()) return 0;
    const uint64_t accepted = other->PutSome(read_, n);
    DropFront(accepted);
    return 1;
  }

  int GetBack(T* destination, uint64_t n) override {
    Lock lock(mutex_);
    if (n > count_) return 0;
    CopyElements(destination, write_ - n, n);
    write_ -= n;
    count_ -= n;
    return 1;
  }

  uint64_t GetSome(T* destination, uint64_t n) override {
    Lock lock(mutex_);
    const uint64_t k = Smaller(n, count_);
    CopyElements(destination, read_, k);
    DropFront(k);
    return k;
  }

  uint64_t GetSomeToBuffer(Interface* other) override {
    Lock lock(mutex_);
    const uint64_t k = Smaller(count_, other->Free());
    if (k == 0) return 0;
    const uint64_t accepted = other->PutSome(read_, k);
    DropFront(accepted);
    return accepted;
  }

  int PeekAt(T* destination, uint64_t n, uint64_t offset) override {
    Lock lock(mutex_);
    if (offset > count_ || n > count_ - offset) return 0;
    CopyElements(destination, read_ + offset, n);
    return 1;
  }

  int CopyToBuffer(Interface* other, uint64_t n) override {
    Lock lock(mutex_);
    if (n > count_ || n > other->Free()) return 0;
    return other->PutSome(read_, n) > 0 ? 1 : 0;
  }

  uint64_t PeekSomeAt(T* destination, uint64_t n, uint64_t offset) override {
    Lock lock(mutex_);
    if (offset >= count_) return 0;
    const uint64_t k = Smaller(n, count_ - offset);
    CopyElements(destination, read_ + offset, k);
    return k;
  }

  uint64_t CopySomeToBuffer(Interface* other) override {
    Lock lock(mutex_);
    const uint64_t k = Smaller(count_, other->Free());
    return k ? other->PutSome(read_, k) : 0;
  }

  uint64_t Count() override {
    Lock lock(mutex_);
    return count_;
  }

  uint64_t Free() override {
    Lock lock(mutex_);
    return FreeUnlocked();
  }

  uint64_t Capacity() const { return capacity_; }
  // The data, always at the storage start.
  T* Data() { return read_; }
  // Null for non-locking buffers; owners lock it around several operations that belong together.
  std::recursive_mutex* Mutex() { return mutex_; }

 protected:
  CBufferLinear() = default;
  CBufferLinear(const CBufferLinear&) = delete;
  CBufferLinear& operator=(const CBufferLinear&) = delete;

  // Points the buffer, empty, at its storage.
  void AttachStorage(T* storage, uint64_t capacity) {
    Lock lock(mutex_);
    storage_ = read_ = write_ = storage;
    capacity_ = capacity;
    count_ = 0;
  }

 private:
  // Takes the mutex only when the buffer is a locking one.
  class Lock {
   public:
    explicit Lock(std::recursive_mutex* mutex) : mutex_(mutex) {
      if (mutex_) mutex_->lock();
    }
    ~Lock() {
      if (mutex_) mutex_->unlock();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    std::recursive_mutex* mutex_;
  };

  static uint64_t Smaller(uint64_t a, uint64_t b) { return a < b ? a : b; }
  static void CopyElements(T* to, const T* from, uint64_t n) {
    if (n) memcpy(static_cast<void*>(to), from, n * sizeof(T));
  }
  static void MoveElements(T* to, const T* from, uint64_t n) {
    if (n) memmove(static_cast<void*>(to), from, n * sizeof(T));
  }

  uint64_t FreeUnlocked() const { return capacity_ - count_; }

  void Grow(uint64_t n) {
    write_ += n;
    count_ += n;
  }

  // Removes n elements from the front and moves the rest down to the storage start.
  void DropFront(uint64_t n) {
    write_ -= n;
    count_ -= n;
    MoveElements(read_, read_ + n, count_);
  }

  T* read_ = nullptr;
  T* write_ = nullptr;
  T* storage_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t count_ = 0;

 public:
  uint8_t flags = 0;  // free for the owner's use; no operation reads it

 private:
  std::recursive_mutex ownMutex_;
  std::recursive_mutex* mutex_ = locking ? &ownMutex_ : nullptr;
};

// Storage of N elements inside the object.
template <class T, uint64_t N>
class CBufferBody {
 protected:
  T* BodyStorage() { return storage_; }
  static constexpr uint64_t BodyCapacity() { return N; }

 private:
  T storage_[N];
};

// Storage held elsewhere; released as an array at destruction when owned.
template <class T>
class CBufferBody<T, 0> {
 public:
  ~CBufferBody() {
    if (owns_) delete[] storage_;
  }

 protected:
  CBufferBody() = default;
  CBufferBody(const CBufferBody&) = delete;
  CBufferBody& operator=(const CBufferBody&) = delete;

  void SetBodyStorage(T* storage, bool owns) {
    if (owns_ && storage != storage_) delete[] storage_;
    storage_ = storage;
    owns_ = owns;
  }
  T* BodyStorage() { return storage_; }

 private:
  T* storage_ = nullptr;
  bool owns_ = false;
};

template <class T, int locking, uint64_t N>
class CLineBuffer : public CBufferBody<T, N>, public CBufferLinear<T, locking> {
 public:
  CLineBuffer() { this->AttachStorage(this->BodyStorage(), N); }
};

// A line buffer over storage supplied by its creator (owned: allocated with new[]).
template <class T, int locking>
class CLineBuffer<T, locking, 0> : public CBufferBody<T, 0>, public CBufferLinear<T, locking> {
 public:
  CLineBuffer() = default;
  CLineBuffer(T* storage, uint64_t capacity, bool owns) { SetStorage(storage, capacity, owns); }

  // Points the buffer, empty, at new storage; releases owned old storage.
  void SetStorage(T* storage, uint64_t capacity, bool owns) {
    this->SetBodyStorage(storage, owns);
    this->AttachStorage(storage, capacity);
  }
};

// A block of audio bytes in storage supplied by its creator, queued on the audio encoder's lists
// with its time stamp as the list key.
class AudioBlock : public CTailerElement<double>, public CLineBuffer<unsigned char, 0, 0> {
 public:
  AudioBlock() = default;
  AudioBlock(unsigned char* storage, uint64_t capacity, bool owns) : CLineBuffer(storage, capacity, owns) {}
};
