// Time sync between units: module "TimeSync" aligns the stream time stamps of several encoders
// over UDP multicast (group "TimeSyncGroup", default 226.1.1.1, port "TimeSyncPort", default
// 4321). The master sends its wall clock once a second (TimeSyncPacket.h); every slave keeps a
// smoothed shift, the master's clock minus its own, that the "VideoEncoder" thread adds to the
// capture time of each frame while the mode is not 0. The system clock is never touched.
//
// Settings: "TimeSyncMode" (0 off, 1 slave, 2 master; below 0 counts as 0, above 2 as 2),
// "TimeSyncPort", "TimeSyncGroup", "TimeSyncInterface" (interfaces to take the local address
// from, in order, "name*" trying name0 ... name8; empty: "eth*,en0*,enp0s*") and "TimeSyncShift"
// (the shift as text, read at configuration by a slave, written by it after every accepted
// packet when its "%.3f" text changed).
//
// One thread, "TimeSync" (real-time round robin, priority 99; a refusal is logged and the thread
// runs on at normal priority), owns the socket: it opens it, sends or receives, and closes it on
// errors (retrying every 100 ms) and at its end. Restart and stop never touch the socket; they
// set the state under the module's lock and wake the thread through an event descriptor that it
// polls beside the socket, so a stop takes effect at once. A slave that hears nothing for 5.3 s
// reports "TIMEOUT" and reopens, keeping its shift. Log lines use the tag "TSYN".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "capture/chain/TimeSyncPacket.h"
#include "framework/Modules.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemTypes.h"

class CProfSect;

class CTimeSync : public Modules::CModule {
 public:
  // Registers as a late module in the registry (the program's when null); settings come from the
  // section (the program's when null).
  explicit CTimeSync(Modules::ModuleRegistry* registry = nullptr, CProfSect* section = nullptr);
  // Stops the thread when it still runs.
  ~CTimeSync() override;

  const char* GetName() override { return "TimeSync"; }
  int ModuleInit() override;
  void ModuleStopWait() override;

  // Reads the settings and starts, restarts or stops the thread; stop 1 forces mode 0.
  void Configure(int stop);
  int Mode() const { return mode_.load(); }
  double Shift() const { return shift_.load(); }
  // The status text, bounded and terminated.
  void Status(char* text, size_t size) const;
  // A thread exists.
  bool ThreadRunning() const;

  // For tests, before the thread starts: the wall clock in seconds since 1970 (null: the real
  // one), and how long a slave waits for a datagram before it reports "TIMEOUT" (0: 5.3 s).
  void SetClock(double (*clock)()) { clock_ = clock ? clock : GetExactTimeSeconds; }
  void SetReceiveTimeout(int ms) { receiveTimeoutMs_ = ms > 0 ? ms : kReceiveTimeoutMs; }

 private:
  struct Settings {
    int mode = 0;
    int port = 0;
    std::string group;
    std::string interfaces;
  };

  static constexpr int kReceiveTimeoutMs = 5300;

  static DWORD ThreadEntry(LPVOID parameter);
  void ThreadLoop();
  // Opens and sets up the socket for the settings; -1 (logged) on failure.
  int OpenSocket(const Settings& settings);
  // One master send; the wait before the next step in ms, and whether the socket is to be reopened.
  int MasterStep(int socket, const Settings& settings, bool* reopen);
  // One slave receive (or wake); the wait before the next step, and whether to reopen.
  int SlaveStep(int socket, bool* reopen);
  // Waits up to ms for a wake; true when woken.
  bool WaitWake(int ms);
  void Wake();
  void StoreShift(double shift);

  CProfSect* section_;
  double (*clock_)() = GetExactTimeSeconds;
  int receiveTimeoutMs_ = kReceiveTimeoutMs;

  std::atomic<int> mode_{0};
  std::atomic<double> shift_{0.0};
  std::atomic<uint32_t> master_{0};
  std::atomic<uint32_t> second_{0};
  std::atomic<int> active_{0};

  mutable std::mutex configureLock_;  // one Configure at a time
  HANDLE thread_ = nullptr;           // under configureLock_
  mutable std::mutex lock_;
  Settings settings_;            // under lock_
  bool reopen_ = false;          // under lock_: the thread reopens its socket with the settings
  TimeSyncPeers peers_;          // the thread's
  int wakeDescriptor_ = -1;      // eventfd, for the module's life
};

// The program's module; the functions act on it (mode 0, shift 0, "OFF" before it is built).
CTimeSync* TimeSyncModule();
void ConfigureTimeSync(int stop);
void RestartTimeSync();
int GetTimeSyncMode();
double GetTimeSyncShift();
void GetTimeSyncStatus(char* text, size_t size);
