// The framework's intrusive singly linked list. An element type derives from CTailerElement
// with the key type of its list; the list neither allocates nor frees elements.
//
// Every operation takes the list's mutex: its own recursive mutex, or a recursive mutex of the
// list's owner (several lists guarded together). Being recursive, it may be held by a caller
// around several operations that belong together (Lock/Unlock). A search leaves a cursor on the
// predecessor of what it found, so that removing that element afterwards is one step. With
// kSignalsAppend every append signals the list's condition, on which consumers wait
// (WaitForAppend) with the mutex held once.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <type_traits>

#include "framework/system/SystemConditionWait.h"
#include "framework/system/SystemLocks.h"
#include "framework/system/SystemMutexHold.h"

template <class K>
struct CTailerElement {
  CTailerElement* next = nullptr;
  K key{};
};

template <class T, class K, bool kSignalsAppend = true>
class CTailer {
  using Link = CTailerElement<K>;
  static_assert(std::is_base_of_v<Link, T>, "list elements derive from CTailerElement of the list's key");

 public:
  // A list with its own recursive mutex.
  CTailer() : mutex_(&ownMutex_) {
    MutexInit(ownMutex_);
    InitCondition();
  }
  // A list guarded by its owner's recursive mutex, which must outlive the list.
  explicit CTailer(pthread_mutex_t* ownerMutex) : mutex_(ownerMutex) { InitCondition(); }

  ~CTailer() {
    if constexpr (kSignalsAppend) {
      pthread_mutex_lock(mutex_);
      pthread_cond_destroy(&appended_);
      pthread_mutex_unlock(mutex_);
    }
    if (mutex_ == &ownMutex_) pthread_mutex_destroy(&ownMutex_);
  }

  CTailer(const CTailer&) = delete;
  CTailer& operator=(const CTailer&) = delete;

  void Lock() { pthread_mutex_lock(mutex_); }
  void Unlock() { pthread_mutex_unlock(mutex_); }
  pthread_mutex_t* Mutex() { return mutex_; }

  uint64_t Count() {
    Guard guard(this);
    return count_;
  }
  T* Head() {
    Guard guard(this);
    return Element(head_);
  }
  T* Tail() {
    Guard guard(this);
    return Element(tail_);
  }
  // The element after this one in the list, or null; call with the mutex held.
  static T* Next(T* element) { return Element(AsLink(element)->next); }

  void Append(T* element) {
    Guard guard(this);
    Link* link = AsLink(element);
    link->next = nullptr;
    LinkAtTail(link, link, 1);
  }

  // Appends n elements of an array, in array order, with one signal.
  void AppendArray(T* elements, uint64_t n) {
    if (n == 0) return;
    Guard guard(this);
    for (uint64_t i = 0; i + 1 < n; ++i) AsLink(&elements[i])->next = AsLink(&elements[i + 1]);
    AsLink(&elements[n - 1])->next = nullptr;
    LinkAtTail(AsLink(&elements[0]), AsLink(&elements[n - 1]), n);
  }

  // Inserts behind the predecessor, or at the head when it is null; the cursor stays on the
  // predecessor.
  void InsertAfter(T* predecessor, T* element) {
    Guard guard(this);
    Link* before = predecessor ? AsLink(predecessor) : nullptr;
    Link* link = AsLink(element);
    link->next = before ? before->next : head_;
    if (before) {
      before->next = link;
    } else {
      head_ = link;
    }
    if (tail_ == before) tail_ = link;
    count_ += 1;
    cursor_ = before;
    Signal();
  }

  T* RemoveHead() {
    Guard guard(this);
    Link* first = head_;
    if (first) Unlink(nullptr, first);
    return Element(first);
  }

  // Whether the element is in the list; the cursor is left on its predecessor (null when it is
  // the head, the last element when it is absent).
  bool Contains(const T* element) {
    const Link* wanted = AsLink(element);
    return FindLink([wanted](const Link* link) { return link == wanted; }) != nullptr;
  }

  // The first element with the key, or null; the cursor as for Contains.
  T* Find(const K& key) {
    return Element(FindLink([&key](const Link* link) { return link->key == key; }));
  }

  // The first element for which the predicate holds, or null; the cursor as for Contains.
  template <class Predicate>
  T* FindIf(Predicate predicate) {
    return Element(FindLink([&predicate](Link* link) { return predicate(Element(link)); }));
  }

  // Removes the element: in one step when the cursor stands on its predecessor, else after a
  // walk from the head. False when it is not in the list.
  bool Remove(T* element) {
    Guard guard(this);
    Link* link = AsLink(element);
    if (!link || !head_) return false;
    Link* before = nullptr;
    if (cursor_ && cursor_->next == link) {
      before = cursor_;
    } else if (head_ != link) {
      before = head_;
      while (before && before->next != link) before = before->next;
      if (!before) return false;
    }
    Unlink(before, link);
    return true;
  }

  // Visits every element from the head; the cursor follows the walk. The visitor must not
  // change the list.
  template <class Visitor>
  void ForEach(Visitor visit) {
    Guard guard(this);
    for (Link* link = head_; link; link = link->next) {
      cursor_ = link;
      visit(Element(link));
    }
  }

  // One wait for an append, with the mutex held once by the caller: 1 woken (or spuriously), 0 on
  // time-out; INFINITE waits for ever, 0 returns at once.
  int WaitForAppend(DWORD ms) {
    static_assert(kSignalsAppend, "this list has no condition");
    return SystemConditionWait(&appended_, mutex_, ms);
  }

  // Signals the condition once more, for a consumer that passes a wake-up on.
  void SignalAppend() {
    static_assert(kSignalsAppend, "this list has no condition");
    pthread_cond_signal(&appended_);
  }

 private:
  class Guard : public SystemMutexHold {
   public:
    explicit Guard(CTailer* list) : SystemMutexHold(list->mutex_) {}
  };

  static Link* AsLink(T* element) { return static_cast<Link*>(element); }
  static const Link* AsLink(const T* element) { return static_cast<const Link*>(element); }
  static T* Element(Link* link) { return static_cast<T*>(link); }

  void InitCondition() {
    if constexpr (kSignalsAppend) SystemConditionInit(&appended_);
  }

  void Signal() {
    if constexpr (kSignalsAppend) pthread_cond_signal(&appended_);
  }

  void LinkAtTail(Link* first, Link* last, uint64_t n) {
    if (tail_) {
      tail_->next = first;
    } else {
      head_ = first;
    }
    tail_ = last;
    count_ += n;
    Signal();
  }

  template <class Match>
  Link* FindLink(Match match) {
    Guard guard(this);
    Link* before = nullptr;
    for (Link* link = head_; link; before = link, link = link->next) {
      if (match(link)) {
        cursor_ = before;
        return link;
      }
    }
    cursor_ = before;
    return nullptr;
  }

  void Unlink(Link* before, Link* link) {
    if (before) {
      before->next = link->next;
    } else {
      head_ = link->next;
    }
    if (tail_ == link) tail_ = before;
    link->next = nullptr;
    if (count_ > 0) count_ -= 1;
    cursor_ = nullptr;
  }

  uint64_t count_ = 0;
  Link* head_ = nullptr;
  Link* tail_ = nullptr;
  Link* cursor_ = nullptr;
  pthread_mutex_t ownMutex_{};
  pthread_mutex_t* mutex_;
  pthread_cond_t appended_{};
};
