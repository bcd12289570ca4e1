/*
 * Runs two small TCP servers, one thread each, and builds and sends a UDP probe that announces
 * their ports. DolbySetup and DolbyServersStop own the servers through two globals under
 * g_ServersLock. Each server's thread loops in ThreadFunc: it polls the listening socket, accepts
 * a connection, lets Serve read one message and perhaps SendAnswer reply, then closes it. The
 * destructor ends the thread through the stop flag, the wake event and a shutdown of the listening
 * socket, which listenMutex_ guards.
 */
#include "capture/metadata/ColourManagement.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/CaptureFront.h"
#include "capture/metadata/DolbyInfo.h"
#include "framework/Logger.h"
#include "framework/system/SystemApi.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "DLBY";
constexpr size_t kAnswerBytes = 64000;
constexpr size_t kMessageBytes = 2048;  // a receive this long is no message
// Bounds three waits: one poll on the listening socket, the wait for a connection's message, and
// the time a client may take nothing of its answer.
constexpr int kWaitMs = 1000;
constexpr DWORD kRetryMs = 2000;
constexpr DWORD kStopPollMs = 10;
constexpr int kServeSliceMs = 50;
constexpr int kBacklog = 128;
constexpr char kProfileRequest[] = "GET /api/GetProfileInfo";
constexpr const char* kAnswerFiles[] = {"GetProfileInfo", "/var/lib/velmor/GetProfileInfo"};
constexpr uint32_t kProbeMagic = 0xD01B4C01u;
constexpr uint32_t kProbeValue = 200000;
constexpr size_t kProbeNameBytes = 256;

std::mutex g_ServersLock;
std::unique_ptr<CCMUSender> g_MessageServer;  // under g_ServersLock
std::unique_ptr<CCMUSender> g_ProfileServer;  // under g_ServersLock

// The text with every byte outside printable ASCII (and the backslash) as \xNN, cut to what a
// log line carries.
std::string EscapedText(const char* text, size_t n) {
  constexpr size_t kLogLimit = 4096;
  std::string out;
  // The limit is tested before a byte is added, so a last four-character escape can bring the text
  // to 4099 characters.
  for (size_t i = 0; i < n && out.size() < kLogLimit; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(char(c));
    } else {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

void PutLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

}  // namespace

// The event is manual-reset: once set at stop it stays set, so a retry wait that begins later also
// returns at once.
CCMUSender::CCMUSender(int port) : port_(port) { wake_ = CreateEvent(nullptr, 1, 0, nullptr); }

std::unique_ptr<CCMUSender> CCMUSender::Start(int port) {
  std::unique_ptr<CCMUSender> server(new CCMUSender(port));
  // The answer must be in place before the thread starts, because the thread reads it without a
  // lock.
  if (port == kCmuProfilePort) server->LoadAnswer();
  server->thread_ = CreateThreadD(nullptr, 0, ThreadEntry, server.get(), 0, &server->threadId_, "CMU Sender");
  if (!server->thread_) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "CCMUSender - no thread for port %d", port);
    return nullptr;
  }
  return server;
}

CCMUSender::~CCMUSender() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s", "~CCMUSender");
  if (thread_) {
    // The stop signals are repeated every 10 ms until the thread has ended. The lock is released
    // at the end of each pass, before the wait; held across it, it would block the thread in
    // CloseListeningSocket. The socket is only shut down, since closing it here could free a
    // descriptor number the thread is still using.
    do {
      stop_.store(true);
      SetEvent(wake_);
      std::lock_guard<std::mutex> hold(listenMutex_);
      if (listenSocket_ >= 0) shutdown(listenSocket_, SHUT_RD);
    } while (WaitForSingleObject(thread_, kStopPollMs) != 0);
    CloseHandle(thread_);
  }
  CloseHandle(wake_);
}

std::unique_ptr<CCMUSender> CCMUSender::ForConnections(int port, const char* answer, size_t length) {
  std::unique_ptr<CCMUSender> server(new CCMUSender(port));
  if (port == kCmuProfilePort) {
    server->logAnswer_ = true;
    server->SetAnswer(answer, length);
  }
  return server;
}

void CCMUSender::SetAnswer(const char* bytes, size_t length) {
  length = std::min(length, kAnswerBytes - 1);
  // An answer that starts with a zero byte becomes empty, which Serve treats as having no answer.
  answer_.assign(bytes, bytes + strnlen(bytes, length));
}

void CCMUSender::LoadAnswer() {
  logAnswer_ = true;
  // The first file that opens decides, even if it is empty; the second path is tried only when the
  // first cannot be opened.
  for (const char* path : kAnswerFiles) {
    FILE* file = fopen(path, "rb");
    if (!file) continue;
    std::vector<char> bytes(kAnswerBytes);
    const size_t n = fread(bytes.data(), 1, kAnswerBytes - 1, file);
    fclose(file);
    SetAnswer(bytes.data(), n);
    return;
  }
  LogPrint(LOG_WARNING, LogTimer(), kTag, "CCMUSender - no GetProfileInfo file: port %d will not answer", port_);
}

