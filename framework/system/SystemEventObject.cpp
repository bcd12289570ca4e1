#include "framework/system/SystemEventObject.h"

#include <cstdlib>

#include "framework/system/SystemConditionWait.h"
#include "framework/system/SystemProcess.h"

uint32_t SystemHandleMark(HANDLE handle) {
  // Thread handle slots change their mark under the handle list's mutex while others look.
  return __atomic_load_n(static_cast<const uint32_t*>(handle), __ATOMIC_ACQUIRE);
}

EventObject* EventObjectCreate(int32_t state, int32_t manualReset, int32_t maximumCount) {
  auto* object = static_cast<EventObject*>(calloc(1, sizeof(EventObject)));
  if (!object) SystemEmergencyExit("out of memory for a sync object");
  object->state = state;
  object->manualReset = manualReset;
  object->maximumCount = maximumCount;
  pthread_mutex_init(&object->mutex, nullptr);
  SystemConditionInit(&object->condition);
  object->MagicNo = MAGIC_EVENT;
  return object;
}

void EventObjectDestroy(EventObject* object) {
  object->MagicNo = 0;
  pthread_cond_destroy(&object->condition);
  pthread_mutex_destroy(&object->mutex);
  free(object);
}

EventObject* EventObjectFrom(HANDLE handle) {
  if (!handle || SystemHandleMark(handle) != MAGIC_EVENT) return nullptr;
  return static_cast<EventObject*>(handle);
}
