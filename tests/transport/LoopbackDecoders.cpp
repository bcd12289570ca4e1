/*
 * Receives on loopback what the encoder's transports send. The UDP and Zarp decoders each run a
 * thread that fills a container under a mutex, and tests get copies of it; their destructors raise
 * the stop flag, join the thread and only then close the socket it reads. The TCP decoder has no
 * thread: the test calls Accept and then ReadSlowly itself.
 */
#include "LoopbackDecoders.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>

#include "common/Eventually.h"
#include "transport/TransportPacket.h"
#include "transport/ZarpTestSockets.h"

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

double Seconds(const timespec& time) { return double(time.tv_sec) + double(time.tv_nsec) * 1e-9; }

}  // namespace

double WallNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Seconds(now);
}

UdpDecoder::UdpDecoder(uint16_t port, bool keepMeta) : keepMeta_(keepMeta) {
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // The kernel stamps each datagram as it comes in, so the arrival time leaves out any delay
  // before this thread gets to read it.
  setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
  const int buffer = 32 << 20;
  // 32 << 20 is 33554432 bytes, room for bursts the thread is slow to collect. The FORCE option
  // may exceed the system's limit but needs CAP_NET_ADMIN; without it the buffer keeps its default
  // size.
  setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer));
  const sockaddr_in address = Loopback(port);
  if (bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) perror("UdpDecoder bind");
  thread_ = std::thread([this] { Run(); });
}

UdpDecoder::~UdpDecoder() {
  stop_.store(true);
  thread_.join();
  close(socket_);
}

void UdpDecoder::Run() {
  std::vector<uint8_t> buffer(65536);
  while (!stop_.load()) {
    pollfd ready{socket_, POLLIN, 0};
    // The 20 ms limit brings the loop back to the stop flag when nothing arrives, which bounds the
    // destructor's join.
    if (poll(&ready, 1, 20) <= 0) continue;
    sockaddr_in source{};
    iovec part{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[256];
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof(source);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t got = recvmsg(socket_, &message, 0);
    if (got < 0) continue;
    Datagram datagram;
    datagram.bytes.assign(buffer.begin(), buffer.begin() + got);
    datagram.sourcePort = ntohs(source.sin_port);
    // Stands only when the control data carries no kernel stamp; both times are on the realtime
    // clock, so they compare directly.
    datagram.arrival = WallNow();
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_TIMESTAMPNS) {
        datagram.arrival = Seconds(*reinterpret_cast<const timespec*>(CMSG_DATA(header)));
      }
    }
    // The fourth byte is the packet type. Datagrams of three bytes or fewer have none and are
    // kept.
    if (!keepMeta_ && got > 3 && buffer[3] == 253) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    datagrams_.push_back(std::move(datagram));
  }
}

std::vector<Datagram> UdpDecoder::Datagrams() {
  std::lock_guard<std::mutex> lock(mutex_);
  return datagrams_;
}

size_t UdpDecoder::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return datagrams_.size();
}

bool UdpDecoder::WaitForCount(size_t count, int seconds) {
  return Eventually([&] { return Count() >= count; }, std::chrono::seconds(seconds));
}

TcpDecoder::TcpDecoder(uint16_t port) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Lets a later test bind the same port while an earlier connection on it is still in TIME_WAIT.
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  const int small = 4096;
  // Set before listen because accepted connections inherit the size from the listener.
  setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  const sockaddr_in address = Loopback(port);
  if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) perror("TcpDecoder bind");
  listen(listener_, 4);
}

TcpDecoder::~TcpDecoder() {
  CloseConnection();
  close(listener_);
}

bool TcpDecoder::Accept() {
  pollfd ready{listener_, POLLIN, 0};
  if (poll(&ready, 1, 10000) <= 0) return false;
  connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  return connection_ >= 0;
}

bool TcpDecoder::ReadSlowly(std::vector<uint8_t>* buffer, size_t size) {
  uint32_t step = 1;
  while (buffer->size() < size) {
    // The generator starts from a fixed 1, so every run asks for the same sizes; the unsigned
    // product simply wraps. The first step is 1103527590, shifted right by 16 it is 16838, and
    // modulo 997 that leaves 886, so the first read wants 887 bytes. Sizes stay within 1 to 997
    // and fit the chunk.
    step = step * 1103515245u + 12345u;
    const size_t want = 1 + (step >> 16) % 997;
    uint8_t chunk[1024];
    pollfd ready{connection_, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) return false;
    const ssize_t got = recv(connection_, chunk, want, 0);
    if (got <= 0) return false;
    // A read may return less than it wanted or carry the buffer past size, so callers must expect
    // a few extra bytes at the end.
    buffer->insert(buffer->end(), chunk, chunk + got);
    if ((step >> 8) % 50 == 0) usleep(1000);
  }
  return true;
}

void TcpDecoder::CloseConnection() {
  if (connection_ >= 0) close(connection_);
  // The reset to -1 makes a second call, such as the destructor's, do nothing instead of closing a
  // descriptor number that may be in use again.
  connection_ = -1;
}

ZarpLoopbackDecoder::ZarpLoopbackDecoder() {
  sockaddr_in local{};
  // The 20000 microsecond receive timeout returns Run to its stop flag, as the poll does in the
  // UDP decoder.
  fd_ = ZarpTestDatagramSocket("127.0.0.1", timeval{0, 20000}, &local);
  port_ = ntohs(local.sin_port);
  thread_ = std::thread([this] { Run(); });
}

ZarpLoopbackDecoder::~ZarpLoopbackDecoder() {
  stop_.store(true);
  thread_.join();
  close(fd_);
}

std::set<std::string> ZarpLoopbackDecoder::Payloads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return payloads_;
}

void ZarpLoopbackDecoder::Run() {
  uint8_t datagram[4096];
  while (!stop_.load()) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(fd_, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0) continue;
    datagrams_.fetch_add(1);
    // The Zarp decoder is used by this thread alone, so it needs no lock; the mutex covers only
    // the payload set.
    const ZarpDecoder::Result result = decoder_.OnDatagram(datagram, size_t(n));
    if (result.ackLength > 0) sendto(fd_, result.ack, result.ackLength, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    // A packet that is just a header has no payload to keep. The set folds equal payloads into one
    // entry, so its size can be below the datagram count.
    if (result.packet && result.packetLength > size_t(kTransportHeaderSize)) {
      std::lock_guard<std::mutex> lock(mutex_);
      payloads_.insert(std::string(reinterpret_cast<const char*>(result.packet) + kTransportHeaderSize,
                                   result.packetLength - kTransportHeaderSize));
    }
  }
}
