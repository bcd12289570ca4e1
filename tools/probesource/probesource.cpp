// probesource: sends probe payloads (ProbeDelivery.h: a sequence number and the CLOCK_MONOTONIC
// send time, padded to the chosen size) at a set payload rate, for a set time, either through the
// encoder's send layer as configured by a settings file (the layer's transport, "UseMPUDP" and its
// Zarp keys, error correction, pacing, decoders and ports all as the file says) or as bare UDP
// datagrams to one address (--raw). Through the layer it waits, after the last payload, until the
// send table is empty and the Zarp queues idle (at most --drain-ms), then closes the layer. Ends
// with the line
//   PROBE sent=%u refused=%u cores=%.3f user_s=%.3f system_s=%.3f wakeups=%ld
// (sent: probe payloads handed over; refused: those the layer did not queue; cores: the processor
// time of the whole process while it sent them, after the warm-up, user and system, over that
// wall time: what sending at this rate costs, the layer's threads and the transport's included;
// wakeups: the times its threads slept meanwhile, each a wake-up, a figure that does not depend
// on the machine's load).
//
//   probesource --rate-kbps K [--size BYTES] --seconds S [--warm-up S]
//               (--settings FILE [--headroom PCT] | --raw --target IP:PORT) [--drain-ms MS] [--log FILE]
// K counts payload bits, 1000 to the kbit; BYTES defaults to 1000. With --warm-up the same stream
// runs that long first with payloads that carry no probe head (all zero): the receiver counts
// none of them, so that a transport's start (its handshakes, its windows growing) stays out of the
// figures; the probes follow at the same pace. Through the layer its target bitrate, to which it
// paces everything it sends, is the stream's rate with its headers and about 5 % to spare (and the
// repair packets' share with error correction); --headroom raises it by PCT percent, so that a
// queue a transport left behind drains faster than the stream adds to it.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ProbeDelivery.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/xml/Profile.h"
#include "framework/xml/XmlProfile.h"
#include "transport/FecLayout.h"
#include "transport/NetworkLayer.h"
#include "transport/ZarpTransport.h"
#include "tools/common/ToolUsage.h"

namespace {

constexpr const char* kProbeSettingsSection = "KV_HD_ENCODER";

constexpr const char* kUsage =
    "usage: probesource --rate-kbps K [--size BYTES] --seconds S [--warm-up S]\n"
    "                   (--settings FILE [--headroom PCT] | --raw --target IP:PORT) [--drain-ms MS] [--log FILE]\n"
    "Sends numbered, timed probe payloads at a set rate for a set time, through the encoder's send\n"
    "layer as the settings file configures it, or as bare UDP datagrams (--raw); the receiver times\n"
    "them (receiver --probe). Ends with a PROBE line: payloads sent and refused, and the processor\n"
    "time the sending cost.\n"
    "  --rate-kbps K     payload rate, kbit/s of 1000 bits\n"
    "  --size BYTES      payload size (default 1000)\n"
    "  --seconds S       how long the probes are sent\n"
    "  --warm-up S       the same stream first for S seconds with payloads that carry no probe\n"
    "  --settings FILE   the send layer's settings (the section \"KV_HD_ENCODER\")\n"
    "  --headroom PCT    raises the layer's target bitrate by PCT percent\n"
    "  --raw             bare UDP datagrams to --target\n"
    "  --drain-ms MS     after the last payload, waits at most MS for the layer's queues (default 10000)\n"
    "  --log FILE        the send layer's log\n";

struct ProbeOptions {
  double rateKbps = 0;
  int size = 1000;
  double seconds = 0;
  double warmUpSeconds = 0;
  double headroomPercent = 0;
  std::string settings;
  bool raw = false;
  std::string target;
  int drainMs = 10000;
  std::string log;
};

bool ParseProbeOptions(int argc, char** argv, ProbeOptions* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool value = i + 1 < argc;
    if (word == "--rate-kbps" && value) {
      options->rateKbps = atof(argv[++i]);
    } else if (word == "--size" && value) {
      options->size = atoi(argv[++i]);
    } else if (word == "--seconds" && value) {
      options->seconds = atof(argv[++i]);
    } else if (word == "--warm-up" && value) {
      options->warmUpSeconds = atof(argv[++i]);
    } else if (word == "--headroom" && value) {
      options->headroomPercent = atof(argv[++i]);
    } else if (word == "--settings" && value) {
      options->settings = argv[++i];
    } else if (word == "--raw") {
      options->raw = true;
    } else if (word == "--target" && value) {
      options->target = argv[++i];
    } else if (word == "--drain-ms" && value) {
      options->drainMs = atoi(argv[++i]);
    } else if (word == "--log" && value) {
      options->log = argv[++i];
    } else {
      return false;
    }
  }
  return options->rateKbps > 0 && options->seconds > 0 && options->warmUpSeconds >= 0 &&
         options->warmUpSeconds <= 3600 && options->headroomPercent >= 0 && options->headroomPercent <= 1000 &&
         options->size >= int(kProbeHeadSize) &&
         options->size <= 65000 && options->drainMs >= 0 &&
         (options->raw ? !options->target.empty() && options->settings.empty() : !options->settings.empty());
}

