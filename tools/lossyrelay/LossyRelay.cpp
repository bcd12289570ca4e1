/*
 * A single thread polls the listening sockets and one connected socket per sender, asks the path's
 * RelayPathDirection for the fate of a datagram it reads, and keeps the survivors in a heap
 * ordered by release time until SendDue passes them on. Forward datagrams leave by the sender's
 * own socket, answers by the listening socket that the sender used. Start has the configuration,
 * sockets and log ready before it creates the thread, and Stop joins it before closing them,
 * because the thread uses them without a lock. The mutex covers the counters and the growth of the
 * session list, which callers read from other threads.
 */
#include "LossyRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <queue>

#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"

namespace {

// An IPv4 UDP payload is at most 65507 bytes, so no datagram is cut short on reading.
constexpr size_t kDatagramMax = 65536;
constexpr size_t kMaxSessions = 64;
// Counted over all paths together; once the heap holds this many, further arrivals are dropped and
// counted under rate.
constexpr size_t kMaxDelayed = 200000;
constexpr uint64_t kPollCapNs = 50 * kRelayNsPerMs;  // the thread looks at its stop flag at least this often

bool IsLoopback(const sockaddr_in& address) { return (ntohl(address.sin_addr.s_addr) >> 24) == 127; }

// The kernel grants twice the size a socket asks for, for its bookkeeping: a datagram of 1000 to
// 1400 bytes is charged about 2300 bytes, one of 200 bytes about 1300.
constexpr int kKernelGrantFactor = 2;

// Receive and send buffers of the given size (in the kernel's accounting): above the system's
// limit when privileged (SO_*BUFFORCE), else up to that limit; and the kernel's count of dropped
// datagrams with every datagram read (SO_RXQ_OVFL).
void SizeBuffers(int fd, int bytes) {
  // Halved because the kernel doubles it again: for 6250000 wanted, 3125000 is asked, and
  // getsockopt then reports 6250000 if no limit applies.
  const int ask = bytes / kKernelGrantFactor;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &ask, sizeof(ask)) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ask, sizeof(ask));
  }
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &ask, sizeof(ask)) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &ask, sizeof(ask));
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on));
}

int OpenUdp(int bufferBytes) {
  // Non-blocking, since Run reads a socket until nothing is left; a blocking recvmsg would hold up
  // the thread and with it the due releases.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0) SizeBuffers(fd, bufferBytes);
  return fd;
}

int ReceiveBufferOf(int fd) {
  int bytes = 0;
  socklen_t length = sizeof(bytes);
  return getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, &length) == 0 ? bytes : 0;
}

// One datagram into buffer with its sender and the socket's drop count (0 when the datagram
// carried none: nothing dropped yet); the datagram's size, or -1 when none was waiting.
ssize_t ReceiveDatagram(int fd, uint8_t* buffer, size_t size, sockaddr_in* from, uint32_t* drops) {
  iovec vector{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
  msghdr message{};
  message.msg_name = from;
  message.msg_namelen = sizeof(*from);
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  const ssize_t got = recvmsg(fd, &message, 0);
  *drops = 0;
  if (got < 0) return got;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    // The length is checked before four bytes are copied, and memcpy makes no demand on the
    // alignment of CMSG_DATA.
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
      memcpy(drops, CMSG_DATA(c), sizeof(*drops));
    }
  }
  return got;
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b, bool anyPort) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && (anyPort || a.sin_port == b.sin_port);
}

}  // namespace

bool ParseRelayAddress(const std::string& text, sockaddr_in* address, bool allowNoPort) {
  const size_t colon = text.find(':');
  const std::string host = text.substr(0, colon);
  int port = 0;
  if (colon != std::string::npos) {
    char* end = nullptr;
    const long value = strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || end == text.c_str() + colon + 1 || value <= 0 || value > 65535) return false;
    port = int(value);
  } else if (!allowNoPort) {
    return false;
  }
  *address = {};
  address->sin_family = AF_INET;
  address->sin_port = htons(uint16_t(port));
  // inet_pton takes dotted decimal only, so host names fail; *address has been overwritten by then
  // even when the result is false.
  return inet_pton(AF_INET, host.c_str(), &address->sin_addr) == 1;
}

