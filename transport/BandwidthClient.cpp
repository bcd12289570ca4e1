/*
 * Estimates throughput to a server by sending paced UDP probes and then asking the server what
 * arrived. BwctMeasure packs its arguments and, given a client, hands them to a detached thread
 * running RunMeasurement; its rounds go through BwctSendTest, which runs SendProbes and then
 * QueryServer on one socket. Finish stores the result in the client state and wakes the waiter.
 * Deadline and progress live in one process-wide record, so measurements must not overlap. The
 * time-up flag and a used client's done flag outlast a run; BwctClearTimeUp and BwctEventCreate
 * reset them before the next.
 */
#include "transport/BandwidthClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <vector>

#include "framework/DetachedThread.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/xml/Xml.h"
#include "framework/xml/XmlBody.h"
#include "framework/xml/XmlBodyFields.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "BWCT";

class SystemBwctIo : public BwctIo {
 public:
  uint32_t NowMs() override { return timeGetTime(); }
  uint32_t WallSeconds() override { return static_cast<uint32_t>(time(nullptr)); }
  void SleepMs(uint32_t ms) override { Sleep(ms); }
  int OpenSocket(bool bindLocalPort) override {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "ABN socket failed: %s", strerror(errno));
      return -1;
    }
    if (!bindLocalPort) return s;
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kBwctLocalPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // A failed bind is not fatal: the socket is still returned, and the kernel picks a free local
    // port at the first send.
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      LogPrint(LOG_INFO, LogTimer(), kTag, "ABN can't bind\n");
    }
    return s;
  }
  bool SendTo(int s, uint32_t address, const void* bytes, size_t length) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kBwctServerPort);
    // The address is already in network order, as BwctResolveHost delivers it, so only the port is
    // converted.
    to.sin_addr.s_addr = address;
    return sendto(s, bytes, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(length);
  }
  int Receive(int s, void* buffer, size_t size, uint32_t ms, uint32_t* fromAddress, uint16_t* fromPort) override {
    pollfd p{s, POLLIN, 0};
    // Timeout and poll error both give -1, which QueryServer takes as the end of the current
    // attempt.
    if (poll(&p, 1, static_cast<int>(ms)) <= 0) return -1;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_DONTWAIT keeps the time limit: poll can report a datagram that the kernel then drops,
    // and a blocking read would hang there.
    const ssize_t n = recvfrom(s, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) return -1;
    *fromAddress = from.sin_addr.s_addr;
    *fromPort = ntohs(from.sin_port);
    return static_cast<int>(n);
  }
  void CloseSocket(int s) override { close(s); }
};

SystemBwctIo g_systemIo;
// Null selects g_systemIo. The pointer is not owned, so an installed object must outlive its use.
// RunMeasurement fetches it once but BwctSendTest fetches it again each round, so a swap during a
// run would mix two clocks.
std::atomic<BwctIo*> g_io{nullptr};

BwctIo& Io() {
  BwctIo* io = g_io.load();
  return io ? *io : g_systemIo;
}

// Whole seconds to the deadline, 0 once it has passed; sets the time-up flag at 0.
int UpdateSecondsLeft(BwctIo& io) {
  BwctShared& shared = BwctState();
  const uint32_t remaining = shared.deadline.load() - io.NowMs();
  // A deadline behind now shows as a difference in the upper half of the range.
  const int left = remaining >= 0x80000000u ? 0 : static_cast<int>(remaining / 1000);
  shared.secondsLeft = left;
  // The division truncates, so 59500 ms left gives 59 but 999 ms gives 0: time is up as soon as
  // less than a full second remains.
  if (left == 0) shared.timeUp = 1;
  return left;
}

// A socket that closes itself.
class RoundSocket {
 public:
  explicit RoundSocket(BwctIo& io) : io_(io), socket_(io.OpenSocket()) {}
  ~RoundSocket() {
    if (socket_ >= 0) io_.CloseSocket(socket_);
  }
  // A copy would close the same descriptor twice.
  RoundSocket(const RoundSocket&) = delete;
  RoundSocket& operator=(const RoundSocket&) = delete;
  int Get() const { return socket_; }

 private:
  BwctIo& io_;
  int socket_;
};

