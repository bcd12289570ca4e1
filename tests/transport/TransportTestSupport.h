// Shared set-up of the send-layer tests: an application, a clock and a transport of the tests'
// own, g_ProfSect on an in-memory store, and the layer closed again after every test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/MemoryProfile.h"
#include "transport/NetworkLayer.h"
#include "transport/TransportPacket.h"

class FakeApplication : public NetApplication {
 public:
  bool SendingEnabled() override { return sending.load(); }
  bool CaptureEnabled() override { return capture.load(); }
  int TargetBitrateKbps() override { return targetKbps.load(); }
  double BufferSeconds() override { return bufferSeconds.load(); }
  void RaiseRestart(const char*, int) override { restarts.fetch_add(1); }
  NetCaptureFacts CaptureFacts() override {
    std::lock_guard<std::mutex> lock(factsMutex);
    return facts;
  }
  void SetFacts(const NetCaptureFacts& value) {
    std::lock_guard<std::mutex> lock(factsMutex);
    facts = value;
  }

  std::atomic<bool> sending{true};
  std::atomic<bool> capture{false};
  std::atomic<int> targetKbps{1000000};
  std::atomic<double> bufferSeconds{3.0};
  std::atomic<int> restarts{0};
  std::mutex factsMutex;
  NetCaptureFacts facts;  // under the mutex
};

// Synthetic time: moves only when a test moves it.
class FakeClock : public NetClock {
 public:
  uint32_t NowMs() override {
    reads.fetch_add(1);
    return ms.load();
  }
  double WallSeconds() override { return wall.load(); }
  // Waits until the send thread has read the clock n more times (it reads it once per pass).
  bool WaitForPasses(int n);

  std::atomic<uint32_t> ms{1000};
  std::atomic<double> wall{100.0};
  std::atomic<uint64_t> reads{0};
};

// A transport of the tests: keeps a copy of every packet it takes; a test decides what it takes.
struct FakeTransport {
  static FakeTransport& Get();
  void Reset();
  std::vector<std::vector<uint8_t>> Packets();
  size_t Count();
  bool WaitForCount(size_t count);

  std::mutex mutex;
  std::vector<std::vector<uint8_t>> packets;             // under the mutex
  std::function<bool(const uint8_t*, int)> accept;       // under the mutex; null takes all
  // Every stream opens with a metadata packet: taken but not kept unless a test asks for it.
  bool keepMeta = false;                                  // under the mutex
  std::atomic<int> attempts{0};
  std::atomic<int> overhead{28};
  std::atomic<int> payload{1000};  // the transport payload: GetMaxPayload is 8 less
  std::atomic<int> opens{0};
};
extern const NetTransportOps kFakeTransportOps;

TransportHeader HeaderOf(const std::vector<uint8_t>& packet);
std::vector<uint8_t> Bytes(const std::string& text);

// Error correction off, no interleaving.
void ResetFecLayoutForTest();

class SendLayerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Opens towards 127.0.0.1 through the fake transport.
  void Open();
  // The size of the metadata packet (header included) that opens every stream, as the builder
  // makes it for the fixture's settings.
  int OpeningMetaBytes();

  MemoryProfile store_;
  FakeApplication application_;
  FakeClock clock_;
  FakeTransport& transport_ = FakeTransport::Get();
};
