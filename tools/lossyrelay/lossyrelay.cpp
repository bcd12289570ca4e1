// lossyrelay: the seeded lossy UDP relay as a program (the command line is in RelayOptions.h).
// Prints "LOSSYRELAY ready" once it listens; at the end (its duration, SIGINT or SIGTERM) one line
// per path and direction:
//   RELAY path=<listen> <sender> dir=<fwd|back> received=%llu forwarded=%llu duplicated=%llu
//     dropped=%llu lost=%llu outage=%llu rate=%llu
// (forwarded counts the copies that left).
#include <signal.h>

#include <cstdio>
#include <ctime>

#include "LossyRelay.h"
#include "RelayOptions.h"

int main(int argc, char** argv) {
  RelayConfig config;
  std::string error;
  if (!ParseRelayOptions(argc, argv, &config, &error)) {
    fprintf(stderr, "lossyrelay: %s\n(see tools/lossyrelay/RelayOptions.h for the options)\n", error.c_str());
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  LossyRelay relay;
  if (!relay.Start(config, &error)) {
    fprintf(stderr, "lossyrelay: %s\n", error.c_str());
    return 1;
  }
  printf("LOSSYRELAY ready\n");
  fflush(stdout);
  const timespec poll{0, 100000000};
  while (!relay.Finished() && sigtimedwait(&signals, nullptr, &poll) < 0) {
  }
  relay.Stop();
  for (const RelayCounters& c : relay.Counters()) {
    printf("RELAY path=%s dir=%s received=%llu forwarded=%llu duplicated=%llu dropped=%llu lost=%llu outage=%llu "
           "rate=%llu\n",
           c.path.c_str(), c.direction, static_cast<unsigned long long>(c.received),
           static_cast<unsigned long long>(c.forwarded), static_cast<unsigned long long>(c.duplicated),
           static_cast<unsigned long long>(c.Dropped()), static_cast<unsigned long long>(c.lost),
           static_cast<unsigned long long>(c.outage), static_cast<unsigned long long>(c.rate));
  }
  return 0;
}
