/*
 * Sends device events to the capture input and checks what follows: a restart request with its
 * logged reason, the lost-signal state and its counter, and the hold flag. The decision to restart
 * depends on shared state outside the event itself, namely the earlier signal state, the restart
 * rule, network sending and the record file. The tests therefore set that state first, send the
 * event, and then read the flags and the captured log.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "CaptureTestSupport.h"
#include "capture/CaptureFront.h"
#include "capture/CaptureStatus.h"
#include "common/LogCapture.h"
#include "control/AppState.h"
#include "transport/NetworkLayer.h"

namespace {

using CaptureEvents = CaptureFrontTest;

// One row of the restart table: the state set up before the event, and the reason expected in the
// log. An encoder is idle when it neither sends nor records, so a loss under rule 1 with sending 0
// restarts without a record file but not with one.
struct EventCase {
  int event;
  bool signalLostBefore;
  int restartOnSyncLoss;
  int sending;     // EnableNetworkSend
  bool recording;  // a record file is set
  const char* restartReason;  // null: no restart
};

constexpr const char* kLossRestart = "Capture: Input signal loss, restart for detect new signal";
constexpr const char* kDetected = "Capture: Video signal detected";
constexpr const char* kChangeAllowed = "Capture: Input video format changed, restart allowed";

// The last group runs with rule 2 and an idle encoder, settings under which a lost signal does
// restart, so it is the kind of event alone that holds the restart back. Number 17 stands for an
// event without a name here.
const EventCase kEventCases[] = {
    // Signal lost: only a rule of 2 or more, or an idle encoder, restarts.
    {kCapEventSignalLost, false, 1, 1, false, nullptr},
    {kCapEventSignalLost, false, 0, 1, false, nullptr},
    {kCapEventSignalLost, false, 2, 1, false, kLossRestart},
    {kCapEventSignalLost, false, 1, 0, false, kLossRestart},
    {kCapEventSignalLost, false, 1, 0, true, nullptr},
    // Format changed with the signal present always restarts.
    {kCapEventFormatChanged, false, 0, 1, false, kDetected},
    {kCapEventFormatChanged, false, 0, 1, true, kDetected},
    // Format changed after a loss: allowed by the rule or an idle encoder.
    {kCapEventFormatChanged, true, 1, 1, false, kChangeAllowed},
    {kCapEventFormatChanged, true, 0, 0, false, kChangeAllowed},
    {kCapEventFormatChanged, true, 0, 1, false, nullptr},
    {kCapEventFormatChanged, true, 0, 0, true, nullptr},
    // The others never restart.
    {kCapEventSignalReturn, true, 2, 0, false, nullptr},
    {kCapEventStarted, false, 2, 0, false, nullptr},
    {kCapEventStopped, false, 2, 0, false, nullptr},
    {kCapEventNone, false, 2, 0, false, nullptr},
    {17, false, 2, 0, false, nullptr},
};

TEST_F(CaptureEvents, RestartMatrix) {
  ScriptedDevice device(true);
  Open(&device, 6);
  // A real open file serves as the recording; a file from tmpfile disappears when it is closed.
  FILE* record = tmpfile();
  ASSERT_NE(record, nullptr);
  for (const EventCase& test : kEventCases) {
    const std::string name = "event " + std::to_string(test.event) + " lost " + std::to_string(test.signalLostBefore) +
                             " rule " + std::to_string(test.restartOnSyncLoss) + " sending " +
                             std::to_string(test.sending) + " recording " + std::to_string(test.recording);
    // An event changes the signal state and may raise the restart flag, so each row sets both
    // again. Without that, one row's outcome would leak into the next.
    CaptureFront().signalLost.store(test.signalLostBefore ? 1 : 0);
    CaptureFront().restartOnSyncLoss.store(test.restartOnSyncLoss);
    EnableNetworkSend.store(test.sending);
    SetRecordFile(test.recording ? record : nullptr);
    Need_Restart_Fast.store(0);
    // Created anew for each row, so that a reason logged by an earlier row cannot satisfy this
    // one.
    LogCapture log;
    input().OnEvent(test.event);
    if (test.restartReason) {
      EXPECT_EQ(Need_Restart_Fast.load(), 1) << name;
      // The flag says only that a restart was asked for; the reason shows which rule asked for it.
      EXPECT_TRUE(log.Contains(std::string("RESTART-EVENT: Reason=\"") + test.restartReason + "\", Code=1")) << name;
    } else {
      EXPECT_EQ(Need_Restart_Fast.load(), 0) << name;
    }
  }
  // Detached before it is closed, so that the application state does not keep a closed file.
  SetRecordFile(nullptr);
  fclose(record);
}

TEST_F(CaptureEvents, EventsLogAndKeepTheSignalState) {
  ScriptedDevice device(true);
  Open(&device, 6);
  input().OnVideoFrame(nullptr, nullptr, 0);  // the input state leaves -1
  LogCapture log;
  input().OnEvent(kCapEventSignalLost);
  EXPECT_EQ(CaptureFront().signalLost.load(), 1);
  // The state counts losses. Reading with argument 0 leaves the count alone, so the second loss
  // makes it 2; reading with 1 returns that 2 and clears it, and the next read gives 0.
  EXPECT_EQ(CapGetInputState(0), 1);
  input().OnEvent(kCapEventSignalLost);
  EXPECT_EQ(CapGetInputState(1), 2);
  EXPECT_EQ(CapGetInputState(0), 0);
  input().OnEvent(kCapEventSignalReturn);
  EXPECT_EQ(CaptureFront().signalLost.load(), 0);
  input().OnEvent(kCapEventStarted);
  EXPECT_EQ(CaptureFront().started.load(), 1);
  input().OnEvent(kCapEventStopped);
  // The second loss is logged although the signal was already gone, hence two lines.
  EXPECT_EQ(log.Count("3 CAPT: EVENT: Capture Signal Lost"), 2);
  EXPECT_EQ(log.Count("3 CAPT: EVENT: Capture Signal Return"), 1);
  EXPECT_EQ(log.Count("3 CAPT: EVENT: Capture OnStart"), 1);
  EXPECT_EQ(log.Count("3 CAPT: EVENT: Capture OnStop"), 1);
  CaptureFront().started.store(0);
}

TEST_F(CaptureEvents, TheHoldFlagFollowsTheDeviceCount) {
  struct HoldCase {
    int reserved11;
    unsigned queued;
    int afterLoss;
    int afterReturn;
  };
  // With a device count of 0 the flag is up after the loss and still up after the return. A count
  // of 2 against three queued sets raises it until the signal returns, and a count of 3 matching
  // the three queued sets leaves it down.
  for (const HoldCase& test : {HoldCase{0, 0, 1, 1}, HoldCase{2, 3, 1, 0}, HoldCase{3, 3, 0, 0}}) {
    ScriptedDevice device(true);
    device.reserved11 = test.reserved11;
    Open(&device, 6);
    for (unsigned i = 0; i < test.queued; ++i) input().OnVideoFrame(nullptr, nullptr, i);
    input().OnEvent(kCapEventSignalLost);
    EXPECT_EQ(CaptureFront().holdFlag.load(), test.afterLoss) << test.reserved11 << " of " << test.queued;
    input().OnEvent(kCapEventSignalReturn);
    EXPECT_EQ(CaptureFront().holdFlag.load(), test.afterReturn) << test.reserved11 << " of " << test.queued;
    // Closes this round before its device goes out of scope. GoogleTest calls TearDown again after
    // the test body, so it has to bear a second call.
    TearDown();
  }
}

}  // namespace
