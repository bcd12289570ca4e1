/*
 * Pins how presets are saved, loaded and compared with the current settings. A slot's Present
 * value is a set of group flags; a save copies the settings of those groups to keys prefixed with
 * the slot, a load copies them back, and a match compares the two sides. All of this goes through
 * the shared g_ProfSect, which the fixture's tests inspect through an in-memory store. The
 * long-text test attaches a real settings file instead, and the last test checks a table of
 * defaults. Slots are marked before saving where the test needs chosen flags or a name, since an
 * unmarked slot is treated as empty.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ChainFake.h"
#include "common/LogCapture.h"
#include "common/PythonXml.h"
#include "common/TempDir.h"
#include "control/AppState.h"
#include "control/ControlItems.h"
#include "control/UserPresets.h"
#include "framework/xml/Profile.h"
#include "framework/xml/XmlProfile.h"

namespace {

// Slot 12 with "Present" gives _Preset_12_Present. The field of a copied setting brings an
// underscore of its own, so "_TTL" gives _Preset_12__TTL.
std::string PresetSlotKey(int slot, const std::string& field) {
  return "_Preset_" + std::to_string(slot) + "_" + field;
}

class UserPresetsTest : public ChainTest {
 protected:
  // Marks the slot present with the flags and names it, as the panel does before a save.
  void MakeSlot(int slot, int flags, const std::string& name) {
    // The flags are bits tested against each group's flag: 7 takes the groups 1, 2 and 4 and
    // leaves out 8, the metadata.
    g_ProfSect.SetInt(PresetSlotKey(slot, "Present").c_str(), flags);
    g_ProfSect.SetString(PresetSlotKey(slot, "Name").c_str(), name.c_str());
  }
  std::string Copy(int slot, const std::string& key) { return Stored(PresetSlotKey(slot, "_" + key)); }
  // Every copy of the groups the flags name is stored in the slot, and none of the others.
  void ExpectCopiesOfGroups(int slot, int flags) {
    // Walking the real group table means that a setting added to a group is checked here without a
    // change to the test.
    for (const PresetGroup& group : PresetGroups()) {
      for (const PresetSetting& setting : group.settings) {
        EXPECT_EQ(IsStored(PresetSlotKey(slot, std::string("_") + setting.key)), (flags & group.flag) != 0)
            << setting.key;
      }
    }
  }
};

TEST_F(UserPresetsTest, SavingToAnEmptySlotTakesTheLowestEmptySlotNamedMyPreset) {
  MakeSlot(0, 7, "Studio");
  g_ProfSect.SetInt("TargetBitrate", 2200);
  // Slot 5 is empty, so it is not used itself: slot 0 is taken, and the save goes to slot 1, the
  // lowest free one, with the flags 7 of a new preset.
  EXPECT_EQ(SavePresetCommand(5), 1);
  EXPECT_EQ(Stored("_Preset_1_Present"), "7");
  EXPECT_EQ(Stored("_Preset_1_Name"), "My preset");
  EXPECT_EQ(Copy(1, "TargetBitrate"), "2200");
  EXPECT_EQ(Copy(1, "udp_port"), "1770");  // absent: its save default
  EXPECT_FALSE(IsStored("_Preset_5_Present"));
  ExpectCopiesOfGroups(1, 7);
}

TEST_F(UserPresetsTest, AbsentSettingsAreCopiedWithTheDefaultsTheirReadersUse) {
  // The store is empty, so slot 0 is the lowest free slot and each copied value comes from a save
  // default.
  SavePreset(0);
  EXPECT_EQ(Copy(0, "UseMPUDP"), "1");
  EXPECT_EQ(Copy(0, "MPUDP_MAX_BRT"), "0");
  EXPECT_EQ(Copy(0, "MaxBitrate"), std::to_string(DefaultMaxBitrate));
  EXPECT_EQ(Copy(0, "BufferSuze"), "5");
  EXPECT_EQ(Copy(0, "intskip3"), "none");
}

TEST_F(UserPresetsTest, SavingTwiceUnderOneNameKeepsOneSlot) {
  MakeSlot(3, 7, "Field");
  SavePreset(3);
  g_ProfSect.SetInt("FEC", 4);
  SavePreset(3);
  // The save looks for a slot by name and finds slot 3 itself, so the second save must not open
  // another slot.
  for (int slot = 0; slot < kPresetSlots; ++slot) {
    EXPECT_EQ(IsStored(PresetSlotKey(slot, "Present")), slot == 3) << slot;
  }
  EXPECT_EQ(Copy(3, "FEC"), "4");
}

TEST_F(UserPresetsTest, ANameTheLaterSlotAlsoCarriesIsSavedIntoTheLaterSlot) {
  MakeSlot(2, 7, "Twin");
  MakeSlot(6, 7, "Twin");
  // The search by name does not stop at the first match: slot 6 also carries "Twin" and receives
  // the copies, although slot 2 was asked for.
  SavePreset(2);
  EXPECT_TRUE(IsStored(PresetSlotKey(6, "_FEC")));
  EXPECT_FALSE(IsStored(PresetSlotKey(2, "_FEC")));
}

TEST_F(UserPresetsTest, WithAllSlotsTakenASaveAboveTheLastSlotOverwritesSlot39) {
  for (int slot = 0; slot < kPresetSlots; ++slot) MakeSlot(slot, 2, 'P' + std::to_string(slot));
  // 45 lies above the last slot and no slot is free, so slot 39 is reused. Its name and its flags,
  // 2 until now, are replaced by those of a new preset.
  SavePreset(45);
  EXPECT_EQ(Stored("_Preset_39_Name"), "My preset");
  EXPECT_EQ(Stored("_Preset_39_Present"), "7");
  EXPECT_EQ(Stored("_Preset_38_Name"), "P38");
}

TEST_F(UserPresetsTest, TheCopyKeyHasTwoUnderscoresBetweenSlotAndSetting) {
  MakeSlot(12, 1, "Twelve");
  g_ProfSect.SetInt("TargetBitrate", 900);
  SavePreset(12);
  // The key is written out in full rather than built with Copy, so a mistake in the helper can't
  // hide a changed key format. Settings files already saved depend on this spelling.
  EXPECT_EQ(Stored("_Preset_12__TargetBitrate"), "900");
  ExpectCopiesOfGroups(12, 1);
}

TEST_F(UserPresetsTest, ANegativeSlotSavesTheLastLoadedPreset) {
  MakeSlot(4, 2, "Four");
  ASSERT_EQ(LoadPresetValues(4), 1);
  EXPECT_EQ(CurrentPresetNumber(), 4);
  g_ProfSect.SetInt("TTL", 9);
  // -1 stands for the number the last load left behind, here 4, so the load has to come first.
  SavePreset(-1);
  EXPECT_EQ(Copy(4, "TTL"), "9");
}

TEST_F(UserPresetsTest, MetadataIsCopiedOnlyWithItsFlag) {
  MakeSlot(0, 8, "Meta");
  g_ProfSect.SetString("Meta_Slug", "news");
  SavePreset(0);
  ExpectCopiesOfGroups(0, 8);
  // Changed after the save, so that "news" can come back only from the copy.
  g_ProfSect.SetString("Meta_Slug", "other");
  LoadPresetValues(0);
  EXPECT_EQ(Stored("Meta_Slug"), "news");
}

TEST_F(UserPresetsTest, LoadingCopiesBackAndMissingCopiesTakeTheirLoadDefaults) {
  MakeSlot(7, 7, "Seven");
  // The copies are written by hand instead of with SavePreset, which leaves the others missing and
  // brings the load defaults into play.
  g_ProfSect.SetString(PresetSlotKey(7, "_TargetBitrate").c_str(), "2500");
  g_ProfSect.SetString(PresetSlotKey(7, "_DecoderIP").c_str(), "");
  g_ProfSect.SetString("DecoderIP", "10.0.0.5");
  g_ProfSect.SetInt("MaxBitrate", 6000);
  ASSERT_EQ(LoadPresetValues(7), 1);
  EXPECT_EQ(Stored("TargetBitrate"), "2500");
  EXPECT_EQ(Stored("downconvert"), "1");       // its load default differs from the save default
  EXPECT_EQ(Stored("DecoderIP"), "10.0.0.5");  // an empty copy leaves the address alone
  EXPECT_EQ(Stored("MaxBitrate"), "6000");     // the current value stands in for a missing copy
  // The flags 7 lack the metadata bit, so its settings are not written, not even with a default.
  EXPECT_FALSE(IsStored("Meta_Slug"));
}

// A load clamps its slot at both ends: 45 becomes 39 and -7 becomes 0. A save differs, since there
// a negative slot means the last loaded preset.
TEST_F(UserPresetsTest, LoadSlotsAreClampedAndAnEmptySlotLoadsNothing) {
  MakeSlot(39, 1, "Last");
  g_ProfSect.SetString(PresetSlotKey(39, "_TargetBitrate").c_str(), "777");
  EXPECT_EQ(LoadPresetValues(45), 1);
  EXPECT_EQ(CurrentPresetNumber(), 39);
  EXPECT_EQ(Stored("TargetBitrate"), "777");
  // The write count shows that loading an empty slot stores nothing, although the current preset
  // number still moves to 0.
  const int writes = store_.Writes();
  EXPECT_EQ(LoadPresetValues(-7), 0);  // slot 0, empty
  EXPECT_EQ(CurrentPresetNumber(), 0);
  EXPECT_EQ(store_.Writes(), writes);
}

TEST_F(UserPresetsTest, TheFactorySetTakesLoadDefaultsAndLeavesAddressesAndMetadataAlone) {
  g_ProfSect.SetString("DecoderIP", "10.0.0.5");
  g_ProfSect.SetString("Meta_Slug", "news");
  g_ProfSect.SetInt("Multiplex", 0);
  g_ProfSect.SetInt("TargetBitrate", 4000);
  MakeSlot(3, 7, "Three");
  // Gives the current preset number the value 3, so the check below can show that a factory load
  // leaves it alone.
  LoadPresetValues(3);
  ASSERT_EQ(LoadPresetValues(kFactoryPresetSlot), 1);
  EXPECT_EQ(CurrentPresetNumber(), 3);
  EXPECT_EQ(Stored("downconvert"), "1");
  EXPECT_EQ(Stored("TargetBitrate"), "1500");
  EXPECT_EQ(Stored("Multiplex"), "2");
  EXPECT_EQ(Stored("DecoderIP"), "10.0.0.5");
  // An address that was absent stays absent; the factory set does not fill in a default for it.
  EXPECT_FALSE(IsStored("DecoderIP2"));
  EXPECT_EQ(Stored("Meta_Slug"), "news");
  EXPECT_EQ(Stored("sd_16_9"), "1");
  EXPECT_FALSE(IsStored("_Preset_0_Present"));
}

TEST_F(UserPresetsTest, LoadPresetPausesUnderMainLockThenSchedulesAndAsksForARebuild) {
  MakeSlot(1, 2, "One");
  LogCapture log;
  // The result is 0 here and for an empty slot alike, so a caller can't tell from it whether a
  // preset was loaded; the effects below can.
  EXPECT_EQ(LoadPreset(1), 0);
  // Encoding is paused and the panel shows the wait text before the encoder is stopped, in this
  // order.
  EXPECT_EQ(chain_.Calls(), (std::vector<std::string>{"RequestWarpSpeed SafePauseEncoding [L]",
                                                      "PanelLine1 PLEASE WAIT... [L]", "EncoderStop [L]"}));
  EXPECT_EQ(ScheduledNetworkMenu.load(), 1);
  EXPECT_EQ(Need_Restart_Fast.load(), 1);
  EXPECT_EQ(log.Count("3 MAIN: Scheduling SetUpNetworkMenu"), 1);
  EXPECT_EQ(log.Count("4 MAIN: RESTART-EVENT: Reason=\"LoadPreset\", Code=1"), 1);
}

TEST_F(UserPresetsTest, LoadPresetOfAnEmptySlotDoesNothing) {
  EXPECT_EQ(LoadPreset(9), 0);
  // The slot is found empty before the encoder is touched, so a wrong choice does not interrupt a
  // running stream.
  EXPECT_TRUE(chain_.Calls().empty());
  EXPECT_EQ(Need_Restart_Fast.load(), 0);
  EXPECT_EQ(ScheduledNetworkMenu.load(), 0);
}

TEST_F(UserPresetsTest, MatchCurrentPresetNamesThePresetWhileTheSettingsEqualIt) {
  struct MatchCase {
    const char* currentNum;  // null: absent
    bool changeAfterSave;
    const char* expected;    // null: not written
  };
  // Number 12 matches while nothing has changed. An absent number, -1, 40 (one past the last slot)
  // and the empty slot 13 all give "custom", whereas -2 leaves the name unwritten whether or not a
  // setting changed.
  const MatchCase cases[] = {
      {"12", false, "Twelve"}, {"12", true, "custom"}, {nullptr, false, "custom"},
      {"-1", false, "custom"}, {"40", false, "custom"}, {"13", false, "custom"},  // empty slot
      {"-2", false, nullptr},  {"-2", true, nullptr},
  };
  for (const MatchCase& c : cases) {
    store_.Clear();
    MakeSlot(12, 15, "Twelve");
    SavePreset(12);
    LoadPresetValues(12);  // every setting now stored, as on a unit
    // Loading slot 12 does not store this key itself: the case without a number expects "custom"
    // straight after that load.
    if (c.currentNum) g_ProfSect.SetString("PresetCurrentNum", c.currentNum);
    if (c.changeAfterSave) g_ProfSect.SetInt("codecAudioOnly", 1);
    MatchCurrentPreset();
    EXPECT_EQ(Stored("PresetCurrentName"), c.expected ? c.expected : "<absent>")
        << (c.currentNum ? c.currentNum : "absent") << " " << c.changeAfterSave;
  }
}

TEST_F(UserPresetsTest, AChangedSettingOfAGroupTheSlotLacksStillMatches) {
  MakeSlot(2, kPresetNetwork, "Net");
  SavePreset(2);
  LoadPresetValues(2);
  g_ProfSect.SetString("PresetCurrentNum", "2");
  // TargetBitrate is outside the network group, so its change is not compared; def_max_bitrate
  // below belongs to the group and breaks the match.
  g_ProfSect.SetInt("TargetBitrate", 1234);
  MatchCurrentPreset();
  EXPECT_EQ(Stored("PresetCurrentName"), "Net");
  g_ProfSect.SetString("def_max_bitrate", "5");
  MatchCurrentPreset();
  EXPECT_EQ(Stored("PresetCurrentName"), "custom");
}

// A setting absent from the file reads as empty, its copy as the save default.
TEST_F(UserPresetsTest, SettingsAbsentAtSaveCountAsDiffering) {
  MakeSlot(2, kPresetNetwork, "Net");
  SavePreset(2);
  g_ProfSect.SetString("PresetCurrentNum", "2");
  // No load comes between the save and the match, so the settings are still absent and differ from
  // the defaults held in their copies.
  MatchCurrentPreset();
  EXPECT_EQ(Stored("PresetCurrentName"), "custom");
}

TEST_F(UserPresetsTest, TheCopyOperationsUseTheFactoryPrefixAsAWhole) {
  g_ProfSect.SetInt("TTL", 9);
  // The factory prefix yields the given default and ignores the stored 9. With the other prefix
  // the current 9 wins over 175 and is also stored as PresetDF2_TTL.
  EXPECT_EQ(PresetReadInt(kFactoryPresetPrefix, "TTL", 175), 175);
  EXPECT_EQ(PresetReadInt("PresetDF2", "TTL", 175), 9);
  EXPECT_EQ(Stored("PresetDF2_TTL"), "9");
  // The factory default is returned without being stored, which is how a factory load leaves an
  // absent address absent.
  EXPECT_STREQ(PresetLoadStringIfSet(kFactoryPresetPrefix, "DecoderIP", "127.0.0.1"), "127.0.0.1");
  EXPECT_FALSE(IsStored("DecoderIP"));
  EXPECT_FALSE(PresetDiffers("PresetDF2", "TTL"));
  g_ProfSect.SetInt("TTL", 10);
  EXPECT_TRUE(PresetDiffers("PresetDF2", "TTL"));
}

// A text longer than a preset's 1024-byte buffer, of characters of two, three and four bytes: its
// copy is cut after the last whole character that fits, and says so, so that the settings file
// takes it (python3's reader too) and a load of the preset gives it back.
TEST(UserPresetsInASettingsFile, ALongNonAsciiTextIsCutAtAWholeCharacterAndLoadsBack) {
  // The buffer holds 1023 bytes and a terminator. 511 two-byte characters make 1022 bytes, 341 of
  // three bytes make exactly 1023, and 255 of four bytes make 1020; one more character would not
  // fit in any of the cases.
  const struct {
    const char* character;
    int count;
    size_t kept;  // bytes of the whole characters that fit 1023
  } cases[] = {
      {"\u00e9", 600, 1022},      // e acute, 1200 bytes
      {"\u20ac", 400, 1023},      // euro sign, 1200 bytes
      {"\U0001F600", 300, 1020},  // an emoji, 1200 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.character);
    TempDir folder;
    XmlProfile profile(folder.File("settings.xml").c_str(), "KV_HD_ENCODER", false);
    profile.Load();
    g_ProfSect.Attach(&profile, "KV_HD_ENCODER", nullptr);
    LogCapture log;
    std::string text;
    for (int i = 0; i < c.count; ++i) text += c.character;
    const std::string kept = text.substr(0, c.kept);
    g_ProfSect.SetString("intskip", text.c_str());
    g_ProfSect.SetInt("_Preset_2_Present", kPresetNewSlotFlags);
    g_ProfSect.SetString("_Preset_2_Name", "Long");

    SavePreset(2);
    EXPECT_FALSE(log.Contains("invalid UTF-8")) << "the copy was refused";
    const std::string shortened = "4 MAIN: Preset text intskip shortened from 1200 to " + std::to_string(c.kept) + " bytes";
    EXPECT_EQ(log.Count(shortened), 1);
    // 2048 bytes exceed the full 1200-byte text, so any shortening seen here comes from the save
    // and not from this read.
    char copy[2048] = "";
    profile.GetString("KV_HD_ENCODER", "_Preset_2__intskip", "<absent>", copy, sizeof(copy));
    EXPECT_EQ(copy, kept);
    const ChildResult python = PythonReadsXmlSection(folder.File("settings.xml"), "KV_HD_ENCODER",
                                                     {{"_Preset_2__intskip", kept}});
    EXPECT_TRUE(python.exited && python.status == 0) << python.output;

    // Overwrites the long original, so the text read below has to come from the preset. The load
    // gives back the shortened copy; the bytes cut off at the save are not recovered.
    g_ProfSect.SetString("intskip", "none");
    EXPECT_EQ(LoadPresetValues(2), 1);
    char loaded[2048] = "";
    profile.GetString("KV_HD_ENCODER", "intskip", "<absent>", loaded, sizeof(loaded));
    EXPECT_EQ(loaded, kept);
    // The profile is destroyed at the end of each pass, so the shared section must let go of it
    // first.
    g_ProfSect.Attach(nullptr, nullptr, nullptr);
  }
}

// One unit default for the presets and the control socket's answer.
TEST(UserPresetDefaults, TheControlSocketAnswersTheUnitsLargestBitrateForAnAbsentMaxBitrate) {
  int rows = 0;
  for (const ControlItem& item : ControlItemTable()) {
    if (strcmp(item.name, "MaxBitrate") != 0) continue;
    // Counting the rows makes the test fail when the item is missing or listed twice; without the
    // count, a table lacking it would pass with nothing compared.
    ++rows;
    EXPECT_EQ(std::string(item.defaultText), std::to_string(DefaultMaxBitrate));
  }
  EXPECT_EQ(rows, 1);
}

}  // namespace
