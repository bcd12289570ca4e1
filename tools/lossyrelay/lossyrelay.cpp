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
#include "tools/common/ToolUsage.h"

namespace {

constexpr const char* kUsage =
    "usage: lossyrelay --listen IP:PORT [--listen IP:PORT]... --target IP:PORT [--seed N] [--duration S]\n"
    "                  [--drop-log FILE] [--stream-kbps KBPS] [PATH SETTINGS]\n"
    "                  [--path listen=IP:PORT|sender=IP[:PORT] [PATH SETTINGS]]...\n"
    "Relays UDP datagrams from its listening addresses to the target and the answers back, dropping,\n"
    "delaying and duplicating them by a seeded model, until its duration, SIGINT or SIGTERM; then\n"
    "prints a RELAY line per path and direction. Prints \"LOSSYRELAY ready\" once it listens.\n"
    "  --seed N           the seed of every random choice (default 1)\n"
    "  --duration S       ends after S seconds\n"
    "  --drop-log FILE    a line per dropped datagram\n"
    "  --stream-kbps KBPS the stream's rate, kbit/s of 1000 bits: every socket buffer holds a second\n"
    "                     of it (default 25000)\n"
    "  --path RULE        the settings after it apply to the datagrams of one listening address or\n"
    "                     sender, starting from the defaults before the first --path\n"
    "Path settings (--dir fwd|back|both chooses the direction they apply to; fwd, sender to target,\n"
    "until the first --dir):\n"
    "  --loss PCT                       random loss\n"
    "  --gilbert TO_BAD TO_GOOD LOSS_GOOD LOSS_BAD   Gilbert-Elliott loss (percentages)\n"
    "  --every N                        every N-th datagram lost\n"
    "  --loss-window FROM_MS UNTIL_MS   losses only in this window after the path's first datagram\n"
    "  --delay MS  --jitter MS          fixed delay, and a uniform extra 0..MS (reorders)\n"
    "  --dup PCT                        duplication\n"
    "  --rate KBPS                      rate cap, kbit/s of 1000 bits (--rate-kib: of 1024 bits)\n"
    "  --outage FROM_MS LENGTH_MS       everything dropped for a while (repeatable)\n";

}  // namespace

int main(int argc, char** argv) {
  if (ToolAsksForUsage(argc, argv)) return ToolPrintUsage(kUsage);
  RelayConfig config;
  std::string error;
  if (!ParseRelayOptions(argc, argv, &config, &error)) return ToolUsageError(kUsage, "lossyrelay", error.c_str());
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
