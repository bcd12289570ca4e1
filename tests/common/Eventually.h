// Waiting in tests for something another thread or process does, with a generous limit for
// loaded machines.
#pragma once

#include <chrono>
#include <thread>

// Polls the predicate every period (a millisecond unless given) until it holds (true) or the
// limit passes (false).
template <class Predicate>
bool Eventually(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds period = std::chrono::milliseconds(1)) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(period);
  }
  return true;
}
