/*
 * Moves the pool's frame sets between two lists under the capture mutex: a set leaves the free
 * list, is appended to the queue, and returns to the free list when it is released as the queue's
 * head. Preparing, allocating and closing empty both lists first, and the first two then refill
 * the free list from the start of the pool. Frames lent by the device go back to it before their
 * set is dropped or reused. CapTakeFreeSet, CapReturnFreeSet and CapQueueFrameSet take no lock
 * themselves, so their caller must hold the mutex.
 */
#include "capture/FrameSetPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "capture/CaptureDevice.h"
#include "capture/CaptureFront.h"
#include "capture/ProgressMarkers.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemSync.h"

namespace {

constexpr DWORD kConversionPollMs = 10;

std::atomic<CapFrameSetAllocator> g_allocator{nullptr};

// Mirrors the count into an atomic, so that the encoder thread can poll the length without the
// mutex. It must follow each change of the queue, or that thread decides on an old length.
void PublishQueueLength(CaptureFrontState& state) { state.queueLength.store(state.queue.Count()); }

// The caller holds the mutex. Queued sets give their lent frames back before they are dropped,
// so closing never strands a device's buffers.
void EmptyLists(CaptureFrontState& state) {
  const bool lends = CapDeviceLendsFrames() != 0;
  while (CapPoolSet* set = state.queue.PopHead()) {
    if (lends && CapSetHoldsLentFrames(set->state)) CapGiveBackLentFrames(set);
  }
  state.freeList.Clear();
  PublishQueueLength(state);
}

// The caller holds the mutex exactly once: it is let go around each sleep so that other threads
// can take it, and is held again on return. The lists may have changed meanwhile, so read them
// only after this call.
void WaitForConversions(CaptureFrontState& state) {
  while (state.converting.load() != 0) {
    LeaveCriticalSection(&state.mutex);
    Sleep(kConversionPollMs);
    EnterCriticalSection(&state.mutex);
  }
}

// Takes the head off the queue (only while capture is off when asked) under the mutex, gives its
// lent frames back to the device and returns it to the free list.
void ReleaseHead(bool onlyWhileCaptureOff) {
  CaptureFrontState& state = CaptureFront();
  g_ProgressVET.store(50);
  CapPoolSet* set = nullptr;
  {
    CriticalSectionHold held(&state.mutex);
    if (onlyWhileCaptureOff && state.enabled.load() != 0) return;
    set = state.queue.PopHead();
    PublishQueueLength(state);
  }
  if (!set) return;
  // The set is on neither list here, so the device is called without the mutex. Appending it only
  // afterwards keeps it from being taken again while its frames are still being returned.
  if (CapSetHoldsLentFrames(set->state) && CapDeviceLendsFrames()) CapGiveBackLentFrames(set);
  g_ProgressVET.store(51);
  {
    CriticalSectionHold held(&state.mutex);
    state.freeList.Append(set);
  }
  g_ProgressVET.store(52);
}


}  // namespace

void CapSetFrameSetAllocator(CapFrameSetAllocator allocator) { g_allocator.store(allocator); }

bool CapAllocFrameSet(CapFrameSet* set, const VideoFrameFormat& format) {
  const CapFrameSetAllocator allocator = g_allocator.load();
  // With an allocator set, its answer is final: a failure does not fall back to the default one.
  return allocator ? allocator(set, format) : CapFrameSetAlloc(set, format);
}

unsigned CapFrameSetsPrepareLent(unsigned count) {
  CaptureFrontState& state = CaptureFront();
  CriticalSectionHold held(&state.mutex);
  EmptyLists(state);
  count = std::min(count, kFrameSetPoolSize);
  for (unsigned i = 0; i < count; ++i) {
    CapPoolSet* set = &state.pool[i];
    CapFrameSetReset(set);
    set->rawData.Reset();
    set->decimated = 0;
    state.freeList.Append(set);
  }
  state.maxSets.store(state.freeList.Count());
  return state.maxSets.load();
}

unsigned CapFrameSetsAllocate(unsigned count, const VideoFrameFormat& format) {
  CaptureFrontState& state = CaptureFront();
  CriticalSectionHold held(&state.mutex);
  EmptyLists(state);
  count = std::min(count, kFrameSetPoolSize);
  unsigned allocated = 0;
  for (; allocated < count; ++allocated) {
    CapPoolSet* set = &state.pool[allocated];
    // A failure ends the loop but keeps the sets made so far: if the fifth of 8 fails, 4 are on
    // the free list and 4 is returned.
    if (!CapAllocFrameSet(set, format)) break;
    set->rawData.Reset();
    set->decimated = 0;
    state.freeList.Append(set);
  }
  // Keeps the highest count since the last close, because closing releases entries by index: after
  // 8 sets and then 5, all 8 must still be released.
  state.allocatedSets = std::max(state.allocatedSets, allocated);
  state.maxSets.store(allocated);
  return allocated;
}

