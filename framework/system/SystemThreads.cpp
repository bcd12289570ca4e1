#include "framework/system/SystemThreads.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "framework/system/SystemCallFailure.h"
#include "framework/system/SystemConditionWait.h"
#include "framework/system/SystemEventObject.h"
#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemMutexHold.h"
#include "framework/system/SystemProcess.h"
#include "framework/system/SystemStrings.h"
#include "framework/system/SystemTailer.h"

static_assert(std::is_same_v<pthread_t, unsigned long>, "the thread list is keyed by the POSIX thread id");

namespace {

constexpr const char* kTag = "FRWK";
constexpr size_t kStackUnit = 0x10000;
constexpr size_t kStackMegabyte = 0x100000;
constexpr size_t kGuardSize = 2048;
constexpr int kNoPriority = 0x7FFFFFFF;

// Who joins a thread: nobody yet, a waiter now, a waiter did, or nobody ever (handle closed).
enum class JoinState { kJoinable, kJoining, kJoined, kDetached };

}  // namespace

// The record of one thread, keyed by its POSIX thread id. Freed by the last of the thread's end,
// the closing of its handle and the waits in progress on it.
struct ThreadData : CTailerElement<unsigned long> {
  std::atomic<uint32_t> kernelThreadId{0};
  LPVOID parameter = nullptr;
  LPTHREAD_START_ROUTINE function = nullptr;
  std::atomic<uint32_t> finished{0};
  uint32_t handleCount = 1;  // under the thread list's mutex
  std::atomic<uint32_t> exitCode{0};
  char name[32] = {};
  JoinState join = JoinState::kJoinable;  // under the thread list's mutex
  uint32_t waiters = 0;                   // waits inside SystemThreadHandleWait; under the thread list's mutex
};

struct HandleMark {
  uint32_t MagicNo = 0;
};

// The object behind a thread HANDLE: the mark, then the handle list's link keyed by the record.
struct ThreadHandle : HandleMark, CTailerElement<ThreadData*> {};

namespace {

// Thread handle objects come from chunks that are never given back to the heap, so that a handle
// that was closed can be recognised by its address and is never read as freed memory. A closed
// slot is handed out again only after kQuarantine others were closed after it: a stale close or
// wait finds the slot closed and takes the fault path instead of acting on another thread.
// Guarded by the handle list's mutex.
class ThreadHandleSlots {
 public:
  ThreadHandle* Take(ThreadData* record) {
    ThreadHandle* handle = nullptr;
    if (closed_.size() > kQuarantine) {
      handle = closed_.front();
      closed_.pop_front();
    } else {
      if (unused_ == kChunkSlots) AddChunk();
      handle = &chunks_.back()[unused_++];
    }
    handle->next = nullptr;
    handle->key = record;
    __atomic_store_n(&handle->MagicNo, MAGIC_THREAD, __ATOMIC_RELEASE);  // read without the mutex
    return handle;
  }

  void Give(ThreadHandle* handle) {
    __atomic_store_n(&handle->MagicNo, 0u, __ATOMIC_RELEASE);
    handle->key = nullptr;
    closed_.push_back(handle);
  }

  bool Owns(const void* address) const {
    const auto* byte = static_cast<const unsigned char*>(address);
    for (const auto& chunk : chunks_) {
      const auto* first = reinterpret_cast<const unsigned char*>(chunk.get());
      if (byte >= first && byte < first + sizeof(ThreadHandle) * kChunkSlots) {
        return size_t(byte - first) % sizeof(ThreadHandle) == 0;
      }
    }
    return false;
  }

 private:
  static constexpr size_t kQuarantine = 65536;
  static constexpr size_t kChunkSlots = 1024;

  void AddChunk() {
    chunks_.push_back(std::make_unique<ThreadHandle[]>(kChunkSlots));
    unused_ = 0;
  }

  std::vector<std::unique_ptr<ThreadHandle[]>> chunks_;
  size_t unused_ = kChunkSlots;  // slots of the newest chunk never handed out start here
  std::deque<ThreadHandle*> closed_;
};

struct ThreadRegistry {
  ThreadRegistry() { SystemConditionInit(&threadEnded); }

