// A decoder of the Zarp tests on 127.0.0.1 at a free port: it reads Zarp datagrams, notes each
// data packet's transport payload by its first 4 bytes (metadata packets, type 253, left out) and
// the address it came from, and answers each datagram with its number while acknowledging. It
// can lose a path (everything from one address) or the first copy of chosen packets.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

class ZarpTestDecoder {
 public:
  ZarpTestDecoder();
  ~ZarpTestDecoder();
  ZarpTestDecoder(const ZarpTestDecoder&) = delete;
  ZarpTestDecoder& operator=(const ZarpTestDecoder&) = delete;

  uint16_t Port() const { return port_; }  // network order
  std::set<uint32_t> Received();
  std::set<uint32_t> Senders();

  std::atomic<bool> acknowledging{true};
  std::atomic<uint32_t> deafTo{0};  // datagrams from this address are lost
  std::atomic<int> dataLost{0};     // data datagrams lost so
  // The first copy of every data packet whose first 4 bytes are a multiple of this is lost (0:
  // none); its re-send arrives.
  std::atomic<uint32_t> loseFirstCopyOfEvery{0};
  std::atomic<int> firstCopiesLost{0};

 private:
  void Run();
  // Mutex held: whether this copy of the packet named `id` is lost on its way.
  bool LosesFirstCopy(uint32_t id);

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::set<uint32_t> received_;
  std::set<uint32_t> senders_;
  std::set<uint32_t> lostOnce_;
};
