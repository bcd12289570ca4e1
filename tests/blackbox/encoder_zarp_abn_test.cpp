// The bandwidth negotiation of the real encoder over Zarp, driven through its control socket: the
// encoder streams from both of its interfaces (127.0.0.2 and 127.0.0.3) to the relay on
// 127.0.0.4, which delays every datagram 50 ms each way and caps each path at 4000 kbit/s on its
// way to the receiver on 127.0.0.1, which acknowledges and writes the metadata packet's
// negotiation records as they change.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "EncoderProcess.h"
#include "LossyRelay.h"
#include "RelayOptions.h"
#include "common/ControlClient.h"
#include "common/Eventually.h"
#include "common/ProgramPaths.h"

namespace {

constexpr int kZarpAbnReceiverPort = 1771;

// The negotiation over Zarp saves these and gives them back at a cancel; the staged test saves
// the second list.
const std::vector<const char*> kZarpAbnSavedKeys = {
    "TargetBitrate", "EnableStuffing", "BufferSuze",     "codecRecycleIntraBlock", "codecHalfFrameRate",
    "codecPreferQuality", "downconvert", "MPUDP_CWND",   "MPUDP_CWND_MIN",         "ManualZarp",
    "MPUDP_CWND_MAX", "MPUDP_ACK_TO",   "MPUDP_SND_TO", "FEC"};
const std::vector<const char*> kStagedTestSavedKeys = {
    "TargetBitrate", "EnableStuffing", "BufferSuze",     "codecRecycleIntraBlock", "codecHalfFrameRate",
    "codecPreferQuality", "downconvert", "MPUDP_CWND",   "MPUDP_CWND_MIN",         "ManualZarp",
    "MPUDP_CWND_MAX", "MPUDP_ACK_TO",   "MPUDP_SND_TO", "JITTER_RTT_X",           "JITTER2_PERCENT",
    "MPUDP_MAX_BRT"};

// A key's text in the settings file, or nothing when the key is absent.
std::optional<std::string> ZarpAbnStored(const std::string& settings, const char* key) {
  std::smatch match;
  if (!std::regex_search(settings, match, std::regex(std::string("\\s") + key + "=\"([^\"]*)\""))) return std::nullopt;
  return match[1].str();
}

std::string ZarpAbnShown(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "<absent>"; }

// The number after the last occurrence of the text in the log, or -1 when there is none.
// What a failure shows of the encoder's log: the negotiation's own lines and the transport's
// opens from the start, then the log's last 8000 characters.
std::string ZarpAbnTrace(const std::string& log) {
  std::string trace;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("ABN : ") != std::string::npos || line.find("NET_LayerOpen") != std::string::npos) {
      trace += line + "\n";
    }
  }
  return trace + "...\n" + log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
}

// The negotiation's closing "ABN_VBR =<buffer> (<averaged latency>)" line: the buffer text it
// stores and the latency in ms the last pass averaged; nullopt when the log has none.
struct LoggedAbnVbr {
  std::string buffer;
  int averagedMs = 0;
};
std::optional<LoggedAbnVbr> LoggedAbnVbrLine(const std::string& log) {
  std::smatch line;
  if (!std::regex_search(log, line, std::regex("ABN_VBR =([0-9.]+) \\((-?\\d+)\\)"))) return std::nullopt;
  return LoggedAbnVbr{line[1].str(), std::stoi(line[2].str())};
}