  CTailer<ThreadData, unsigned long, true> threads;  // running threads
  CTailer<ThreadHandle, ThreadData*, true> handles;  // open thread handles
  ThreadHandleSlots slots;                           // under the handle list's mutex
  pthread_cond_t threadEnded;                        // with the thread list's mutex
};

// Built once and never destroyed: threads that are still running while the program exits keep
// using the lists.
ThreadRegistry& Registry() {
  static ThreadRegistry* registry = new ThreadRegistry;
  return *registry;
}

[[maybe_unused]] const bool g_registryBuilt = (Registry(), true);

std::atomic<SystemThreadPinFunction> g_pin{nullptr};

const char* ErrorText(int error, char* buffer, size_t size) { return strerror_r(error, buffer, size); }

uint32_t KernelThreadId() { return uint32_t(gettid()); }

size_t ThreadStackSize(size_t asked, DWORD flags) {
  const bool reservation = (flags & STACK_SIZE_PARAM_IS_A_RESERVATION) != 0;
  if (asked < kStackUnit) return reservation ? kStackUnit : kStackMegabyte;
  const size_t rounded = (asked + kStackUnit - 1) / kStackUnit * kStackUnit;
  return reservation ? rounded : (rounded / kStackMegabyte + 1) * kStackMegabyte;
}

int PrepareAttributes(pthread_attr_t* attributes, size_t stackSize) {
  int error = pthread_attr_init(attributes);
  if (error == 0) error = pthread_attr_setstacksize(attributes, stackSize);
  if (error == 0) error = pthread_attr_setguardsize(attributes, kGuardSize);
  return error;
}

// The caller's running word: derived from the POSIX id and never 0.
DWORD RunningWord(pthread_t thread) {
  const DWORD low = DWORD(thread);
  return low ? low : 1;
}

ThreadHandle* OpenThreadHandle(ThreadRegistry& registry, ThreadData* record) {
  SystemMutexHold handlesHeld(registry.handles.Mutex());
  ThreadHandle* handle = registry.slots.Take(record);
  registry.handles.Append(handle);
  return handle;
}

void DiscardThreadHandle(ThreadRegistry& registry, ThreadHandle* handle) {
  SystemMutexHold handlesHeld(registry.handles.Mutex());
  registry.handles.Remove(handle);
  registry.slots.Give(handle);
}

void PinToFastCluster(const char* name) {
  const SystemThreadPinFunction pin = g_pin.load();
  if (!pin) return;
  const int error = pin(-1);
  if (error == 0) return;
  char text[128];
  SystemLog(5, kTag, "Task %s Error in the syscall setaffinity: err=%d=0x%x %s", name, error, unsigned(error),
            ErrorText(error, text, sizeof(text)));
}

// Called with the thread list's mutex held whenever the handle count, the waits in progress or
// the thread's place on the list change. With neither a handle nor a wait left, nobody can join
// the thread any more: the system reclaims it when it ends, and the record goes once the thread
// has left the list.
void ReleaseRecordIfUnused(ThreadRegistry& registry, ThreadData* record) {
  if (record->handleCount != 0 || record->waiters != 0) return;
  if (record->join == JoinState::kJoinable) {
    pthread_detach(record->key);
    record->join = JoinState::kDetached;
  }
  if (!registry.threads.Contains(record)) delete record;
}

// Takes the record off the thread list; frees it when nothing refers to it any more.
void FinishThread(ThreadData* record, DWORD exitCode, const char* name, uint32_t kernelThreadId) {
  ThreadRegistry& registry = Registry();
  SystemMutexHold threadsHeld(registry.threads.Mutex());
  const bool listed = registry.threads.Contains(record);
  if (listed) {
    record->exitCode.store(exitCode);
    record->finished.store(1);
    registry.threads.Remove(record);
    pthread_cond_broadcast(&registry.threadEnded);
  }
  SystemLog(3, kTag, "Thread exit NAME \"%s\" TID=%u stay=%u", name, kernelThreadId,
            unsigned(registry.threads.Count()));
  if (!listed) {
    SystemLog(5, kTag, "Thread BAD LIST!! %p != %p", static_cast<void*>(nullptr), static_cast<void*>(record));
    return;
  }
  ReleaseRecordIfUnused(registry, record);
}

void* MacThreadFunction(void* argument) {
  auto* record = static_cast<ThreadData*>(argument);
  const uint32_t kernelThreadId = KernelThreadId();
  char name[sizeof(record->name)];
  {
    // The creator holds this mutex until it has published the thread id, so nothing of the
    // thread's own runs before the caller's running word is written.
    SystemMutexHold threadsHeld(Registry().threads.Mutex());
    record->kernelThreadId.store(kernelThreadId);
  }
  memcpy(name, record->name, sizeof(name));
  SystemLog(3, kTag, "Thread started NAME \"%s\" TID=%u", name, kernelThreadId);
  PinToFastCluster(name);
  const DWORD exitCode = record->function(record->parameter);
  FinishThread(record, exitCode, name, kernelThreadId);
  return nullptr;
}

// The thread's policy and priority while it is on the thread list; false when the query failed.
bool QueryScheduling(const ThreadData* record, int* policy, int* priority) {
  sched_param parameters{};
  if (pthread_getschedparam(record->key, policy, &parameters) != 0) return false;
  *priority = parameters.sched_priority;
  return true;
}

const char* PolicyText(int policy) {
  if (policy == SCHED_FIFO) return "FIFO";
  if (policy == SCHED_RR) return "  RR";
  return "NORM";
}

int ClampedPriority(int policy, int priority) {
  const int lowest = sched_get_priority_min(policy);
  const int highest = sched_get_priority_max(policy);
  if (lowest != -1 && priority < lowest) priority = lowest;
  if (highest != -1 && priority > highest) priority = highest;
  return priority;
}

int PosixPolicy(int policyCode) { return policyCode == THREAD_POLICY_FIFO ? SCHED_FIFO : SCHED_RR; }

// The record behind an open thread handle, or null for a closed one or any other handle; reads
// nothing of a handle that is not an open thread handle. Call with the thread list's mutex held:
// the record stays valid while it is.
ThreadData* OpenRecord(ThreadRegistry& registry, HANDLE handle) {
  SystemMutexHold handlesHeld(registry.handles.Mutex());
  if (!handle || !registry.slots.Owns(handle)) return nullptr;
  auto* threadHandle = static_cast<ThreadHandle*>(handle);
  return registry.handles.Contains(threadHandle) ? threadHandle->key : nullptr;
}

// Joins outside the thread list's mutex, which the caller holds once.
DWORD JoinThread(ThreadData* record, SystemMutexHold& threadsHeld) {
  record->join = JoinState::kJoining;
  threadsHeld.Release();
  const int error = pthread_join(record->key, nullptr);
  threadsHeld.Take();
  record->join = error == 0 ? JoinState::kJoined : JoinState::kJoinable;
  return error == 0 ? WAIT_OBJECT_0 : WAIT_FAILED;
}

// Waits until the thread ends (or the deadline passes) and joins it; the record is counted as
// waited on by the caller, so it stays.
DWORD WaitAndJoin(ThreadRegistry& registry, ThreadData* record, DWORD ms, const timespec& deadline,
                  SystemMutexHold& threadsHeld) {
  if (ms != INFINITE) {
    while (!record->finished.load()) {
      const int error = SystemConditionWaitUntil(&registry.threadEnded, registry.threads.Mutex(), deadline);
      if (error != 0 && !record->finished.load()) return error == ETIMEDOUT ? WAIT_TIMEOUT : WAIT_FAILED;
    }
  }
  // Another wait may have joined the thread meanwhile.
  if (record->join != JoinState::kJoinable) return WAIT_FAILED;
  return JoinThread(record, threadsHeld);
}

}  // namespace