// The probe phase: false when the round ended without reaching the query.
bool SendProbes(BwctIo& io, int s, BwctClientState* client, int capKbps, int probeLength, uint32_t durationMs) {
  BwctShared& shared = BwctState();
  // At least 8 bytes, so that the stamp in bytes 4 to 7 stays inside the buffer even when a
  // smaller probeLength is passed.
  std::vector<uint8_t> probe(static_cast<size_t>(std::max(probeLength, 8)), 0);
  const uint32_t stamp = io.WallSeconds();
  probe[4] = static_cast<uint8_t>(stamp >> 24);
  probe[5] = static_cast<uint8_t>(stamp >> 16);
  probe[6] = static_cast<uint8_t>(stamp >> 8);
  probe[7] = static_cast<uint8_t>(stamp);
  const uint32_t t0 = io.NowMs();
  bool sentFirst = false;
  uint32_t firstMs = 0;
  uint64_t bytesAfterFirst = 0;
  while (!client->done.load()) {
    // Checked on every pass, paused ones included, so the deadline also ends a round that the cap
    // is holding back. Returning false skips the query.
    if (shared.timeUp.load() || UpdateSecondsLeft(io) == 0) return false;
    const uint32_t now = io.NowMs();
    if (sentFirst) {
      // Within the first millisecond the rate is taken over a whole one: no division by zero, and
      // no burst that the cap never saw.
      const uint32_t elapsed = std::max<uint32_t>(now - firstMs, 1);
      // Kilobits of 1024 bits per second: 128000 bytes in 1000 ms give 128000 * 8000 / 1000 / 1024
      // = 1000. Above the cap the loop sleeps, and the growing elapsed time lowers the rate until
      // sending may resume.
      if (bytesAfterFirst * 8000 / elapsed / 1024 > static_cast<uint64_t>(std::max(capKbps, 0))) {
        io.SleepMs(1);
        continue;
      }
    }
    // The first probe only starts the rate clock and its bytes are not counted. A failed send
    // changes no counter and is tried again on the next pass.
    if (io.SendTo(s, client->target, probe.data(), probe.size())) {
      if (!sentFirst) {
        sentFirst = true;
        firstMs = now;
      } else {
        bytesAfterFirst += probe.size();
      }
    }
    // Paused passes jump back before this test, so a round ends only after a send attempt and can
    // run slightly past durationMs.
    if (io.NowMs() - t0 > durationMs) return true;
  }
  return false;
}

// The query phase: the server's kbps, or -1.
int QueryServer(BwctIo& io, int s, BwctClientState* client) {
  BwctShared& shared = BwctState();
  const std::string request = BwctBuildRequest();
  // One byte more than Receive may fill, leaving room for the terminator even after a reply of
  // full length.
  char reply[kBwctReplyMax + 1];
  for (int attempt = 1; attempt <= kBwctQueryAttempts; ++attempt) {
    if (client->done.load() || shared.timeUp.load() || UpdateSecondsLeft(io) == 0) return -1;
    // The send result is ignored, since a request that is lost or not sent is repeated by the next
    // attempt.
    io.SendTo(s, client->target, request.data(), request.size());
    const uint32_t askedAt = io.NowMs();
    for (;;) {
      // The wait is measured from the request, so stray datagrams cannot extend it: one arriving
      // after 400 ms leaves 600 ms to listen.
      const uint32_t waited = io.NowMs() - askedAt;
      if (waited >= kBwctQueryWaitMs) break;
      uint32_t fromAddress = 0;
      uint16_t fromPort = 0;
      const int n = io.Receive(s, reply, kBwctReplyMax, kBwctQueryWaitMs - waited, &fromAddress, &fromPort);
      if (n < 0) break;
      // Only the server itself answers; anything else on our port is someone else's.
      if (fromAddress != client->target || fromPort != kBwctServerPort) continue;
      reply[n] = '\0';
      LogPrint(LOG_INFO, LogTimer(), kTag, "reply = %s\n", reply);
      int kbps = 0;
      // A reply from the server that does not parse ends the query at once; only silence leads to
      // another attempt.
      if (!BwctParseReply(reply, static_cast<size_t>(n), &kbps)) return -1;
      LogPrint(LOG_INFO, LogTimer(), kTag, "count = %d\n", attempt);
      return kbps > 0 ? kbps : -1;
    }
  }
  return -1;
}

// Everything the measuring thread needs, held by value: the host is copied, and the shared pointer
// keeps the client state alive if the waiter leaves first.
struct MeasureArguments {
  std::string host;
  int maximumKbps;
  int rounds;
  int probeLength;
  uint32_t durationMs;
  double factor;
  uint32_t firstMs;
  int abnSeconds;
  std::shared_ptr<BwctClientState> client;
};

int RunMeasurement(const MeasureArguments& a);

void* MeasureThread(void* argument) {
  // Takes ownership first, so the arguments are freed when the thread ends. The result reaches the
  // waiter through the client state, not the return value.
  std::unique_ptr<MeasureArguments> a(static_cast<MeasureArguments*>(argument));
  RunMeasurement(*a);
  return nullptr;
}