DWORD CCMUSender::ThreadEntry(LPVOID parameter) {
  static_cast<CCMUSender*>(parameter)->ThreadFunc();
  return 0;
}

int CCMUSender::ListeningSocket() {
  // The copy stays usable after the lock is released because the calling thread is also the one
  // that closes the socket.
  std::lock_guard<std::mutex> hold(listenMutex_);
  return listenSocket_;
}

void CCMUSender::CloseListeningSocket() {
  std::lock_guard<std::mutex> hold(listenMutex_);
  if (listenSocket_ >= 0) close(listenSocket_);
  listenSocket_ = -1;
}

bool CCMUSender::OpenListeningSocket(DWORD wait) {
  // The old socket must go first, or it would still hold the port that is bound below.
  CloseListeningSocket();
  while (!Stopping()) {
    if (wait) WaitForSingleObject(wake_, wait);
    if (Stopping()) break;
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor >= 0) {
      const int on = 1;
      // Lets the port be bound again while connections of an earlier server linger in TIME_WAIT.
      if (setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        LogPrint(LOG_ERROR, LogTimer(), kTag, "CCMUSender - setsockopt SO_REUSEADDR failed. Ignoring !!!");
      }
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_ANY);
      address.sin_port = htons(uint16_t(port_));
      if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
          listen(descriptor, kBacklog) == 0) {
        LogPrint(LOG_INFO, LogTimer(), kTag, "CCMUSender - communication socket opened on port  on port %d", port_);
        // The destructor sets the stop flag before it takes this lock, so either it finds the
        // descriptor here or the test below sees the flag.
        std::lock_guard<std::mutex> hold(listenMutex_);
        listenSocket_ = descriptor;
        // A stop that came before the socket was published found nothing to shut down.
        if (Stopping()) shutdown(descriptor, SHUT_RD);
        return true;
      }
      close(descriptor);
    }
    LogPrint(LOG_ERROR, LogTimer(), kTag, "CCMUSender - Cannot open socket  on port %d", port_);
    wait = kRetryMs;
  }
  return false;
}

void CCMUSender::ThreadFunc() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "CCMUSender::ThreadFunc() started TID=%u", GetCurrentThreadId());
  // The result can be ignored: false means a stop, which the loop condition sees.
  OpenListeningSocket(0);
  while (!Stopping()) {
    const int listening = ListeningSocket();
    pollfd ready{listening, POLLIN, 0};
    const int count = poll(&ready, 1, kWaitMs);
    if (Stopping()) break;
    if (count < 0 && errno != EINTR) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "CCMUSender Listen socket %d was broken", listening);
      OpenListeningSocket(kRetryMs);
      continue;
    }
    if (count <= 0) continue;
    const int connection = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (Stopping()) {
      if (connection >= 0) close(connection);
      break;
    }
    if (connection < 0) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "CCMUSender Accept error. Listen socket %d was broken", listening);
      OpenListeningSocket(kRetryMs);
      continue;
    }
    // Connections are served one at a time on this thread; further clients wait in the listen
    // backlog, so the time limits in Serve also bound their delay.
    Serve(connection);
    close(connection);
  }
  CloseListeningSocket();
  LogPrint(LOG_INFO, LogTimer(), kTag, "CCMUSender::ThreadFunc END");
}

void CCMUSender::Serve(int connection) {
  // The wait for the message is cut in slices so that a stop ends it soon.
  pollfd ready{connection, POLLIN, 0};
  int count = 0;
  // At most 20 polls of 50 ms make up the 1000 ms; a poll error leaves the loop as well.
  for (int waited = 0; count == 0 && waited < kWaitMs && !Stopping(); waited += kServeSliceMs) {
    count = poll(&ready, 1, kServeSliceMs);
  }
  if (count <= 0 || Stopping()) return;
  char message[kMessageBytes + 1];
  const ssize_t n = recv(connection, message, kMessageBytes, MSG_DONTWAIT);
  // A receive that fills all 2048 bytes may have been cut, so it is dropped. With n at least 1,
  // the look at the last byte below is in range, and the extra array byte leaves room for the
  // terminator.
  if (n <= 0 || size_t(n) >= kMessageBytes) return;
  const size_t length = message[n - 1] == '\0' ? size_t(n) - 1 : size_t(n);
  message[length] = '\0';
  const std::string text = EscapedText(message, length);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Dolby message(p:%d sz:%zu) %s", port_, length, text.c_str());
  // The length is tested before the comparison, so memcmp stays within the received bytes. On the
  // message port answer_ is empty, so even a matching request gets no reply.
  if (length < sizeof(kProfileRequest) - 1 || memcmp(message, kProfileRequest, sizeof(kProfileRequest) - 1) != 0 ||
      answer_.empty()) {
    return;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "Dolby message(p:%d sz:%zu) %s", port_, length, text.c_str());
  if (logAnswer_) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "answer: %s", EscapedText(answer_.data(), answer_.size()).c_str());
  }
  SendAnswer(connection);
}

