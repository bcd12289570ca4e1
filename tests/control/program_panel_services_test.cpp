// The front panel's actions and value texts through the program's panel services: the settings,
// commands and restart requests reach the running program's units.
#include <gtest/gtest.h>

#include <string>

#include "ChainFake.h"
#include "appliance/LcdActions.h"
#include "appliance/PanelServices.h"
#include "capture/CaptureChainSettings.h"
#include "common/ChildProcess.h"
#include "common/LogCapture.h"
#include "control/AppState.h"
#include "control/ProgramPanelServices.h"
#include "framework/system/SystemProcess.h"
#include "transport/NetworkSettings.h"

namespace {

// Installs the program's own panel services for each test, so an action by number works on the
// real settings and global state.
class ProgramPanelServicesTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    SetPanelServices(&ProgramPanelServices());
    // The options are shared by the whole process; defaults keep one test's captureVanc out of the
    // next.
    ChainOptions() = CaptureOptions{};
  }
  void TearDown() override {
    SetPanelServices(nullptr);
    // Action 5001 leaves this flag set, and later tests in the process would see an exit request.
    ExitRequested.store(0);
    ChainTest::TearDown();
  }
  static std::string ValueOfEntry(int id) {
    char text[1024];
    LcdValueText(id, text, sizeof(text));
    return text;
  }
};

TEST_F(ProgramPanelServicesTest, ActionsChangeTheProgramsSettingsAndAskForRebuilds) {
  // Bitrates are stored in units of 1024 per megabit times ten: 5.5 gives 5.5 * 10240 = 56320 and
  // 0.5 gives 5120. Values are compared as text, so "10.000" must keep its three decimals.
  const struct {
    int id;
    const char* key;
    const char* stored;
    const char* restart;  // the reason logged, or null
  } cases[] = {
      {1059, "TargetBitrate", "56320", "Set Bitrate 5.5"},
      {1035, "TargetBitrate", "5120", "Set Bitrate 0.5"},
      {1031, "Multiplex", "0", "ID_BROADCAST"},
      {1089, "codecMAXIFrameDistance", "15", nullptr},
      // The ON/OFF pairs give the state chosen, whatever the state before.
      {1717, "codecRecycleIntraBlock", "1", nullptr},
      {1717, "codecRecycleIntraBlock", "1", nullptr},
      {1718, "codecRecycleIntraBlock", "0", nullptr},
      {1309, "CaptureVANC", "1", nullptr},
      {1309, "CaptureVANC", "1", nullptr},
      {1310, "CaptureVANC", "0", nullptr},
      {1714, "codecPreferQuality", "0", nullptr},
      {1713, "codecPreferQuality", "1", nullptr},
      {1057, "BufferSuze", "10.000", "Set Buff 10s"},
  };
  for (const auto& c : cases) {
    // A new capture for each row, so a reason logged by an earlier action cannot satisfy this one.
    LogCapture log;
    Encoder_LCD_PerfomAction(c.id);
    EXPECT_EQ(Stored(c.key), c.stored) << c.id;
    // The action changes only the stored key; the option in memory has to follow before the next
    // row, as it would after a rebuild.
    if (c.id == 1309 || c.id == 1310) ChainOptions().captureVanc = std::string(c.stored) == "1";  // the rebuild's reload
    // Rows with a null reason check the stored value alone.
    if (c.restart) {
      EXPECT_TRUE(log.Contains("RESTART-EVENT: Reason=\"" + std::string(c.restart) + "\", Code=1")) << c.id;
    }
  }
  // Unlike 5002, this action returns and only asks for the exit.
  Encoder_LCD_PerfomAction(5001);
  EXPECT_EQ(ExitRequested.load(), 1);
}

TEST_F(ProgramPanelServicesTest, ValueTextsReadTheProgramsState) {
  Encoder_LCD_PerfomAction(1045);
  EXPECT_EQ(ValueOfEntry(14), "50 Mbps");
  // The network kind is global, so the value found here is put back after the check.
  const int kind = g_NetworkKind.load();
  g_NetworkKind.store(2);
  EXPECT_EQ(ValueOfEntry(1), "ASI-mode");
  g_NetworkKind.store(kind);
  const int metadata = g_TransmitMetadata.load();
  g_TransmitMetadata.store(0);
  EXPECT_EQ(ValueOfEntry(1900), "OFF");
  g_TransmitMetadata.store(1);
  EXPECT_EQ(ValueOfEntry(1901), "ON");
  g_TransmitMetadata.store(metadata);
  Encoder_LCD_PerfomAction(1717);
  EXPECT_EQ(ValueOfEntry(50), "ON");
}

// "REBOOT NOW ?" ends the program with the reboot request; the machine restarts only when
// "EnableReboot" allows it. The restart itself is replaced in the child.
TEST(ProgramPanelReboot, EndsTheProgramWithTheRebootRequestThatEnableRebootDecides) {
  for (const int enable : {1, 0}) {
    const ChildResult result = RunInChild([enable] {
      SystemSetMachineRestart([] { printf("machine restart requested\n"); });
      EnableReboot = enable;
      SystemEmergencyInit(&EnableReboot);
      SetPanelServices(&ProgramPanelServices());
      Encoder_LCD_PerfomAction(5002);
      // Printed only if the action came back, which the parent rules out below.
      printf("returned\n");
    });
    EXPECT_TRUE(result.exited) << enable;
    // A process hands only the low eight bits of its status to the parent, hence the mask.
    EXPECT_EQ(result.status, kRebootRequestStatus & 0xFF) << enable;
    EXPECT_EQ(result.output.find("returned"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("MENU RESTART 5002"), std::string::npos) << result.output;
    // One comparison covers both passes: the text must be there for 1 and must not be there for 0.
    EXPECT_EQ(result.output.find("machine restart requested") != std::string::npos, enable == 1) << result.output;
  }
}

}  // namespace