HANDLE CreateThreadD(void*, size_t stackSize, LPTHREAD_START_ROUTINE function, LPVOID parameter, DWORD flags,
                     DWORD* threadId, const char* name) {
  auto* record = new (std::nothrow) ThreadData;
  if (!record) SystemEmergencyExit("out of memory for a thread");
  record->parameter = parameter;
  record->function = function;
  strlcpy(record->name, name ? name : "UnNamed", sizeof(record->name));

  pthread_attr_t attributes;
  int error = PrepareAttributes(&attributes, ThreadStackSize(stackSize, flags));
  ThreadRegistry& registry = Registry();
  SystemMutexHold threadsHeld(registry.threads.Mutex());
  ThreadHandle* handle = OpenThreadHandle(registry, record);
  registry.threads.Append(record);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, MacThreadFunction, record);
  pthread_attr_destroy(&attributes);
  if (error == 0) {
    record->key = thread;
    if (threadId) *threadId = RunningWord(thread);
    return handle;
  }
  registry.threads.Remove(record);
  DiscardThreadHandle(registry, handle);
  delete record;
  threadsHeld.Release();
  char text[128];
  SystemLog(5, kTag, "%s failed retval=%d (%s)", "CreateThreadD", error, ErrorText(error, text, sizeof(text)));
  SystemEmergencyExit(nullptr);
}

