/*
 * Holds the application and the clock that the network layer asks, each behind an atomic pointer.
 * Both pointers start at built-in defaults and null puts those back, so NetApp and NetTime have an
 * object to return even before anything is installed.
 */
#include "transport/NetApplication.h"

#include <atomic>

#include "framework/Logger.h"
#include "framework/system/SystemClock.h"

namespace {

class DetachedApplication : public NetApplication {
 public:
  bool SendingEnabled() override { return false; }
  bool CaptureEnabled() override { return false; }
  int TargetBitrateKbps() override { return 0; }
  double BufferSeconds() override { return 3.0; }
  void RaiseRestart(const char* reason, int code) override {
    LogPrint(LOG_WARNING, LogTimer(), "NETW", "Restart request without an application: \"%s\", %d", reason, code);
  }
};

class SystemClock : public NetClock {
 public:
  uint32_t NowMs() override { return timeGetTime(); }
  double WallSeconds() override { return GetExactTimeSeconds(); }
};

DetachedApplication g_detached;
SystemClock g_systemClock;
std::atomic<NetApplication*> g_application{&g_detached};
std::atomic<NetClock*> g_clock{&g_systemClock};

}  // namespace

// Keeps the pointer and takes no ownership: the object must stay alive until another one, or null,
// is installed.
void NET_SetApplication(NetApplication* application) { g_application.store(application ? application : &g_detached); }

NetApplication& NetApp() { return *g_application.load(); }

void NET_SetClock(NetClock* clock) { g_clock.store(clock ? clock : &g_systemClock); }

NetClock& NetTime() { return *g_clock.load(); }
