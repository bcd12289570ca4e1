/*
 * Runs the send layer against a fake transport, clock and application. SetUp resets the shared
 * transport and the globals, initialises the layer and then plugs the fakes in; opening goes
 * through FakeOpen, which registers FakeSend, and the packets sent gather in the one FakeTransport
 * under its mutex. TearDown closes the layer before it takes the fakes away, since the clock and
 * application are members of the fixture.
 */
#include "TransportTestSupport.h"

#include <algorithm>

#include "common/Eventually.h"
#include "framework/xml/Profile.h"
#include "transport/FecLayout.h"

namespace {

int FakeSend(const uint8_t* packet, int length) {
  FakeTransport& transport = FakeTransport::Get();
  // Counted before the packet is judged, so refused packets and dropped metadata count as attempts
  // too.
  transport.attempts.fetch_add(1);
  std::lock_guard<std::mutex> lock(transport.mutex);
  // The accept function runs with the mutex held, so it must not call Packets, Count or Reset,
  // which take the same mutex. Returning 0 tells the layer that nothing was taken.
  if (transport.accept && !transport.accept(packet, length)) return 0;
  // Reports the full length, so to the layer the metadata packet was sent although no copy is
  // kept.
  if (!transport.keepMeta && length > 3 && packet[3] == kPacketTypeMeta) return length;
  transport.packets.emplace_back(packet, packet + length);
  return length;
}

int FakeStatus(char* buffer, size_t size) { return snprintf(buffer, size, "FAKE Mode:test"); }

int FakeOpen(const TransportTarget&) {
  FakeTransport& transport = FakeTransport::Get();
  transport.opens.fetch_add(1);
  NET_SetTransportCallbacks(FakeSend, FakeStatus);
  NET_SetTransportSizes(transport.overhead.load(), transport.payload.load());
  return 1;
}

void FakeWake() {}
void FakeClose() {}

}  // namespace

const NetTransportOps kFakeTransportOps = {FakeOpen, FakeWake, FakeClose};

bool FakeClock::WaitForPasses(int n) {
  // Counts on from the reads made so far: with 40 reads and n = 2 it waits for 42. A read from any
  // thread counts, so a test that calls NowMs itself shortens the wait.
  const uint64_t target = reads.load() + uint64_t(n);
  return Eventually([&] { return reads.load() >= target; });
}

// One instance for the process, because FakeSend and FakeOpen are plain functions with no pointer
// to a fixture. Packets therefore outlive a test until Reset clears them.
FakeTransport& FakeTransport::Get() {
  static FakeTransport transport;
  return transport;
}

void FakeTransport::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  packets.clear();
  accept = nullptr;
  keepMeta = false;
  attempts.store(0);
  overhead.store(28);
  payload.store(1000);
  opens.store(0);
}

std::vector<std::vector<uint8_t>> FakeTransport::Packets() {
  std::lock_guard<std::mutex> lock(mutex);
  return packets;
}

size_t FakeTransport::Count() {
  std::lock_guard<std::mutex> lock(mutex);
  return packets.size();
}

bool FakeTransport::WaitForCount(size_t count) {
  return Eventually([&] { return Count() >= count; });
}

TransportHeader HeaderOf(const std::vector<uint8_t>& packet) {
  TransportHeader header;
  EXPECT_TRUE(ReadTransportHeader(packet.data(), packet.size(), &header));
  return header;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void ResetFecLayoutForTest() {
  g_FecLayout.kind.store(0);
  g_FecLayout.dataPackets.store(0);
  g_FecLayout.repairPackets.store(0);
  g_FecLayout.groupSize.store(0);
  g_FecLayout.interleaveDepth.store(0);
}

void SendLayerTest::SetUp() {
  store_.Clear();
  // Attached before SetInt, so that the setting lands in the in-memory store.
  g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
  g_ProfSect.SetInt("UseMPUDP", 0);
  transport_.Reset();
  ResetFecLayoutForTest();
  g_EnableStuffing.store(0);
  g_NetworkMode.store(kNetworkModeSingle);
  NET_LayerInit();
  NET_SetApplication(&application_);
  NET_SetClock(&clock_);
  NET_SetPlainTransport(&kFakeTransportOps);
  SetRecordFile(nullptr);
}

void SendLayerTest::TearDown() {
  NET_LayerClose();
  SetRecordFile(nullptr);
  NET_SetClock(&clock_);
  clock_.ms.store(0);  // hold and pause until 0: none (they outlive the layer's openings)
  NET_HoldUntil(0);
  NET_PauseUntil(0);
  NET_SetPlainTransport(nullptr);
  NET_SetClock(nullptr);
  NET_SetApplication(nullptr);
  ResetFecLayoutForTest();
  g_EnableStuffing.store(0);
  g_ProfSect.Attach(nullptr, nullptr, nullptr);
}

void SendLayerTest::Open() {
  TransportTarget target{};
  snprintf(target.decoder1, sizeof(target.decoder1), "127.0.0.1");
  target.port1 = 1770;
  target.port2 = 1770;
  ASSERT_TRUE(NET_LayerOpen(&target));
}

int SendLayerTest::OpeningMetaBytes() {
  uint8_t body[kMetaBufferSize];
  // The limit is the smaller of the payload and the array, so body cannot be overrun. The
  // builder's length leaves out the transport header, which is added below.
  const int length = BuildMetaPacket(body, std::min(GetMaxPayload(), kMetaBufferSize));
  EXPECT_GT(length, 0);
  return length + kTransportHeaderSize;
}