HANDLE CreateThread(void* securityAttributes, size_t stackSize, LPTHREAD_START_ROUTINE function, LPVOID parameter,
                    DWORD flags, DWORD* threadId) {
  return CreateThreadD(securityAttributes, stackSize, function, parameter, flags, threadId, nullptr);
}

BOOL GetExitCodeThread(HANDLE thread, int32_t* exitCode) {
  ThreadRegistry& registry = Registry();
  SystemMutexHold threadsHeld(registry.threads.Mutex());
  const ThreadData* record = OpenRecord(registry, thread);
  if (!record || !record->finished.load()) return 0;
  if (exitCode) *exitCode = int32_t(record->exitCode.load());
  return 1;
}

DWORD GetThreadId(HANDLE thread) {
  ThreadRegistry& registry = Registry();
  SystemMutexHold threadsHeld(registry.threads.Mutex());
  const ThreadData* record = OpenRecord(registry, thread);
  if (!record || record->finished.load()) return 0;
  return record->kernelThreadId.load();
}

DWORD GetCurrentThreadId() { return KernelThreadId(); }

int GetThreadPriority(HANDLE thread) {
  ThreadRegistry& registry = Registry();
  SystemMutexHold threadsHeld(registry.threads.Mutex());
  const ThreadData* record = OpenRecord(registry, thread);
  int policy = 0;
  int priority = 0;
  if (!record || !registry.threads.Contains(record) || !QueryScheduling(record, &policy, &priority)) return kNoPriority;
  return priority;
}

BOOL SetThreadPriorityPolicy(HANDLE thread, int priority, int policyCode) {
  static const char kCall[] = "SetThreadPriorityPolicy";
  ThreadRegistry& registry = Registry();
  SystemMutexHold threadsHeld(registry.threads.Mutex());
  ThreadData* record = OpenRecord(registry, thread);
  if (!record) {
    threadsHeld.Release();
    SystemCallFailure(kCall, kUninitializedThreadHandle);
  }
  SystemLog(3, kTag, "#ThreadPriority# for %s pID=0x%lu Priority %i", record->name, record->key, priority);
  // A thread off the list may be gone: its POSIX id must not be used any more.
  int error = ESRCH;
  if (registry.threads.Contains(record)) {
    error = priority != 0 ? TSK_set_sched(record->key, PosixPolicy(policyCode), priority)
                          : TSK_set_sched(record->key, SCHED_OTHER, 0);
  }
  if (error == 0) return 1;
  char text[128];
  SystemLog(5, kTag, "%s failed retval=%d (%s)", kCall, error, ErrorText(error, text, sizeof(text)));
  return 0;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  return SetThreadPriorityPolicy(thread, priority, THREAD_POLICY_RR);
}