void CapFrameSetsClose() {
  CaptureFrontState& state = CaptureFront();
  CriticalSectionHold held(&state.mutex);
  // Comes before the lists are emptied and the memory is released, since a running conversion may
  // still be using a set.
  WaitForConversions(state);
  EmptyLists(state);
  for (unsigned i = 0; i < state.allocatedSets; ++i) CapFrameSetRelease(&state.pool[i]);
  state.allocatedSets = 0;
  state.maxSets.store(0);
}

// The mutex covers only the read. The set stays queued, so the pointer is good only until the head
// is released.
CapPoolSet* CapQueueHead() {
  CaptureFrontState& state = CaptureFront();
  CriticalSectionHold held(&state.mutex);
  return state.queue.Head();
}

int CapReleaseQueuedFrame() {
  ReleaseHead(false);
  return 0;
}

int CapDrainQueuedFrame() {
  ReleaseHead(true);
  return 0;
}

// Each pass takes the mutex anew for one head, so sets queued meanwhile are drained too.
int CapReleaseAllFrames() {
  while (CaptureFront().queueLength.load() > 0) CapReleaseQueuedFrame();
  return 0;
}

unsigned CapTrimFrameSets(unsigned n) {
  CaptureFrontState& state = CaptureFront();
  CriticalSectionHold held(&state.mutex);
  const unsigned inUse = state.maxSets.load();
  if (n > inUse || n < kMinFrameSets) return inUse;
  for (unsigned pass = 0; pass < inUse - n; ++pass) {
    CapPoolSet* set = state.freeList.PopHead();
    // Only free sets can go; queued ones stay. With 10 sets, 3 of them free, and an accepted n of
    // 6, the four passes release 3 and the result is 7.
    if (!set) continue;
    CapFrameSetRelease(set);
    state.maxSets.fetch_sub(1);
  }
  return state.maxSets.load();
}

void CapFlushQueuedFrames() {
  if (!CapDeviceLendsFrames()) return;
  CaptureFrontState& state = CaptureFront();
  CriticalSectionHold held(&state.mutex);
  AcquireSRWLockExclusive(&state.headLock);
  for (CapPoolSet* set = state.queue.Head(); set; set = set->next) {
    if (!CapSetHoldsLentFrames(set->state)) continue;
    CapGiveBackLentFrames(set);
    // The set keeps its place, so the queue's order and length do not change. The new state
    // records that its frames are gone, so that its later release does not give them back again.
    set->state = kCapSetNoPicture;
  }
  ReleaseSRWLockExclusive(&state.headLock);
}

// Works on integers because C++ gives no dependable order or difference for pointers into
// unrelated objects. An offset of three entry sizes gives index 3; a set allocated outside the
// pool, or an address inside an entry, gives null.
CapPoolSet* CapPoolSetOf(CapFrameSet* set) {
  CaptureFrontState& state = CaptureFront();
  const auto address = reinterpret_cast<uintptr_t>(set);
  const auto first = reinterpret_cast<uintptr_t>(static_cast<CapFrameSet*>(state.pool));
  if (!set || address < first) return nullptr;
  const uintptr_t offset = address - first;
  const uintptr_t index = offset / sizeof(CapPoolSet);
  if (offset % sizeof(CapPoolSet) != 0 || index >= kFrameSetPoolSize) return nullptr;
  return &state.pool[index];
}

void CapGiveBackLentFrames(CapFrameSet* set) {
  CCapDev* device = CapCurrentDevice();
  const int used = CapFrameSetUsedFrames(*set);
  for (int i = 0; i < used; ++i) device->ReleaseFrame(&set->frames[i]);
}

CapPoolSet* CapTakeFreeSet() { return CaptureFront().freeList.PopHead(); }

void CapReturnFreeSet(CapPoolSet* set) { CaptureFront().freeList.Append(set); }

void CapQueueFrameSet(CapPoolSet* set) {
  CaptureFrontState& state = CaptureFront();
  state.queue.Append(set);
  PublishQueueLength(state);
  // Set after the length is published, so the woken encoder thread already counts the new set.
  SetEvent(state.frameEvent);
}

FrameSetCensus CapFrameSetCensus() {
  CaptureFrontState& state = CaptureFront();
  CriticalSectionHold held(&state.mutex);
  FrameSetCensus census;
  std::vector<int> seen(kFrameSetPoolSize, 0);
  const auto visit = [&](const FrameSetList& list, unsigned* count) {
    unsigned walked = 0;
    // The bound ends the walk even when the links form a ring.
    for (CapPoolSet* set = list.Head(); set && walked <= kFrameSetPoolSize; set = set->next, ++walked) {
      CapPoolSet* own = CapPoolSetOf(set);
      // Both visits share the table, so a set met twice, in one list or across the two, makes the
      // census inconsistent, as does one outside the pool.
      if (!own || seen[size_t(own - state.pool)]++ != 0) census.consistent = false;
    }
    *count = walked;
    if (walked != list.Count()) census.consistent = false;
  };
  visit(state.freeList, &census.freeSets);
  visit(state.queue, &census.queuedSets);
  return census;
}
