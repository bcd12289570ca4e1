// The Zarp transport as the send layer opens it: the settings it chooses and writes back, the
// interface lists it hands the machine, its sizes and status text, and the decoder it streams to.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "LoopbackDecoders.h"
#include "TransportTestSupport.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "common/PrivateNetwork.h"
#include "framework/xml/Profile.h"
#include "transport/MetaPacket.h"
#include "transport/NetworkSettings.h"
#include "transport/ZarpTransport.h"

namespace {

// One row of the settings table: the inputs to ZarpChooseSettings and the choice it must give. The
// name is printed with a failed comparison, so it tells which row broke.
struct ZarpChoiceCase {
  const char* name;
  bool manual;
  bool bandwidthTest;
  double bufferSeconds;
  ZarpChoice expected;
};

// Manual Zarp runs with the stored figures: one a flow cannot run with (a time-out of 1 ms, a
// window past the packets a machine holds, a number past 32 bits) reads as the key's default, said.
TEST(ZarpTransportSettings, StoredFiguresOutsideWhatAFlowRunsWithGiveTheDefaultAndAreSaid) {
  MemoryProfile store;
  g_ProfSect.Attach(&store, nullptr, nullptr);
  // Three of the four figures are out of range in different ways. 4294967297 is 2^32 + 1, so a
  // reader that cut it to 32 bits would get 1 instead of noticing the overflow. The 60 is
  // acceptable and must come through unchanged beside the rejected ones.
  g_ProfSect.SetString("MPUDP_ACK_TO", "1");
  g_ProfSect.SetString("MPUDP_CWND", "1001");
  g_ProfSect.SetString("MPUDP_CWND_MIN", "4294967297");
  g_ProfSect.SetString("MPUDP_CWND_MAX", "60");
  LogCapture log;
  const ZarpChoice stored = ZarpReadStoredChoice();
  EXPECT_EQ(stored.ackTimeoutMs, 1000);
  EXPECT_EQ(stored.totalWindow, 200);
  EXPECT_EQ(stored.minimum, 5);
  EXPECT_EQ(stored.maximum, 60);
  // The second read must add no lines: the list below holds each message once although the bad
  // values are still stored.
  ZarpReadStoredChoice();
  // The two log sources are collected one after the other, so the expected list has the IPe3 lines
  // first whatever order they were logged in.
  std::vector<std::string> lines = log.Starting("4 IPe3: ");
  for (const std::string& line : log.Starting("4 PROF: ")) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "4 IPe3: MPUDP_CWND \"1001\" is outside 1..1000: the default 200 used",
                       "4 IPe3: MPUDP_ACK_TO \"1\" is outside 50..60000: the default 1000 used",
                       "4 PROF: MPUDP_CWND_MIN \"4294967297\" is outside 32 bits (-2147483648 to 2147483647): the "
                       "default 5 used"}));
  g_ProfSect.Attach(nullptr, nullptr, nullptr);
}

TEST(ZarpTransportSettings, ChoosesWindowAndTimeoutsFromTheBufferOrAsStored) {
  // These figures lie outside what the automatic rules give, such as a window of 50 under the
  // floor of 75 and a send time-out of 700 under 1000. Any automatic adjustment applied to a
  // manual choice would therefore show.
  const ZarpChoice stored{50, 0, 75, 300, 700};
  // The automatic rows fit 500 packets of window and 1500 ms of acknowledgement time-out per
  // second of buffer, with the send time-out twice the latter. For 0.148 s that is 74 packets,
  // raised to 75, then 222 ms, and 444 ms raised to 1000. For 3 s everything meets its cap: 200,
  // 1200 and 2400. The bandwidth test ignores its short buffer and lifts the minimum to the
  // window. The 1e300 row needs the cap applied before any conversion to an integer, which could
  // not hold the product.
  const ZarpChoiceCase cases[] = {
      {"3 s: window and time-outs capped", false, false, 3.0, {200, 5, 200, 1200, 2400}},
      {"0.5 s: window capped", false, false, 0.5, {200, 5, 200, 750, 1500}},
      {"0.1 s: window and both time-outs raised", false, false, 0.1, {75, 5, 200, 150, 1000}},
      {"0.2 s: ack 300, send raised to 1000", false, false, 0.2, {100, 5, 200, 300, 1000}},
      {"0.4 s: ack 600, send 1200", false, false, 0.4, {200, 5, 200, 600, 1200}},
      {"0.148 s: 74 raised to 75", false, false, 0.148, {75, 5, 200, 222, 1000}},
      {"0.15 s: window 75 as computed", false, false, 0.15, {75, 5, 200, 225, 1000}},
      {"bandwidth test", false, true, 0.1, {200, 200, 200, 1200, 2400}},
      {"absurd buffer", false, false, 1e300, {200, 5, 200, 1200, 2400}},
      {"manual: as stored", true, false, 3.0, stored},
      {"manual during a bandwidth test: as stored", true, true, 3.0, stored},
  };
  for (const ZarpChoiceCase& c : cases) {
    const ZarpChoice got = ZarpChooseSettings(c.manual, stored, c.bandwidthTest, c.bufferSeconds);
    EXPECT_EQ(got.totalWindow, c.expected.totalWindow) << c.name;
    EXPECT_EQ(got.minimum, c.expected.minimum) << c.name;
    EXPECT_EQ(got.maximum, c.expected.maximum) << c.name;
    EXPECT_EQ(got.ackTimeoutMs, c.expected.ackTimeoutMs) << c.name;
    EXPECT_EQ(got.sendTimeoutMs, c.expected.sendTimeoutMs) << c.name;
  }
}

