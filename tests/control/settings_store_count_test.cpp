// Changes of several settings reach settings.xml in one store: a preset save, a preset load and
// a command that writes several keys each replace the file once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "ChainFake.h"
#include "common/TempDir.h"
#include "control/CommandDispatcher.h"
#include "control/UserPresets.h"
#include "framework/xml/Profile.h"
#include "framework/xml/XmlProfile.h"

namespace {

class SettingsStoreCountTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    profile_.Load();
    g_ProfSect.Attach(&profile_, nullptr, nullptr);
  }

  // Stores stay with the profile: the view lets it go at the end of the test.
  TempDir folder_;
  XmlProfile profile_{folder_.File("settings.xml").c_str(), "KV_HD_ENCODER", false};
};

TEST_F(SettingsStoreCountTest, APresetSaveALoadAndAThreeKeyCommandEachStoreOnce) {
  g_ProfSect.SetInt("_Preset_2_Present", 15);
  g_ProfSect.SetString("_Preset_2_Name", "Two");
  uint64_t before = profile_.StoreCount();
  SavePreset(2);
  EXPECT_EQ(profile_.StoreCount(), before + 1);

  before = profile_.StoreCount();
  EXPECT_EQ(LoadPresetValues(2), 1);
  EXPECT_EQ(profile_.StoreCount(), before + 1);

  before = profile_.StoreCount();
  LoadPreset(2);
  EXPECT_EQ(profile_.StoreCount(), before + 1);

  before = profile_.StoreCount();
  PerformCommand(40019);  // "AudioCodec", "SoundChannels" and "Lowbitrate"
  EXPECT_EQ(profile_.StoreCount(), before + 1);
  char value[8];
  EXPECT_STREQ(g_ProfSect.GetString("Lowbitrate", value, "", sizeof(value)), "1");

  g_ProfSect.SetString("PresetCurrentNum", "2");
  before = profile_.StoreCount();
  MatchCurrentPreset();
  EXPECT_EQ(profile_.StoreCount(), before + 1);
}

// The pause takes MainLock; a batch around it would hold the profile's lock meanwhile, and a
// rebuild holding MainLock and reading settings would wait for it for ever.
TEST_F(SettingsStoreCountTest, TheProfileIsFreeWhileACommandPauses) {
  bool freeAtStop = false;
  chain_.onCall = [&](const std::string& call) {
    if (call.rfind("EncoderStop", 0) != 0) return;
    // Detached, so that a reader left waiting cannot hold up the test.
    auto read = std::make_shared<std::promise<void>>();
    std::future<void> done = read->get_future();
    std::thread([read] {
      g_ProfSect.GetInt("FEC", -1);
      read->set_value();
    }).detach();
    freeAtStop = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  };
  PerformCommand(5003);
  EXPECT_TRUE(freeAtStop);
}

}  // namespace