// What the send layer reads of the program around it: sending on, the probe's rate as the target
// (with the transport's overhead, in the layer's kbit of 1024 bits) and the file's buffer length.
class ProbeApplication : public NetApplication {
 public:
  explicit ProbeApplication(int targetKbps) : targetKbps_(targetKbps) {}
  bool SendingEnabled() override { return true; }
  bool CaptureEnabled() override { return true; }
  int TargetBitrateKbps() override { return targetKbps_; }
  double BufferSeconds() override { return g_ProfSect.GetDouble("BufferSuze", 0.8); }
  void RaiseRestart(const char* reason, int) override { fprintf(stderr, "probesource: restart asked: %s\n", reason); }

 private:
  int targetKbps_;
};

// One payload goes every interval; the next send time is kept absolute, so a late wake-up sends
// at once and the rate holds on average.
class ProbePace {
 public:
  ProbePace(double rateKbps, int size) : intervalNs_(uint64_t(double(size) * 8e6 / rateKbps)) {}
  uint64_t IntervalNs() const { return intervalNs_; }
  void WaitFor(uint64_t dueNs) {
    const timespec due{time_t(dueNs / 1000000000u), long(dueNs % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
  }

 private:
  uint64_t intervalNs_;
};

struct ProbeTally {
  unsigned sent = 0;
  unsigned refused = 0;
  double userSeconds = 0;
  double systemSeconds = 0;
  double wallSeconds = 0;
  long wakeups = 0;
};

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

void PrintTally(const ProbeTally& tally) {
  const double cores = tally.wallSeconds > 0 ? (tally.userSeconds + tally.systemSeconds) / tally.wallSeconds : 0;
  printf("PROBE sent=%u refused=%u cores=%.3f user_s=%.3f system_s=%.3f wakeups=%ld\n", tally.sent, tally.refused,
         cores, tally.userSeconds, tally.systemSeconds, tally.wakeups);
}

// Sends the payloads for the run's time, after the warm-up's; send returns whether the payload
// was taken.
template <typename Send>
ProbeTally SendProbes(const ProbeOptions& options, Send send) {
  ProbePace pace(options.rateKbps, options.size);
  // Warm-up payloads carry no probe head (zero bytes): the receiver counts them as foreign.
  std::vector<uint8_t> payload(size_t(options.size), 0);
  const uint64_t warmUpStart = ProbeClockNs();
  const uint64_t warmUpCount = uint64_t(options.warmUpSeconds * 1e9 / double(pace.IntervalNs()));
  for (uint64_t i = 0; i < warmUpCount; ++i) {
    pace.WaitFor(warmUpStart + i * pace.IntervalNs());
    send(payload.data(), options.size);
  }
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const uint64_t measuredFrom = ProbeClockNs();
  // The stream goes on at its pace: the first probe is due an interval after the last warm-up one.
  const uint64_t start = warmUpStart + warmUpCount * pace.IntervalNs();
  const uint64_t count = uint64_t(options.seconds * 1e9 / double(pace.IntervalNs()));
  ProbeTally tally;
  for (uint64_t i = 0; i < count && i < kProbeSequenceLimit; ++i) {
    pace.WaitFor(start + i * pace.IntervalNs());
    WriteProbeHead(payload.data(), ProbeStamp{uint32_t(i), ProbeClockNs()});
    if (send(payload.data(), options.size)) {
      ++tally.sent;
    } else {
      ++tally.refused;
    }
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  tally.wallSeconds = double(ProbeClockNs() - measuredFrom) * 1e-9;
  tally.userSeconds = Seconds(after.ru_utime) - Seconds(before.ru_utime);
  tally.systemSeconds = Seconds(after.ru_stime) - Seconds(before.ru_stime);
  tally.wakeups = after.ru_nvcsw - before.ru_nvcsw;
  return tally;
}

int RunRaw(const ProbeOptions& options) {
  const size_t colon = options.target.rfind(':');
  sockaddr_in target{};
  target.sin_family = AF_INET;
  const int port = colon == std::string::npos ? 0 : atoi(options.target.c_str() + colon + 1);
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, options.target.substr(0, colon).c_str(), &target.sin_addr) != 1) {
    fprintf(stderr, "probesource: --target must be IPv4:PORT\n");
    return 2;
  }
  target.sin_port = htons(uint16_t(port));
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fprintf(stderr, "probesource: no socket: %s\n", strerror(errno));
    return 1;
  }
  const ProbeTally tally = SendProbes(options, [&](const uint8_t* data, int size) {
    return sendto(fd, data, size_t(size), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == size;
  });
  close(fd);
  PrintTally(tally);
  return 0;
}

int RunThroughLayer(const ProbeOptions& options) {
  if (access(options.settings.c_str(), R_OK) != 0) {
    fprintf(stderr, "probesource: cannot read %s: %s\n", options.settings.c_str(), strerror(errno));
    return 1;
  }
  const size_t slash = options.settings.rfind('/');
  const std::string folder = slash == std::string::npos ? "./" : options.settings.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? options.settings : options.settings.substr(slash + 1);
  if (!ProfileOpen(folder.c_str(), name.c_str(), kProbeSettingsSection, 0)) {
    fprintf(stderr, "probesource: %s is no settings file\n", options.settings.c_str());
    return 1;
  }
  if (!options.log.empty()) LogOpenFile(options.log.c_str(), 0);
  LoadFecSettings();
  // The payload rate with each packet's header and a generous allowance for the transport's own,
  // and with error correction its repair packets (the layer paces everything it sends to the
  // target: below the stream's own rate the send table would only fill), and the headroom asked
  // for: how fast the layer may catch up once a transport held the stream back.
  const double packets = options.rateKbps * 1000 / (8.0 * options.size);
  const int data = g_FecLayout.dataPackets.load();
  const double repairShare = data > 0 ? double(g_FecLayout.groupSize.load()) / data : 1.0;
  const double headroom = 1 + options.headroomPercent / 100;
  ProbeApplication application(int((options.rateKbps * 1000 + packets * 8 * 100) * repairShare * headroom / 1024) + 1);
  NET_SetApplication(&application);
  TransportTarget target{};
  g_ProfSect.GetString("DecoderIP", target.decoder1, "127.0.0.1", sizeof(target.decoder1));
  g_ProfSect.GetString("DecoderIP2", target.decoder2, target.decoder1, sizeof(target.decoder2));
  target.port1 = g_ProfSect.GetInt("udp_port", 1770);
  target.port2 = g_ProfSect.GetInt("udp_port2", target.port1);
  if (!NET_LayerOpen(&target)) {
    fprintf(stderr, "probesource: the send layer did not open towards %s\n", target.decoder1);
    NET_LayerClose();
    return 1;
  }
  if (options.size > GetMaxPayload()) {
    fprintf(stderr, "probesource: --size %d is above the layer's largest payload, %d\n", options.size,
            GetMaxPayload());
    NET_LayerClose();
    return 2;
  }
  const ProbeTally tally = SendProbes(options, [](const uint8_t* data, int size) {
    return SendPack(data, size, kProbePacketType, timeGetTime()) == 1;
  });
  // What is queued goes out, and Zarp's re-sends end, before the close drops what is left.
  const uint64_t drainEnd = ProbeClockNs() + uint64_t(options.drainMs) * 1000000u;
  while ((PacketsInSendBuffer() > 0 || !ZarpIsIdle()) && ProbeClockNs() < drainEnd) usleep(10000);
  const bool drained = PacketsInSendBuffer() == 0 && ZarpIsIdle();
  NET_LayerClose();
  NET_SetApplication(nullptr);
  if (!drained) fprintf(stderr, "probesource: the layer was not idle after %d ms; closed anyway\n", options.drainMs);
  PrintTally(tally);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolAsksForUsage(argc, argv)) return ToolPrintUsage(kUsage);
  ProbeOptions options;
  if (!ParseProbeOptions(argc, argv, &options)) return ToolUsageError(kUsage);
  const int result = options.raw ? RunRaw(options) : RunThroughLayer(options);
  fflush(stdout);
  return result;
}