TEST(ZarpTransportSettings, MaximumBitrateIsAPercentOfTheTarget) {
  EXPECT_EQ(ZarpMaxBitrateKbps(80, 5000), 4000);
  EXPECT_EQ(ZarpMaxBitrateKbps(33, 1000), 330);
  EXPECT_EQ(ZarpMaxBitrateKbps(0, 5000), 0);
}

TEST(ZarpTransportSettings, NetworkModeInfoNamesTheAdmittedPrefixesExactly) {
  // Mode names match by exact case, so "WiFi" and "all" fall to the same "ppp" list as an unknown
  // mode. The comparison covers order and repeats too, which is why "eth" stands twice under LAN.
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"WWAN", {"ppp", "lglte", "wwan"}},
      {"LAN", {"eth", "eno", "ens", "enp", "enx", "eth", "em"}},
      {"WIFI", {"wlan"}},
      {"ALL", {}},
      {"WiFi", {"ppp"}},
      {"all", {"ppp"}},
      {"", {"ppp"}},
  };
  for (const auto& [mode, prefixes] : cases) EXPECT_EQ(ZarpIncludePrefixes(mode), prefixes) << mode;
}

// Gives each test a fresh in-memory store behind the global g_ProfSect. TearDown detaches it
// because the store is destroyed with the fixture while the global lives on.
class ZarpTransportProfile : public ::testing::Test {
 protected:
  void SetUp() override { g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr); }
  void TearDown() override { g_ProfSect.Attach(nullptr, nullptr, nullptr); }
  MemoryProfile store_;
};

TEST_F(ZarpTransportProfile, SkipPrefixesComeInTheirOrderWithoutEmptiesAndAtMostTwenty) {
  EXPECT_TRUE(ZarpSkipPrefixes().empty());
  // Gaps in the numbering must not end the search: intskip3 is unset, yet intskip4 is found.
  // IpSkip is itself a list, split at colons, commas and semicolons, with empty pieces dropped.
  g_ProfSect.SetString("intskip", "a0");
  g_ProfSect.SetString("intskip2", "a2");
  g_ProfSect.SetString("intskip4", "a4");
  g_ProfSect.SetString("IpSkip", "b0:b1,,b2;;b3");
  g_ProfSect.SetString("IpSkip0", "c0");
  g_ProfSect.SetString("IpSkip4", "c4");
  EXPECT_EQ(ZarpSkipPrefixes(), (std::vector<std::string>{"a0", "a2", "a4", "b0", "b1", "b2", "b3", "c0", "c4"}));

  std::string many;
  for (int i = 0; i < 30; ++i) many += 't' + std::to_string(i) + ',';
  g_ProfSect.SetString("IpSkip", many.c_str());
  const std::vector<std::string> capped = ZarpSkipPrefixes();
  // The three intskip entries take places 0 to 2, leaving 17 of the 20 for IpSkip: t0 to t16. The
  // later t entries and the IpSkip0 and IpSkip4 values no longer fit.
  ASSERT_EQ(capped.size(), 20u);
  EXPECT_EQ(capped[3], "t0");
  EXPECT_EQ(capped[19], "t16");
}

