// Win32-style threads: named, with a fixed stack-size rule and a guard area, entered in the
// thread list while they run, pinned to the fast CPU cluster when they start, and reached
// through a handle that can be waited on (joining the thread), queried, re-prioritised and
// closed. The thread list and the handle list can be logged at any time.
//
// Lock order: the thread list's mutex before the handle list's mutex.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "framework/system/SystemTypes.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

// The one creation flag: the stack is the asked size rounded up to 64 KiB, not the next MiB.
constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x10000;

// Policy codes of the priority calls: 2 real-time first-in-first-out, any other real-time
// round robin.
constexpr int THREAD_POLICY_FIFO = 2;
constexpr int THREAD_POLICY_RR = 1;

// Starts a joinable thread named name ("UnNamed" for null, at most 31 characters kept) that runs
// function(parameter); its result becomes the exit code. Stack: below 64 KiB asked, 64 KiB with
// the flag and 1 MiB without; otherwise the size rounded up to 64 KiB, and without the flag the
// next whole MiB above that. Guard area 2048 bytes. When threadId is given it receives, before the
// thread can run, a non-zero word derived from the POSIX thread id: callers use it as their
// thread-running flag and clear it themselves as the thread body ends. A failure to create the
// thread ends the program (exit code 128).
HANDLE CreateThreadD(void* securityAttributes, size_t stackSize, LPTHREAD_START_ROUTINE function, LPVOID parameter,
                     DWORD flags, DWORD* threadId, const char* name);
// CreateThreadD with the name "UnNamed".
HANDLE CreateThread(void* securityAttributes, size_t stackSize, LPTHREAD_START_ROUTINE function, LPVOID parameter,
                    DWORD flags, DWORD* threadId);

// 1 and the exit code (when the pointer is given) once the thread has finished; 0 while it runs
// (the output untouched) or for a handle that is not an open thread handle.
BOOL GetExitCodeThread(HANDLE thread, int32_t* exitCode);
// The kernel thread id while the thread runs (0 just after creation, until the thread stored
// it); 0 after it finished or for a handle that is not an open thread handle.
DWORD GetThreadId(HANDLE thread);
// The calling thread's kernel thread id.
DWORD GetCurrentThreadId();

// The thread's scheduling priority; 0x7FFFFFFF for a handle that is not an open thread handle, a
// finished thread or a failed query.
int GetThreadPriority(HANDLE thread);
// Priority 0 gives normal scheduling; any other priority the real-time policy of the code,
// clamped into that policy's range. 1 set, 0 failed (logged). A null or non-thread handle ends
// the program (exit code 128).
BOOL SetThreadPriorityPolicy(HANDLE thread, int priority, int policyCode);
// SetThreadPriorityPolicy with round robin.
BOOL SetThreadPriority(HANDLE thread, int priority);
// The highest priority of the policy that the code selects.
int GetThreadPriorityMax(int policyCode);
// Raw POSIX policy and a priority clamped into its range: 0 or the error number.
int TSK_set_sched(pthread_t thread, int policy, int priority);
// TSK_set_sched with first-in-first-out scheduling.
int TSK_set_RT_thread(pthread_t thread, int priority);

// Log every running thread (kernel id, POSIX id, policy, priority, name, open handles) and every
// open thread handle, level 3, tag "FRWK".
void LogThreadList();
void LogHandleList();

// Pins the calling thread to the fast CPU cluster (argument -1: the whole cluster): 0 done, -1
// when the cluster is not known, otherwise the error number of the affinity call. The encoder
// installs its CPU topology's pinning here; without a hook (the host plug-in) threads are not
// pinned.
typedef int (*SystemThreadPinFunction)(int fastIndex);
void SystemSetThreadPinning(SystemThreadPinFunction pin);

// The thread branches of CloseHandle and WaitForSingleObject.
// Whether the handle is a thread handle, open or closed; tells by the address alone, so that a
// closed handle is never read.
bool SystemIsThreadHandleSlot(HANDLE handle);
// Releases an open thread handle without joining; a closed one is only logged. Returns 1.
BOOL SystemThreadHandleClose(HANDLE handle);
// The wait on a thread handle slot (see WaitForSingleObject); kWaitOnClosedThreadHandle when the
// handle is closed. A close or the thread's end during the wait leaves the record to the wait.
constexpr DWORD kWaitOnClosedThreadHandle = 0xFFFFFFFE;
DWORD SystemThreadHandleWait(HANDLE handle, DWORD ms);