// Result and done change under the lock that the waiter holds while testing done, so it can
// neither miss the wake-up nor read a half-finished result.
void Finish(BwctClientState* client, int result) {
  std::lock_guard<std::recursive_mutex> hold(client->lock);
  client->result = result;
  client->done = 1;
  client->condition.notify_all();
}

int RunMeasurement(const MeasureArguments& a) {
  BwctIo& io = Io();
  BwctShared& shared = BwctState();
  BwctClientState* client = a.client.get();
  // The lookup comes before the clock is read, so a slow name server does not use up the budget.
  client->target = BwctResolveHost(a.host.c_str());
  const uint32_t budgetMs = static_cast<uint32_t>(std::max(a.abnSeconds, 0)) * 1000u;
  const uint32_t start = io.NowMs();
  shared.start = start;
  shared.deadline = start + budgetMs;
  shared.secondsLeft = std::max(a.abnSeconds, 0);

  int64_t sum = 0;
  int successes = 0;
  bool failed = false;
  if (client->target == 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "ABN host not found: %s", a.host.c_str());
    failed = true;
  } else if (a.rounds < 1 || client->done.load()) {
    failed = true;
  } else {
    int cap = a.maximumKbps;
    int64_t budgetLeft = budgetMs;
    uint32_t previousStart = start;
    int failures = 0;
    bool failureClockRunning = false;
    uint32_t failureClock = 0;
    // The flag is not cleared here: if it is still set from an earlier run, no round starts and
    // the result is -1.
    for (int round = 0; !shared.timeUp.load(); ++round) {
      LogPrint(LOG_INFO, LogTimer(), kTag, "ABN TIME LEFT %d Bitrate=%d test_duration=%d\n", shared.secondsLeft.load(),
               shared.estimate.load(), static_cast<int>(a.durationMs));
      const uint32_t roundStart = io.NowMs();
      // The warm-up round's time and the first real round's start are not charged.
      if (!(a.firstMs != 0 && round < 2)) budgetLeft -= roundStart - previousStart;
      previousStart = roundStart;
      // A round starts only if its full probe time still fits. With a 10000 ms budget, 4000 ms
      // probes, no warm-up and 4200 ms per round, 5800 ms remain before the second round and 1600
      // ms before the third, which is not run.
      if (budgetLeft - static_cast<int64_t>(a.durationMs) < 0) break;
      if (a.firstMs != 0 && round == 0) {
        BwctSendTest(client, cap, a.probeLength, a.firstMs);
      } else {
        const int kbps = BwctSendTest(client, cap, a.probeLength, a.durationMs);
        LogPrint(LOG_INFO, LogTimer(), kTag, "brate1 = %d failed_count=%d\n", kbps, failures);
        if (kbps > 0) {
          sum += kbps;
          ++successes;
          failures = 0;
          // The next cap is twice the measured rate, limited by the maximum: with 5000 allowed,
          // 800 gives 1600 and 3000 gives 5000. The 64-bit product avoids overflow.
          cap = static_cast<int>(std::min<int64_t>(a.maximumKbps, 2 * static_cast<int64_t>(kbps)));
          // The average is truncated before the factor applies: rounds of 1000 and 1501 average
          // 1250, and a factor of 0.5 publishes 625.
          shared.estimate = static_cast<int>(static_cast<double>(sum / successes) * a.factor);
        } else {
          ++failures;
          const uint32_t now = io.NowMs();
          const bool spacedOut = failureClockRunning && now - failureClock > kBwctFailureSpacingMs;
          failureClockRunning = true;
          failureClock = now;
          // Ten failures in a row are tolerated and the eleventh ends the run. Giving up here
          // returns -1 even if earlier rounds succeeded.
          if (failures > kBwctFailureLimit || spacedOut) {
            failed = true;
            break;
          }
        }
      }
      // The warm-up counts as a round, so rounds = 4 with a warm-up leaves at most three measured
      // ones.
      if (round + 1 >= a.rounds || client->done.load()) break;
    }
    // Also protects the division below from a zero count when the loop ended without a success.
    if (successes == 0) failed = true;
  }
  const int result = failed ? -1 : static_cast<int>(static_cast<double>(sum / successes) * a.factor);
  Finish(client, result);
  LogPrint(LOG_INFO, LogTimer(), kTag, "brt = %d\n", result);
  return result;
}

