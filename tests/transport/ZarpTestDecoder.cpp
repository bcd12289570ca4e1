/*
 * Plays the receiving end of a Zarp link: a thread reads datagrams, decides whether each counts as
 * lost, notes the rest and acknowledges them. Tests steer it through atomics while it runs and
 * read copies of the sets, which the mutex guards.
 */
#include "ZarpTestDecoder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "ZarpTestSockets.h"
#include "transport/ZarpWire.h"

ZarpTestDecoder::ZarpTestDecoder() {
  sockaddr_in local{};
  fd_ = ZarpTestDatagramSocket("127.0.0.1", timeval{0, 50000}, &local);
  port_ = local.sin_port;
  thread_ = std::thread([this] { Run(); });
}

ZarpTestDecoder::~ZarpTestDecoder() {
  stop_.store(true);
  thread_.join();
  close(fd_);
}

std::set<uint32_t> ZarpTestDecoder::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::set<uint32_t> ZarpTestDecoder::Senders() {
  std::lock_guard<std::mutex> lock(mutex_);
  return senders_;
}

bool ZarpTestDecoder::LosesFirstCopy(uint32_t id) {
  const uint32_t every = loseFirstCopyOfEvery.load();
  // The insert comes last, so an id is marked only when its copy is really to be lost. With every
  // = 3, the first copy of id 6 is lost, the second finds 6 already marked and passes, and id 7 is
  // never lost.
  if (every == 0 || id % every != 0 || received_.count(id) != 0 || !lostOnce_.insert(id).second) return false;
  firstCopiesLost.fetch_add(1);
  return true;
}

void ZarpTestDecoder::Run() {
  uint8_t datagram[4096];
  while (!stop_.load()) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(fd_, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 5) continue;
    if (from.sin_addr.s_addr == deafTo.load()) {
      if (n > kZarpLongHeader + 3 && datagram[3] == kZarpLongMarker && datagram[kZarpLongHeader + 3] != 253) dataLost.fetch_add(1);
      continue;
    }
    // The marker decides where the payload starts; the length check then covers both the 4-byte id
    // and the type in its last byte.
    const int header = datagram[3] == kZarpShortMarker ? kZarpShortHeader : kZarpLongHeader;
    if (n >= header + 4 && datagram[header + 3] != 253) {
      uint32_t id = 0;
      std::memcpy(&id, datagram + header, 4);
      std::lock_guard<std::mutex> lock(mutex_);
      // Skips the acknowledgement as well, so the sender sees the packet as undelivered and has
      // cause to send it again.
      if (LosesFirstCopy(id)) continue;
      received_.insert(id);
      senders_.insert(from.sin_addr.s_addr);
    }
    if (acknowledging.load()) sendto(fd_, datagram, 2, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  }
}