std::string RelayAddressText(const sockaddr_in& address) {
  char host[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &address.sin_addr, host, sizeof(host));
  return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

struct LossyRelay::State {
  struct Session {
    int listenIndex = 0;
    sockaddr_in sender{};
    int socket = -1;  // towards the target
    uint32_t socketDrops = 0;  // the kernel's count on that socket, as last read
    std::unique_ptr<RelayPathDirection> forward, back;
    RelayCounters forwardCounters, backCounters;
  };
  struct Delayed {
    uint64_t releaseNs;
    uint64_t order;
    int socket;
    // All zero (sin_family 0) for a forward datagram, whose socket is connected; the sender's
    // address for an answer.
    sockaddr_in to;
    std::vector<uint8_t> bytes;
    // With std::greater this puts the earliest release on top. Equal times go by order: (500, 3)
    // leaves before (500, 4), so datagrams released together keep their arrival order.
    bool operator>(const Delayed& other) const {
      return releaseNs != other.releaseNs ? releaseNs > other.releaseNs : order > other.order;
    }
  };

  RelayConfig config;
  int bufferBytes = 0;  // asked for every socket
  std::vector<int> listenSockets;
  std::vector<uint32_t> listenDrops;  // the kernel's count on each listening socket, as last read
  std::vector<std::unique_ptr<Session>> sessions;  // the thread's; read under the mutex
  std::mutex mutex;                                // guards the counters and the session list
  std::priority_queue<Delayed, std::vector<Delayed>, std::greater<Delayed>> delayed;
  uint64_t order = 0;
  FILE* dropLog = nullptr;
  std::chrono::steady_clock::time_point start;
  std::atomic<bool> stop{false};
  HANDLE thread = nullptr;
  // Shared by every read and valid until the next one, which is why Relay copies the bytes into
  // each heap entry.
  uint8_t buffer[kDatagramMax];

  // The relay's clock: arrivals and releases to the nanosecond, so that a datagram is held its
  // delay from the moment it was read, not from the start of that millisecond.
  uint64_t NowNs() const {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  }
  uint32_t NowMs() const { return uint32_t(NowNs() / kRelayNsPerMs); }

  const RelayPathRule* RuleFor(int listenIndex, const sockaddr_in& sender) const {
    for (const RelayPathRule& rule : config.rules) {
      if (rule.bySender && SameAddress(rule.address, sender, rule.address.sin_port == 0)) return &rule;
    }
    for (const RelayPathRule& rule : config.rules) {
      if (!rule.bySender && SameAddress(rule.address, config.listens[size_t(listenIndex)], false)) return &rule;
    }
    return nullptr;
  }

  // Finds the sender's session or makes one at its first datagram; null when the limit is reached
  // or no socket can be had. Along the way sameHost counts the earlier sessions of the same host
  // on this listening address: its first port gets rank 0, its second rank 1.
  Session* SessionFor(int listenIndex, const sockaddr_in& sender) {
    int sameHost = 0;
    for (auto& session : sessions) {
      if (session->listenIndex != listenIndex) continue;
      if (SameAddress(session->sender, sender, false)) return session.get();
      if (SameAddress(session->sender, sender, true)) ++sameHost;
    }
    if (sessions.size() >= kMaxSessions) return nullptr;
    auto session = std::make_unique<Session>();
    session->listenIndex = listenIndex;
    session->sender = sender;
    session->socket = OpenUdp(bufferBytes);
    // Connecting lets SendDue use plain send, and the kernel then delivers to this socket only
    // what comes from the target.
    if (session->socket < 0 ||
        connect(session->socket, reinterpret_cast<const sockaddr*>(&config.target), sizeof(config.target)) != 0) {
      if (session->socket >= 0) close(session->socket);
      return nullptr;
    }
    const RelayPathRule* rule = RuleFor(listenIndex, sender);
    // The path's name seeds its decisions: the listening address, the sender's host (its port
    // changes from run to run) and its rank among that host's senders.
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &sender.sin_addr, host, sizeof(host));
    const std::string name = RelayAddressText(config.listens[size_t(listenIndex)]) + " " + host + "#" +
                             std::to_string(sameHost);
    session->forward = std::make_unique<RelayPathDirection>(rule ? rule->forward : config.forward, config.seed,
                                                            name + " fwd");
    session->back = std::make_unique<RelayPathDirection>(rule ? rule->back : config.back, config.seed, name + " back");
    const std::string path = RelayAddressText(config.listens[size_t(listenIndex)]) + " " + RelayAddressText(sender);
    session->forwardCounters.path = path;
    session->forwardCounters.direction = "fwd";
    session->backCounters.path = path;
    session->backCounters.direction = "back";
    // The lock is needed only for the append, as no other thread changes the list. Sessions are
    // held by pointer, so the one returned stays put when the vector grows.
    std::lock_guard<std::mutex> lock(mutex);
    sessions.push_back(std::move(session));
    return sessions.back().get();
  }

  // Decides on the datagram in buffer and either counts and logs its drop or queues its copies.
  // Decide runs before the lock because only the relay thread touches the path's state.
  void Relay(RelayPathDirection& path, RelayCounters& counters, int socket, const sockaddr_in& to, size_t size) {
    const uint64_t nowNs = NowNs();
    const RelayDecision decision = path.Decide(nowNs, size);
    std::lock_guard<std::mutex> lock(mutex);
    ++counters.received;
    if (decision.drop != DropReason::kNone || delayed.size() >= kMaxDelayed) {
      const DropReason reason = decision.drop == DropReason::kNone ? DropReason::kRate : decision.drop;
      (reason == DropReason::kLoss ? counters.lost : reason == DropReason::kOutage ? counters.outage : counters.rate)++;
      if (dropLog) {
        // Release clock in milliseconds, path, direction, the datagram's number on that path and
        // direction counted from 1, the reason, then up to eight leading payload bytes in hex.
        fprintf(dropLog, "%u %s %s %llu %s ", uint32_t(nowNs / kRelayNsPerMs), counters.path.c_str(),
                counters.direction, static_cast<unsigned long long>(counters.received), DropReasonName(reason));
        for (size_t i = 0; i < size && i < 8; ++i) fprintf(dropLog, "%02x", buffer[i]);
        fputc('\n', dropLog);
      }
      return;
    }
    if (decision.copies == 2) ++counters.duplicated;
    for (int i = 0; i < decision.copies; ++i) {
      // Each copy takes its own order number, so two copies with the same release time still have
      // a fixed sequence.
      delayed.push(Delayed{decision.releaseNs[i], order++, socket, to, std::vector<uint8_t>(buffer, buffer + size)});
    }
  }

  void SendDue() {
    // Read once, so datagrams that fall due during the sending wait for the next round and the
    // loop ends.
    const uint64_t now = NowNs();
    while (!delayed.empty() && delayed.top().releaseNs <= now) {
      // A reference into the heap: the pop has to stay last, after the counters have been looked
      // up through it.
      const Delayed& next = delayed.top();
      const bool connected = next.to.sin_family == 0;
      const ssize_t sent =
          connected ? send(next.socket, next.bytes.data(), next.bytes.size(), 0)
                    : sendto(next.socket, next.bytes.data(), next.bytes.size(), 0,
                             reinterpret_cast<const sockaddr*>(&next.to), sizeof(next.to));
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (RelayCounters* counters = CountersOf(next)) {
          // A send that fails, for instance on a full send queue, returns -1 and counts as
          // overflow; it is not tried again. An empty datagram counts as forwarded, since 0 equals
          // 0.
          const bool whole = sent == ssize_t(next.bytes.size());
          ++(whole ? counters->forwarded : counters->overflow);
          if (whole) counters->forwardedBytes += next.bytes.size();
        }
      }
      delayed.pop();
    }
  }

  // A forward datagram is known by its session's own socket. An answer needs both the sender's
  // address and the listening socket, because one sender may use several listening addresses and
  // has a session on each.
  RelayCounters* CountersOf(const Delayed& sent) {
    for (auto& session : sessions) {
      if (sent.socket == session->socket) return &session->forwardCounters;
      if (sent.to.sin_family != 0 && SameAddress(sent.to, session->sender, false) &&
          sent.socket == listenSockets[size_t(session->listenIndex)]) {
        return &session->backCounters;
      }
    }
    return nullptr;
  }

  // A socket's drop count read with a datagram: what it grew by since the last reading goes to
  // the counters of that datagram's path.
  void CountDrops(uint32_t drops, uint32_t* last, RelayCounters& counters) {
    if (drops == 0 || drops == *last) return;
    std::lock_guard<std::mutex> lock(mutex);
    // The kernel's count runs on from the socket's creation, so only the growth is added. Unsigned
    // subtraction carries over a wrap: from 4294967290 to 4 gives 10.
    counters.overflow += uint32_t(drops - *last);
    *last = drops;
  }

  void Run() {
    std::vector<pollfd> polls;
    while (!stop.load()) {
      if (config.durationMs > 0 && NowMs() >= config.durationMs) break;
      // Rebuilt each round because SessionFor may have added sockets. Listening sockets come
      // first, then sessions in list order; the index arithmetic below relies on it.
      polls.clear();
      for (int fd : listenSockets) polls.push_back({fd, POLLIN, 0});
      for (auto& session : sessions) polls.push_back({session->socket, POLLIN, 0});
      // Waits to the nanosecond for the next release (a poll in whole milliseconds would hold a
      // datagram up to a millisecond past its time), at most the cap.
      uint64_t waitNs = kPollCapNs;
      if (!delayed.empty()) {
        const uint64_t now = NowNs(), due = delayed.top().releaseNs;
        // A release already due gives 0, which also keeps the unsigned difference from wrapping.
        // With a release 3 ms away the wait is 3 ms, with one 200 ms away it is the cap.
        waitNs = due <= now ? 0 : std::min(waitNs, due - now);
      }
      const timespec wait{time_t(waitNs / 1000000000), long(waitNs % 1000000000)};
      // A timeout (0) and an interrupted wait (-1) both fall through to SendDue.
      if (ppoll(polls.data(), polls.size(), &wait, nullptr) > 0) {
        for (size_t i = 0; i < polls.size(); ++i) {
          if (!(polls[i].revents & POLLIN)) continue;
          // At most 64 datagrams per socket and round, so that a busy sender cannot starve the
          // other sockets or hold back SendDue; the rest stays queued in the kernel and the next
          // ppoll returns at once.
          for (int taken = 0; taken < 64; ++taken) {
            sockaddr_in from{};
            uint32_t drops = 0;
            const ssize_t got = ReceiveDatagram(polls[i].fd, buffer, sizeof(buffer), &from, &drops);
            if (got < 0) break;
            if (i < listenSockets.size()) {
              Session* session = SessionFor(int(i), from);
              // The datagram is discarded, and the next one may belong to a known sender.
              // listenDrops stays unchanged, so kernel drops reported here go to the next datagram
              // that has a path.
              if (!session) continue;
              CountDrops(drops, &listenDrops[i], session->forwardCounters);
              Relay(*session->forward, session->forwardCounters, session->socket, sockaddr_in{}, size_t(got));
            } else {
              Session& session = *sessions[i - listenSockets.size()];
              CountDrops(drops, &session.socketDrops, session.backCounters);
              Relay(*session.back, session.backCounters, listenSockets[size_t(session.listenIndex)], session.sender,
                    size_t(got));
            }
          }
        }
      }
      SendDue();
    }
  }

  // The flag is set once Run has returned, whether its duration ran out or Stop ended it.
  static DWORD Thread(LPVOID parameter) {
    auto* relay = static_cast<LossyRelay*>(parameter);
    relay->state_->Run();
    relay->finished_.store(true);
    return 0;
  }
};

