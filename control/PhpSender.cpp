#include "control/PhpSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "control/ControlRequestHandler.h"
#include "control/PeerFilter.h"
#include "control/SettingsAccessors.h"
#include "framework/ArgList.h"
#include "framework/Logger.h"
#include "framework/system/SystemApi.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "PHPP";
constexpr int kDefaultPort = 1802;
constexpr int kHighestPort = 65535;
constexpr size_t kReceiveBufferBytes = 2048;
constexpr int kReadWaitMs = 3000;
constexpr int kListenBacklog = 128;
constexpr suseconds_t kAcceptWaitMicroseconds = 500000;
constexpr DWORD kDefaultRetryDelayMs = 1000;
constexpr DWORD kStopPollMs = 10;
constexpr size_t kAddressBytes = 64;
constexpr size_t kConnectionLimit = 16;
constexpr int kStopCheckMs = 500;

// The program's module, built before main and never destroyed: its thread may still run while
// the process exits.
[[maybe_unused]] CPHPSender& g_PhpSender = *new CPHPSender;

}  // namespace

CPHPSender& ProgramPhpSender() { return g_PhpSender; }

CPHPSender::CPHPSender(Modules::ModuleRegistry* registry, ControlServices* services)
    : Modules::CModule(false, Modules::kRankPhpLcd, registry), services_(services) {
  wakeEvent_ = CreateEvent(nullptr, 1, 0, nullptr);
}

CPHPSender::~CPHPSender() {
  ModuleStopEvent();
  ModuleStopWait();
  CloseHandle(wakeEvent_);
}

int CPHPSender::ModuleCreate(CProfSect* pSect, CArgList* pLine) {
  stop_.store(0);
  ResetEvent(wakeEvent_);
  port_ = 0;
  if (pLine && (pLine->Has("nophp") || pLine->Has("recv") || pLine->Has("test"))) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "PHP Module disabled");
    return 0;
  }
  CProfSect& section = pSect ? *pSect : g_ProfSect;
  debug_.store(section.GetInt("EnableDebugPHP", 0));
  peerMode_.store(section.GetInt("RemoteModePHP", 1));
  const int port = section.GetInt("PHPENCODER", kDefaultPort);
  if (port >= 1 && port <= kHighestPort) {
    port_ = port;
  } else {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "PHPENCODER %d is not a port (1 to %d): control socket not started", port,
             kHighestPort);
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "PHP subsystem Initialized, port # %d Enable Debug=%d", port_, debug_.load());
  return 0;
}

int CPHPSender::ModuleStart() {
  if (port_ > 0 && !thread_) {
    thread_ = CreateThreadD(nullptr, 0, ThreadEntry, this, 0, &threadId_, "PHP Sender");
  }
  return 0;
}

void CPHPSender::ModuleStopEvent() {
  stop_.store(1);
  SetEvent(wakeEvent_);
}

void CPHPSender::ModuleStopWait() {
  if (!thread_) return;
  do {
    ModuleStopEvent();
    std::lock_guard<std::mutex> lock(listenMutex_);
    if (listenSocket_ >= 0) shutdown(listenSocket_, SHUT_RDWR);
  } while (WaitForSingleObject(thread_, kStopPollMs) != 0);
  CloseHandle(thread_);
  thread_ = nullptr;
}

DWORD CPHPSender::ThreadEntry(LPVOID parameter) { return DWORD(static_cast<CPHPSender*>(parameter)->ThreadFunc()); }

int CPHPSender::ThreadFunc() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "CPHPSender::ThreadFunc() started TID=%u", GetCurrentThreadId());
  if (!PrepareSocket(0) && !Stopping()) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "ERROR: port %d is busy", port_);
    SystemEmergencyExit("PHP port is busy");
  }
  while (!Stopping()) ServeReadyConnections();
  for (const Connection& connection : connections_) close(connection.descriptor);
  connections_.clear();
  CloseListeningSocket();
  threadId_ = 0;
  LogPrint(LOG_INFO, LogTimer(), kTag, "CPHPSender::ThreadFunc END");
  return 0;
}