// A fifth of an acknowledgement time-out's packets at the target rate, rounded up, at most half
// the pool of 1000: 20 Mbit/s of 1392-byte packets with 1.2 s is 441.4 packets.
TEST(ZarpRateWindowTable, HoldsAFifthOfATimeOutsPacketsUpToHalfThePool) {
  struct RateWindowCase {
    int kbps, packetBytes, ackMs, window;
  };
  // A kilobit counts as 1024 bits here. 20000 * 1024 * 1.2 s / 8 is 3072000 bytes, or 2206.9
  // packets of 1392 bytes; a fifth is 441.4, rounded up to 442. With 1000 bits the result would be
  // 432. A rate, packet size or time-out of zero, or a negative rate, gives 0 and so must not
  // divide by zero.
  const RateWindowCase cases[] = {
      {20000, 1392, 1200, 442}, {5000, 1392, 1200, 111}, {20000, 1392, 150, 56}, {10000, 1392, 1200, 221},
      {1000000, 1392, 1200, 500}, {0, 1392, 1200, 0},  {20000, 0, 1200, 0},     {20000, 1392, 0, 0},
      {-5, 1392, 1200, 0},
  };
  for (const RateWindowCase& c : cases) {
    EXPECT_EQ(ZarpRateWindow(c.kbps, c.packetBytes, c.ackMs), c.window) << c.kbps << " " << c.ackMs;
  }
}

// Opens the whole send layer with Zarp switched on. The 3 s buffer puts the automatic choice at
// its caps, and 5000 kbit/s needs a rate window of only 111, so the window stays 200 unless a test
// raises the rate.
class ZarpTransportLayer : public SendLayerTest {
 protected:
  void SetUp() override {
    SendLayerTest::SetUp();
    g_ProfSect.SetInt("UseMPUDP", 1);
    g_ProfSect.SetInt("IP_PackSize", 1392);
    application_.bufferSeconds.store(3.0);
    application_.targetKbps.store(5000);
  }
  bool OpenTo(const char* decoder, int port) {
    TransportTarget target{};
    snprintf(target.decoder1, sizeof target.decoder1, "%s", decoder);
    target.port1 = port;
    target.port2 = port;
    return NET_LayerOpen(&target);
  }
  // The buffer is prefilled with 'x' and the result is cut at the returned length, so a length
  // larger than the text written would show in the comparison. The length must leave room for the
  // terminator.
  std::string Status(size_t size = 1024) {
    std::vector<char> buffer(size, 'x');
    const int length = GetTransportStatus(buffer.data(), buffer.size());
    EXPECT_LT(length, int(size));
    return std::string(buffer.data(), size_t(std::max(length, 0)));
  }
  std::string Stored(const char* key) { return store_.Values()[std::string("KV_HD_ENCODER\\") + key]; }
};

// At 20 Mbit/s the automatic window grows past 200 to hold the packets in flight and those lost
// until their time-out; the larger window is written back and announced. A manual open keeps its
// window whatever the rate.
TEST_F(ZarpTransportLayer, AutomaticWindowGrowsWithTheTargetRate) {
  ZarpLoopbackDecoder decoder;
  application_.targetKbps.store(20000);
  ASSERT_TRUE(OpenTo("127.0.0.1", decoder.Port()));
  EXPECT_EQ(Stored("MPUDP_CWND"), "442");
  EXPECT_EQ(MetaMinJitter1(), 442);
  // Only the total window grows to 442; the bounds in brackets stay at 5 and 200.
  EXPECT_EQ(Status(), "AUTO.Zarp: CWND~(~442[5..200])RTT~(ACT~1200 SND~2400 X~3 J2~200) LE~0");
  NET_LayerClose();
  g_ProfSect.SetInt("ManualZarp", 1);
  // The automatic open has stored 442 under this key, so the manual open needs its own figure
  // written over it.
  g_ProfSect.SetInt("MPUDP_CWND", 150);
  ASSERT_TRUE(OpenTo("127.0.0.1", decoder.Port()));
  EXPECT_EQ(MetaMinJitter1(), 150);
}

