// The bandwidth negotiation of the real encoder over plain sockets, driven through its control
// socket: the far-end server on 127.0.0.3:2060 behind the seeded relay on 127.0.0.4, whose rate
// cap shapes the path.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BwServer.h"
#include "EncoderProcess.h"
#include "LossyRelay.h"
#include "RelayOptions.h"
#include "common/ControlClient.h"
#include "common/Eventually.h"

namespace {

// The rate the log line "ABN tested bitrate N" gives, or -1 when there is none yet.
int TestedBitrate(const std::string& log) {
  const std::string line = "ABN tested bitrate ";
  const size_t at = log.rfind(line);
  return at == std::string::npos ? -1 : atoi(log.c_str() + at + line.size());
}

bool StartCappedRelay(LossyRelay* relay, int kbps) {
  const std::string rate = std::to_string(kbps);
  const char* words[] = {"lossyrelay", "--listen", "127.0.0.4:2060", "--target", "127.0.0.3:2060",
                         "--rate-kib", rate.c_str()};
  RelayConfig config;
  std::string error;
  if (!ParseRelayOptions(int(std::size(words)), words, &config, &error)) return false;
  return relay->Start(config, &error);
}

// What a relay passed on, read now and then: its highest rate over a measuring round's length is
// what the path carried while the negotiation measured it, however busy the machine was.
class RelayRate {
 public:
  explicit RelayRate(LossyRelay* relay) : relay_(relay) {}
  void Sample() { readings_.push_back({std::chrono::steady_clock::now(), relay_->ForwardedBytes()}); }
  // kbit/s (of 1000 bits) over the busiest stretch of at least the window between two samples.
  double PeakKbps(std::chrono::milliseconds window) const {
    double peak = 0;
    size_t from = 0;
    for (size_t to = 1; to < readings_.size(); ++to) {
      // The latest start that still leaves the window.
      while (from + 1 < to && readings_[to].at - readings_[from + 1].at >= window) ++from;
      if (readings_[to].at - readings_[from].at < window) continue;
      const double seconds = std::chrono::duration<double>(readings_[to].at - readings_[from].at).count();
      peak = std::max(peak, double(readings_[to].bytes - readings_[from].bytes) * 8 / 1000 / seconds);
    }
    return peak;
  }

 private:
  struct Reading {
    std::chrono::steady_clock::time_point at;
    uint64_t bytes;
  };
  LossyRelay* relay_;
  std::vector<Reading> readings_;
};

// The negotiation's measuring rounds last 2 s.
constexpr std::chrono::milliseconds kMeasuringRound{2000};

// Through a 2000 kbit/s cap the negotiation measures the cap; through an 8000 kbit/s one it
// follows the wider path: it measures what the relay passed on in its busiest round (a loaded
// machine's sender may not fill the cap), within a tenth, and never more than the cap allows.
TEST(EncoderBandwidth, ANegotiationMeasuresTheCappedPathAndTheBitrateFollows) {
  const int port = FreeTcpPort();
  // A budget of 5 s: two measuring rounds of 2 s a negotiation.
  EncoderProcess encoder(std::string(kFileSourceSettings) + " PHPENCODER=\"" + std::to_string(port) +
                         "\" UseMPUDP=\"0\" ABN_TIME=\"5\" MaxBitrate=\"20000\" "
                         "TargetBitrate=\"1500\"");
  encoder.ShareTestNetwork();
  BwServerOptions options;
  options.address = "127.0.0.3";
  auto server = std::make_unique<BwServer>(options);
  LossyRelay relay;
  ASSERT_TRUE(WriteFileSourceClip(encoder));
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "0", "-dip", "127.0.0.4"});
  ASSERT_TRUE(server->Start());
  ASSERT_TRUE(StartCappedRelay(&relay, 2000));
  ASSERT_TRUE(encoder.WaitForOutput("socket prepared on port " + std::to_string(port)));
  // Starts are refused until the first chain is built.
  ASSERT_TRUE(WaitForFirstChain(encoder, port)) << encoder.Log();

  EXPECT_EQ(ControlResult(port, "abn_start2"), "1");
  EXPECT_TRUE(encoder.WaitUntil([&] { return ControlResult(port, "abn_status") == "1"; }));
  ASSERT_TRUE(encoder.WaitUntil([&] { return TestedBitrate(encoder.Log()) > 0; }, std::chrono::seconds(20)))
      << encoder.Log().substr(encoder.Log().size() > 6000 ? encoder.Log().size() - 6000 : 0);
  const int kbps = TestedBitrate(encoder.Log());
  EXPECT_NEAR(kbps, 2000, 200);
  EXPECT_TRUE(encoder.WaitUntil([&] { return ControlResult(port, "abn_status") == "0"; }));
  EXPECT_EQ(ControlResult(port, "get::bitrate"), std::to_string(kbps));
  EXPECT_EQ(ControlResult(port, "abn_vbr"), "0.8");

  // A wider path: the next negotiation follows it.
  relay.Stop();
  LossyRelay wideRelay;
  ASSERT_TRUE(StartCappedRelay(&wideRelay, 8000));
  const size_t logged = encoder.Log().size();
  RelayRate carried(&wideRelay);
  carried.Sample();
  EXPECT_EQ(ControlResult(port, "abn_start2"), "1");
  ASSERT_TRUE(encoder.WaitUntil(
      [&] {
        carried.Sample();
        return TestedBitrate(encoder.Log().substr(logged)) > 0;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(100)))
      << encoder.Log().substr(logged);
  const int wider = TestedBitrate(encoder.Log().substr(logged));
  const double peak = carried.PeakKbps(kMeasuringRound);
  EXPECT_NEAR(wider, peak, peak / 10) << "the relay carried at most " << peak << " kbit/s in a round";
  EXPECT_GT(wider, 2 * kbps) << "the wider path was not followed";
  EXPECT_LE(wider, 8800);
  EXPECT_TRUE(encoder.WaitUntil([&] { return ControlResult(port, "abn_status") == "0"; }));
  EXPECT_EQ(ControlResult(port, "get::bitrate"), std::to_string(wider));

  // Without a server the measurement fails and the bitrate stays.
  server.reset();
  EXPECT_EQ(ControlResult(port, "abn_start2"), "1");
  const std::string kept = "ABN failed, bitrate is kept at " + std::to_string(wider);
  ASSERT_TRUE(
      encoder.WaitUntil([&] { return encoder.Log().find(kept) != std::string::npos; }, std::chrono::seconds(30)));
  EXPECT_TRUE(encoder.WaitUntil([&] { return ControlResult(port, "abn_status") == "0"; }));
  EXPECT_EQ(ControlResult(port, "get::bitrate"), std::to_string(wider));
  encoder.Signal(SIGTERM);
  EXPECT_TRUE(encoder.WaitForExit());
}

}  // namespace
