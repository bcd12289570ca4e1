// Time sync end to end: the encoder as a slave, with a stored shift of 2 s and a master of the
// test 2 s ahead of the wall clock, stamps its stream on the master's clock. Against the wall
// clock of the sink that receives the stream, its stamps (picture and sound) run 2 s ahead of the
// same clip streamed on epoch time with time sync off.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "EncoderProcess.h"
#include "ReceivedAudio.h"
#include "ReceivedStream.h"
#include "WireListener.h"
#include "capture/chain/TimeSyncPacket.h"
#include "framework/system/SystemClock.h"

namespace {

constexpr int kStreamSyncPort = 4321;
constexpr const char* kStreamSyncGroup = "226.1.1.1";
constexpr double kStreamSyncAhead = 2.0;
// Video and sound packets each run measures (two seconds and more of stream).
constexpr size_t kStreamSyncPackets = 50;

// A master of the test: sends the wall clock plus the lead to the group from 127.0.0.5 (through
// that address) five times a second until it goes.
class AheadTimeMaster {
 public:
  AheadTimeMaster() : descriptor_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.5", &local.sin_addr);
    ready_ = descriptor_ >= 0 && bind(descriptor_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
             setsockopt(descriptor_, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr) == 0;
    if (ready_) thread_ = std::thread([this] { Send(); });
  }
  ~AheadTimeMaster() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (descriptor_ >= 0) close(descriptor_);
  }
  bool Ready() const { return ready_; }
  int Sent() const { return sent_.load(); }