TEST_F(ZarpTransportLayer, AutomaticOpenWritesItsChoiceBackAndAManualOpenTakesItAsStored) {
  ZarpLoopbackDecoder decoder;
  LogCapture log;
  ASSERT_TRUE(OpenTo("127.0.0.1", decoder.Port()));
  EXPECT_EQ(Stored("MPUDP_ACK_TO"), "1200");
  EXPECT_EQ(Stored("MPUDP_CWND"), "200");
  EXPECT_EQ(Stored("MPUDP_SND_TO"), "2400");
  EXPECT_EQ(Stored("JITTER_RTT_X"), "") << "the raised values are for this run only";
  EXPECT_EQ(MetaMinJitter1(), 200);
  EXPECT_EQ(g_JitterRttX.load(), 3);
  EXPECT_EQ(g_Jitter2Percent.load(), 200);
  // The 49 bytes fit 28 for the IPv4 and UDP headers, 13 for the long Zarp header and 8 for the
  // transport header. The logged 1351 is 1392 without the first two, hence 8 more than
  // GetMaxPayload returns.
  EXPECT_EQ(PacketOverhead(), 49);
  EXPECT_EQ(GetMaxPayload(), 1392 - 49);
  EXPECT_EQ(Status(), "AUTO.Zarp: CWND~(~200[5..200])RTT~(ACT~1200 SND~2400 X~3 J2~200) LE~0");
  EXPECT_EQ(log.Count("3 IPe3: ---------- AUTO/DYNAMIC Zarp IS ENABLED ----------------- "), 1);
  EXPECT_EQ(log.Count("3 IPe3: NetworkModeInfo=ALL"), 1);
  EXPECT_EQ(log.Count("3 IPe3: Max Payload size....... 1351B"), 1);
  EXPECT_EQ(ZarpIsIdle(), 1);
  EXPECT_EQ(ZarpPendingBytes(), 0);

  // The status text is bounded by the caller's buffer.
  EXPECT_EQ(Status(10), "AUTO.Zarp");
  // A single byte has room for the terminator alone, so the text is empty and the length 0.
  char one[1] = {'x'};
  EXPECT_EQ(GetTransportStatus(one, 1), 0);
  EXPECT_EQ(one[0], '\0');

  NET_LayerClose();
  EXPECT_EQ(log.Count("3 IPe3: IP_E_MPUDP_Close start"), 1);
  EXPECT_EQ(log.Count("3 NETW: NET_LayerClose: MPUDP closed"), 1);
  EXPECT_EQ(ZarpIsIdle(), 1);

  // The time-outs and the window of 200 now come from what the automatic open wrote back. X and J2
  // show 2 and 10 instead of 3 and 200, since those raised values were not stored. The bitrate
  // limit is 80 percent of the 5000 target, thus 4000.
  g_ProfSect.SetInt("ManualZarp", 1);
  g_ProfSect.SetInt("MPUDP_CWND_MAX", 150);
  g_ProfSect.SetInt("MPUDP_MAX_BRT", 80);
  ASSERT_TRUE(OpenTo("127.0.0.1", decoder.Port()));
  EXPECT_EQ(Status(), "MAN.Zarp: CWND~(~200[5..150])RTT~(ACT~1200 SND~2400 X~2 J2~10) LE~0");
  EXPECT_EQ(log.Count("3 IPe3: ---------- Zarp MPUDP_MAX_BRT 4000 ----------------- "), 1);
  EXPECT_EQ(MetaMinJitter1(), 200);
}

TEST_F(ZarpTransportLayer, ADecoderThatDoesNotResolveFailsTheOpenAndSendsNothing) {
  ZarpLoopbackDecoder decoder;
  LogCapture log;
  // The "invalid" top-level domain is reserved, so the lookup fails on any network. The open must
  // fail before the settings are written back and before a machine exists.
  EXPECT_FALSE(OpenTo("no-such-host.invalid", decoder.Port()));
  EXPECT_EQ(log.Count("5 IPe3: IP_E_MPUDP_InitSocket: decoder 'no-such-host.invalid' does not resolve to an IPv4 address"),
            1);
  EXPECT_EQ(Stored("MPUDP_CWND"), "") << "nothing written back";
  EXPECT_EQ(ZarpPendingBytes(), 0);
  EXPECT_EQ(ZarpSendPacket(reinterpret_cast<const uint8_t*>("12345678"), 8), 0) << "no machine";
  EXPECT_EQ(decoder.Datagrams(), 0);
}

TEST_F(ZarpTransportLayer, LocalhostStreamsToTheLoopbackDecoder) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  ZarpLoopbackDecoder decoder;
  ASSERT_TRUE(OpenTo("localhost", decoder.Port()));
  const std::vector<std::string> payloads = {"first-payload", "second-payload", "third-payload"};
  uint32_t stamp = 10;
  for (const std::string& payload : payloads) {
    ASSERT_EQ(SendPack(reinterpret_cast<const uint8_t*>(payload.data()), int(payload.size()), 0x50, stamp++), 1);
  }
  // Payloads are compared as a set: a re-sent copy or a different arrival order does not matter,
  // only that each one got through.
  EXPECT_TRUE(Eventually([&] {
    const std::set<std::string> got = decoder.Payloads();
    return std::all_of(payloads.begin(), payloads.end(), [&](const std::string& p) { return got.count(p) == 1; });
  })) << decoder.Datagrams() << " datagrams";
  // Arrival at the decoder comes before its acknowledgement has been handled here, so idleness
  // needs a wait of its own.
  EXPECT_TRUE(Eventually([] { return ZarpIsIdle() == 1; })) << "every packet acknowledged";
}

}  // namespace
