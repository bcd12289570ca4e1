/*
 * Binds a UDP socket to the loopback address and, only if that succeeds, starts a thread that
 * stores datagrams with their arrival times. Callers get copies taken under the mutex the thread
 * also uses.
 */
#include "WireListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "framework/system/SystemClock.h"

WireListener::WireListener(int port) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
  bound_ = socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
  if (bound_) thread_ = std::thread([this] { Listen(); });
}

WireListener::~WireListener() {
  // The thread must be joined before the socket it polls is closed.
  Stop();
  if (socket_ >= 0) close(socket_);
}

std::vector<std::vector<uint8_t>> WireListener::Datagrams() {
  std::lock_guard<std::mutex> hold(mutex_);
  return datagrams_;
}

std::vector<double> WireListener::Arrivals() {
  std::lock_guard<std::mutex> hold(mutex_);
  return arrivals_;
}

std::vector<std::vector<uint8_t>> WireListener::Stop() {
  stop_.store(true);
  // Not joinable when the bind failed or an earlier Stop already joined, so the destructor may
  // call Stop again.
  if (thread_.joinable()) thread_.join();
  return Datagrams();
}

void WireListener::Listen() {
  uint8_t buffer[65536];
  while (!stop_.load()) {
    pollfd readable{socket_, POLLIN, 0};
    // The 50 ms time-out lets the loop see stop_ on a silent port; without it the join could wait
    // forever.
    if (poll(&readable, 1, 50) <= 0) continue;
    const ssize_t got = recv(socket_, buffer, sizeof(buffer), 0);
    if (got <= 0) continue;
    // Taken before the lock, so a reader copying the vectors does not delay the time.
    const double arrival = GetExactTimeSeconds();
    std::lock_guard<std::mutex> hold(mutex_);
    datagrams_.emplace_back(buffer, buffer + got);
    arrivals_.push_back(arrival);
  }
}
