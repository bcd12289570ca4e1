// Decoders for the wire tests: a UDP receiver and a TCP listener on 127.0.0.1 inside the test's
// private network, each reading on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZarpDecoder.h"

struct Datagram {
  std::vector<uint8_t> bytes;
  uint16_t sourcePort = 0;
  double arrival = 0.0;  // wall-clock seconds the kernel stamped on arrival
};

// Wall-clock seconds (the clock of the arrival stamps).
double WallNow();

// Every stream opens with a metadata packet (type 253): left out of the datagrams unless kept.
class UdpDecoder {
 public:
  explicit UdpDecoder(uint16_t port, bool keepMeta = false);
  ~UdpDecoder();
  UdpDecoder(const UdpDecoder&) = delete;
  UdpDecoder& operator=(const UdpDecoder&) = delete;

  std::vector<Datagram> Datagrams();
  size_t Count();
  bool WaitForCount(size_t count, int seconds = 10);

 private:
  void Run();

  int socket_ = -1;
  bool keepMeta_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Datagram> datagrams_;  // under the mutex
  std::thread thread_;
};

// Listens at construction (with a small receive buffer, so that a sender soon blocks on it).
class TcpDecoder {
 public:
  explicit TcpDecoder(uint16_t port);
  ~TcpDecoder();
  TcpDecoder(const TcpDecoder&) = delete;
  TcpDecoder& operator=(const TcpDecoder&) = delete;

  // Accepts the encoder's connection; false after 10 s without one.
  bool Accept();
  // Reads into the buffer until it holds at least size bytes, in reads of varying sizes with
  // pauses between them (a slow decoder); false when the stream ends first.
  bool ReadSlowly(std::vector<uint8_t>* buffer, size_t size);
  void CloseConnection();

 private:
  int listener_ = -1;
  int connection_ = -1;
};

// The receiver's Zarp decoder on 127.0.0.1 (a port the system chooses): acknowledges every data
// and echo datagram to its sender and keeps the payloads of the transport packets it hands on.
class ZarpLoopbackDecoder {
 public:
  ZarpLoopbackDecoder();
  ~ZarpLoopbackDecoder();
  ZarpLoopbackDecoder(const ZarpLoopbackDecoder&) = delete;
  ZarpLoopbackDecoder& operator=(const ZarpLoopbackDecoder&) = delete;

  uint16_t Port() const { return port_; }  // host order
  int Datagrams() const { return datagrams_.load(); }
  std::set<std::string> Payloads();

 private:
  void Run();

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> datagrams_{0};
  ZarpDecoder decoder_;
  std::mutex mutex_;
  std::set<std::string> payloads_;  // under the mutex
  std::thread thread_;
};