class EncoderZarpAbn : public ::testing::Test {
 protected:
  // Settings beyond the file source's and the control socket's; some keys the negotiation saves
  // are set with texts of their own ("0120"), the others stay absent.
  // The relay delays each way by relayDelayMs.
  bool StartBench(const std::string& extraSettings, int relayDelayMs = 50) {
    port_ = FreeTcpPort();
    encoder_ = std::make_unique<EncoderProcess>(std::string(kFileSourceSettings) + " PHPENCODER=\"" +
                                                std::to_string(port_) +
                                                "\" Multiplex=\"2\" MaxBitrate=\"20000\" "
                                                "TargetBitrate=\"1500\" BufferSuze=\"1.0\" MPUDP_CWND=\"0120\" "
                                                "MPUDP_ACK_TO=\"0900\" JITTER_RTT_X=\"02\" " +
                                                extraSettings);
    encoder_->ShareTestNetwork();
    if (!WriteFileSourceClip(*encoder_)) return false;
    encoder_->SetCompanion({ReceiverProgram(), "--zarp", "--port", std::to_string(kZarpAbnReceiverPort), "--clip",
                            "320", "240", "1", "--meta", encoder_->Dir().File("meta.txt")},
                           "received.txt");
    const std::string target = "127.0.0.1:" + std::to_string(kZarpAbnReceiverPort);
    const std::string delay = std::to_string(relayDelayMs);
    const char* words[] = {"lossyrelay", "--listen", "127.0.0.4:1770", "--target", target.c_str(),
                           "--dir", "both", "--delay", delay.c_str(),
                           "--path", "sender=127.0.0.2", "--rate-kib", "4000",
                           "--path", "sender=127.0.0.3", "--rate-kib", "4000"};
    RelayConfig config;
    std::string error;
    if (!ParseRelayOptions(int(std::size(words)), words, &config, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    if (!encoder_->Start({"-ttl", "0", "-dip", "127.0.0.4", "-zarp"})) {
      skipped_ = true;
      return false;
    }
    if (!relay_.Start(config, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    if (!encoder_->WaitForOutput("socket prepared on port " + std::to_string(port_))) return false;
    // Starts are refused until the first chain is built.
    return WaitForFirstChain(*encoder_, port_);
  }
  void TearDown() override {
    if (encoder_ && encoder_->Pid() > 0) {  // started: a test without namespaces skipped before
      encoder_->Signal(SIGTERM);
      EXPECT_TRUE(encoder_->WaitForExit());
    }
    relay_.Stop();
  }
  std::vector<std::optional<std::string>> Saved(const std::vector<const char*>& keys) {
    const std::string settings = encoder_->Settings();
    std::vector<std::optional<std::string>> texts;
    for (const char* key : keys) texts.push_back(ZarpAbnStored(settings, key));
    return texts;
  }
  void ExpectGivenBack(const std::vector<const char*>& keys, const std::vector<std::optional<std::string>>& before) {
    const std::vector<std::optional<std::string>> after = Saved(keys);
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(ZarpAbnShown(after[i]), ZarpAbnShown(before[i])) << keys[i];
    }
  }
  bool LogShows(const std::string& text, std::chrono::seconds limit) {
    return encoder_->WaitUntil([&] { return encoder_->Log().find(text) != std::string::npos; }, limit);
  }

  int port_ = 0;
  std::unique_ptr<EncoderProcess> encoder_;
  LossyRelay relay_;
  bool skipped_ = false;
};

#define START_ZARP_ABN_BENCH_OR_SKIP(...)                                               \
  if (!StartBench(__VA_ARGS__)) {                                                     \
    if (skipped_) GTEST_SKIP() << "no private network namespace: " << encoder_->Refusal(); \
    FAIL() << "the bench did not come up\n" << (encoder_ ? ZarpAbnTrace(encoder_->Log()) : ""); \
  }

// Without an "oneclick" file the negotiation streams at the maximum bitrate for ABN_TIME seconds
// in one pass and takes the averaged rate of both capped paths; the metadata packet announces the
// running test (no level: no delay and no bitrate limit) and its seconds left. The rate is checked
// against what the relay passed on meanwhile, since what the paths carry depends on how busy the
// machine is: at least two thirds of it (a measure of one path gives half), and no more than the
// two caps allow. A level without a maximum delay takes the pass's buffer when the latency the
// pass averaged is 49 ms or less: the paths' latency, 70 ms each way, is well over that (at 50 ms
// a loaded machine measured 48 and took the buffer) and its round trip well under the pass's
// 200 ms acknowledgement time-out, so a quiet run keeps no buffer. The decision is checked
// against the average the encoder logged with the stored buffer: a starved encoder's transport
// estimate can read near 0 late in the pass, and one such sample resets the average (a cold run
// on two busy processors sampled 2 ms, then 72, averaged 16 and took the buffer).
TEST_F(EncoderZarpAbn, OnePassMeasuresBothCappedPathsAndTheMetadataAnnouncesTheTest) {
  START_ZARP_ABN_BENCH_OR_SKIP("ABN_TIME=\"10\" ABN_AVG=\"5\"", 70);
  const std::vector<std::optional<std::string>> before = Saved(kZarpAbnSavedKeys);
  EXPECT_EQ(ControlResult(port_, "abn_start2"), "1");
  ASSERT_TRUE(LogShows("ABN TIME LEFT ", std::chrono::seconds(20))) << ZarpAbnTrace(encoder_->Log());
  const auto passSeen = std::chrono::steady_clock::now();
  const uint64_t bytesBefore = relay_.ForwardedBytes();
  ASSERT_TRUE(LogShows("ABN tested bitrate ", std::chrono::seconds(40))) << ZarpAbnTrace(encoder_->Log());
  const double passSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - passSeen).count();
  const double relayKbps = double(relay_.ForwardedBytes() - bytesBefore) * 8 / 1000 / passSeconds;
  EXPECT_TRUE(encoder_->WaitUntil([&] { return ControlResult(port_, "abn_status") == "0"; }));
  const std::string log = encoder_->Log();
  const double tested = NumberAfterLast(log, "ABN tested bitrate ");
  ASSERT_FALSE(std::isnan(tested)) << ZarpAbnTrace(log);
  const int kbps = int(tested);
  EXPECT_GE(kbps, relayKbps * 2 / 3) << "the relay passed on " << relayKbps << " kbit/s\n" << ZarpAbnTrace(log);
  EXPECT_LE(kbps, 8800) << ZarpAbnTrace(log);
  EXPECT_TRUE(AppearInOrder(log, {"TEST ABN SETTING: maxbitrate=20000", "ABN_AVG is set to 5 seconds",
                                  "pass = 0..[0]..0", "STARTING ABN. latecy#2", "fast_abn ENABLED, seconds=",
                                  "ABN TIME LEFT ", "ABN_VBR =", "== ABN, RESTORING VISUAL SETTINGS",
                                  "ABN tested bitrate ", "== ABN, ZARP SETTINGS ACCEPTED"}))
      << ZarpAbnTrace(log);
  EXPECT_EQ(Occurrences(log, "ABN CANCEL"), 0);
  EXPECT_EQ(ControlResult(port_, "get::bitrate"), std::to_string(kbps));

  // The visual keys come back (the bitrate is the result); the pass's Zarp settings stay.
  const std::string settings = encoder_->Settings();
  const std::vector<std::optional<std::string>> after = Saved(kZarpAbnSavedKeys);
  for (size_t i = 0; i < kZarpAbnSavedKeys.size(); ++i) {
    const std::string key = kZarpAbnSavedKeys[i];
    if (key == "TargetBitrate") {
      EXPECT_EQ(ZarpAbnShown(after[i]), ZarpAbnShown(std::to_string(kbps)));
    } else if (key.rfind("MPUDP_", 0) != 0 && key != "ManualZarp" && key != "FEC") {
      EXPECT_EQ(ZarpAbnShown(after[i]), ZarpAbnShown(before[i])) << key;
    }
  }
  const std::optional<LoggedAbnVbr> stored = LoggedAbnVbrLine(log);
  ASSERT_TRUE(stored) << ZarpAbnTrace(log);
  const bool bufferTaken = stored->averagedMs <= 49;
  EXPECT_EQ(stored->buffer != "0.0", bufferTaken) << ZarpAbnTrace(log);
  EXPECT_EQ(Occurrences(log, "SECONDS FOUND!"), bufferTaken ? 1 : 0) << ZarpAbnTrace(log);
  EXPECT_EQ(ZarpAbnShown(ZarpAbnStored(settings, "ABN_VBR")), ZarpAbnShown(stored->buffer));
  EXPECT_EQ(ZarpAbnShown(ZarpAbnStored(settings, "MPUDP_CWND_MIN")), "\"5\"");
  EXPECT_EQ(ZarpAbnShown(ZarpAbnStored(settings, "MPUDP_CWND_MAX")), "\"75\"");
  EXPECT_EQ(ZarpAbnShown(ZarpAbnStored(settings, "MPUDP_SND_TO")), "\"2000\"");
  EXPECT_EQ(ZarpAbnShown(ZarpAbnStored(settings, "ManualZarp")), "\"1\"");

  // What the receiver read: the test running, no limits (0xFFFF) and the seconds counting down.
  const std::string meta = ReadWholeFile(encoder_->Dir().File("meta.txt"));
  std::vector<int> secondsLeft;
  const std::regex running("A0=1 A1=65535 A2=65535 A3=(\\d+)");
  for (auto it = std::sregex_iterator(meta.begin(), meta.end(), running); it != std::sregex_iterator(); ++it) {
    secondsLeft.push_back(std::stoi((*it)[1].str()));
  }
  ASSERT_FALSE(secondsLeft.empty()) << meta;
  // The packet of the pass's rebuild goes out before the first second is counted: none yet.
  if (secondsLeft.front() == 0xFFFF) secondsLeft.erase(secondsLeft.begin());
  ASSERT_FALSE(secondsLeft.empty()) << meta;
  for (const int seconds : secondsLeft) EXPECT_LE(seconds, 10) << meta;
  EXPECT_EQ(meta.find("A0=0"), std::string::npos) << meta;
}

// "abn_cancel" during the pass: the bitrate stays and every saved key is back as it was, the
// absent ones absent.
TEST_F(EncoderZarpAbn, ACancelGivesBackEverySavedKeyExactly) {
  START_ZARP_ABN_BENCH_OR_SKIP("ABN_TIME=\"60\"");
  const std::vector<std::optional<std::string>> before = Saved(kZarpAbnSavedKeys);
  EXPECT_EQ(ControlResult(port_, "abn_start2"), "1");
  ASSERT_TRUE(LogShows("ABN TIME LEFT ", std::chrono::seconds(20))) << ZarpAbnTrace(encoder_->Log());
  EXPECT_EQ(ControlResult(port_, "abn_status"), "21") << "the running value of mode 2";
  EXPECT_EQ(ControlResult(port_, "abn_cancel"), "1");
  ASSERT_TRUE(LogShows("== ABN, RESTORING ZARP SETTINGS", std::chrono::seconds(20))) << ZarpAbnTrace(encoder_->Log());
  EXPECT_TRUE(encoder_->WaitUntil([&] { return ControlResult(port_, "abn_status") == "0"; }));
  const std::string log = encoder_->Log();
  EXPECT_TRUE(AppearInOrder(log, {"ABN CANCEL received", "- ABN CANCEL 0, restoring ZARP SETTINGS",
                                  "== ABN, RESTORING VISUAL SETTINGS", "ABN failed, bitrate is kept at 1500",
                                  "== ABN, RESTORING ZARP SETTINGS"}))
      << ZarpAbnTrace(log);
  EXPECT_EQ(Occurrences(log, "ABN tested bitrate"), 0);
  ExpectGivenBack(kZarpAbnSavedKeys, before);
  EXPECT_EQ(ControlResult(port_, "get::bitrate"), "1500");
}

// "abn_start1", the staged test, cancelled in its second stage: every key it saved is back.
TEST_F(EncoderZarpAbn, TheStagedTestCancelledInStageTwoGivesBackEverySavedKey) {
  START_ZARP_ABN_BENCH_OR_SKIP("");
  const std::vector<std::optional<std::string>> before = Saved(kStagedTestSavedKeys);
  EXPECT_EQ(ControlResult(port_, "abn_start1"), "1");
  ASSERT_TRUE(LogShows("starting ABN STAGE#2", std::chrono::seconds(50))) << ZarpAbnTrace(encoder_->Log());
  EXPECT_EQ(ControlResult(port_, "abn_cancel"), "1");
  // The restore's own lines are of a level the log file leaves out.
  ASSERT_TRUE(encoder_->WaitUntil([&] { return ControlResult(port_, "abn_status") == "0"; }, std::chrono::seconds(20)))
      << ZarpAbnTrace(encoder_->Log());
  const std::string log = encoder_->Log();
  EXPECT_TRUE(AppearInOrder(log, {"starting ABN STAGE#1", "STAGE#1: Suggested RTT=", "starting ABN STAGE#2",
                                  "ABN CANCEL received", "- ABN CANCEL (pass 0), restoring ZARP SETTINGS"}))
      << ZarpAbnTrace(log);
  EXPECT_EQ(Occurrences(log, "starting ABN STAGE#3"), 0);
  ExpectGivenBack(kStagedTestSavedKeys, before);
}

// The whole staged test at real time (about 3 minutes): outside the default set, run with
// --gtest_also_run_disabled_tests. The window and time-outs follow the 100 ms round trip; the
// redundancy choice writes its keys. Its model delay may pass "NetworkTestMaxMs" by the choice's
// last raise, which stays in force.
TEST_F(EncoderZarpAbn, DISABLED_TheWholeStagedTestTunesZarpToThePath) {
  START_ZARP_ABN_BENCH_OR_SKIP("NetworkTestMaxMs=\"2000\"");
  EXPECT_EQ(ControlResult(port_, "abn_start1"), "1");
  ASSERT_TRUE(LogShows("ABN_VBR =", std::chrono::seconds(200))) << ZarpAbnTrace(encoder_->Log());
  EXPECT_TRUE(encoder_->WaitUntil([&] { return ControlResult(port_, "abn_status") == "0"; }, std::chrono::seconds(20)));
  const std::string log = encoder_->Log();
  EXPECT_TRUE(AppearInOrder(log, {"starting ABN STAGE#1", "starting ABN STAGE#2", "starting ABN STAGE#3",
                                  "STAGE#3 RESET", "NetworkTest_SetRedundency TargetMs 2000", "ABN_VBR ="}))
      << ZarpAbnTrace(log);
  const std::string settings = encoder_->Settings();
  const int ackMs = atoi(ZarpAbnStored(settings, "MPUDP_ACK_TO").value_or("-1").c_str());
  EXPECT_GE(ackMs, 150) << ZarpAbnTrace(log);
  EXPECT_LE(ackMs, 300) << ZarpAbnTrace(log);
  for (const char* key : {"JITTER_RTT_X", "JITTER2_PERCENT", "ABN_VBR"}) {
    EXPECT_TRUE(ZarpAbnStored(settings, key).has_value()) << key;
  }
  const std::optional<LoggedAbnVbr> stored = LoggedAbnVbrLine(log);
  ASSERT_TRUE(stored);
  EXPECT_LE(stored->averagedMs, 2000 + ackMs) << "the last raise adds at most one acknowledgement time-out";
}

}  // namespace
