// Packets per second through the send layer over Zarp, two flows (lo's aliases 127.0.0.2 and
// 127.0.0.3) to an acknowledger on 127.0.0.1 that answers every datagram at once, against the
// same layer over plain UDP to the same socket, in the same run. A round is 2000 payloads of 1000
// bytes queued with SendPack and sent, and for Zarp acknowledged, until the layer is idle. Zarp
// should carry at least 1/20 of plain UDP's packets per second (a ratio of 20 or less). Runs in a
// private network namespace of its own (root); where that is refused the runs are skipped.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ZarpDecoder.h"
#include "common/BenchRatios.h"
#include "common/MemoryProfile.h"
#include "common/PrivateNetwork.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"
#include "framework/xml/Profile.h"
#include "transport/NetworkLayer.h"
#include "transport/ZarpTransport.h"

namespace {

constexpr int kAckPort = 4795;
constexpr int kRoundPackets = 2000;
constexpr int kPayloadBytes = 1000;

class FastApplication : public NetApplication {
 public:
  bool SendingEnabled() override { return true; }
  bool CaptureEnabled() override { return true; }
  int TargetBitrateKbps() override { return 1000000; }
  double BufferSeconds() override { return 3.0; }
  void RaiseRestart(const char*, int) override {}
};

// Answers each Zarp datagram to its sender at once; plain datagrams are read and dropped.
struct InstantAcknowledger {
  int socket = -1;
  std::atomic<bool> stop{false};
  HANDLE thread = nullptr;

  static DWORD Run(LPVOID parameter) {
    auto* self = static_cast<InstantAcknowledger*>(parameter);
    ZarpDecoder decoder;
    std::vector<uint8_t> buffer(65536);
    while (!self->stop.load()) {
      sockaddr_in sender{};
      socklen_t length = sizeof(sender);
      const ssize_t got = recvfrom(self->socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender),
                                   &length);
      if (got <= 0) continue;
      const ZarpDecoder::Result result = decoder.OnDatagram(buffer.data(), size_t(got));
      if (result.ackLength > 0) {
        sendto(self->socket, result.ack, result.ackLength, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender),
               sizeof(sender));
      }
    }
    return 0;
  }
  bool Start() {
    socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval poll{0, 100000};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &poll, sizeof(poll));
    int bytes = 8 << 20;
    setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kAckPort);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return false;
    thread = CreateThreadD(nullptr, 0, Run, this, 0, nullptr, "BenchAcks");
    return thread != nullptr;
  }
  ~InstantAcknowledger() {
    stop.store(true);
    if (thread) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
    if (socket >= 0) close(socket);
  }
};

MemoryProfile& BenchSettings() {
  static MemoryProfile store;
  return store;
}

// One round: the payloads queued as fast as the layer takes them, then sent (and acknowledged).
bool SendRound(const std::vector<uint8_t>& payload) {
  for (int i = 0; i < kRoundPackets; ++i) {
    while (SendPack(payload.data(), kPayloadBytes, 0x40, 0) == 0) std::this_thread::yield();
  }
  for (int wait = 0; PacketsInSendBuffer() > 0 || !ZarpIsIdle(); ++wait) {
    if (wait > 20000) return false;  // 20 s
    usleep(1000);
  }
  return true;
}

void BM_LayerRound(benchmark::State& state, int zarp) {
  if (!InPrivateNetwork()) {
    state.SkipWithError(("no private network namespace: " + PrivateNetworkRefusal()).c_str());
    return;
  }
  static InstantAcknowledger acknowledger;
  static const bool listening = acknowledger.Start();
  static FastApplication application;
  if (!listening) {
    state.SkipWithError("the acknowledger did not start");
    return;
  }
  MemoryProfile& store = BenchSettings();
  store.Clear();
  g_ProfSect.Attach(&store, "KV_HD_ENCODER", nullptr);
  g_ProfSect.SetInt("UseMPUDP", zarp);
  g_ProfSect.SetInt("Multiplex", 2);
  g_ProfSect.SetString("DecoderIP", "127.0.0.1");
  g_ProfSect.SetString("DecoderIP2", "127.0.0.1");
  g_ProfSect.SetInt("udp_port", kAckPort);
  g_ProfSect.SetString("BufferSuze", "3");
  NET_SetApplication(&application);
  NET_LayerInit();
  TransportTarget target{};
  snprintf(target.decoder1, sizeof(target.decoder1), "127.0.0.1");
  snprintf(target.decoder2, sizeof(target.decoder2), "127.0.0.1");
  target.port1 = target.port2 = kAckPort;
  const std::vector<uint8_t> payload(kPayloadBytes, 0x5A);
  // The first round waits for Zarp's flows to come up; it is not timed.
  if (!NET_LayerOpen(&target) || !SendRound(payload)) {
    NET_LayerClose();
    state.SkipWithError("the layer did not open or did not send");
    return;
  }
  for (auto _ : state) {
    if (!SendRound(payload)) {
      state.SkipWithError("the layer stalled");
      break;
    }
  }
  NET_LayerClose();
  NET_SetApplication(nullptr);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRoundPackets);
}
BENCHMARK_CAPTURE(BM_LayerRound, plain, 0)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LayerRound, zarp, 1)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);

const bool declared = [] {
  DeclareTimeRatio("Zarp/plain UDP time per packet (bar: 20 or less)", "BM_LayerRound/zarp/iterations:20/real_time",
                   "BM_LayerRound/plain/iterations:20/real_time");
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: the namespace belongs to the threads started after it.
  std::string reason;
  if (!EnterPrivateNetwork(&reason)) fprintf(stderr, "zarp_layer_bench: %s; the runs are skipped\n", reason.c_str());
  return BenchRatiosMain(argc, argv);
}