 private:
  void Send() {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kStreamSyncPort);
    inet_pton(AF_INET, kStreamSyncGroup, &group.sin_addr);
    while (!stop_.load()) {
      uint8_t packet[kTimeSyncPacketBytes];
      WriteTimeSyncPacket(GetExactTimeSeconds() + kStreamSyncAhead, packet);
      if (sendto(descriptor_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&group), sizeof group) ==
          ssize_t(sizeof packet)) {
        sent_.fetch_add(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  int descriptor_;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

struct StampLeads {
  bool started = false;
  // Per video and per sound packet: its stamp minus its arrival on the sink's clock, in ms.
  std::vector<int32_t> leadsMs;
  std::vector<int32_t> soundLeadsMs;
  std::string log;
  std::string settings;
  int exitStatus = -1;
};

bool CountsAsVideo(const std::vector<uint8_t>& d) { return d.size() >= 8 && IsVideoPacketType(d[3]); }
bool CountsAsSound(const std::vector<uint8_t>& d) { return d.size() >= 8 && IsAudioPacketType(d[3]); }

// Streams the clip with the settings added, inside the test's network, until the wire has carried
// the packets measured (a loaded machine only lengthens the run, up to its pass limit), then ends
// the encoder as its pass limit would.
StampLeads StreamClipAndMeasureLeads(const std::string& settings) {
  StampLeads result;
  EncoderProcess encoder(std::string(kFileSourceSettings) + " " + settings);
  encoder.ShareTestNetwork();
  if (!WriteFileSourceClip(encoder)) return result;
  WireListener wire;
  if (!wire.Bound()) return result;
  if (!encoder.Start({"-ttl", kHangGuardPasses})) return result;
  result.started = true;
  encoder.EndOnce(
      [&] {
        const std::vector<std::vector<uint8_t>> sofar = wire.Datagrams();
        return size_t(std::count_if(sofar.begin(), sofar.end(), CountsAsVideo)) >= kStreamSyncPackets &&
               size_t(std::count_if(sofar.begin(), sofar.end(), CountsAsSound)) >= kStreamSyncPackets;
      },
      kHangGuardWait, std::chrono::seconds(1));
  if (!encoder.WaitForExit(120)) return result;
  result.exitStatus = encoder.ExitStatus();
  const std::vector<std::vector<uint8_t>> datagrams = wire.Stop();
  const std::vector<double> arrivals = wire.Arrivals();
  for (size_t i = 0; i < datagrams.size(); ++i) {
    const std::vector<uint8_t>& d = datagrams[i];
    if (d.size() < 8) continue;
    const uint32_t stamp = uint32_t(d[4]) | uint32_t(d[5]) << 8 | uint32_t(d[6]) << 16 | uint32_t(d[7]) << 24;
    const uint32_t arrivalMs = uint32_t(uint64_t(std::llround(arrivals[i] * 1000.0)));
    if (CountsAsVideo(d)) result.leadsMs.push_back(int32_t(stamp - arrivalMs));
    if (CountsAsSound(d)) result.soundLeadsMs.push_back(int32_t(stamp - arrivalMs));
  }
  result.log = encoder.Log();
  result.settings = encoder.Settings();
  return result;
}

// The lead of the packet that left soonest after its capture: the encoder's time between capture
// and send, which a loaded machine stretches for most packets and by different amounts in two
// runs, is least there, and about alike in both.
int32_t LeastDelayedLead(const std::vector<int32_t>& leads) { return *std::max_element(leads.begin(), leads.end()); }

TEST(EncoderTimeSync, ASlaveStampsTheStreamOnItsMastersClockTwoSecondsAheadOfEpochTime) {
  const StampLeads epoch = StreamClipAndMeasureLeads("UseEpochTS=\"1\"");
  if (!epoch.started) GTEST_SKIP() << "the encoder could not run in the test's private network";
  ASSERT_EQ(epoch.exitStatus, 0) << epoch.log;
  ASSERT_GE(epoch.leadsMs.size(), kStreamSyncPackets) << epoch.log;
  ASSERT_GE(epoch.soundLeadsMs.size(), kStreamSyncPackets) << epoch.log;

  AheadTimeMaster master;
  ASSERT_TRUE(master.Ready());
  const StampLeads synced = StreamClipAndMeasureLeads(
      "TimeSyncMode=\"1\" TimeSyncShift=\"2.000\" TimeSyncInterface=\"lo\" UseEpochTS=\"1\"");
  ASSERT_TRUE(synced.started);
  ASSERT_EQ(synced.exitStatus, 0) << synced.log;
  ASSERT_GE(synced.leadsMs.size(), kStreamSyncPackets) << synced.log;
  ASSERT_GE(synced.soundLeadsMs.size(), kStreamSyncPackets) << synced.log;

  // The slave heard the master and took its packets; the run ended with the module stopped.
  EXPECT_GE(master.Sent(), 10);
  EXPECT_NE(synced.log.find("New TimeSync Master found 127.0.0.5"), std::string::npos) << synced.log;
  // The measured shift is the master's lead less the packet's way through the loopback, which a
  // loaded machine stretches past half a millisecond: 1.999 is as right as 2.000.
  EXPECT_NEAR(NumberAfterLast(synced.log, "TimeSync: TimeDiff = "), kStreamSyncAhead, 0.05) << synced.log;
  EXPECT_NE(synced.log.find("Stop TimeSync"), std::string::npos) << synced.log;
  EXPECT_EQ(epoch.log.find("Start TimeSync"), std::string::npos) << epoch.log;
  EXPECT_NEAR(NumberAfterLast(synced.settings, "TimeSyncShift=\""), kStreamSyncAhead, 0.05) << synced.settings;

  const int32_t epochLead = LeastDelayedLead(epoch.leadsMs);
  const int32_t syncedLead = LeastDelayedLead(synced.leadsMs);
  EXPECT_NEAR(double(syncedLead - epochLead), 2000.0, 100.0)
      << "epoch run " << epochLead << " ms, synced run " << syncedLead << " ms";
  // The sound is stamped on the same time base.
  const int32_t epochSoundLead = LeastDelayedLead(epoch.soundLeadsMs);
  const int32_t syncedSoundLead = LeastDelayedLead(synced.soundLeadsMs);
  EXPECT_NEAR(double(syncedSoundLead - epochSoundLead), 2000.0, 100.0)
      << "epoch run " << epochSoundLead << " ms, synced run " << syncedSoundLead << " ms";
}

}  // namespace
