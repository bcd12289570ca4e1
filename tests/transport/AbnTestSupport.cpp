/*
 * Gives each negotiation test a clean start: settings live in an in-memory store, the recording
 * application is installed, and the negotiation's global state is zeroed. TearDown waits for the
 * negotiation to go idle before it detaches the application and the store, because both are
 * members of the fixture and die with it.
 */
#include "AbnTestSupport.h"

#include "framework/xml/Profile.h"
#include "transport/BandwidthClient.h"
#include "transport/NetworkSettings.h"

void AbnTest::SetUp() {
  g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
  app_.folder = dir_.Path();
  AbnSetApplication(&app_);
  AbnState().state = 0;
  AbnState().measuredOnce = 0;
  g_BandwidthTestRunning = 0;
  BwctClearTimeUp();
  BwctState().estimate = 0;
}

void AbnTest::TearDown() {
  EXPECT_TRUE(AbnWaitIdle(60000));
  AbnSetApplication(nullptr);
  g_BandwidthTestRunning = 0;
  BwctClearTimeUp();
  g_ProfSect.Attach(nullptr, nullptr, nullptr);
}

std::string AbnTest::Preset(int delay, int motion, int bitrate, const std::string& vbr, const std::string& children) {
  return "<Preset delay=\"" + std::to_string(delay) + "\" motion=\"" + std::to_string(motion) + "\" bitrate=\"" +
         std::to_string(bitrate) + "\"><VBR>" + vbr + "</VBR>" + children + "</Preset>";
}

// A failed write ends only this helper, since ASSERT_TRUE returns from the function it stands in;
// the calling test runs on.
void AbnTest::WritePresetFile(const std::string& name, const std::vector<std::string>& presets) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Presets>\r\n";
  for (const std::string& preset : presets) text += preset + "\r\n";
  ASSERT_TRUE(WriteWholeFile(dir_.File(name + ".xml"), text + "</Presets>\r\n"));
}

std::string AbnTest::Stored(const char* key) {
  char text[256];
  g_ProfSect.GetString(key, text, "<absent>", sizeof text);
  return text;
}
