/*
 * Implements events and semaphores on one shared object: a mutex, a condition, a state count and a
 * pulse count. Setters and releasers change the counts under the mutex and then wake waiters,
 * which test them again under the same mutex before returning. A pulse only moves the pulse count,
 * so it frees current waiters without leaving anything for later ones. Waiting and closing also
 * accept thread handles, which are passed on to the thread module.
 */
#include "framework/system/SystemSync.h"

#include <atomic>

#include "framework/system/SystemCallFailure.h"
#include "framework/system/SystemConditionWait.h"
#include "framework/system/SystemEventObject.h"
#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemMutexHold.h"
#include "framework/system/SystemStrings.h"
#include "framework/system/SystemThreads.h"

namespace {

// Compared by address only and never followed here; atomic because SetEvent reads it without a
// lock.
std::atomic<HANDLE> g_timerEvent{nullptr};

// Callers use the result without a null test, because a bad handle ends the program here.
EventObject* CheckedEventObject(HANDLE handle, const char* call) {
  EventObject* object = EventObjectFrom(handle);
  if (!object) SystemCallFailure(call, kUninitializedSyncObject);
  return object;
}

class ObjectLock : public SystemMutexHold {
 public:
  explicit ObjectLock(EventObject* object) : SystemMutexHold(&object->mutex) {}
};

void Pulse(EventObject* object) {
  ObjectLock lock(object);
  // Waiters look only for a difference, so wrapping is harmless; the unsigned addition avoids
  // signed overflow.
  object->pulseCount = int32_t(uint32_t(object->pulseCount) + 1u);
  pthread_cond_broadcast(&object->condition);
}

void Set(EventObject* object) {
  ObjectLock lock(object);
  // Assigned rather than added, so two sets before a wait release just one auto-reset waiter.
  object->state = 1;
  if (object->manualReset) {
    pthread_cond_broadcast(&object->condition);
  } else {
    pthread_cond_signal(&object->condition);
  }
}

DWORD WaitForEventObject(EventObject* object, DWORD ms) {
  const bool finite = ms != INFINITE && ms != 0;
  // Fixed before the mutex is taken, so time spent blocked on it counts, and repeated wake-ups
  // cannot stretch the wait.
  const timespec deadline = finite ? SystemDeadlineAfter(ms) : timespec{};
  ObjectLock lock(object);
  // Read under the mutex: an earlier pulse is already included and cannot release this wait, while
  // a later one makes the numbers differ.
  const int32_t generation = object->pulseCount;
  auto pulsed = [&] { return object->pulseCount != generation; };
  auto signalled = [&] { return object->state != 0 || pulsed(); };
  if (ms == INFINITE) {
    while (!signalled()) pthread_cond_wait(&object->condition, &object->mutex);
  } else if (finite) {
    while (!signalled()) {
      if (SystemConditionWaitUntil(&object->condition, &object->mutex, deadline) != 0) break;
    }
  }
  // Tested again after a time-out, since the state may have been set just as time ran out. For 0
  // ms this is the only test.
  if (!signalled()) return WAIT_TIMEOUT;
  // Takes an auto-reset event from 1 to 0, or a semaphore from 3 to 2. A pulsed wait leaves the
  // state alone, even if it is also set.
  if (!object->manualReset && !pulsed()) object->state -= 1;
  return WAIT_OBJECT_0;
}

}  // namespace

HANDLE CreateEvent(void*, int manualReset, int initialState, const char*) {
  return EventObjectCreate(initialState, manualReset, 0);
}

BOOL SetEvent(HANDLE event) {
  EventObject* object = CheckedEventObject(event, "SetEvent");
  if (event == g_timerEvent.load()) {
    Pulse(object);
  } else {
    Set(object);
  }
  return 1;
}

BOOL ResetEvent(HANDLE event) {
  EventObject* object = CheckedEventObject(event, "ResetEvent");
  ObjectLock lock(object);
  object->state = 0;
  return 1;
}

BOOL PulseEvent(HANDLE event) {
  Pulse(CheckedEventObject(event, "PulseEvent"));
  return 1;
}

HANDLE CreateSemaphore(void*, LONG initialCount, LONG maximumCount, const char*) {
  // Without manual reset, a successful wait takes one unit from the count.
  return EventObjectCreate(initialCount, 0, maximumCount);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  EventObject* object = CheckedEventObject(semaphore, "ReleaseSemaphore");
  ObjectLock lock(object);
  if (previousCount) *previousCount = object->state;
  // Added in 64 bits so a large release cannot overflow. With 2 held, 3 released and a maximum of
  // 4, wanted is 5 and the count stays 2.
  const int64_t wanted = int64_t(object->state) + (releaseCount > 0 ? releaseCount : 0);
  if (wanted > object->maximumCount || wanted == 0) return 0;
  object->state = int32_t(wanted);
  // Several units may have become free, so all waiters wake; those that find the count at 0 go
  // back to waiting.
  pthread_cond_broadcast(&object->condition);
  return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD ms) {
  static const char kCall[] = "WaitForSingleObject";
  if (!handle) SystemCallFailureWithDetail(kCall, kUninitializedSyncObject, "hEvent hanle ==NULL");
  uint32_t mark = SystemHandleMark(handle);
  if (mark == MAGIC_EVENT) return WaitForEventObject(static_cast<EventObject*>(handle), ms);
  if (mark == MAGIC_THREAD) {
    // The thread wait looks the handle up again under the lists' mutexes: a handle closed
    // meanwhile reads as mark 0.
    const DWORD result = SystemThreadHandleWait(handle, ms);
    if (result != kWaitOnClosedThreadHandle) return result;
    mark = 0;
  }
  char detail[64];
  slprintf(detail, "Incorrect MagicNo= %d", int32_t(mark));
  SystemCallFailureWithDetail(kCall, kUninitializedSyncObject, detail);
}

BOOL CloseEvent(HANDLE event) {
  EventObject* object = CheckedEventObject(event, "SetEvent");
  // A failed exchange overwrites its expected value, so a copy is passed and event stays intact.
  HANDLE timerEvent = event;
  // The comparison and the unregistering are one atomic step, so a timer event registered in the
  // meantime is not cleared by mistake. Set runs only for an event that was not the registered
  // one.
  if (!g_timerEvent.compare_exchange_strong(timerEvent, nullptr)) Set(object);
  EventObjectDestroy(object);
  return 1;
}

BOOL CloseHandle(HANDLE handle) {
  if (!handle) {
    SystemLog(5, "FRWK", "ALARM: NULL pointed handle at CloseHandle");
    return 1;
  }
  // Thread handles are recognised by their address first: a closed one must not be read.
  if (SystemIsThreadHandleSlot(handle)) return SystemThreadHandleClose(handle);
  if (SystemHandleMark(handle) == MAGIC_EVENT) return CloseEvent(handle);
  SystemCallFailure("CloseHandle", kUninitializedHandleObject);
}

void SystemSetTimerEvent(HANDLE event) { g_timerEvent.store(event); }

HANDLE SystemGetTimerEvent() { return g_timerEvent.load(); }
