// Win32-style events, counting semaphores, the wait on any handle and the closing of any handle.
//
// A handle points at a heap object whose first word tells its kind (MAGIC_EVENT for events,
// semaphores and condition variables, MAGIC_THREAD, MAGIC_GLOBAL). A null handle or a wrong mark
// in any call below is a programming error that ends the program (exit code 128) after a
// level-5 "FRWK" line "<call>: Uninitialized sync object section!!!".
//
// Finite waits are measured on the monotonic clock. Events and semaphores are not counted
// references: the caller closes each one once, when no thread waits on it any more.
#pragma once

#include "framework/system/SystemTypes.h"

// A new event; manual-reset events stay set until ResetEvent, auto-reset events are cleared by
// the wait they release. Attributes and name are ignored: every call gives a new object.
HANDLE CreateEvent(void* securityAttributes, int manualReset, int initialState, const char* name);
// Sets the state (twice is once) and wakes every waiter (manual) or one (auto). On the system
// timer event it is a pulse instead: its waiters wake at once and nothing is stored. Returns 1.
BOOL SetEvent(HANDLE event);
// Clears the state. Returns 1.
BOOL ResetEvent(HANDLE event);
// Releases every thread waiting at this moment, consuming nothing; later waits are not
// released and the state is left as it is. Returns 1.
BOOL PulseEvent(HANDLE event);

// A new semaphore. The counts are taken as given.
HANDLE CreateSemaphore(void* securityAttributes, LONG initialCount, LONG maximumCount, const char* name);
// Stores the count before the call through previousCount (when given, also on refusal), then adds
// releaseCount when it is positive. Refuses (0, count unchanged) when the result would exceed the
// maximum or be 0; otherwise wakes the waiters and returns 1.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Waits for an event, a semaphore unit or a thread's end. 0 ms polls, INFINITE waits for ever.
// WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED. A wait released by a pulse consumes nothing. On a
// thread handle a time-out other than 0 joins the thread; 0 only tests whether it has finished.
DWORD WaitForSingleObject(HANDLE handle, DWORD ms);

// Sets the event (waking its waiters) and destroys it. Returns 1.
BOOL CloseEvent(HANDLE event);
// Closes an event or semaphore as CloseEvent, or releases a thread handle without joining the
// thread. A null handle is only logged ("ALARM: NULL pointed handle at CloseHandle"). Returns 1.
BOOL CloseHandle(HANDLE handle);

// The system timer event, which only its timer thread pulses: the module that owns it registers
// it here when it creates it (null unregisters). Closing it unregisters it as well. The host
// plug-in registers none.
void SystemSetTimerEvent(HANDLE event);
HANDLE SystemGetTimerEvent();
