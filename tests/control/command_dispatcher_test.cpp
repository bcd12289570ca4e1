/*
 * Runs menu commands by number through PerformCommand and checks their effects: profile keys, the
 * chain calls of a pause, the flags for the network menu and restart, and log lines. Most commands
 * are rows of one table; toggles, presets, actions and mode switches have tests of their own. The
 * order matters as well as the outcome: the encoder is stopped first, then settings are stored,
 * then the menu and restart are requested. The mode-switch tests also write a file and work inside
 * a temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "ChainFake.h"
#include "capture/CaptureChainSettings.h"
#include "capture/CaptureFront.h"
#include "capture/video/VideoEncoder.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "control/AppState.h"
#include "control/CommandDispatcher.h"
#include "control/UserPresets.h"
#include "framework/xml/Profile.h"
#include "transport/NetworkSettings.h"

namespace {

using DispatchCalls = std::vector<std::string>;
using DispatchValues = std::vector<std::pair<std::string, std::string>>;

// The complete chain trace of one pause. Tests compare the whole list, so a second pause or an
// additional chain call fails them too.
const DispatchCalls kPauseCalls = {"RequestWarpSpeed SafePauseEncoding [L]", "PanelLine1 PLEASE WAIT... [L]",
                                   "EncoderStop [L]"};

// Receives the commands that act on other units instead of storing settings, and keeps their
// order.
class RecordingCommandActions : public CommandActions {
 public:
  void SendMarkerPacket() override { calls.push_back("SendMarkerPacket"); }
  // LOG is read at the moment of the call, so the recorded line shows whether the key was stored
  // before the log was opened; -1 would mean it was absent.
  void OpenEncoderLog() override { calls.push_back("OpenEncoderLog LOG=" + std::to_string(g_ProfSect.GetInt("LOG", -1))); }
  std::vector<std::string> calls;
};

class CommandDispatcherTest : public ChainTest {
 protected:
  // The chain's calls are cleared after the base set-up, so that only calls made by a command are
  // compared later.
  void SetUp() override {
    ChainTest::SetUp();
    chain_.ClearCalls();
    InstallCommandActions(&actions_);
    // These switches are globals outside the profile store. Without a reset, a toggle in one test
    // or table row would start from the value the previous one left.
    g_EnableStuffing.store(0);
    g_EnableSmartStuffing.store(0);
    g_UseZarp.store(0);
    g_TransmitMetadata.store(1);
    CaptureFront().restartOnSyncLoss.store(0);
    VideoFigures().forceIntra.store(0);
    ChainOptions() = CaptureOptions{};
  }
  // actions_ is a member of the fixture, so the global pointer to it is withdrawn before the
  // fixture is destroyed.
  void TearDown() override {
    InstallCommandActions(nullptr);
    ChainTest::TearDown();
  }

  RecordingCommandActions actions_;
};

// One row group: the settings it stores, whether it pauses, schedules the network menu and asks
// for a rebuild (its reason), and the line it logs first.
struct DispatchCase {
  int identifier;
  DispatchValues stored;
  bool pause;
  bool schedule;
  const char* reason;  // null: no restart request
  const char* logged;  // null: none besides those above
};

TEST_F(CommandDispatcherTest, EachRowGroupStoresItsKeysPausesSchedulesAndRestartsAsItsRowSays) {
  // Where one group covers a range of numbers, the value is the distance from its base: 5007
  // stores FEC 7 and 5031 stores 31, while 5105 stores ShuffleMaxIndex 5 and 5120 stores 20.
  // Pause, menu and restart are separate columns because they combine freely: 5007 pauses and
  // schedules without a restart, 40058 schedules and restarts without a pause.
  const DispatchCase cases[] = {
      {301, {{"Network", "0"}}, true, true, "ID_IP", nullptr},
      {313, {{"Enable_IP_Monitor", "1"}}, true, true, "ID_ENABLE_MONITOR", nullptr},
      {700, {{"Multiplex", "1"}}, true, true, "ID_MULTIPLEX", nullptr},
      {701, {{"Multiplex", "0"}}, true, true, "ID_BROADCAST", nullptr},
      {703, {{"Multiplex", "2"}}, true, true, "ID_DISABLE_SECOND", nullptr},
      {1021, {}, false, false, "IDC_RESTART", nullptr},
      {5007, {{"FEC", "7"}}, true, true, nullptr, nullptr},
      {5031, {{"FEC", "31"}}, true, true, nullptr, nullptr},
      {5105, {{"ShuffleMaxIndex", "5"}}, true, true, nullptr, nullptr},
      {5120, {{"ShuffleMaxIndex", "20"}}, true, true, nullptr, nullptr},
      {40005, {{"codecEnableMinMaxF", "1"}}, false, false, nullptr, nullptr},
      {40044, {{"EncoderMonitorCPU", "0"}}, false, false, nullptr, nullptr},
      {40045, {{"EncoderLivePreview", "0"}}, false, false, nullptr, nullptr},
      {40066, {{"FullDuplex", "1"}}, false, false, nullptr, nullptr},
      {40009, {{"SoundChannels", "1"}}, true, false, nullptr, "3 MAIN: Mono Audio is selected"},
      {40064, {{"SoundChannels", "8"}}, true, false, nullptr, "3 MAIN: 8-ch Audio is selected"},
      {40040, {{"AudioSamplingRate", "44100"}}, true, false, nullptr, "3 MAIN: 44.1 kHz Audio is selected"},
      {40015, {{"AudioCodec", "0"}, {"Lowbitrate", "0"}}, true, false, nullptr, "3 MAIN: AAC Audio is selected"},
      {40031, {{"AudioCodec", "0"}, {"Lowbitrate", "1"}}, true, false, nullptr, "3 MAIN: AAC LB Audio is selected"},
      {40019, {{"AudioCodec", "1"}, {"SoundChannels", "1"}, {"Lowbitrate", "1"}}, true, false, nullptr,
       "3 MAIN: GSM LB Audio is selected"},
      {40030, {{"AudioCodec", "2"}, {"SoundChannels", "1"}, {"Lowbitrate", "0"}}, true, false, nullptr,
       "3 MAIN: SPX Audio is selected"},
      {40082, {{"AudioCodec", "3"}}, true, false, nullptr, "3 MAIN: PCM Audio is selected"},
      {40013, {{"downconvert", "1"}, {"resolution", "2"}}, true, false, nullptr, nullptr},
      {40039, {{"downconvert", "1"}, {"resolution", "5"}}, true, false, nullptr, nullptr},
      {40072, {{"downconvert", "0"}, {"resolution", "2"}}, true, false, nullptr, nullptr},
      {40074, {{"downconvert", "0"}, {"resolution", "6"}}, true, false, nullptr, nullptr},
      {40026, {{"codecHalfFrameRate", "34"}}, false, false, nullptr, nullptr},
      {40027, {{"codecEnableOdctF", "1"}}, true, false, nullptr, nullptr},
      {40083, {{"ColorSpace", "2"}}, true, false, nullptr, nullptr},
      {40058, {{"UseABN", "0"}}, false, true, "ID_ABN", nullptr},
      {40051, {{"CaptureVANC", "1"}}, true, false, nullptr, nullptr},
      {40067, {{"sd_16_9", "1"}}, true, false, nullptr, nullptr},
      {40068, {{"SDOnly", "1"}}, true, false, nullptr, nullptr},
  };
  for (const DispatchCase& c : cases) {
    // Each row needs fresh state, so the fixture is set up and torn down by hand. The framework
    // has already run SetUp once and will run TearDown once more at the end, so both must bear
    // being repeated.
    SetUp();
    // Created after SetUp, so that lines logged during the set-up cannot be taken for the
    // command's first line.
    LogCapture log;
    PerformCommand(c.identifier);
    const std::string where = "command " + std::to_string(c.identifier);
    for (const auto& [key, value] : c.stored) EXPECT_EQ(Stored(key), value) << where << " " << key;
    // Rows without a pause must leave the chain entirely alone, hence the comparison with an empty
    // list.
    EXPECT_EQ(chain_.Calls(), c.pause ? kPauseCalls : DispatchCalls{}) << where;
    EXPECT_EQ(ScheduledNetworkMenu.load(), c.schedule ? 1 : 0) << where;
    EXPECT_EQ(log.Count("3 MAIN: Scheduling SetUpNetworkMenu"), c.schedule ? 1 : 0) << where;
    EXPECT_EQ(Need_Restart_Fast.load(), c.reason ? 1 : 0) << where;
    if (c.reason) {
      EXPECT_EQ(log.Count("4 MAIN: RESTART-EVENT: Reason=\"" + std::string(c.reason) + "\", Code=1"), 1)
          << where;
    }
    if (c.logged) {
      // An assertion that ends the test is needed here, because front() on an empty list is
      // undefined.
      ASSERT_FALSE(log.Lines().empty()) << where;
      EXPECT_EQ(log.Lines().front(), c.logged) << where;
    }
    TearDown();
  }
}

// The hook runs inside EncoderStop and so takes a picture of the state halfway through the
// command. At that point the key is still absent and both flags are 0; the key is there after the
// command returns.
TEST_F(CommandDispatcherTest, ThePauseComesBeforeTheStoresAndTheRequestsAfterThem) {
  std::vector<std::string> seenAtStop;
  chain_.onCall = [&](const std::string& call) {
    if (call.rfind("EncoderStop", 0) == 0) {
      seenAtStop = {Stored("Network"), std::to_string(ScheduledNetworkMenu.load()),
                    std::to_string(Need_Restart_Fast.load())};
    }
  };
  PerformCommand(301);
  EXPECT_EQ(seenAtStop, (std::vector<std::string>{"<absent>", "0", "0"}));
  EXPECT_EQ(Stored("Network"), "0");
}

TEST_F(CommandDispatcherTest, AnIdentifierWithoutARowDoesNothing) {
  LogCapture log;
  // Besides plainly unused numbers, the list has the one just after the last FEC row, 5032, and
  // the extremes -1 and INT_MAX, where a careless range or offset calculation would show.
  for (int identifier : {30000, 0, -1, 5032, 6140, 40000, INT_MAX}) PerformCommand(identifier);
  EXPECT_TRUE(store_.Values().empty());
  EXPECT_TRUE(chain_.Calls().empty());
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(Need_Restart_Fast.load(), 0);
}

// SetUp puts the switch at 0, so three presses give 1, 2 and 0 again. Key and in-memory value are
// joined into one text to prove they move together at every press.
TEST_F(CommandDispatcherTest, SyncLossRestartCyclesThroughZeroOneAndTwo) {
  std::vector<std::string> stored;
  for (int press = 0; press < 3; ++press) {
    PerformCommand(40048);
    stored.push_back(Stored("encoder_restart_sync_loss") + "/" +
                     std::to_string(CaptureFront().restartOnSyncLoss.load()));
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"1/1", "2/2", "0/0"}));
  EXPECT_TRUE(chain_.Calls().empty());
}

TEST_F(CommandDispatcherTest, EncryptionModeTogglesBetweenOffAndOn) {
  // Pairs of the value before and after. Any nonzero mode counts as on, so 3 goes to 0 and not to
  // 2; null leaves the key out, which counts as off and goes to 1.
  const std::pair<const char*, const char*> cases[] = {{"3", "0"}, {"0", "1"}, {"1", "0"}, {nullptr, "1"}};
  for (const auto& [before, after] : cases) {
    SetUp();
    if (before) g_ProfSect.SetString("EncryptionMode", before);
    PerformCommand(40081);
    EXPECT_EQ(Stored("EncryptionMode"), after) << (before ? before : "absent");
    EXPECT_EQ(ScheduledNetworkMenu.load(), 1);
    EXPECT_EQ(Need_Restart_Fast.load(), 1);
    TearDown();
  }
}

// A toggle has to change both the stored key and the switch that running code reads. A second
// press of 40049 brings both back to 0, and the press of 40078 in between does not disturb it.
TEST_F(CommandDispatcherTest, SwitchCommandsStoreTheirKeysAndTheInMemorySwitchesFollow) {
  PerformCommand(40049);
  EXPECT_EQ(Stored("EnableStuffing"), "1");
  EXPECT_EQ(g_EnableStuffing.load(), 1);
  EXPECT_EQ(ScheduledNetworkMenu.load(), 1);
  PerformCommand(40078);
  EXPECT_EQ(Stored("EnableSmartStuffing"), "1");
  EXPECT_EQ(g_EnableSmartStuffing.load(), 1);
  PerformCommand(40049);
  EXPECT_EQ(g_EnableStuffing.load(), 0);
  EXPECT_EQ(Stored("EnableStuffing"), "0");

  PerformCommand(6205);  // "TransmitMetadata" reads 1 when absent
  EXPECT_EQ(Stored("TransmitMetadata"), "0");
  EXPECT_EQ(g_TransmitMetadata.load(), 0);

  // The key is called UseMPUDP, but the switch it belongs to is g_UseZarp; starting from 1, both
  // end at 0.
  g_UseZarp.store(1);
  LogCapture log;
  PerformCommand(6206);
  EXPECT_EQ(Stored("UseMPUDP"), "0");
  EXPECT_EQ(g_UseZarp.load(), 0);
  EXPECT_EQ(log.Count("4 MAIN: RESTART-EVENT: Reason=\"UseMPUDP\", Code=1"), 1);
  // The trace was not cleared within this test, so this covers all the toggles above: none of them
  // stops the encoder.
  EXPECT_TRUE(chain_.Calls().empty());
}

TEST_F(CommandDispatcherTest, ActionsReachTheirUnits) {
  PerformCommand(1032);
  EXPECT_EQ(VideoFigures().forceIntra.load(), 1);
  PerformCommand(40008);
  PerformCommand(40050);
  PerformCommand(40050);
  // Each press of 40050 flips LOG and then opens the log, also when it has just been turned off,
  // so the two calls see 1 and 0.
  EXPECT_EQ(actions_.calls, (std::vector<std::string>{"SendMarkerPacket", "OpenEncoderLog LOG=1",
                                                      "OpenEncoderLog LOG=0"}));
  EXPECT_EQ(Need_Restart_Fast.load(), 0);
}

// The new value is derived from the options the chain runs with. Captured VANC and 16:9 are on and
// store 0. SDOnly is off in the options, so it stores 1 even though the key already holds 1.
TEST_F(CommandDispatcherTest, CaptureSwitchesStoreTheNegationOfTheCurrentSwitch) {
  ChainOptions().captureVanc = 1;
  ChainOptions().sd16by9 = 1;
  g_ProfSect.SetInt("SDOnly", 1);  // the key does not count; the switch in force does
  PerformCommand(40051);
  PerformCommand(40067);
  PerformCommand(40068);
  EXPECT_EQ(Stored("CaptureVANC"), "0");
  EXPECT_EQ(Stored("sd_16_9"), "0");
  EXPECT_EQ(Stored("SDOnly"), "1");
  EXPECT_EQ(ChainOptions().captureVanc, 1);  // changes at the next rebuild
}

// Load commands carry the slot in their number, so 6105 means slot 5. The steps build on each
// other: an empty slot, a filled one, a save to it and finally the factory set.
TEST_F(CommandDispatcherTest, PresetCommandsLoadAndSave) {
  // An empty slot: nothing changes, no pause.
  PerformCommand(6105);
  EXPECT_TRUE(chain_.Calls().empty());
  EXPECT_EQ(Need_Restart_Fast.load(), 0);
  EXPECT_EQ(ScheduledNetworkMenu.load(), 0);

  // The slot counts as filled only through its Present key, which also says which groups of
  // settings it holds.
  g_ProfSect.SetInt("_Preset_5_Present", kPresetCodecAudio);
  g_ProfSect.SetString("_Preset_5_Name", "Five");
  g_ProfSect.SetInt("_Preset_5__TargetBitrate", 2100);
  LogCapture log;
  PerformCommand(6105);
  EXPECT_EQ(Stored("TargetBitrate"), "2100");
  // The earlier load of the empty slot made no chain call, so exactly one pause is expected here.
  EXPECT_EQ(chain_.Calls(), kPauseCalls);
  EXPECT_EQ(ScheduledNetworkMenu.load(), 1);
  EXPECT_EQ(log.Count("4 MAIN: RESTART-EVENT: Reason=\"LoadPreset\", Code=1"), 1);
  EXPECT_EQ(CurrentPresetNumber(), 5);

  // The setting is changed after the load, so the 2400 found in slot 5 can only come from the
  // save. That the save reaches slot 5 follows from the load having made it the current preset.
  g_ProfSect.SetInt("TargetBitrate", 2400);
  PerformCommand(6202);  // saves the current preset
  EXPECT_EQ(Stored("_Preset_5__TargetBitrate"), "2400");

  // The factory values replace the 2400 in force with 1500.
  PerformCommand(6201);  // the factory set
  EXPECT_EQ(Stored("TargetBitrate"), "1500");
  EXPECT_EQ(Stored("downconvert"), "1");
}

// A mode switch writes 2000.txt into the current folder, so each test moves into a temporary one
// and cannot touch files where the tests were started.
class ModeSwitchTest : public CommandDispatcherTest {
 protected:
  void SetUp() override {
    CommandDispatcherTest::SetUp();
    // The old folder has to be read before the change, as TearDown needs it to return. A failed
    // assertion here keeps the test body from running in the wrong folder.
    ASSERT_NE(getcwd(previous_, sizeof(previous_)), nullptr);
    ASSERT_EQ(chdir(folder_.Path().c_str()), 0);
  }
  void TearDown() override {
    // The process leaves the temporary folder before folder_ is destroyed along with the fixture.
    EXPECT_EQ(chdir(previous_), 0);
    CommandDispatcherTest::TearDown();
  }

  TempDir folder_;
  char previous_[PATH_MAX] = "";
};

TEST_F(ModeSwitchTest, AModeSwitchWritesItsWordAndEndsTheProgram) {
  LogCapture log;
  PerformCommand(40053);
  EXPECT_EQ(ReadWholeFile(folder_.File("2000.txt")), "HD_ENCODER ");
  // Ten letters and the trailing space make 11 bytes, so neither a line end nor a terminating zero
  // is written.
  EXPECT_EQ(ReadWholeFile(folder_.File("2000.txt")).size(), 11u);
  EXPECT_EQ(ExitRequested.load(), 1);
  EXPECT_EQ(log.Count("3 MAIN: IDC_SET as ... HD_ENCODER "), 1);
  EXPECT_TRUE(log.Contains("Application EXIT called, reason: SWITCH to DECODER"));
  // The first switch has already raised the exit word; it is lowered before the second command.
  ExitRequested.store(0);
  PerformCommand(40037);
  // The new word is shorter than the old one. Writing over it without emptying the file would
  // leave "DECODER ER ", so the comparison also proves the old content is gone.
  EXPECT_EQ(ReadWholeFile(folder_.File("2000.txt")), "DECODER ");
}

// A folder that already has the file's name makes opening it for writing fail. The program must
// not exit then, since no word was left for the next start.
TEST_F(ModeSwitchTest, AModeSwitchWhoseFileCannotBeMadeKeepsTheProgramRunning) {
  ASSERT_EQ(mkdir(folder_.File("2000.txt").c_str(), 0700), 0);  // refused even to root
  LogCapture log;
  PerformCommand(40060);
  EXPECT_EQ(ExitRequested.load(), 0);
  EXPECT_FALSE(log.Contains("Application EXIT called"));
  // rmdir succeeds only on an empty folder, so this also shows that nothing was put inside.
  EXPECT_EQ(rmdir(folder_.File("2000.txt").c_str()), 0);
}

TEST_F(ModeSwitchTest, AModeSwitchInAFolderItMayNotWriteKeepsTheProgramRunning) {
  // Permission bits do not hold root back, so the refusal this test relies on would not happen.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  ASSERT_EQ(chmod(folder_.Path().c_str(), 0500), 0);
  PerformCommand(40052);
  // Write permission returns before the checks, so that the temporary folder can be removed even
  // if one of them fails.
  EXPECT_EQ(chmod(folder_.Path().c_str(), 0700), 0);
  EXPECT_EQ(ExitRequested.load(), 0);
  EXPECT_EQ(ReadWholeFile(folder_.File("2000.txt")), "");
}

// The flag is raised first, so that a hook clearing it would be noticed; only ClearScheduledMenu
// may bring it back to 0.
TEST_F(CommandDispatcherTest, TheHooksDoNothingAndClearScheduledMenuClearsTheFlag) {
  ScheduledNetworkMenu.store(1);
  PresetsChangedHook();
  ApplySettingsHook();
  EXPECT_EQ(ScheduledNetworkMenu.load(), 1);
  EXPECT_TRUE(store_.Values().empty());
  ClearScheduledMenu();
  EXPECT_EQ(ScheduledNetworkMenu.load(), 0);
}

}  // namespace
