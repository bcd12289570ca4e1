// A seeded, lossy user-space UDP relay for tests and the run script (no netem, no root). It
// listens on loopback addresses, forwards each sender's datagrams to one target from a socket of
// that sender's own, and hands the target's answers back to the sender from the address the
// sender used. Each sender arriving at a listening address is one path; per path and direction
// (forward: sender to target, back: target to sender) the settings of RelayPath.h apply: those
// of a rule naming the sender's address, else of a rule naming the listening address, else the
// defaults. Loopback only: listening and target addresses outside 127/8 are refused.
//
// Every socket of the relay gets receive and send buffers that hold a second of the stream it
// carries (RelayConfig::streamKbps), so that a relay thread kept from running for a while by a
// loaded machine loses nothing it did not choose to; what its sockets lose all the same (a full
// receive queue, a send refused) is counted apart from its chosen drops.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RelayPath.h"

struct RelayPathRule {
  bool bySender = false;    // a sender's address (its port 0: any port), else a listening address
  sockaddr_in address{};
  RelayPathSettings forward, back;
};

struct RelayConfig {
  std::vector<sockaddr_in> listens;
  sockaddr_in target{};
  uint64_t seed = 1;
  RelayPathSettings forward, back;  // the defaults
  std::vector<RelayPathRule> rules;
  std::string dropLogPath;  // one line per dropped datagram, or none
  uint32_t durationMs = 0;  // the relay stops by itself after this long; 0: until Stop
  // The stream's rate in kbit/s (of 1000 bits): the socket buffers are sized for a second of it.
  uint32_t streamKbps = 25000;
};

struct RelayCounters {
  std::string path;  // "<listening address> <sender address>"
  const char* direction = "fwd";
  uint64_t received = 0, forwarded = 0, duplicated = 0;
  uint64_t forwardedBytes = 0;  // the forwarded copies' UDP payload
  uint64_t lost = 0, outage = 0, rate = 0;
  // Datagrams the relay's own sockets lost: dropped by the kernel from a full receive queue (its
  // count, SO_RXQ_OVFL, comes with the next datagram read; a listening socket's is put on the
  // path of that datagram, exact where one sender uses the listening address), or refused by the
  // send queue. Not among the dropped, which the relay chose.
  uint64_t overflow = 0;
  uint64_t Dropped() const { return lost + outage + rate; }
};

// Parses "a.b.c.d:port" (port required unless allowNoPort, then 0); false on anything else.
bool ParseRelayAddress(const std::string& text, sockaddr_in* address, bool allowNoPort = false);
std::string RelayAddressText(const sockaddr_in& address);

class LossyRelay {
 public:
  LossyRelay();
  ~LossyRelay();  // stops
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  // Binds the listening sockets and starts the "LossyRelay" thread; false with the reason.
  bool Start(const RelayConfig& config, std::string* error);
  // Stops the thread (the datagrams still delayed are dropped, uncounted) and closes the sockets.
  void Stop();
  // Whether the thread ended by itself (its duration ran out).
  bool Finished() const { return finished_.load(); }
  std::vector<RelayCounters> Counters();
  // The bytes passed on towards the target so far, every path together.
  uint64_t ForwardedBytes();
  // The smallest receive buffer the kernel granted a socket of the relay, in bytes of its own
  // accounting (it charges a datagram of 1000 to 1400 bytes about 2300); 0 before Start. Below
  // the asked size without the privilege to pass the system's limit.
  int ReceiveBufferBytes() const;
  // The receive buffer asked for each socket: a second of the stream, in the kernel's accounting.
  static int AskedBufferBytes(uint32_t streamKbps);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::atomic<bool> finished_{false};
};