LossyRelay::LossyRelay() : state_(std::make_unique<State>()) {}

LossyRelay::~LossyRelay() { Stop(); }

bool LossyRelay::Start(const RelayConfig& config, std::string* error) {
  State& s = *state_;
  // The handle stays set until Stop, even after the duration ran out, so Stop has to come before
  // another Start.
  if (s.thread) {
    *error = "the relay runs already";
    return false;
  }
  if (config.listens.empty() || !IsLoopback(config.target) || config.target.sin_port == 0) {
    *error = "a listening address and a loopback target address with a port are needed";
    return false;
  }
  s.config = config;
  s.bufferBytes = AskedBufferBytes(config.streamKbps);
  for (const sockaddr_in& listen : config.listens) {
    if (!IsLoopback(listen)) {
      *error = "listening address " + RelayAddressText(listen) + " is not a loopback address";
      Stop();
      return false;
    }
    const int fd = OpenUdp(s.bufferBytes);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&listen), sizeof(listen)) != 0) {
      *error = "cannot listen on " + RelayAddressText(listen) + ": " + strerror(errno);
      // This socket is not in listenSockets yet, so it is closed here; Stop closes those bound
      // before it.
      if (fd >= 0) close(fd);
      Stop();
      return false;
    }
    s.listenSockets.push_back(fd);
    s.listenDrops.push_back(0);
  }
  if (!config.dropLogPath.empty()) {
    // "w" empties an existing log; "e" keeps the descriptor from being inherited across exec.
    s.dropLog = fopen(config.dropLogPath.c_str(), "we");
    if (!s.dropLog) {
      *error = "cannot write " + config.dropLogPath + ": " + strerror(errno);
      Stop();
      return false;
    }
  }
  s.start = std::chrono::steady_clock::now();
  s.stop.store(false);
  finished_.store(false);
  s.thread = CreateThreadD(nullptr, 0, State::Thread, this, 0, nullptr, "LossyRelay");
  if (!s.thread) {
    *error = "cannot start the relay thread";
    Stop();
    return false;
  }
  return true;
}

