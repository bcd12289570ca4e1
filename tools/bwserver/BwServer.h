// The bandwidth measurement's far end: on a UDP port (2060 by default) it rates each probe round
// and answers the bitrate request with what arrived.
//
// A round is the run of probes that carry one stamp (bytes 4..7); its rate is the bytes after its
// first probe x 8000 / 1024 / the milliseconds from its first to its last arrival (0 before a
// millisecond has passed). A request, an XML body with the element "data" whose "command" is
// "getBitrate", is answered from the server's port with
//   <?xml version="1.0" encoding="utf-8"?><body><reply kbps="N"/></body>
// giving the rate of the last round (or the fixed answer when one is set). Silent servers read
// and rate but never answer. Anything else is ignored.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/system/SystemTypes.h"

enum class BwDatagramKind { kIgnored, kProbe, kRequest };

// What one datagram is; the probe's stamp through the pointer.
BwDatagramKind BwReadDatagram(const uint8_t* bytes, size_t length, uint32_t* stamp);
std::string BwReplyText(int kbps);

// The rating of probe rounds, by arrival time in monotonic milliseconds.
class BwRoundRater {
 public:
  void Probe(uint32_t stamp, size_t length, uint32_t nowMs);
  // kbps of the current round; 0 before its second probe or before a millisecond passed.
  int Kbps() const;
  uint32_t Probes() const { return probes_; }

 private:
  bool started_ = false;
  uint32_t stamp_ = 0;
  uint32_t firstMs_ = 0;
  uint32_t lastMs_ = 0;
  uint64_t bytesAfterFirst_ = 0;
  uint32_t probes_ = 0;
};

struct BwServerOptions {
  std::string address = "127.0.0.1";
  int port = 2060;
  int fixedKbps = -1;  // >= 0: always this answer
  bool silent = false;
};

// The server with its own thread "BwServer".
class BwServer {
 public:
  explicit BwServer(BwServerOptions options) : options_(std::move(options)) {}
  ~BwServer() { Stop(); }
  BwServer(const BwServer&) = delete;
  BwServer& operator=(const BwServer&) = delete;

  // Binds the socket and starts the thread; false (with the reason on stderr) when it cannot.
  bool Start();
  // Ends the thread and closes the socket.
  void Stop();
  // Requests seen, and answered, so far.
  uint32_t Requests() const { return requests_.load(); }
  uint32_t Answers() const { return answers_.load(); }

  // The reply for one datagram that came in (empty: nothing to send); the rater's state moves.
  std::string Take(const uint8_t* bytes, size_t length, uint32_t nowMs);

 private:
  static DWORD ThreadEntry(LPVOID parameter);
  void Run();

  BwServerOptions options_;
  BwRoundRater rater_;  // on the thread only
  int socket_ = -1;
  HANDLE thread_ = nullptr;
  std::atomic<int> stop_{0};
  std::atomic<uint32_t> requests_{0};
  std::atomic<uint32_t> answers_{0};
};
