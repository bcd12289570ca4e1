// User presets: named copies of groups of settings kept in settings.xml itself, 40 slots.
//
// Per slot N the profile holds "_Preset_N_Present" (0 or absent: empty; else the group flags),
// "_Preset_N_Name" and, per copied setting, "_Preset_N__<key>" (the slot's prefix ends with an
// underscore and the join adds one). The factory set "PresetDF" has no stored copies: loading it
// gives every setting its load default.
//
// A save or a load runs as one settings batch: settings.xml is replaced once, and a rebuild
// reading meanwhile sees all old or all new values. A kill leaves the file as it was before or
// after, never a slot with part of its copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Group flags of "_Preset_N_Present".
constexpr int kPresetCodecAudio = 1;
constexpr int kPresetNetwork = 2;
constexpr int kPresetInput = 4;
constexpr int kPresetMetadata = 8;
// What a new slot holds.
constexpr int kPresetNewSlotFlags = kPresetCodecAudio | kPresetNetwork | kPresetInput;
constexpr int kPresetSlots = 40;
// The factory set's prefix, and the slot number that stands for it on load.
constexpr const char* kFactoryPresetPrefix = "PresetDF";
constexpr int kFactoryPresetSlot = -1;

// The largest bitrate the unit is built for, kbps: "MaxBitrate" when the setting is absent.
constexpr int DefaultMaxBitrate = 3000;

// How a copy goes back into its setting on load.
enum class PresetLoad : uint8_t {
  kDefault,      // the copy, or the load default when the copy is missing
  kIfSet,        // only a copy that is not empty; the factory set leaves the setting alone
  kCurrentValue  // the copy, or else the setting's current value (the save default when absent)
};

// One setting of a group: integers keep their defaults in the numbers, texts in the texts.
struct PresetSetting {
  const char* key;
  bool text;
  int saveInt;
  int loadInt;
  const char* saveText;
  PresetLoad load;
};

struct PresetGroup {
  int flag;
  std::span<const PresetSetting> settings;
};

// The groups in the order saves and loads walk them: network, metadata, codec and audio, input.
std::span<const PresetGroup> PresetGroups();

// The preset of the last load (-1 before any); a save of a negative slot uses it.
int CurrentPresetNumber();

// SavePreset of the slot; returns 1.
int SavePresetCommand(int slot);
// Copies the current values of the slot's groups into the slot that carries its name (or the
// lowest empty one, or 39); returns 1.
int SavePreset(int slot);
// Loads a slot (or the factory set for -1), then pauses encoding, schedules the network menu
// set-up and asks for a rebuild; returns 0.
int LoadPreset(int slot);
// Copies a slot's values (the factory set's for -1) into the settings; 1 when done, 0 for an
// empty slot.
int LoadPresetValues(int slot);
// Records in "PresetCurrentName" the name of the preset "PresetCurrentNum" names when the
// settings still equal it, else "custom"; nothing while "PresetCurrentNum" is -2. The last step of
// every chain rebuild.
void MatchCurrentPreset();

// The copy operations. prefix is a slot's "_Preset_N_" or kFactoryPresetPrefix; the preset key
// is prefix, '_' and key. The text results live in a buffer of the calling thread that its next
// call overwrites.
int PresetReadInt(const char* prefix, const char* key, int defaultValue);
const char* PresetReadString(const char* prefix, const char* key, const char* defaultValue);
int PresetLoadInt(const char* prefix, const char* key, int defaultValue);
const char* PresetLoadString(const char* prefix, const char* key, const char* defaultValue);
const char* PresetLoadStringIfSet(const char* prefix, const char* key, const char* defaultValue);
bool PresetDiffers(const char* prefix, const char* key);