// Also cleans up after a Start that failed halfway, and may be called repeatedly. Joining comes
// first: the thread could otherwise poll a closed or reused descriptor or write to the closed log.
void LossyRelay::Stop() {
  State& s = *state_;
  s.stop.store(true);
  if (s.thread) {
    WaitForSingleObject(s.thread, INFINITE);
    CloseHandle(s.thread);
    s.thread = nullptr;
  }
  for (int fd : s.listenSockets) close(fd);
  s.listenSockets.clear();
  s.listenDrops.clear();
  // The sessions themselves stay, so Counters and ForwardedBytes still answer after Stop.
  for (auto& session : s.sessions) {
    if (session->socket >= 0) close(session->socket);
    session->socket = -1;
  }
  if (s.dropLog) fclose(s.dropLog);
  s.dropLog = nullptr;
}

// A snapshot by value, two entries per session: forward, then back, in the order in which the
// senders first appeared.
std::vector<RelayCounters> LossyRelay::Counters() {
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<RelayCounters> counters;
  for (auto& session : s.sessions) {
    counters.push_back(session->forwardCounters);
    counters.push_back(session->backCounters);
  }
  return counters;
}

// Duplicates count once per copy sent; answers to the senders are left out.
uint64_t LossyRelay::ForwardedBytes() {
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  uint64_t bytes = 0;
  for (auto& session : s.sessions) bytes += session->forwardCounters.forwardedBytes;
  return bytes;
}

int LossyRelay::AskedBufferBytes(uint32_t streamKbps) {
  // A second of the stream in bytes, twice over: what the kernel charges for datagrams of about
  // 1000 bytes and more.
  const uint64_t bytes = uint64_t(streamKbps) * 1000 / 8 * kKernelGrantFactor;
  // 25000 kbit/s gives 3125000 bytes a second, doubled 6250000. The cap is the largest even int,
  // 2147483646, so halving it in SizeBuffers loses nothing; 10000000 kbit/s would give 2500000000
  // and is capped.
  return int(std::min<uint64_t>(bytes, INT_MAX / kKernelGrantFactor * kKernelGrantFactor));
}

// Reads the listening sockets only; the senders' sockets are asked for the same size. It takes no
// lock, so it must not run at the same time as Start or Stop, which change the list.
int LossyRelay::ReceiveBufferBytes() const {
  const State& s = *state_;
  int smallest = 0;
  for (int fd : s.listenSockets) {
    const int bytes = ReceiveBufferOf(fd);
    smallest = smallest == 0 ? bytes : std::min(smallest, bytes);
  }
  return smallest;
}
