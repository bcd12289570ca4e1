/*
 * Loops request passes on its own thread, each pass opening and closing its own socket. Callers
 * steer it through atomic flags: enable_ is checked before the requests go out, stop_ between
 * waits of at most 100 ms, so that the join in Stop stays short. The pass leaves its verdict in
 * reachable_, which keeps its last value while the watcher is disabled.
 */
#include "transport/BandwidthWatcher.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/Logger.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"
#include "transport/BandwidthClient.h"

namespace {

constexpr uint32_t kPauseStepMs = 100;

}  // namespace

bool BwctWatcher::Start() {
  // Joining an earlier thread first lets misses_, a plain int, be reset without a race.
  Stop();
  enable_ = 0;
  reachable_ = 0;
  stop_ = 0;
  misses_ = 0;
  thread_ = CreateThreadD(nullptr, 0, ThreadEntry, this, 0, nullptr, "BWCT Watch");
  return thread_ != nullptr;
}

void BwctWatcher::Stop() {
  if (!thread_) return;
  stop_ = 1;
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

DWORD BwctWatcher::ThreadEntry(LPVOID parameter) {
  auto* watcher = static_cast<BwctWatcher*>(parameter);
  while (!watcher->stop_.load()) watcher->RunOnce();
  return 0;
}

bool BwctWatcher::Pause(uint32_t ms) {
  BwctIo& io = BwctCurrentIo();
  const uint32_t start = io.NowMs();
  while (!stop_.load()) {
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to 0x10
    // it gives 32.
    const uint32_t passed = io.NowMs() - start;
    if (passed >= ms) return true;
    io.SleepMs(std::min(kPauseStepMs, ms - passed));
  }
  return false;
}

void BwctWatcher::RunOnce() {
  BwctIo& io = BwctCurrentIo();
  const int s = io.OpenSocket(false);
  if (s < 0) {
    Pause(kSocketRetryMs);
    return;
  }
  while (!enable_.load()) {
    if (!Pause(kPauseStepMs)) {
      io.CloseSocket(s);
      return;
    }
  }
  const std::string request = BwctBuildRequest();
  for (int i = 0; i < kRequests; ++i) {
    if (!io.SendTo(s, target_, request.data(), request.size())) {
      reachable_ = 0;
      io.CloseSocket(s);
      return;
    }
  }
  const uint32_t askedAt = io.NowMs();
  char text[kBwctReplyMax + 1];
  bool answered = false;
  for (;;) {
    const uint32_t waited = io.NowMs() - askedAt;
    if (waited >= kAnswerWaitMs || stop_.load()) break;
    uint32_t from = 0;
    uint16_t port = 0;
    const int n = io.Receive(s, text, kBwctReplyMax, std::min<uint32_t>(kAnswerWaitMs - waited, kPauseStepMs), &from,
                             &port);
    // Failed receives and packets from other addresses just loop; the limit runs from askedAt, so
    // they cannot stretch the wait.
    if (n < 0 || from != target_) continue;
    text[n] = '\0';
    if (strstr(text, "reply")) {
      answered = true;
      break;
    }
  }
  if (answered) {
    reachable_ = 1;
    misses_ = 0;
    const uint32_t waited = io.NowMs() - askedAt;
    // An early answer sleeps out the rest (after 200 ms, another 4800), or the next pass would ask
    // at once.
    if (waited < kAnswerWaitMs) Pause(kAnswerWaitMs - waited);
  } else if (++misses_ >= kMissesToUnreachable) {
    reachable_ = 0;
  }
  io.CloseSocket(s);
}
