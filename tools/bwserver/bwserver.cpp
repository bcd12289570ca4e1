// bwserver: the bandwidth measurement's far end for tests and the run script (BwServer.h).
//
//   bwserver [--address A] [--port N] [--fixed KBPS] [--silent] [--duration S]
// Defaults: 127.0.0.1, 2060. --fixed answers every request with that rate, --silent answers
// none. It runs until SIGINT or SIGTERM, or for S seconds.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BwServer.h"
#include "framework/system/SystemClock.h"
#include "tools/common/ToolUsage.h"

namespace {

constexpr const char* kUsage =
    "usage: bwserver [--address A] [--port N] [--fixed KBPS] [--silent] [--duration S]\n"
    "The bandwidth measurement's far end: rates the probe rounds arriving on the UDP port and answers\n"
    "each bitrate request with the last round's rate. Defaults 127.0.0.1 and 2060. --fixed answers\n"
    "every request with that rate, --silent answers none. Runs until SIGINT or SIGTERM, or for S\n"
    "seconds, then prints ANSWERS <count>.\n";

std::atomic<int> g_stop{0};

void OnSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (ToolAsksForUsage(argc, argv)) return ToolPrintUsage(kUsage);
  BwServerOptions options;
  int seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--address" && i + 1 < argc) {
      options.address = argv[++i];
    } else if (word == "--port" && i + 1 < argc) {
      options.port = atoi(argv[++i]);
    } else if (word == "--fixed" && i + 1 < argc) {
      options.fixedKbps = atoi(argv[++i]);
    } else if (word == "--silent") {
      options.silent = true;
    } else if (word == "--duration" && i + 1 < argc) {
      seconds = atoi(argv[++i]);
    } else {
      return ToolUsageError(kUsage);
    }
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  BwServer server(options);
  if (!server.Start()) return 1;
  const uint32_t start = timeGetTime();
  while (!g_stop.load() && (seconds <= 0 || timeGetTime() - start < uint32_t(seconds) * 1000u)) Sleep(50);
  server.Stop();
  printf("ANSWERS %u\n", server.Answers());
  return 0;
}
