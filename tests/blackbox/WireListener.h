// Every datagram that reaches a UDP port of the test's own network (127.0.0.1), collected on a
// thread of its own while the encoder runs beside the test, with the wall-clock time it arrived.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class WireListener {
 public:
  explicit WireListener(int port = 1770);
  ~WireListener();
  WireListener(const WireListener&) = delete;
  WireListener& operator=(const WireListener&) = delete;

  bool Bound() const { return bound_; }
  // What arrived so far.
  std::vector<std::vector<uint8_t>> Datagrams();
  // Ends the listening; what arrived.
  std::vector<std::vector<uint8_t>> Stop();
  // The wall-clock time (seconds since 1970) each datagram so far arrived, in the order above.
  std::vector<double> Arrivals();

 private:
  void Listen();

  int socket_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> datagrams_;  // under mutex_
  std::vector<double> arrivals_;                 // under mutex_
};
