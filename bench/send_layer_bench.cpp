// Queueing coded slices into the send layer: SendGroup of one slice's packets (header, sequence
// number, copy into the send table, counters, wake-up) while the "NetSend" thread drains the table
// into a transport that takes every packet at once, against a plain copy of the same packets into
// an equal table. The queueing should reach at least half the bytes per second of the copy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/BenchRatios.h"
#include "framework/xml/Profile.h"
#include "transport/NetSendTable.h"
#include "transport/NetworkLayer.h"

namespace {

constexpr int kPacketsPerSlice = 16;
constexpr int kIpPackSize = 1392;
constexpr int kIpOverhead = 28;
constexpr int kPayload = kIpPackSize - kIpOverhead - 8;  // the largest payload the layer offers
// Above this many waiting packets the timing pauses while the thread catches up.
constexpr int kDrainMark = 16000;

// Settings: the plain transport; every other key at its default.
class PlainTransportSettings : public CProfile {
 public:
  int SetString(const char*, const char*, const char*) override { return 1; }
  int GetString(const char*, const char*, const char* defaultValue, char* output, size_t size) override {
    if (output && size > 0) snprintf(output, size, "%s", defaultValue ? defaultValue : "");
    return 0;
  }
  int GetInt(const char*, const char* key, int defaultValue) override {
    return strcmp(key, "UseMPUDP") == 0 ? 0 : defaultValue;
  }
  double GetDouble(const char*, const char*, double defaultValue) override { return defaultValue; }
};

class Streaming : public NetApplication {
 public:
  bool SendingEnabled() override { return true; }
  bool CaptureEnabled() override { return true; }
  int TargetBitrateKbps() override { return 100000000; }  // the bucket never holds back
  double BufferSeconds() override { return 3.0; }
  void RaiseRestart(const char*, int) override {}
};

int TakeAll(const uint8_t*, int length) { return length; }
int Status(char* buffer, size_t size) { return snprintf(buffer, size, "bench"); }
int OpenDrain(const TransportTarget&) {
  NET_SetTransportCallbacks(TakeAll, Status);
  NET_SetTransportSizes(kIpOverhead, kIpPackSize - kIpOverhead);
  return 1;
}
void Nothing() {}
const NetTransportOps kDrain = {OpenDrain, Nothing, Nothing};

struct Slice {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<const uint8_t*> pointers;
  std::vector<int> lengths;
  Slice() : packets(kPacketsPerSlice, std::vector<uint8_t>(kPayload, 0x5A)) {
    for (const auto& packet : packets) {
      pointers.push_back(packet.data());
      lengths.push_back(kPayload);
    }
  }
  int64_t Bytes() const { return int64_t(kPacketsPerSlice) * kPayload; }
};

// Opens the layer once for every run, and sends one whole round of the table through it, so that
// the runs measure queueing, not the first touch of the table's pages.
bool OpenLayerOnce() {
  static const bool opened = [] {
    static PlainTransportSettings settings;
    static Streaming application;
    g_ProfSect.Attach(&settings, "KV_HD_ENCODER", nullptr);
    NET_SetApplication(&application);
    NET_SetPlainTransport(&kDrain);
    NET_LayerInit();
    TransportTarget target{};
    snprintf(target.decoder1, sizeof(target.decoder1), "127.0.0.1");
    if (!NET_LayerOpen(&target)) return false;
    std::atexit([] { NET_LayerClose(); });
    const std::vector<uint8_t> packet(kPayload, 0x5A);
    for (int i = 0; i <= NetSendTable::kSlotCount; ++i) {
      while (SendPack(packet.data(), kPayload, 0x40, 0) == 0) std::this_thread::yield();
    }
    return true;
  }();
  return opened;
}

void BM_QueueSliceGroups(benchmark::State& state) {
  if (!OpenLayerOnce()) {
    state.SkipWithError("the layer did not open");
    return;
  }
  const Slice slice;
  uint32_t stamp = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SendGroup(slice.pointers.data(), slice.lengths.data(), kPacketsPerSlice, 0x40, ++stamp));
    // Now and then: the count is the word both threads change, and reading it costs.
    if (stamp % 256 == 0 && PacketsInSendBuffer() > kDrainMark) {
      state.PauseTiming();
      while (PacketsInSendBuffer() > 0) std::this_thread::yield();
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * slice.Bytes());
}
BENCHMARK(BM_QueueSliceGroups)->UseRealTime();

// The same packets copied behind an 8-byte header into consecutive slots of an equal table.
void BM_CopyIntoTable(benchmark::State& state) {
  NetSendTable table;
  if (!table.Allocate()) {
    state.SkipWithError("no table");
    return;
  }
  memset(&table.Slot(0), 0, sizeof(NetPacketSlot) * NetSendTable::kSlotCount);  // pages in
  const Slice slice;
  int slot = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPacketsPerSlice; ++i) {
      memcpy(table.Slot(slot).packet + 8, slice.pointers[size_t(i)], size_t(kPayload));
      slot = NetSendTable::Next(slot);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * slice.Bytes());
}
BENCHMARK(BM_CopyIntoTable)->UseRealTime();

const bool declared = [] {
  DeclareTimeRatio("SendGroup/plain copy (bar: 2.0 or less)", "BM_QueueSliceGroups/real_time",
                   "BM_CopyIntoTable/real_time");
  return true;
}();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
