/*
 * Checks which entries the preset list holds in each preset mode. The fixture puts an in-memory
 * profile behind the global g_ProfSect, the tests store slots in it, LcdPresetName rebuilds the
 * shared list for a mode, and PresetListEntries copies that list for comparison. A test therefore
 * stores first, rebuilds next and reads last.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliance/LcdMenu.h"
#include "appliance/LcdPresets.h"
#include "common/MemoryProfile.h"
#include "framework/xml/Profile.h"

namespace {

struct PresetListed {
  std::string text;
  int action;
  bool operator==(const PresetListed&) const = default;
};

// Stops at the first null or empty text, so entries left behind the end stay unseen here; the
// tests index the list directly to check those.
std::vector<PresetListed> PresetListEntries() {
  std::vector<PresetListed> entries;
  const LcdMenuEntry* list = LcdPresetList();
  for (int i = 0; list[i].text && list[i].text[0]; ++i) entries.push_back({list[i].text, list[i].actionId});
  return entries;
}

class LcdPresets : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ProfSect.Attach(&profile_, "KV_HD_ENCODER", nullptr);
    LcdMenuSetup();
  }
  // g_ProfSect outlives the fixture, so it has to let go of profile_ before that is destroyed.
  void TearDown() override { g_ProfSect.Attach(nullptr, nullptr, nullptr); }
  // A null name leaves the name key unset.
  void Store(int slot, int present, const char* name) {
    g_ProfSect.SetInt(("_Preset_" + std::to_string(slot) + "_Present").c_str(), present);
    if (name) g_ProfSect.SetString(("_Preset_" + std::to_string(slot) + "_Name").c_str(), name);
  }
  MemoryProfile profile_;
};

// An entry's action is 1510 plus its slot: slot 3 gives 1513 and slot 39 gives 1549.
TEST_F(LcdPresets, ModesListStoredSlotsOrAllForty) {
  Store(3, 7, "Studio A");
  Store(17, 0, "Deleted");
  Store(39, 1, nullptr);  // present without a name
  const std::vector<PresetListed> stored = {{"Studio A", 1513}, {"Preset#39", 1549}};
  for (const int mode : {0, 2}) {
    EXPECT_EQ(LcdPresetName(mode), 0);
    EXPECT_EQ(PresetListEntries(), stored) << "mode " << mode;
  }
  LcdPresetName(1);
  const std::vector<PresetListed> all = PresetListEntries();
  ASSERT_EQ(all.size(), 40u);
  EXPECT_EQ(all[0], (PresetListed{"Preset#0", 1510}));
  EXPECT_EQ(all[3], (PresetListed{"Studio A", 1513}));
  EXPECT_EQ(all[17], (PresetListed{"Preset#17", 1527}));  // an empty slot: its number, not the old name
  EXPECT_EQ(all[39], (PresetListed{"Preset#39", 1549}));
  EXPECT_EQ(LcdPresetList()[40].text, nullptr);

  // Back to the stored slots: the walk by texts finds none of the forty behind them.
  LcdPresetName(0);
  EXPECT_EQ(PresetListEntries(), stored);
  EXPECT_EQ(LcdPresetList()[2].text, nullptr);
  EXPECT_EQ(LcdPresetList()[2].actionId, 0);
}

TEST_F(LcdPresets, NoStoredPresetGivesAnEmptyList) {
  // Fills all forty entries first, so the empty list below shows that the rebuild ended it anew.
  LcdPresetName(1);
  LcdPresetName(2);
  EXPECT_TRUE(PresetListEntries().empty());
  EXPECT_EQ(LcdPresetList()[0].text, nullptr);
}

TEST_F(LcdPresets, LongNamesAreCutTo127Characters) {
  Store(0, 7, std::string(300, 'N').c_str());
  LcdPresetName(0);
  ASSERT_EQ(PresetListEntries().size(), 1u);
  EXPECT_EQ(PresetListEntries()[0].text, std::string(127, 'N'));
}

}  // namespace