void CPHPSender::ServeReadyConnections() {
  const auto now = std::chrono::steady_clock::now();
  // A connection whose request did not come within its time-out is closed unanswered.
  std::erase_if(connections_, [now](const Connection& connection) {
    if (now < connection.deadline) return false;
    close(connection.descriptor);
    return true;
  });
  int waitMs = kStopCheckMs;
  if (!connections_.empty()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(connections_.front().deadline - now).count();
    if (left < waitMs) waitMs = int(left);
  }
  pollfd ready[kConnectionLimit + 1];
  ready[0] = {listenSocket_, POLLIN, 0};  // -1 while there is none: poll passes over it
  for (size_t i = 0; i < connections_.size(); ++i) ready[i + 1] = {connections_[i].descriptor, POLLIN, 0};
  const int count = poll(ready, nfds_t(connections_.size() + 1), waitMs);
  if (count <= 0 || Stopping()) return;
  // Requests first, in the order their connections came; a new connection waits its turn.
  std::vector<Connection> waiting;
  for (size_t i = 0; i < connections_.size(); ++i) {
    if (ready[i + 1].revents == 0) {
      waiting.push_back(connections_[i]);
      continue;
    }
    ServeConnection(connections_[i].descriptor, connections_[i].readOnly);
    close(connections_[i].descriptor);
  }
  connections_.swap(waiting);
  if (ready[0].revents != 0) AcceptConnection();
}

void CPHPSender::AcceptConnection() {
  uint8_t readOnly = 0;
  const int descriptor = Accept(&readOnly);
  if (descriptor < 0) return;
  if (connections_.size() >= kConnectionLimit) {
    // Every open connection is idle, waiting for its request: the oldest makes room.
    LogPrint(LOG_WARNING, LogTimer(), kTag, "%zu control connections wait for a request: the oldest is closed",
             connections_.size());
    close(connections_.front().descriptor);
    connections_.erase(connections_.begin());
  }
  connections_.push_back({descriptor, readOnly, std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadWaitMs)});
}

void CPHPSender::ServeConnection(int descriptor, uint8_t readOnly) {
  char buffer[kReceiveBufferBytes];
  const int count = ReceiveRequest(buffer, sizeof(buffer), descriptor);
  if (count == 0) return;
  answer_.Clear();
  if (!HandleRequest(buffer, count - 1, descriptor, readOnly)) return;
  if (debug_.load()) LogPrint(LOG_INFO, LogTimer(), kTag, "answer: %s", answer_.Text().c_str());
  // A client that left early must not end the program with SIGPIPE; a failed send is ignored.
  (void)send(descriptor, answer_.Text().data(), answer_.Text().size(), MSG_NOSIGNAL);
}

void CPHPSender::RetryPause(DWORD delay) { WaitForSingleObject(wakeEvent_, delay); }

void CPHPSender::SetListeningSocket(int descriptor) {
  std::lock_guard<std::mutex> lock(listenMutex_);
  listenSocket_ = descriptor;
}

void CPHPSender::CloseListeningSocket() {
  std::lock_guard<std::mutex> lock(listenMutex_);
  if (listenSocket_ >= 0) close(listenSocket_);
  listenSocket_ = -1;
}

bool CPHPSender::PrepareSocket(DWORD delay) {
  CloseListeningSocket();
  if (Stopping()) return false;
  const int descriptor = OpenListeningSocket(delay == 0 ? kDefaultRetryDelayMs : delay);
  if (descriptor < 0) return false;
  LogPrint(LOG_INFO, LogTimer(), kTag, "socket prepared on port %d", port_);
  SetListeningSocket(descriptor);
  // A stop that came after the check above found no socket to shut down: look again.
  if (Stopping()) {
    CloseListeningSocket();
    return false;
  }
  return true;
}

