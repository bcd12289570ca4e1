// Preset saves and loads killed at any moment: settings.xml loads, every present slot holds
// every copy of its groups, and the settings are those before or after the last load.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/ChildProcess.h"
#include "common/TempDir.h"
#include "control/UserPresets.h"
#include "framework/xml/Profile.h"
#include "framework/xml/Xml.h"
#include "framework/xml/XmlProfile.h"

namespace {

constexpr const char* kKillSection = "KV_HD_ENCODER";
constexpr int kPresetKillRounds = 100;
constexpr int kPresetKillShares = 4;
constexpr int kFillerKeys = 160;

using SettingValues = std::map<std::string, std::string>;

// What a killed child left: a sound document, or the reason it is not.
class StoredSettings {
 public:
  explicit StoredSettings(const std::string& path) { CXmlDoc::Open(&document_, path.c_str()); }
  bool Sound() const { return document_.GetError(nullptr) == 0 && document_.IsComplete(); }
  bool Has(const std::string& key) { return Value(key) != "<absent>"; }
  std::string Value(const std::string& key) {
    char value[1024];
    return document_.GetValue(kKillSection, key.c_str(), value, sizeof(value)) < 0 ? "<absent>" : value;
  }
  // The values of every setting a preset copies.
  SettingValues Settings() {
    SettingValues values;
    for (const PresetGroup& group : PresetGroups()) {
      for (const PresetSetting& setting : group.settings) values[setting.key] = Value(setting.key);
    }
    return values;
  }
  // "" when every present slot holds every copy of its groups, else the first missing copy.
  std::string MissingCopy() {
    for (int slot = 0; slot < kPresetSlots; ++slot) {
      const std::string prefix = "_Preset_" + std::to_string(slot) + "_";
      const std::string flags = Value(prefix + "Present");
      if (flags == "<absent>" || flags == "0") continue;
      for (const PresetGroup& group : PresetGroups()) {
        if ((std::stoi(flags) & group.flag) == 0) continue;
        for (const PresetSetting& setting : group.settings) {
          if (!Has(prefix + "_" + setting.key)) return prefix + "_" + setting.key;
        }
      }
    }
    return "";
  }

 private:
  CXmlDoc document_;
};

// The preset work of a child: saves into a third slot by name, and alternate loads of the two
// slots, each saved again after its load.
void PresetKillWork(int step) {
  if (step % 3 == 0) SavePreset(45);
  const int slot = step % 2;
  LoadPresetValues(slot);
  SavePreset(slot);
}

class UserPresetsKill : public ::testing::Test {
 protected:
  std::string Path() const { return folder_.File("settings.xml"); }

  // Two presets of different settings, "A" in slot 0 and "B" in slot 1, the settings at A's;
  // returns the settings of A and of B.
  std::pair<SettingValues, SettingValues> Prepare() {
    XmlProfile profile(Path().c_str(), kKillSection, false);
    profile.Load();
    g_ProfSect.Attach(&profile, nullptr, nullptr);
    {
      CProfBatch batch(g_ProfSect);
      for (int i = 0; i < kFillerKeys; ++i) {
        g_ProfSect.SetString(("Filler" + std::to_string(i)).c_str(), "a setting of no preset at all");
      }
      LoadPresetValues(kFactoryPresetSlot);
      g_ProfSect.SetInt("_Preset_0_Present", 15);
      g_ProfSect.SetString("_Preset_0_Name", "A");
      SavePreset(0);
      for (const char* key : {"TargetBitrate", "FEC", "Multiplex", "aud_vol", "sd_16_9"}) {
        g_ProfSect.SetInt(key, 3);
      }
      g_ProfSect.SetString("DecoderIP", "10.1.1.1");
      g_ProfSect.SetString("Meta_Slug", "evening");
      g_ProfSect.SetInt("_Preset_1_Present", 15);
      g_ProfSect.SetString("_Preset_1_Name", "B");
      SavePreset(1);
    }
    LoadPresetValues(1);
    const SettingValues b = StoredSettings(Path()).Settings();
    LoadPresetValues(0);
    const SettingValues a = StoredSettings(Path()).Settings();
    g_ProfSect.Attach(nullptr, nullptr, nullptr);
    profile.Unload(true);
    return {a, b};
  }

