/*
 * Runs the consuming end of the capture queue. Encoder_Thread waits on the frame event while fewer
 * sets are queued than the audio delay asks for, and otherwise releases the head, one set per
 * pass. Other threads steer it through the atomics of EncoderThreadState. A stop request empties
 * the queue and keeps the thread running, while an exit request ends the loop; both turn capture
 * off and signal the idle event.
 */
#include "capture/EncoderThreads.h"

#include "capture/CaptureFront.h"
#include "capture/FrameSetPool.h"
#include "capture/ProgressMarkers.h"
#include "framework/Logger.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"

namespace {

constexpr DWORD kFrameWaitMs = 1000;
constexpr DWORD kObserverPeriodMs = 1000;

// An empty queue counts as short even with a delay of 0. With a delay of 3, lengths 0 to 2 are
// short and 3 is enough.
bool QueueShorterThanDelay(const CaptureFrontState& front) {
  const unsigned queued = front.queueLength.load();
  return queued == 0 || queued < front.audioDelay.load();
}

// Stop request: capture off, the queue emptied, the stopping thread told.
void CarryOutStop(EncoderThreadState& threads, CaptureFrontState& front) {
  g_ProgressVET.store(3);
  {
    CriticalSectionHold held(&front.mutex);
    front.enabled.store(0);
    g_ProgressVET.store(4);
    threads.stopRequest.store(0);
  }
  g_ProgressVET.store(5);
  CapReleaseAllFrames();
  // Signalled last, so that a thread woken by it finds capture turned off and the drain done.
  SetEvent(front.idleEvent);
}

}  // namespace

EncoderThreadState& EncoderThreads() {
  static EncoderThreadState* state = new EncoderThreadState;  // never destroyed: read at exit
  return *state;
}

DWORD Encoder_Thread(LPVOID) {
  EncoderThreadState& threads = EncoderThreads();
  CaptureFrontState& front = CaptureFront();
  LogPrint(LOG_INFO, LogTimer(), "MAIN", "%s started TID=%u", "Encoder_Thread", unsigned(GetCurrentThreadId()));
  g_ProgressVET.store(1);
  while (threads.exitRequest.load() == 0) {
    g_ProgressVET.store(2);
    if (QueueShorterThanDelay(front) || threads.encoderOpen.load() == 0) {
      // The wait ends after a second even without a frame, so stop and exit requests are noticed
      // when no frames arrive.
      WaitForSingleObject(front.frameEvent, kFrameWaitMs);
      if (threads.exitRequest.load() != 0) break;
    }
    if (threads.stopRequest.load() != 0) CarryOutStop(threads, front);
    g_ProgressVET.store(8);
    if (front.enabled.load() != 0) {
      g_ProgressVET.store(9);
      // While capture is on, sets below the audio delay stay queued; once it is off, the rest is
      // released whatever the delay.
      if (QueueShorterThanDelay(front)) continue;
    }
    g_ProgressVET.store(36);
    CapReleaseQueuedFrame();
  }
  g_ProgressVET.store(38);
  // Cleared on the way out, otherwise a thread started later would leave its loop at once.
  threads.exitRequest.store(0);
  threads.encoderAlive.store(0);
  {
    CriticalSectionHold held(&front.mutex);
    front.enabled.store(0);
    g_ProgressVET.store(39);
    SetEvent(front.idleEvent);
  }
  LogPrint(LOG_INFO, LogTimer(), "MAIN", "Video encoding thread exit.");
  g_ProgressVET.store(40);
  return 0;
}

DWORD Observer_Thread(LPVOID) {
  EncoderThreadState& threads = EncoderThreads();
  while (threads.observerExit.load() == 0) WaitForSingleObject(threads.observerEvent, kObserverPeriodMs);
  threads.observerExit.store(0);
  threads.observerAlive.store(0);
  return 0;
}
