// The system timer: the early module "SystemTimer", whose "Timer" thread pulses the system timer
// event every millisecond. Other subsystems wait on that event (SystemGetTimerEvent) with short
// time-outs as their common fine-grained clock. The event exists from ModuleCreate to
// ModuleDestroy and ticks from ModuleStart until ModuleStopEvent.
#pragma once

#include <atomic>

#include "framework/Modules.h"
#include "framework/system/SystemTypes.h"

class CSysTimer : public Modules::CModule {
 public:
  // Registers in the program's registry unless the tests name another.
  explicit CSysTimer(Modules::ModuleRegistry* registry = nullptr);
  // Stops and joins the thread of a timer that was not closed, and nothing more: the event is
  // left alive and registered, since other threads may still wait on it.
  ~CSysTimer() override;

  const char* GetName() override { return "SystemTimer"; }
  // Creates the event, registers it as the system timer event and clears the stop flag.
  int ModuleCreate(CProfSect* pSect, CArgList* pLine) override;
  // Starts the "Timer" thread at the highest first-in-first-out priority (a refusal is logged
  // and the timer runs at normal priority). 1 when the module was not created.
  int ModuleStart() override;
  void ModuleStopEvent() override;
  // Joins the thread.
  void ModuleStopWait() override;
  void ModuleClose() override;
  // Closes the event, which unregisters it.
  void ModuleDestroy() override;

  HANDLE Event() const { return event_; }

 private:
  static DWORD TimerThread(LPVOID parameter);

  HANDLE event_ = nullptr;
  HANDLE thread_ = nullptr;
  std::atomic<int> stop_{0};
};