  TempDir folder_{TempDirPlace::kMemory};  // hundreds of stores; a kill acts the same there
};

// A share of the kill rounds on a settings file of its own: a profile loaded on it, which every
// child inherits (its short life goes to presets rather than to loading), runs presets until it
// is killed at a random moment. Children log nothing, so they may fork beside other threads.
class PresetKillShare {
 public:
  // Kills fall within three steps measured unloaded: a loaded machine slows the children, and the
  // kills must still reach past their first step.
  PresetKillShare(const std::string& text, std::chrono::microseconds longestDelay, unsigned seed)
      : random_(seed), delayUs_(0, 3 * long(longestDelay.count())) {
    WriteWholeFile(Path(), text);
    void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    started_ = shared == MAP_FAILED ? nullptr : new (shared) std::atomic<int>(0);
  }
  ~PresetKillShare() {
    if (started_) munmap(started_, sizeof(std::atomic<int>));
  }
  PresetKillShare(const PresetKillShare&) = delete;
  PresetKillShare& operator=(const PresetKillShare&) = delete;

  bool Ready() const { return started_ != nullptr; }
  std::string Path() const { return folder_.File("settings.xml"); }

  // Runs the rounds; stops at the first fault, which it returns ("" when none).
  std::string Run(int rounds, const SettingValues& stateA, const SettingValues& stateB) {
    for (int round = 0; round < rounds; ++round) {
      XmlProfile profile(Path().c_str(), kKillSection, false);
      profile.Load();
      started_->store(0);
      const ChildResult child = RunInChildMeanwhile(
          [&] {
            g_ProfSect.Attach(&profile, nullptr, nullptr);
            started_->store(1);
            for (int step = 0;; ++step) PresetKillWork(step);
          },
          [&](pid_t pid) {
            for (int wait = 0; started_->load() == 0 && wait < 200000; ++wait) usleep(50);
            usleep(useconds_t(delayUs_(random_)));
            kill(pid, SIGKILL);
          });
      profile.Unload(false);
      const std::string where = " in round " + std::to_string(round) + " of " + folder_.Path();
      if (child.signal != SIGKILL) return "child not killed" + where + ": " + child.output;
      StoredSettings stored(Path());
      if (!stored.Sound()) return "settings.xml damaged" + where;
      const std::string missing = stored.MissingCopy();
      if (!missing.empty()) return "copy " + missing + " missing" + where;
      const SettingValues settings = stored.Settings();
      if (settings != stateA && settings != stateB) return "settings of no load" + where;
      if (stored.Has("_Preset_2_Present")) ++thirdSlotRounds_;
    }
    return "";
  }
  // Rounds whose child got as far as saving into the third slot by name before the kill.
  int ThirdSlotRounds() const { return thirdSlotRounds_; }

 private:
  TempDir folder_{TempDirPlace::kMemory};  // hundreds of stores; a kill acts the same there
  std::mt19937 random_;
  std::uniform_int_distribution<long> delayUs_;
  std::atomic<int>* started_ = nullptr;
  int thirdSlotRounds_ = 0;
};

TEST_F(UserPresetsKill, KilledAtAnyMomentTheSettingsHoldWholePresetsAndOneLoadsValues) {
  const auto [stateA, stateB] = Prepare();
  ASSERT_NE(stateA, stateB);
  const std::string text = ReadWholeFile(Path());
  ASSERT_GE(text.size(), 12u * 1024);

  // The longest delay: about one step of a child, measured here on the same file.
  XmlProfile timing(Path().c_str(), kKillSection, false);
  timing.Load();
  g_ProfSect.Attach(&timing, nullptr, nullptr);
  const auto before = std::chrono::steady_clock::now();
  for (int step = 0; step < 6; ++step) PresetKillWork(step);
  const auto stepTime = std::chrono::duration_cast<std::chrono::microseconds>(
      (std::chrono::steady_clock::now() - before) / 6);
  g_ProfSect.Attach(nullptr, nullptr, nullptr);
  timing.Unload(false);

  std::vector<std::unique_ptr<PresetKillShare>> shares;
  for (int share = 0; share < kPresetKillShares; ++share) {
    shares.push_back(std::make_unique<PresetKillShare>(text, stepTime, 56u + unsigned(share)));
    ASSERT_TRUE(shares.back()->Ready());
  }
  std::vector<std::string> faults(kPresetKillShares);
  std::vector<std::thread> threads;
  for (int share = 0; share < kPresetKillShares; ++share) {
    threads.emplace_back([&, share] {
      faults[size_t(share)] =
          shares[size_t(share)]->Run(kPresetKillRounds / kPresetKillShares, stateA, stateB);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& fault : faults) EXPECT_EQ(fault, "");
  // Saves into the third slot by name happened in some child's round (the kills reached the late
  // steps, not only the first ones).
  int thirdSlots = 0;
  for (const auto& share : shares) thirdSlots += share->ThirdSlotRounds();
  EXPECT_GT(thirdSlots, 0);
}

}  // namespace