// Without a client, a private state is created so that the round code can use one unconditionally;
// nobody else can stop such a run.
MeasureArguments Arguments(const char* host, int maximumKbps, int rounds, int probeLength, uint32_t durationMs,
                           double factor, uint32_t firstMs, BwctClient* client) {
  return MeasureArguments{host ? host : "",
                          maximumKbps,
                          rounds,
                          probeLength,
                          durationMs,
                          factor,
                          firstMs,
                          g_ProfSect.GetInt("ABN_TIME", 60),
                          client ? client->state : std::make_shared<BwctClientState>()};
}

}  // namespace

BwctShared& BwctState() {
  static BwctShared shared;
  return shared;
}

BwctIo& BwctSystemIo() { return g_systemIo; }
void BwctSetIo(BwctIo* io) { g_io = io; }
BwctIo& BwctCurrentIo() { return Io(); }

// The result is reset to -1 so that a wait ended by BwctStop before Finish reports failure.
// Without this call a reused client still has done set, and BwctMeasure returns at once.
void BwctEventCreate(BwctClient* client) {
  BwctClientState& s = *client->state;
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  s.done = 0;
  s.cancel = 0;
  s.result = -1;
}

// The measuring thread is not interrupted; it sees done at its next check. During a query that can
// take the rest of the current wait, up to 1000 ms.
void BwctStop(BwctClient* client) {
  BwctClientState& s = *client->state;
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  s.done = 1;
  s.cancel = 1;
  s.condition.notify_all();
}

uint32_t BwctResolveHost(const char* host) {
  if (!host || !*host) return 0;
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  uint32_t address = 0;
  if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return address;
  }
  in_addr dotted{};
  if (inet_pton(AF_INET, host, &dotted) == 1) address = dotted.s_addr;
  return address;
}

std::string BwctBuildRequest() {
  XmlBody body;
  XmlBodyBegin(body);
  XmlBodyOpenTag(body, "data");
  XmlBodyAddAttr(body, "command", "getBitrate");
  XmlBodyCloseTag(body);
  return XmlBodyFinish(body);
}

bool BwctParseReply(const char* text, size_t length, int* kbps) {
  *kbps = 0;
  if (!text || !IsXmlText(text, length)) return false;
  // The document parses in place: a copy of exactly the given bytes, terminated.
  std::string copy(text, strnlen(text, length));
  CXmlDoc document;
  document.LoadText(copy.c_str());
  if (document.GetError(nullptr) != kXmlStatusClean) return false;
  *kbps = XmlGetIntAttr(&document, "reply", "kbps", 0);
  return true;
}

void BwctClearTimeUp() { BwctState().timeUp = 0; }

// Sets neither the target nor the deadline, so the caller must have filled in both. Each round
// gets its own socket, and closing it discards replies still queued from that round.
int BwctSendTest(BwctClientState* client, int capKbps, int probeLength, uint32_t durationMs) {
  if (client->done.load()) return -1;
  BwctIo& io = Io();
  RoundSocket s(io);
  if (s.Get() < 0) return -1;
  if (!SendProbes(io, s.Get(), client, capKbps, probeLength, durationMs)) return -1;
  return QueryServer(io, s.Get(), client);
}

int BwctRunTest(const char* host, int maximumKbps, int rounds, int probeLength, uint32_t durationMs, double factor,
                uint32_t firstMs, BwctClient* client) {
  return RunMeasurement(Arguments(host, maximumKbps, rounds, probeLength, durationMs, factor, firstMs, client));
}

int BwctMeasure(const char* host, int maximumKbps, int rounds, int probeLength, uint32_t durationMs, double factor,
                uint32_t firstMs, BwctClient* client) {
  if (!client) return BwctRunTest(host, maximumKbps, rounds, probeLength, durationMs, factor, firstMs, nullptr);
  auto arguments = std::make_unique<MeasureArguments>(
      Arguments(host, maximumKbps, rounds, probeLength, durationMs, factor, firstMs, client));
  BwctClientState& s = *client->state;
  // If no thread starts, the unique_ptr still frees the arguments. After a start the thread may
  // already have deleted them, so they must not be touched again.
  if (CreateDetachedThread(nullptr, MeasureThread, arguments.get()) != 0) return -1;
  arguments.release();  // the thread owns them now
  std::unique_lock<std::recursive_mutex> hold(s.lock);
  // Testing done covers spurious wake-ups and a thread that finished before the wait began. The
  // caller must not already hold this recursive lock: wait releases only one level, and Finish
  // would block forever.
  s.condition.wait(hold, [&s] { return s.done.load() != 0; });
  return s.result;
}

int BwctMeasure(const char* host, int maximumKbps, int probeLength, uint32_t durationMs, uint32_t firstMs,
                BwctClient* client) {
  return BwctMeasure(host, maximumKbps, 4, probeLength, durationMs, 1.0, firstMs, client);
}
