// lossyrelay: the seeded lossy UDP relay as a program (the command line is in RelayOptions.h).
// Prints "LOSSYRELAY ready" once it listens; at the end (its duration, SIGINT or SIGTERM) one line
// per path and direction:
//   RELAY path=<listen> <sender> dir=<fwd|back> received=%llu forwarded=%llu duplicated=%llu
//     dropped=%llu lost=%llu outage=%llu rate=%llu overflow=%llu
// (received: datagrams the relay read; forwarded: the copies that left; duplicated: datagrams
// sent twice; dropped: the relay's chosen drops, the sum of lost (its loss model), outage and
// rate (its rate cap, or its delay queue full); overflow: datagrams its own sockets lost, not
// chosen: dropped by the kernel from a full receive queue, never read, or refused by a full send
// queue.) When the kernel grants the sockets smaller buffers than a second of the stream
// (--stream-kbps; without the privilege to pass the system's limit), a warning goes to the
// standard error stream at the start.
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
  const int asked = LossyRelay::AskedBufferBytes(config.streamKbps);
  const int granted = relay.ReceiveBufferBytes();
  if (granted < asked) {
    fprintf(stderr,
            "lossyrelay: socket buffers of %d bytes where a second of the stream (%u kbit/s) asks %d: under load "
            "its sockets may overflow (counted as overflow)\n",
            granted, config.streamKbps, asked);
  }
  printf("LOSSYRELAY ready\n");
  fflush(stdout);
  const timespec poll{0, 100000000};
  while (!relay.Finished() && sigtimedwait(&signals, nullptr, &poll) < 0) {
  }
  relay.Stop();
  for (const RelayCounters& c : relay.Counters()) {
    printf("RELAY path=%s dir=%s received=%llu forwarded=%llu duplicated=%llu dropped=%llu lost=%llu outage=%llu "
           "rate=%llu overflow=%llu\n",
           c.path.c_str(), c.direction, static_cast<unsigned long long>(c.received),
           static_cast<unsigned long long>(c.forwarded), static_cast<unsigned long long>(c.duplicated),
           static_cast<unsigned long long>(c.Dropped()), static_cast<unsigned long long>(c.lost),
           static_cast<unsigned long long>(c.outage), static_cast<unsigned long long>(c.rate),
           static_cast<unsigned long long>(c.overflow));
  }
  return 0;
}