int CPHPSender::OpenListeningSocket(DWORD delay) {
  // Runs a step until it succeeds (true) or the module is asked to stop (false); each failure is
  // logged and followed by the retry pause.
  auto retry = [this, delay](auto step, auto complain) {
    while (!Stopping()) {
      if (step()) return true;
      complain();
      RetryPause(delay);
    }
    return false;
  };
  int descriptor = -1;
  const bool created = retry(
      [&descriptor] {
        // Non-blocking: accept runs only after poll found a connection, and one that went away
        // meanwhile must not hold the thread.
        descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int on = 1;
        return descriptor >= 0 && setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
      },
      [&descriptor] {
        LogPrint(LOG_ERROR, LogTimer(), kTag, "setsockopt SO_REUSEADDR failed, retry...");
        if (descriptor >= 0) close(descriptor);
        descriptor = -1;
      });
  if (!created) return -1;

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(uint16_t(port_));
  // The accept time-out of the listening socket; the thread waits in poll, at most as long, so
  // that the stop flag is seen.
  const timeval acceptWait{0, kAcceptWaitMicroseconds};
  const bool ready =
      retry([&] { return bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0; },
            [this] {
              LogPrint(LOG_ERROR, LogTimer(), kTag, "bind to port %d failed (%s), retry...", port_, strerror(errno));
            }) &&
      retry([descriptor] { return listen(descriptor, kListenBacklog) == 0; },
            [] { LogPrint(LOG_ERROR, LogTimer(), kTag, "listen failed, retry..."); }) &&
      retry([&] { return setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &acceptWait, sizeof(acceptWait)) == 0; },
            [] { LogPrint(LOG_ERROR, LogTimer(), kTag, "set recv timeout failed (%s), retry...", strerror(errno)); });
  if (!ready) {
    close(descriptor);
    return -1;
  }
  return descriptor;
}

int CPHPSender::Accept(uint8_t* readOnly) {
  sockaddr_in peer{};
  socklen_t peerLength = sizeof(peer);
  const int descriptor = accept4(listenSocket_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
  const int error = errno;
  if (Stopping()) {
    if (descriptor >= 0) close(descriptor);
    return -1;
  }
  if (descriptor < 0) {
    // The half-second time-out, or a signal delivered to this thread.
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return -1;
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Accept error #%i(%s). Listen socket %d was broken", error, strerror(error),
             listenSocket_);
    PrepareSocket(0);
    return -1;
  }
  // Copies of the decoder addresses: the shared slots of GetDecoderIP belong to the main thread.
  char firstDecoder[kAddressBytes];
  char secondDecoder[kAddressBytes];
  GetDecoderIP(0, firstDecoder, sizeof(firstDecoder));
  GetDecoderIP(1, secondDecoder, sizeof(secondDecoder));
  const PeerRights rights = FilterPeer(peerMode_.load(), peer.sin_addr, firstDecoder, secondDecoder);
  if (rights == PeerRights::kRefused) {
    close(descriptor);
    return -1;
  }
  if (rights == PeerRights::kReadOnly) *readOnly = 1;
  return descriptor;
}

int CPHPSender::ReceiveRequest(char* buffer, size_t size, int descriptor) {
  if (!buffer || size < 2) return 0;
  // poll, not select: a descriptor number above FD_SETSIZE must not overrun an fd_set.
  pollfd readable{descriptor, POLLIN, 0};
  if (poll(&readable, 1, kReadWaitMs) <= 0) return 0;
  const ssize_t received = recv(descriptor, buffer, size, 0);
  if (received <= 0 || size_t(received) >= size - 1) return 0;
  if (buffer[received - 1] == '\0') return int(received);
  buffer[received] = '\0';
  return int(received + 1);
}

int CPHPSender::HandleRequest(const char* text, int, int descriptor, uint8_t readOnly) {
  ControlServices& services = services_ ? *services_ : ProgramControlServices();
  const ControlRequestContext context{services, peerMode_, debug_.load() != 0, descriptor};
  return HandleControlRequest(text, readOnly != 0, context, answer_);
}
