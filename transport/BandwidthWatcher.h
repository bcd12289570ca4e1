// The reachability watcher of the bandwidth client: while enabled it asks the decoder's port 2060
// for its bitrate every 5 s (ten requests at a time) and keeps a flag of whether the decoder
// answers. An answer from the decoder's address whose text holds "reply" sets the flag; three
// silent passes in a row clear it, and so does a request that cannot be sent.
//
// The watcher owns its thread "BWCT Watch"; Stop ends and joins it.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/system/SystemTypes.h"

class BwctWatcher {
 public:
  // Towards the target (IPv4, network order).
  explicit BwctWatcher(uint32_t target) : target_(target) {}
  ~BwctWatcher() { Stop(); }
  BwctWatcher(const BwctWatcher&) = delete;
  BwctWatcher& operator=(const BwctWatcher&) = delete;

  // Clears the enable and reachable flags and starts the loop; false when the thread did not
  // start.
  bool Start();
  void Stop();
  void Enable() { enable_ = 1; }
  void Disable() { enable_ = 0; }
  bool Reachable() const { return reachable_.load() != 0; }

  // One pass of the loop: a socket, the wait for the enable flag, the requests and the 5 s wait
  // for an answer. The thread runs it until stopped; tests run it on their own clock.
  void RunOnce();

  static constexpr int kRequests = 10;
  static constexpr uint32_t kAnswerWaitMs = 5000;
  static constexpr uint32_t kSocketRetryMs = 2000;
  static constexpr int kMissesToUnreachable = 3;

 private:
  static DWORD ThreadEntry(LPVOID parameter);
  // Sleeps up to ms in short steps; false when asked to stop.
  bool Pause(uint32_t ms);

  uint32_t target_ = 0;
  std::atomic<int> enable_{0};
  std::atomic<int> reachable_{0};
  std::atomic<int> stop_{0};
  int misses_ = 0;  // on the watcher's thread
  HANDLE thread_ = nullptr;
};
