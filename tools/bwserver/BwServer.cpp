/*
 * Receives UDP datagrams on one thread, rates the probes among them and sends a reply to bitrate
 * requests. Run reads a datagram and hands it to Take, which sorts it with BwReadDatagram, feeds
 * the rater or builds the reply text; Run then sends that text to the sender. Start must succeed
 * before anything is received, and Stop joins the thread before it closes the socket.
 */
#include "BwServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/system/SystemClock.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"
#include "framework/xml/Xml.h"
#include "framework/xml/XmlBody.h"
#include "framework/xml/XmlBodyFields.h"

namespace {

// Larger than any UDP payload, so recvfrom never cuts a datagram short and the rated length is the
// real one.
constexpr size_t kDatagramMax = 65536;
// Also bounds how long an idle thread takes to notice stop_.
constexpr int kPollMs = 100;

}  // namespace

// Text is tried before the binary form, so an XML body is never rated as a probe. The stamp is
// written only for kProbe.
BwDatagramKind BwReadDatagram(const uint8_t* bytes, size_t length, uint32_t* stamp) {
  if (!bytes || length == 0) return BwDatagramKind::kIgnored;
  if (IsXmlText(bytes, length)) {
    // The document parses in place: a terminated copy that stops at the first NUL.
    std::string text(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), length));
    CXmlDoc document;
    document.LoadText(text.c_str());
    if (document.GetError(nullptr) != kXmlStatusClean) return BwDatagramKind::kIgnored;
    return XmlGetAttr(&document, "data", "command", 0) == "getBitrate" ? BwDatagramKind::kRequest
                                                                         : BwDatagramKind::kIgnored;
  }
  if (length < 8) return BwDatagramKind::kIgnored;
  *stamp = uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 | uint32_t(bytes[6]) << 8 | bytes[7];
  return BwDatagramKind::kProbe;
}

// The tag stays open until the attribute is added; the "/>" then closes it.
std::string BwReplyText(int kbps) {
  XmlBody body;
  XmlBodyBegin(body);
  XmlBodyOpenTag(body, "reply");
  XmlBodyAddIntAttr(body, "kbps", kbps);
  body.text += "/>";  // the far end's own form, without the blank
  return XmlBodyFinish(body);
}

// The first probe only starts the clock: its bytes came before the measured span. started_ is
// needed because a first stamp of 0 would equal the initial stamp_.
void BwRoundRater::Probe(uint32_t stamp, size_t length, uint32_t nowMs) {
  if (!started_ || stamp != stamp_) {
    started_ = true;
    stamp_ = stamp;
    firstMs_ = lastMs_ = nowMs;
    bytesAfterFirst_ = 0;
    probes_ = 1;
    return;
  }
  lastMs_ = nowMs;
  bytesAfterFirst_ += length;
  ++probes_;
}

// Example: 9000 bytes after the first probe within 90 ms give 9000 × 8000 ÷ 1024 = 70312, ÷ 90 =
// 781. The unsigned difference stays right when the millisecond clock wraps.
int BwRoundRater::Kbps() const {
  const uint32_t elapsed = lastMs_ - firstMs_;
  if (!started_ || elapsed == 0) return 0;
  const uint64_t kbps = bytesAfterFirst_ * 8000 / 1024 / elapsed;
  return kbps > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(kbps);
}

std::string BwServer::Take(const uint8_t* bytes, size_t length, uint32_t nowMs) {
  uint32_t stamp = 0;
  switch (BwReadDatagram(bytes, length, &stamp)) {
    case BwDatagramKind::kProbe:
      rater_.Probe(stamp, length, nowMs);
      return std::string();
    case BwDatagramKind::kRequest:
      requests_.fetch_add(1);
      if (options_.silent) return std::string();
      return BwReplyText(options_.fixedKbps >= 0 ? options_.fixedKbps : rater_.Kbps());
    case BwDatagramKind::kIgnored:
      break;
  }
  return std::string();
}

bool BwServer::Start() {
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(options_.port));
  if (socket_ < 0 || inet_pton(AF_INET, options_.address.c_str(), &local.sin_addr) != 1 ||
      bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    fprintf(stderr, "bwserver: cannot listen on %s:%d: %s\n", options_.address.c_str(), options_.port,
            strerror(errno));
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    return false;
  }
  // A request for 8 MiB, to hold bursts of probes; the system may grant less, and the server runs
  // either way.
  const int bytes = 8 << 20;
  setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  stop_ = 0;
  thread_ = CreateThreadD(nullptr, 0, ThreadEntry, this, 0, nullptr, "BwServer");
  if (!thread_) {
    close(socket_);
    socket_ = -1;
    return false;
  }
  return true;
}

// The join comes first because Run still uses the socket. A second call finds nothing left to do,
// so the destructor may follow an explicit Stop.
void BwServer::Stop() {
  if (thread_) {
    stop_ = 1;
    WaitForSingleObject(thread_, 0xFFFFFFFF);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

DWORD BwServer::ThreadEntry(LPVOID parameter) {
  static_cast<BwServer*>(parameter)->Run();
  return 0;
}

void BwServer::Run() {
  std::string buffer(kDatagramMax, '\0');
  while (!stop_.load()) {
    pollfd p{socket_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_DONTWAIT keeps the thread from blocking when a datagram that poll announced is gone,
    // which would delay Stop.
    const ssize_t n = recvfrom(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                               &fromLength);
    if (n < 0) continue;
    const std::string reply = Take(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(n), timeGetTime());
    if (reply.empty()) continue;
    if (sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength) ==
        static_cast<ssize_t>(reply.size())) {
      answers_.fetch_add(1);
    }
  }
}
