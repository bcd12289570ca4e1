// The kernel-object look-alike behind event, semaphore and condition-variable handles, shared
// by the handle calls and the condition variables. Not for use outside the portability layer.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "framework/system/SystemTypes.h"

struct EventObject {
  uint32_t MagicNo;          // MAGIC_EVENT while alive, 0 once destroyed
  pthread_cond_t condition;  // monotonic clock
  pthread_mutex_t mutex;     // guards the fields below
  int32_t state;             // event: 0 or 1; semaphore: the count
  int32_t pulseCount;        // generation number of PulseEvent, wraps
  int32_t manualReset;       // 0 for auto-reset events and semaphores
  int32_t maximumCount;      // semaphore limit; 0 for events
};

// The first word of any framework handle object.
uint32_t SystemHandleMark(HANDLE handle);

// A new object with its mark set; an allocation failure ends the program.
EventObject* EventObjectCreate(int32_t state, int32_t manualReset, int32_t maximumCount);
// Clears the mark, destroys mutex and condition and frees the object.
void EventObjectDestroy(EventObject* object);
// The object behind a handle that carries the event mark, else null; logs nothing.
EventObject* EventObjectFrom(HANDLE handle);
