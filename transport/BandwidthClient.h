// The bandwidth client: measures how fast the path to a far-end server can carry data. A round
// floods the server's port 2060 from local port 2059 with probe datagrams at a capped rate for a
// while, then asks the server by an XML request how many kbit/s (1024 bits) arrived. A measurement
// runs several rounds, doubling the cap after each success, inside the "ABN_TIME" budget. Every
// log line carries the tag "BWCT".
//
// Probe datagram: bytes 0..3 zero, bytes 4..7 the wall-clock seconds (big-endian, low 32 bits)
// at the start of the round, the same in every probe of the round; the rest is filler.
// Request: <?xml version="1.0" encoding="utf-8"?><body><data command="getBitrate" /></body>.
// Reply: at most 2047 bytes, an XML text whose element "reply" carries the integer "kbps".
//
// Time runs on the monotonic millisecond clock; deadlines compare by unsigned difference, so a
// wrap of the 32-bit clock does not end a measurement early or late. The clock and the socket
// come through BwctIo, which tests replace.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

constexpr uint16_t kBwctLocalPort = 2059;
constexpr uint16_t kBwctServerPort = 2060;
constexpr int kBwctQueryAttempts = 15;
constexpr uint32_t kBwctQueryWaitMs = 1000;
// The longest reply read; longer datagrams are cut.
constexpr size_t kBwctReplyMax = 2047;
// Failed rounds in a row after which a measurement gives up, and the longest time between two
// failures that it tolerates.
constexpr int kBwctFailureLimit = 10;
constexpr uint32_t kBwctFailureSpacingMs = 10000;

// The measurement state the negotiation and the metadata packet read (single 32-bit values,
// written by the measuring thread).
struct BwctShared {
  std::atomic<uint32_t> start{0};     // monotonic ms at the start of the current run
  std::atomic<uint32_t> deadline{0};  // start + "ABN_TIME" s
  std::atomic<int> secondsLeft{0};    // whole seconds to the deadline, 0 once passed
  std::atomic<int> timeUp{0};         // set at the deadline; ends every loop; cleared by the negotiation
  std::atomic<int> estimate{0};       // kbps: running average of the successful rounds x factor
};
BwctShared& BwctState();

// The clock and the socket of the measurements.
class BwctIo {
 public:
  virtual ~BwctIo() = default;
  virtual uint32_t NowMs() = 0;  // monotonic
  virtual uint32_t WallSeconds() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
  // A UDP socket bound to local port 2059 on all addresses; when the bind fails it logs "ABN
  // can't bind" and the socket stays unbound. Unbound at once when bindLocalPort is false (the
  // watcher's). -1 when no socket opens.
  virtual int OpenSocket(bool bindLocalPort = true) = 0;
  // One datagram to port 2060 of the address (network order); false when it did not go.
  virtual bool SendTo(int socket, uint32_t address, const void* bytes, size_t length) = 0;
  // Waits up to ms for one datagram: its length (cut at size) with the sender's address (network
  // order) and port (host order), or -1 when none came.
  virtual int Receive(int socket, void* buffer, size_t size, uint32_t ms, uint32_t* fromAddress,
                      uint16_t* fromPort) = 0;
  virtual void CloseSocket(int socket) = 0;
};
// The system's clock and sockets.
BwctIo& BwctSystemIo();
// Replaces the clock and sockets of every later call (null: the system's); tests only.
void BwctSetIo(BwctIo* io);
// The installed clock and sockets, else the system's.
BwctIo& BwctCurrentIo();

// One measurement that another thread may end. The state lives in a shared record so that a
// measuring thread that outlives its waiter never reaches freed memory.
struct BwctClientState {
  uint32_t target = 0;  // IPv4, network order
  std::recursive_mutex lock;
  std::condition_variable_any condition;
  std::atomic<int> done{0};
  std::atomic<int> cancel{0};
  int result = -1;  // kbps, -1 for failure; under the lock
};
struct BwctClient {
  std::shared_ptr<BwctClientState> state = std::make_shared<BwctClientState>();
};
// Clears the flags and the result for a new measurement.
void BwctEventCreate(BwctClient* client);
// Sets the done and cancel flags under the lock and wakes every waiter.
void BwctStop(BwctClient* client);

// The first IPv4 address of a host-name lookup, else the dotted text; 0 when neither gives one.
uint32_t BwctResolveHost(const char* host);

// The request and the reply.
std::string BwctBuildRequest();
// The "kbps" of the element "reply" of an XML text; false when the text is no parsable XML.
// A missing attribute reads as 0.
bool BwctParseReply(const char* text, size_t length, int* kbps);

// Ends the time-up state of an earlier run (the negotiation does this before it measures).
void BwctClearTimeUp();

// One probe round towards the client's target (client may be a bare state) and its query:
// the server's kbps, or -1.
int BwctSendTest(BwctClientState* client, int capKbps, int probeLength, uint32_t durationMs);
// The timed measurement of several rounds; -1 when it failed. The first round, when firstMs is
// not 0, runs that long and only warms the path up.
int BwctRunTest(const char* host, int maximumKbps, int rounds, int probeLength, uint32_t durationMs,
                double factor, uint32_t firstMs, BwctClient* client);
// Without a client runs BwctRunTest at once; with one, runs it on a detached thread and waits
// until it is done or stopped, then gives the client's result.
int BwctMeasure(const char* host, int maximumKbps, int rounds, int probeLength, uint32_t durationMs,
                double factor, uint32_t firstMs, BwctClient* client);
// Four rounds, factor 1.0.
int BwctMeasure(const char* host, int maximumKbps, int probeLength, uint32_t durationMs, uint32_t firstMs,
                BwctClient* client);
