/*
 * Runs the real IntRestartVideoEncoder on top of the faked chain_, which records the calls made to
 * it in order and marks them [L] when MainLock is held and [-] when it is not. Tests prepare
 * settings and chain_ fields, run one or more rebuilds, then compare the recorded calls, the log
 * lines and shared state such as Need_Restart_Fast, Restarting and codecBufferSizeSeconds. Two
 * tests put the real MainLoop in front, so that a raised request is turned into a rebuild by
 * RunPass. Since calls and settings outlive a single rebuild, tests with several cases clear or
 * restore what the next case depends on.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ChainFake.h"
#include "appliance/ClockRequests.h"
#include "common/ChildProcess.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "control/AbnConnection.h"
#include "control/AppState.h"
#include "control/MainLoop.h"
#include "control/RestartProtocol.h"
#include "control/StreamControl.h"
#include "framework/system/SystemStrings.h"
#include "framework/xml/Profile.h"
#include "transport/AbnInternal.h"
#include "transport/NetworkSettings.h"

namespace {

using Calls = std::vector<std::string>;

class RestartProtocolTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    g_ProfSect.SetString("DecoderIP", "127.0.0.1");
  }
};

// Drives the real main loop with the real rebuild behind it, counting rebuilds.
class RebuildingLoopServices : public MainLoopServices {
 public:
  // Time stands still and Sleep returns at once, so what the loop does depends on the number of
  // RunPass calls and not on elapsed time.
  uint32_t Now() override { return 0; }
  void Sleep(DWORD) override {}
  bool BandwidthTestRunning() override { return false; }
  double SendBitrateKbps() override { return 0.0; }
  int WorkingRateKbps() override { return 0; }
  const char* LocalIpAddress() override { return "127.0.0.1"; }
  void SetLed(int, int) override {}
  void TickLeds(uint32_t) override {}
  // Counted before the rebuild runs, so one that fails or gives up early counts as well.
  int RestartVideoEncoder(int net) override {
    ++rebuilds;
    return IntRestartVideoEncoder(net);
  }
  void StartStream() override {}
  void StopStream() override {}
  uint32_t VideoFrameCount() override { return 0; }
  StreamFigures ReadStreamFigures() override { return {}; }
  void PanelLine1(const char*) override {}
  void PanelLine2(const char*) override {}

  int rebuilds = 0;
};

// The lock marks show two locked phases: capture and encoder are taken down in the first,
// NetLayerClose runs with the lock released, and everything from ReopenSettings to
// MatchCurrentPreset belongs to the second. Both clock calls lie outside the lock. CaptureEnable
// comes after the encoder, the network and the capture device have been started, so frames find a
// complete chain.
TEST_F(RestartProtocolTest, OneRebuildMakesThePartsCallsInOrderWithBothPhasesUnderMainLock) {
  chain_.localAddress = "10.1.2.3";
  // Both are set to non-zero beforehand, so the zeros checked at the end prove that a completed
  // rebuild clears them.
  ScheduledNetworkMenu.store(1);
  Need_Restart_Fast.store(5);
  LogCapture log;
  EXPECT_EQ(IntRestartVideoEncoder(1), 1);
  EXPECT_EQ(chain_.Calls(), (Calls{"ClockPolicy MAXIMUM [-]",
                                   "CaptureStop [L]",
                                   "CaptureSelectFormat [L]",
                                   "EncoderClose [L]",
                                   "NetLayerClose [-]",
                                   "ReopenSettings [L]",
                                   "CaptureOpen [L]",
                                   "CaptureSelectFormat [L]",
                                   "LoadFecSettings [L]",
                                   "LoadEncryptionSettings [L]",
                                   "PanelLine2 Codec Init [L]",
                                   "NetLayerOpen 127.0.0.1:1770 :1770 [L]",
                                   "EncoderOpen [L]",
                                   "SetRecordFile none [L]",
                                   "PanelLine1 Starting [L]",
                                   "PanelLine2 Video capture [L]",
                                   "CaptureStart [L]",
                                   "CaptureSelectFormat [L]",
                                   "SendMetaPacket [L]",
                                   "CaptureEnable [L]",
                                   "MatchCurrentPreset [L]",
                                   "ClockPolicy ONDEMAND [-]"}));
  EXPECT_FALSE(MainLockHeld());
  EXPECT_EQ(Restarting.load(), 0);
  EXPECT_EQ(Need_Restart_Fast.load(), 0);
  EXPECT_EQ(ScheduledNetworkMenu.load(), 0);
  EXPECT_STREQ(PanelAddressText, "10.1.2.3");
  // The same payload of 1392 bytes is the starting point of the bitrate arithmetic further down.
  EXPECT_EQ(PacketPayloadSize.load(), 1392);
  EXPECT_EQ(log.Starting("3 MAIN: STOP -------------"),
            Calls{"3 MAIN: STOP ------------- IntRestartVideoEncoder ------------------ Net=1"});
  EXPECT_EQ(log.Count("3 MAIN:   VBR=3.00 seconds"), 1);
}

// The first policy is the maximum clock in each case, and the second depends on the state at the
// end. Offline gives kClockRelax; online with a buffer of 1.5 s gives kClockOnDemand; online with
// 1.0 s or less gives no second call, so the clock stays at its maximum for short buffers.
TEST_F(RestartProtocolTest, TheEndPolicyFollowsTheStreamStateAndTheBufferLength) {
  struct Case {
    int offline;
    const char* buffer;
    std::vector<int> policies;
  };
  const Case cases[] = {
      {1, "3.0", {kClockMaximum, kClockRelax}},
      {0, "1.5", {kClockMaximum, kClockOnDemand}},
      {0, "1.0", {kClockMaximum}},
      {0, "0.2", {kClockMaximum}},
  };
  for (const Case& c : cases) {
    Offline.store(c.offline);
    g_ProfSect.SetString("BufferSuze", c.buffer);
    chain_.clockPolicies.clear();
    EXPECT_EQ(IntRestartVideoEncoder(2), 1);
    EXPECT_EQ(chain_.clockPolicies, c.policies) << c.offline << " " << c.buffer;
  }
}

TEST_F(RestartProtocolTest, EachFailureWaitsWithMainLockHeldThenAsksForAnotherRebuild) {
  struct Case {
    const char* name;
    // Points at the result field of chain_ that makes this step fail: 0 is failure, and 1 is put
    // back after the rebuild.
    int* fail;
    const char* wait;
    const char* reason;
    int result;
    // The call recorded just before the wait. For the network it is NetLayerClose, because a layer
    // that failed to open is closed again under the lock before the waiting starts.
    const char* lastCallBeforeEnd;
    std::vector<int> policies;  // the buffer of an earlier rebuild (0.5 s) counts when none was loaded
    bool opensDeviceAnew;       // a failed opening is retried on a device opened anew
  };
  const Case cases[] = {
      {"capture open", &chain_.captureOpenResult, "Sleep 3000 [L]", "Opening of capture device fail", 1,
       "CaptureOpen [L]", {kClockMaximum}, true},
      {"network", &chain_.netOpenResult, "Sleep 2000 [L]", "Starting of Network fail", 0, "NetLayerClose [L]",
       {kClockMaximum}, false},
      // A device that did not start waits for its input (a card's signal, the link's writer).
      {"capture start", &chain_.captureStartResult, "Sleep 1500 [L]", "Starting of capture device fail", 1,
       "CaptureStart [L]", {kClockMaximum, kClockOnDemand}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *c.fail = 0;
    ScheduledNetworkMenu.store(1);
    chain_.ClearCalls();
    chain_.clockPolicies.clear();
    // Opening the capture device fails before the buffer setting is loaded, so this 0.5 decides
    // and no on-demand call follows. The failed capture start comes after loading, where the
    // longer configured buffer has replaced 0.5 and kClockOnDemand is expected.
    codecBufferSizeSeconds.store(0.5);
    LogCapture log;
    EXPECT_EQ(IntRestartVideoEncoder(1), c.result);
    *c.fail = 1;
    const Calls calls = chain_.Calls();
    auto wait = std::find(calls.begin(), calls.end(), c.wait);
    ASSERT_NE(wait, calls.end());
    // Stepping back from the wait is valid because a rebuild records its maximum clock call first,
    // so the wait is not the first entry.
    EXPECT_EQ(*(wait - 1), c.lastCallBeforeEnd);
    EXPECT_EQ(chain_.CallsStarting("CaptureReopenAtNextOpen").size(), c.opensDeviceAnew ? 1u : 0u);
    // The count above already fails when the call is missing; the end check only keeps the next
    // line from reading past the list.
    if (c.opensDeviceAnew && wait + 1 != calls.end()) {
      EXPECT_EQ(*(wait + 1), "CaptureReopenAtNextOpen [L]");
    }
    EXPECT_EQ(Need_Restart_Fast.load(), 1);
    EXPECT_EQ(log.Count(std::string("4 MAIN: RESTART-EVENT: Reason=\"") + c.reason + "\", Code=1"), 1);
    EXPECT_EQ(Restarting.load(), 0);
    EXPECT_FALSE(MainLockHeld());
    // Reads as "the encoder was not opened, except in the capture start case": the other two steps
    // come before EncoderOpen in the sequence.
    EXPECT_TRUE(chain_.CallsStarting("EncoderOpen").empty() == (c.fail != &chain_.captureStartResult));
    EXPECT_TRUE(chain_.CallsStarting("CaptureEnable").empty());
    EXPECT_TRUE(chain_.CallsStarting("SendMetaPacket").empty());
    EXPECT_TRUE(chain_.CallsStarting("MatchCurrentPreset").empty());
    EXPECT_EQ(chain_.clockPolicies, c.policies);
    if (c.result == 0) {  // the network failure keeps the maximum clock and the scheduled menu call
      EXPECT_EQ(ScheduledNetworkMenu.load(), 1);
      EXPECT_EQ(log.Count("5 MAIN: 001, Cannot initialize TCP/IP socket"), 1);
    } else {
      EXPECT_EQ(log.Count(std::string("5 MAIN: ") + c.reason), 1);
      EXPECT_EQ(ScheduledNetworkMenu.load(), 0);
    }
    // The failure left a request standing. Lowering it here makes the 1 seen in the next case that
    // case's own.
    Need_Restart_Fast.store(0);
  }
}

// An encoder that does not open for the chain's format (801), nor for the memory of its frame
// sets or picture (-806, -807), leaves the chain down and is tried again as a capture device that
// does not open: a wait with MainLock held, then a request for another rebuild.
TEST_F(RestartProtocolTest, AnEncoderThatCannotOpenWaitsThenAsksForAnotherRebuild) {
  for (const int result : {801, -806, -807}) {
    SCOPED_TRACE(result);
    chain_.encoderOpenResult = result;
    chain_.ClearCalls();
    LogCapture log;
    // The result is 1 although the rebuild failed, as with the capture device. The request left in
    // Need_Restart_Fast, not the return value, is what brings the retry.
    EXPECT_EQ(IntRestartVideoEncoder(1), 1);
    const Calls calls = chain_.Calls();
    auto wait = std::find(calls.begin(), calls.end(), "Sleep 3000 [L]");
    ASSERT_NE(wait, calls.end());
    EXPECT_EQ(*(wait - 1), "EncoderOpen [L]");
    // The retry opens the capture device anew: what it announces comes from its opening.
    ASSERT_NE(wait + 1, calls.end());
    EXPECT_EQ(*(wait + 1), "CaptureReopenAtNextOpen [L]");
    EXPECT_EQ(log.Count("5 MAIN: Encoder_Open failed (" + std::to_string(result) + ")"), 1);
    EXPECT_EQ(log.Count("5 MAIN: Opening of video encoder fail"), 1);
    EXPECT_EQ(log.Count("4 MAIN: RESTART-EVENT: Reason=\"Opening of video encoder fail\", Code=1"), 1);
    EXPECT_EQ(Need_Restart_Fast.load(), 1);
    EXPECT_EQ(Restarting.load(), 0);
    EXPECT_FALSE(MainLockHeld());
    // The encoder opens before capture is started, so a failure here must leave the capture device
    // neither started nor enabled.
    EXPECT_TRUE(chain_.CallsStarting("CaptureStart").empty());
    EXPECT_TRUE(chain_.CallsStarting("CaptureEnable").empty());
    EXPECT_TRUE(chain_.CallsStarting("MatchCurrentPreset").empty());
    Need_Restart_Fast.store(0);
  }
  chain_.encoderOpenResult = 0;
}

// An encoder that was never initialised is a fault of the program's start: it ends the program.
TEST_F(RestartProtocolTest, AnEncoderNeverInitialisedEndsTheProgramWithCode128) {
  chain_.encoderOpenResult = -800;
  // Run in a child process because the call ends the process it runs in, which would otherwise
  // take the whole test run with it. The log line is therefore looked for in the child's output
  // and not in a LogCapture.
  const ChildResult child = RunInChild([] { IntRestartVideoEncoder(1); });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.status, 128) << child.output;
  EXPECT_NE(child.output.find("Encoder_Open failed (-800)"), std::string::npos) << child.output;
}

// The refusal comes before any call to the chain, even the clock policy, so a running chain is
// left as it was. The result is 0 and the request keeps its value 4, whereas a completed rebuild
// clears it.
TEST_F(RestartProtocolTest, RequestForOnlineWhileSendingIsDisabledDoesNothing) {
  EnableNetworkSend.store(0);
  Need_Restart_Fast.store(4);
  LogCapture log;
  EXPECT_EQ(IntRestartVideoEncoder(1), 0);
  EXPECT_TRUE(chain_.Calls().empty());
  EXPECT_EQ(Need_Restart_Fast.load(), 4);
  EXPECT_EQ(log.Count("4 MAIN: RestartVideoEncoder Aborted.----- Net=1 , EnableNetworkSend==0"), 1);
}

TEST_F(RestartProtocolTest, TheNetworkLayerOpensOnlyWhenAskedAndSendingOrRecording) {
  struct Case {
    int net;
    int sending;
    bool recording;
    bool opens;
  };
  // The layer opens when net is not 0 and at least one of sending and recording is on. Thus {0, 1,
  // false} and {0, 0, true} stay closed because net is 0, {2, 0, false} because there is nothing
  // to carry, and {2, 0, true} opens for the recording alone.
  const Case cases[] = {{0, 1, false, false}, {0, 0, true, false}, {2, 0, false, false},
                        {2, 1, false, true},  {2, 0, true, true},  {1, 1, false, true}};
  TempDir dir;
  chain_.recordFolder = dir.File("records");
  for (const Case& c : cases) {
    if (c.recording) {
      ASSERT_EQ(StartRecordToFile("case.zeml", 0), 1);
    }
    EnableNetworkSend.store(c.sending);
    chain_.ClearCalls();
    // Leaving the network closed is not a failure: the rebuild still completes with 1.
    EXPECT_EQ(IntRestartVideoEncoder(c.net), 1);
    EXPECT_EQ(chain_.CallsStarting("NetLayerOpen").size(), c.opens ? 1u : 0u) << c.net << c.sending << c.recording;
    EXPECT_EQ(chain_.CallsStarting("SetRecordFile"),
              Calls{c.recording ? "SetRecordFile file [L]" : "SetRecordFile none [L]"});
    // Called in each round, also when nothing was recorded, so that a recording does not leak into
    // the next case.
    StopRecordToFile();
  }
}

// Requests are a flag and not a queue: two raised before a pass merge into one rebuild, and the
// second pass finds nothing to do. One raised while a rebuild is running must survive the end of
// that rebuild.
TEST_F(RestartProtocolTest, TwoQuickRequestsGiveOneRebuildAndOneRaisedDuringItExactlyOneMore) {
  RebuildingLoopServices services;
  MainLoop loop(services);
  RaiseRestartEvent("first", 1);
  RaiseRestartEvent("second", 1);
  loop.RunPass();
  loop.RunPass();
  EXPECT_EQ(services.rebuilds, 1);

  bool raised = false;
  chain_.onCall = [&raised](const std::string& call) {
    // The hook sees the CaptureOpen of the follow-up rebuild too. Without the raised guard it
    // would ask again each time, and every pass would rebuild.
    if (call == "CaptureOpen [L]" && !raised) {
      raised = true;
      RaiseRestartEvent("during", 1);
    }
  };
  RaiseRestartEvent("third", 1);
  for (int pass = 0; pass < 4; ++pass) loop.RunPass();
  // One from the first part, one for "third" and one for "during". Four passes are more than those
  // two need, so a surplus rebuild would show up here.
  EXPECT_EQ(services.rebuilds, 3);
  EXPECT_EQ(Need_Restart_Fast.load(), 0);
}

TEST_F(RestartProtocolTest, TheBufferIsAtLeastOneFramePeriodAndTheSoundsDelay) {
  struct Case {
    const char* stored;
    int rate;
    double audioDelay;
    double buffer;
    bool adjusted;
  };
  // The rate is in thousandths of a frame per second, so 25000 gives a period of 0.04 s. With 4096
  // samples of sound delay at 48 kHz the minimum becomes 0.04 + 0.0853 = 0.1253 s. At 50000 with
  // 0.1 s of delay it is 0.12 s, and the stored 2.5 stands. A rate of 0 has no period, so 0.01 is
  // kept.
  const Case cases[] = {
      {"0.01", 25000, 0.0, 0.04, false},
      {"0.01", 25000, 4096.0 / 48000, 0.04 + 4096.0 / 48000, true},
      {"2.5", 50000, 0.1, 2.5, false},
      {"0.01", 0, 0.0, 0.01, false},
  };
  for (const Case& c : cases) {
    g_ProfSect.SetString("BufferSuze", c.stored);
    chain_.stream.rate = c.rate;
    chain_.audioDelay = c.audioDelay;
    LogCapture log;
    EXPECT_EQ(IntRestartVideoEncoder(1), 1);
    EXPECT_DOUBLE_EQ(codecBufferSizeSeconds.load(), c.buffer) << c.stored << " at " << c.rate;
    // Only the part owed to the sound is announced by this line: the first case is raised from
    // 0.01 to 0.04 without it.
    EXPECT_EQ(log.Starting("4 MAIN: codecBufferSizeSeconds adjusted by AudioDelay").size(), c.adjusted ? 1u : 0u);
    // A buffer raised above its stored value must not be taken for a setting changed during the
    // rebuild, or each rebuild would ask for another.
    EXPECT_EQ(Need_Restart_Fast.load(), 0);
  }
}

// The video gets the target times the payload share, less the audio, and must keep at least 64
// kbps. Otherwise the target becomes 1000 kbps plus the audio, divided by the share and cut to a
// whole number. With 128 kbps of audio that is 1128 * 1400 / 1392 = 1134; without audio 1005; with
// FEC 10+2 it is 1000 * 1400 / 1392 * 12 / 10 = 1206.
TEST_F(RestartProtocolTest, TooLittleBitrateForTheVideoRaisesAndStoresTheTarget) {
  struct Case {
    int target;
    int audioBitrate;
    FecGroup fec;
    int trailer;
    int raisedTo;  // 0: kept
  };
  // Payload 1392, overhead 8: share 1392/1400; with FEC 10+2 times 10/12; with a trailer of 2,
  // 1392/1402.
  const Case cases[] = {
      {100, 131072, {0, 0}, 0, 1134},
      {20, 0, {0, 0}, 0, 1005},
      {50, 0, {10, 2}, 0, 1206},
      {50, 0, {0, 5}, 0, 1005},  // no data packets: error correction counts as off
      {50, 0, {0, 0}, 2, 1007},
      {65, 0, {0, 0}, 0, 0},      // 64 kbps left for the video
      {64, 0, {0, 0}, 0, 1005},   // 63 left
  };
  for (const Case& c : cases) {
    g_ProfSect.SetInt("TargetBitrate", c.target);
    chain_.audioBitrate = c.audioBitrate;
    chain_.fec = c.fec;
    chain_.trailerSize = c.trailer;
    std::string storedAtEncoderOpen;
    // Reads the setting at the moment the encoder opens, which shows that the raised target is
    // already stored by then and not only at the end of the rebuild.
    chain_.onCall = [&](const std::string& call) {
      if (call == "EncoderOpen [L]") storedAtEncoderOpen = Stored("TargetBitrate");
    };
    LogCapture log;
    EXPECT_EQ(IntRestartVideoEncoder(1), 1);
    const int expected = c.raisedTo ? c.raisedTo : c.target;
    EXPECT_EQ(TargetBitrateKbps.load(), expected) << c.target;
    EXPECT_EQ(storedAtEncoderOpen, std::to_string(expected)) << c.target;
    EXPECT_EQ(log.Count("4 MAIN: Increace TargetBitrate " + std::to_string(c.target) + "Kbps -> " +
                        std::to_string(c.raisedTo) + "Kbps"),
              c.raisedTo ? 1 : 0)
        << c.target;
    EXPECT_EQ(log.Starting("4 MAIN: Insufficient bitrate for streaming.").size(), c.raisedTo ? 1u : 0u);
    // The hook refers to storedAtEncoderOpen, which ends with this round. It has to go before the
    // next rebuild, including the one after the loop.
    chain_.onCall = nullptr;
  }
  // Repeats the first case to check the figures in the message: 100 * 1392 / 1400 is 99.4, less
  // 128 for the audio is -28.6, printed as -28.
  g_ProfSect.SetInt("TargetBitrate", 100);
  chain_.audioBitrate = 131072;
  chain_.fec = {};
  chain_.trailerSize = 0;
  LogCapture log;
  IntRestartVideoEncoder(1);
  EXPECT_EQ(log.Starting("4 MAIN: Insufficient bitrate for streaming."),
            Calls{"4 MAIN: Insufficient bitrate for streaming. Target 100 Over:0.99 Audio 128K Video -28"});
}

TEST_F(RestartProtocolTest, ABufferSettingThatIsNotAFiniteNumberCountsAsThreeSecondsAndRebuildsOnce) {
  // "1e999" is written as a number but is too large for a double, so it ends as an infinity like
  // the spelled-out ones.
  for (const char* stored : {"nan", "inf", "-inf", "1e999"}) {
    g_ProfSect.SetString("BufferSuze", stored);
    LogCapture log;
    EXPECT_EQ(IntRestartVideoEncoder(1), 1);
    EXPECT_EQ(codecBufferSizeSeconds.load(), 3.0) << stored;
    // NaN is unequal even to itself, so comparing the buffer at the start and the end of the
    // rebuild would find a change every time if the value were used as read.
    EXPECT_EQ(Need_Restart_Fast.load(), 0) << stored;
    EXPECT_EQ(log.Count("3 MAIN: codecBufferSizeSeconds=3.000"), 1);
    // Read at both ends of the rebuild, said once.
    EXPECT_EQ(log.Starting(std::string("4 MAIN: BufferSuze \"") + stored + "\" is not a finite number: the default 3 used"),
              Calls{std::string("4 MAIN: BufferSuze \"") + stored + "\" is not a finite number: the default 3 used"});
    // The default is only used, not written back: the setting keeps its text.
    EXPECT_EQ(Stored("BufferSuze"), stored);
    EXPECT_EQ(chain_.CallsStarting("CaptureEnable").size(), 1u);
    chain_.ClearCalls();
  }
}

TEST_F(RestartProtocolTest, AChangeDuringTheRebuildGivesTheWarningAndExactlyOneMoreRebuild) {
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* newLine;
  };
  const Case cases[] = {
      {"buffer", [] { g_ProfSect.SetString("BufferSuze", "2.5"); }, "4 MAIN: New: 1920x1080 @ 25.00 Buff:2.50sec"},
      {"format", [this] { chain_.stream.width = 1280; }, "4 MAIN: New: 1280x1080 @ 25.00 Buff:3.00sec"},
      {"rate", [this] { chain_.stream.rate = 50000; }, "4 MAIN: New: 1920x1080 @ 50.00 Buff:3.00sec"},
  };
  const std::string rule(54, '=');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from 1920x1080 at 25 fps and 3.0 s, undoing the change made by the case
    // before it.
    g_ProfSect.SetString("BufferSuze", "3.0");
    chain_.stream.width = 1920;
    chain_.stream.rate = 25000;
    chain_.ClearCalls();
    chain_.onCall = [&c](const std::string& call) {
      // At CaptureStart the rebuild has already taken its format and buffer, so the change goes
      // unnoticed until the comparison at the end. The hook fires in the second rebuild too, but
      // sets the same values again, so nothing differs and the sequence stops at two.
      if (call == "CaptureStart [L]") c.change();
    };
    RebuildingLoopServices services;
    MainLoop loop(services);
    LogCapture log;
    Need_Restart_Fast.store(1);
    for (int pass = 0; pass < 3; ++pass) loop.RunPass();
    chain_.onCall = nullptr;
    EXPECT_EQ(services.rebuilds, 2);
    const Calls lines = log.Lines();
    const auto warning = std::find(lines.begin(), lines.end(), "4 MAIN: WARNING: video settings change during restart!");
    ASSERT_NE(warning, lines.end());
    // Takes seven consecutive lines, from the rule above the warning to the restart event, so no
    // other line may come between them.
    EXPECT_EQ(Calls(warning - 1, warning + 6),
              (Calls{"3 MAIN: " + rule, "4 MAIN: WARNING: video settings change during restart!",
                     "4 MAIN: OLD: 1920x1080 @ 25.00 Buff:3.00sec", c.newLine, "4 MAIN: Restarting endcoder!",
                     "3 MAIN: " + rule,
                     "4 MAIN: RESTART-EVENT: Reason=\"settings changed during initialization\", Code=1"}));
    EXPECT_EQ(log.Count("4 MAIN: WARNING: video settings change during restart!"), 1);
    EXPECT_EQ(chain_.CallsStarting("CaptureEnable").size(), 1u);  // only the second rebuild lets frames in
  }
}

// The key and the variable do not always share a name: Multiplex arrives in g_NetworkMode and
// Network in g_NetworkKind. No key is set for g_UseZarp; its 1 is expected along with Network 2.
TEST_F(RestartProtocolTest, TheMetadataSwitchesAndTheNetworkWordsAreLoadedByEveryRebuild) {
  g_ProfSect.SetInt("TransmitMetadata", 0);
  g_ProfSect.SetInt("TransmitMetadataGPS", 1);
  g_ProfSect.SetInt("Multiplex", 1);
  g_ProfSect.SetInt("EnableStuffing", 1);
  g_ProfSect.SetInt("Network", 2);
  EXPECT_EQ(IntRestartVideoEncoder(1), 1);
  EXPECT_EQ(g_TransmitMetadata.load(), 0);
  EXPECT_EQ(g_TransmitMetadataGps.load(), 1);
  EXPECT_EQ(g_NetworkMode.load(), 1);
  EXPECT_EQ(g_EnableStuffing.load(), 1);
  EXPECT_EQ(g_NetworkKind.load(), 2);
  EXPECT_EQ(g_UseZarp.load(), 1);
}

TEST_F(RestartProtocolTest, TheNegotiationReadsThePacketSizeAndFrameRateOfTheLastRebuild) {
  const struct {
    int maxPayload, streamRate, packetBytes;
    // The stream rate divided by 1000: 29970 gives 29.97, and an unknown rate of 0 stays 0.0. The
    // packet size follows maxPayload but does not go below 100, which is what the 40 shows.
    double frameRate;
  } cases[] = {{1000, 50000, 1000, 50.0}, {40, 29970, 100, 29.97}, {1351, 0, 1351, 0.0}};
  // Connected once, before the rebuilds. The differing answers in the loop show that the figures
  // are read when asked for and not copied on connecting.
  ConnectBandwidthNegotiation();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxPayload);
    chain_.maxPayload = c.maxPayload;
    chain_.stream.rate = c.streamRate;
    EXPECT_EQ(IntRestartVideoEncoder(1), 1);
    EXPECT_EQ(AbnApp().StreamPacketBytes(), c.packetBytes);
    EXPECT_DOUBLE_EQ(AbnApp().StreamFrameRate(), c.frameRate);
  }
  // Takes the application away again, so later tests do not find it connected.
  AbnSetApplication(nullptr);
}

TEST_F(RestartProtocolTest, WithoutALocalAddressThePanelShowsNA) {
  // An old address is put there first, so "N/A" can only come from the rebuild.
  strlcpy(PanelAddressText, "10.9.9.9", sizeof(PanelAddressText));
  EXPECT_EQ(IntRestartVideoEncoder(0), 1);
  EXPECT_STREQ(PanelAddressText, "N/A");
}

// One list covers both calls, so the order across the pair is checked too, and each entry must
// carry the lock mark. Afterwards the lock has to be free again.
TEST_F(RestartProtocolTest, SafePauseAndResumeWorkUnderMainLock) {
  SafePauseEncoding();
  SafeResumeEncoding();
  EXPECT_EQ(chain_.Calls(), (Calls{"RequestWarpSpeed SafePauseEncoding [L]", "PanelLine1 PLEASE WAIT... [L]",
                                   "EncoderStop [L]", "EncoderStop [L]", "CaptureSelectFormat [L]"}));
  EXPECT_FALSE(MainLockHeld());
}

TEST_F(RestartProtocolTest, ASystemErrorIsLoggedAndShownWithThePanelRefreshHeldOff) {
  std::vector<int> refreshDuring;
  // Samples PanelStatusEnabled at each panel call. It must be 0 for both lines, so that the
  // regular refresh does not write over the error while it is being shown, and 1 again afterwards.
  chain_.onCall = [&refreshDuring](const std::string&) { refreshDuring.push_back(PanelStatusEnabled.load()); };
  LogCapture log;
  EXPECT_EQ(ShowSystemError("disk %s at %d%%", "full", 100), 0);
  EXPECT_EQ(chain_.Calls(), (Calls{"PanelLine1 SYS ERROR [-]", "PanelLine2 disk full at 100% [-]"}));
  EXPECT_EQ(refreshDuring, (std::vector<int>{0, 0}));
  EXPECT_EQ(PanelStatusEnabled.load(), 1);
  EXPECT_EQ(log.Count("5 MAIN: System error: disk full at 100%"), 1);

  // A message of 300 characters is cut to 199, not rejected.
  const std::string longText(300, 'x');
  ShowSystemError("%s", longText.c_str());
  EXPECT_EQ(log.Count("5 MAIN: System error: " + std::string(199, 'x')), 1);
}

}  // namespace