int GetThreadPriorityMax(int policyCode) { return sched_get_priority_max(PosixPolicy(policyCode)); }

int TSK_set_sched(pthread_t thread, int policy, int priority) {
  int currentPolicy = 0;
  sched_param parameters{};
  const int error = pthread_getschedparam(thread, &currentPolicy, &parameters);
  if (error != 0) return error;
  parameters.sched_priority = ClampedPriority(policy, priority);
  return pthread_setschedparam(thread, policy, &parameters);
}

int TSK_set_RT_thread(pthread_t thread, int priority) { return TSK_set_sched(thread, SCHED_FIFO, priority); }

void LogThreadList() {
  SystemLog(3, kTag, "Thread List start");
  ThreadRegistry& registry = Registry();
  registry.threads.ForEach([](ThreadData* record) {
    int policy = -1;
    int priority = 0;
    if (!QueryScheduling(record, &policy, &priority)) priority = 0;
    SystemLog(3, kTag, "Thread TID=%u PID=%zu %s %2i NAME:\"%s\" Handles=%i", record->kernelThreadId.load(),
              size_t(record->key), PolicyText(policy), priority, record->name, int(record->handleCount));
  });
  SystemLog(3, kTag, "Thread List end");
}

void LogHandleList() {
  SystemLog(3, kTag, "Handle List start");
  ThreadRegistry& registry = Registry();
  SystemMutexHold threadsHeld(registry.threads.Mutex());
  registry.handles.ForEach([](ThreadHandle* handle) {
    const ThreadData* record = handle->key;
    SystemLog(3, kTag, "Handle TID=%u PID=%zu NAME:\"%s\"", record->kernelThreadId.load(), size_t(record->key),
              record->name);
  });
  SystemLog(3, kTag, "Thread List end");
}

void SystemSetThreadPinning(SystemThreadPinFunction pin) { g_pin.store(pin); }

bool SystemIsThreadHandleSlot(HANDLE handle) {
  ThreadRegistry& registry = Registry();
  SystemMutexHold handlesHeld(registry.handles.Mutex());
  return registry.slots.Owns(handle);
}

BOOL SystemThreadHandleClose(HANDLE handle) {
  ThreadRegistry& registry = Registry();
  SystemMutexHold threadsHeld(registry.threads.Mutex());
  SystemMutexHold handlesHeld(registry.handles.Mutex());
  auto* threadHandle = static_cast<ThreadHandle*>(handle);
  if (!registry.handles.Contains(threadHandle)) {
    SystemLog(5, kTag, "try to close thread handle twice!!!");
    return 1;
  }
  registry.handles.Remove(threadHandle);
  ThreadData* record = threadHandle->key;
  registry.slots.Give(threadHandle);
  handlesHeld.Release();
  if (--record->handleCount != 0) return 1;
  if (registry.threads.Contains(record)) {
    SystemLog(4, kTag, "WARN: CloseHandle on NOT finished thread %s %li", record->name, long(record->key));
  }
  ReleaseRecordIfUnused(registry, record);
  return 1;
}

DWORD SystemThreadHandleWait(HANDLE handle, DWORD ms) {
  ThreadRegistry& registry = Registry();
  const timespec deadline = ms != INFINITE ? SystemDeadlineAfter(ms) : timespec{};
  SystemMutexHold threadsHeld(registry.threads.Mutex());
  ThreadData* record = OpenRecord(registry, handle);
  if (!record) return kWaitOnClosedThreadHandle;
  if (ms == 0) return record->finished.load() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  if (record->join != JoinState::kJoinable) return WAIT_FAILED;
  // Counted as a wait in progress, the record outlives a close or the thread's end meanwhile.
  ++record->waiters;
  const DWORD result = WaitAndJoin(registry, record, ms, deadline, threadsHeld);
  --record->waiters;
  ReleaseRecordIfUnused(registry, record);
  return result;
}