void CCMUSender::SendAnswer(int connection) {
  // A client that takes nothing for 1 s loses the rest; a stop ends the wait within a slice.
  size_t sent = 0;
  int idleMs = 0;
  while (sent < answer_.size() && !Stopping() && idleMs < kWaitMs) {
    pollfd ready{connection, POLLOUT, 0};
    const int count = poll(&ready, 1, kServeSliceMs);
    if (count < 0 && errno != EINTR) break;
    if (count <= 0) {
      idleMs += kServeSliceMs;
      continue;
    }
    // MSG_NOSIGNAL turns a send to a closed connection into an error instead of a SIGPIPE that
    // could end the process. A partial send is normal: the loop goes on from sent, and any
    // progress restarts the idle count.
    const ssize_t n = send(connection, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    if (n > 0) {
      sent += size_t(n);
      idleMs = 0;
    }
  }
  if (sent < answer_.size()) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "CCMUSender - answer on port %d cut after %zu bytes", port_, sent);
  }
}

int DolbySetup(int start) {
  if (start) {
    // Declared outside the locked block so that the destructors, which wait for the threads, run
    // after g_ServersLock is released.
    std::unique_ptr<CCMUSender> removed[2];
    {
      std::lock_guard<std::mutex> hold(g_ServersLock);
      if (CaptureFront().dolbyMode.load() == 2) {
        // A running server is kept, and one whose thread could not be created is tried again at
        // the next start.
        if (!g_MessageServer) g_MessageServer = CCMUSender::Start(kCmuMessagePort);
        if (!g_ProfileServer) g_ProfileServer = CCMUSender::Start(kCmuProfilePort);
      } else {
        removed[0] = std::move(g_MessageServer);
        removed[1] = std::move(g_ProfileServer);
      }
    }
  }
  DolbyInfoReset();
  DolbySetPrint(g_ProfSect.GetInt("DolbyPrint", 0) != 0);
  if (DolbyPrintEnabled()) LogPrint(LOG_INFO, LogTimer(), kTag, "DolbyInfoReset");
  return 0;
}

void DolbyServersStop() {
  // Locals are destroyed in reverse order, so declaring this before the lock releases the lock
  // first and only then waits for the threads.
  std::unique_ptr<CCMUSender> removed[2];
  std::lock_guard<std::mutex> hold(g_ServersLock);
  removed[0] = std::move(g_MessageServer);
  removed[1] = std::move(g_ProfileServer);
}

void DolbyBuildProbe(uint8_t out[kDolbyProbeBytes]) {
  memset(out, 0, kDolbyProbeBytes);
  PutLe32(out, kProbeMagic);
  PutLe32(out + 4, kProbeValue);
  PutLe32(out + 8, uint32_t(g_ProfSect.GetInt("KelvarinDolbyID", 1)));
  // Ports go low byte first: 81 is stored as 51 00 and 1205 as B5 04 (hex).
  out[12] = uint8_t(kCmuProfilePort & 0xFF);
  out[13] = uint8_t(kCmuProfilePort >> 8);
  out[14] = uint8_t(kCmuMessagePort & 0xFF);
  out[15] = uint8_t(kCmuMessagePort >> 8);
  char name[kProbeNameBytes] = "";
  g_ProfSect.GetString("KelvarinDolbyName", name, "Kelvarion", sizeof(name));
  // At most 255 bytes are copied to offset 16, so the last of the 272 bytes stays zero from the
  // memset and the name is always terminated.
  memcpy(out + 16, name, strnlen(name, sizeof(name) - 1));
}

int DolbySendProbe(const char* host, const char* port) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  char* end = nullptr;
  // A null port leaves end null, which the check below rejects. "80x" fails because end stops at
  // the x, and an empty text fails because its number is 0. The host must be a dotted address, as
  // inet_pton resolves no names.
  const long number = port ? strtol(port, &end, 10) : 0;
  if (!host || inet_pton(AF_INET, host, &destination.sin_addr) != 1 || !end || *end != '\0' || number < 1 ||
      number > 65535) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Dolby probe: no valid destination");
    return -1;
  }
  destination.sin_port = htons(uint16_t(number));
  uint8_t probe[kDolbyProbeBytes];
  DolbyBuildProbe(probe);
  const int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Unable to create sending socket");
    return -1;
  }
  char name[kProbeNameBytes];
  memcpy(name, probe + 16, sizeof(name));
  name[sizeof(name) - 1] = '\0';
  printf("Dolby Sending probe packet to '%s', port %s', name %s', id %d\n", host, port, name,
         g_ProfSect.GetInt("KelvarinDolbyID", 1));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // The local port is left at 0, so the system picks a free one.
  if (bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Unable to create bind sending socket");
    close(descriptor);
    return -1;
  }
  const ssize_t sent = sendto(descriptor, probe, sizeof(probe), 0, reinterpret_cast<sockaddr*>(&destination),
                              sizeof(destination));
  printf("Sent %zd bytes\n", sent);
  fflush(stdout);
  close(descriptor);
  // Success means the whole datagram was handed to the network; UDP does not tell whether it
  // arrived.
  return sent == ssize_t(sizeof(probe)) ? 0 : -1;
}
