#include "control/UserPresets.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/RestartProtocol.h"
#include "framework/Logger.h"
#include "framework/TextUtils.h"
#include "framework/system/SystemStrings.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "MAIN";
constexpr size_t kPresetTextSize = 1024;
constexpr const char* kDefaultPresetName = "My preset";
constexpr const char* kCustomPresetName = "custom";
// "PresetCurrentNum" when the current name is to be left alone.
constexpr int kKeepCurrentName = -2;

#define PRESET_INT(key, value) {key, false, value, value, nullptr, PresetLoad::kDefault}
#define PRESET_INT_LOADS(key, save, load) {key, false, save, load, nullptr, PresetLoad::kDefault}
#define PRESET_TEXT(key, value) {key, true, 0, 0, value, PresetLoad::kDefault}
#define PRESET_TEXT_IF_SET(key, value) {key, true, 0, 0, value, PresetLoad::kIfSet}

constexpr PresetSetting kNetworkSettings[] = {
    PRESET_INT("Network", 0),
    PRESET_INT("Multiplex", 2),
    PRESET_INT("udp_port", 1770),
    PRESET_INT("IP_PackSize", 1392),
    PRESET_INT("TTL", 175),
    PRESET_INT("Enable_IP_Monitor", 0),
    PRESET_TEXT_IF_SET("DecoderIP", "127.0.0.1"),
    PRESET_TEXT_IF_SET("DecoderIP2", "224.1.1.2"),
    PRESET_TEXT_IF_SET("MonitorIP", "192.168.1.23"),
    PRESET_INT("FEC", 0),
    PRESET_INT("ShuffleMaxIndex", 0),
    // An absent switch reads as Zarp on; a copied 0 would switch it off at the next load.
    PRESET_INT_LOADS("UseMPUDP", 1, 0),
    PRESET_INT("ManualZarp", 0),
    PRESET_INT("MPUDP_CWND", 200),
    PRESET_INT("MPUDP_CWND_MIN", 5),
    PRESET_INT("MPUDP_CWND_MAX", 75),
    PRESET_INT("MPUDP_ACK_TO", 1000),
    PRESET_INT("MPUDP_SND_TO", 2000),
    PRESET_INT("JITTER_RTT_X", 2),
    PRESET_INT("JITTER2_PERCENT", 10),
    // An absent limit reads as none.
    PRESET_INT_LOADS("MPUDP_MAX_BRT", 0, 120),
    {"MaxBitrate", false, DefaultMaxBitrate, DefaultMaxBitrate, nullptr, PresetLoad::kCurrentValue},
    PRESET_TEXT("intskip", "none"),
    PRESET_TEXT("intskip1", "none"),
    PRESET_TEXT("intskip2", "none"),
    PRESET_TEXT("intskip3", "none"),
    PRESET_TEXT("intskip4", "none"),
};

constexpr PresetSetting kMetadataSettings[] = {
    PRESET_TEXT("Meta_Slug", ""),         PRESET_TEXT("Meta_Location", ""),
    PRESET_TEXT("Meta_Connectivity", ""), PRESET_TEXT("Meta_Reporter", ""),
    PRESET_TEXT("Meta_Producer", ""),     PRESET_TEXT("Meta_DRM", ""),
    PRESET_TEXT("Meta_Network1", ""),     PRESET_TEXT("Meta_Network2", ""),
    PRESET_TEXT("Meta_Network3", ""),
};

constexpr PresetSetting kCodecAudioSettings[] = {
    PRESET_INT("TargetBitrate", 1500),
    PRESET_TEXT("BufferSuze", "5"),
    PRESET_INT("codecMAXIFrameDistance", 300),
    PRESET_INT("resolution", 3),
    PRESET_INT_LOADS("downconvert", 0, 1),
    PRESET_INT("ColorSpace", 0),
    PRESET_INT("codecHalfFrameRate", 0),
    PRESET_INT("codecPreferQuality", 0),
    PRESET_INT("codecEnableSFrame", 1),
    PRESET_INT("codecEnableMinMaxF", 0),
    PRESET_INT("codecEnableDeinterlace", 0),
    PRESET_INT("codecEnableSoftF", 0),
    PRESET_INT("codecEnableOdctF", 0),
    PRESET_INT("codecDynamicRes", 0),
    PRESET_INT("CaptureVANC", 0),
    PRESET_INT("AudioCodec", 0),
    PRESET_INT("Lowbitrate", 0),
    PRESET_INT("SoundChannels", 2),
    PRESET_INT("AudioSamplingRate", 48000),
    PRESET_INT("codecPreferQualityI", 40),
    PRESET_INT("codecPreferQualityP", 40),
    PRESET_INT("codecRecycleIntraBlock", 0),
};

constexpr PresetSetting kInputSettings[] = {
    PRESET_INT("video_source", 1),
    // The capture reports no audio-input kind, so the load default is that of kind 0.
    PRESET_INT("audio_input", 0),
    PRESET_INT("aud_vol", 255),
    PRESET_INT("aud_preview", 0),
    PRESET_INT("video_standard_hdtv", 0),
    PRESET_INT("video_standard", 0),
    PRESET_INT("EnableLine21", 1),
    PRESET_INT("BuildInDVA", 1),
    PRESET_INT("DVA12", 1),
    PRESET_INT("EncoderSwapFields", 1),
    PRESET_INT("EncoderMonitorCPU", 1),
    PRESET_INT("codecAudioOnly", 0),
    PRESET_INT("SDOnly", 0),
    PRESET_INT("sd_16_9", 1),
};

#undef PRESET_INT
#undef PRESET_INT_LOADS
#undef PRESET_TEXT
#undef PRESET_TEXT_IF_SET

constexpr PresetGroup kGroups[] = {
    {kPresetNetwork, kNetworkSettings},
    {kPresetMetadata, kMetadataSettings},
    {kPresetCodecAudio, kCodecAudioSettings},
    {kPresetInput, kInputSettings},
};

// A setting the network group compares besides its copies; nothing writes it or its copy.
constexpr const char* kComparedOnlyKey = "def_max_bitrate";

std::atomic<int> g_currentPreset{-1};

// The text results of the copy operations, one per thread.
thread_local char t_presetText[kPresetTextSize];

struct SlotPrefix {
  char text[32];
  explicit SlotPrefix(int slot) { slprintf(text, "_Preset_%d_", slot); }
};

struct PresetKey {
  char text[kPresetTextSize];
  PresetKey(const char* prefix, const char* key) { slprintf(text, "%s_%s", prefix, key); }
};

struct SlotKey {
  char text[64];
  SlotKey(int slot, const char* field) { slprintf(text, "_Preset_%d_%s", slot, field); }
};

bool IsFactory(const char* prefix) { return strcmp(prefix, kFactoryPresetPrefix) == 0; }

// Reads a text setting into a preset's buffer. A value longer than the buffer is cut after the
// last whole character that fits: a cut inside a UTF-8 sequence would leave a text that no
// settings file can hold, and the copy would be lost.
char* ReadPresetText(const char* key, const char* defaultValue, char (&text)[kPresetTextSize]) {
  const size_t length = g_ProfSect.ReadString(key, text, defaultValue, sizeof(text));
  if (length >= sizeof(text)) {
    const size_t kept = Utf8WholeLength(text, strlen(text));
    text[kept] = 0;
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Preset text %s shortened from %zu to %zu bytes", key, length, kept);
  }
  return text;
}

int SlotFlags(int slot) { return g_ProfSect.GetInt(SlotKey(slot, "Present").text, 0); }

char* SlotName(int slot, const char* defaultName, char (&name)[kPresetTextSize]) {
  return ReadPresetText(SlotKey(slot, "Name").text, defaultName, name);
}

bool IsSlot(int slot) { return slot >= 0 && slot < kPresetSlots; }

// The lowest slot whose flags read 0; kPresetSlots when all are taken.
int FirstEmptySlot() {
  for (int slot = 0; slot < kPresetSlots; ++slot) {
    if (SlotFlags(slot) == 0) return slot;
  }
  return kPresetSlots;
}

// The slot that carries the name (the last of several), else the lowest empty one, else 39.
int SaveTarget(const char* name) {
  int target = -1;
  for (int slot = 0; slot < kPresetSlots; ++slot) {
    char slotName[kPresetTextSize];
    if (SlotFlags(slot) != 0 && strcmp(SlotName(slot, name, slotName), name) == 0) target = slot;
  }
  if (target >= 0) return target;
  const int empty = FirstEmptySlot();
  return empty < kPresetSlots ? empty : kPresetSlots - 1;
}

void SaveGroup(const char* prefix, const PresetGroup& group) {
  for (const PresetSetting& setting : group.settings) {
    if (setting.text) {
      PresetReadString(prefix, setting.key, setting.saveText);
    } else {
      PresetReadInt(prefix, setting.key, setting.saveInt);
    }
  }
}

void LoadGroup(const char* prefix, const PresetGroup& group) {
  for (const PresetSetting& setting : group.settings) {
    if (setting.load == PresetLoad::kIfSet) {
      PresetLoadStringIfSet(prefix, setting.key, setting.saveText);
    } else if (setting.text) {
      PresetLoadString(prefix, setting.key, setting.saveText);
    } else if (setting.load == PresetLoad::kCurrentValue) {
      PresetLoadInt(prefix, setting.key, g_ProfSect.GetInt(setting.key, setting.loadInt));
    } else {
      PresetLoadInt(prefix, setting.key, setting.loadInt);
    }
  }
}

bool GroupDiffers(const char* prefix, const PresetGroup& group) {
  for (const PresetSetting& setting : group.settings) {
    if (PresetDiffers(prefix, setting.key)) return true;
  }
  return group.flag == kPresetNetwork && PresetDiffers(prefix, kComparedOnlyKey);
}

}  // namespace

std::span<const PresetGroup> PresetGroups() { return kGroups; }

int CurrentPresetNumber() { return g_currentPreset.load(); }

int PresetReadInt(const char* prefix, const char* key, int defaultValue) {
  if (IsFactory(prefix)) return defaultValue;
  const int value = g_ProfSect.GetInt(key, defaultValue);
  g_ProfSect.SetInt(PresetKey(prefix, key).text, value);
  return value;
}

const char* PresetReadString(const char* prefix, const char* key, const char* defaultValue) {
  if (IsFactory(prefix)) return strlcpy(t_presetText, defaultValue, sizeof(t_presetText)), t_presetText;
  ReadPresetText(key, defaultValue, t_presetText);
  g_ProfSect.SetString(PresetKey(prefix, key).text, t_presetText);
  return t_presetText;
}

int PresetLoadInt(const char* prefix, const char* key, int defaultValue) {
  const int value =
      IsFactory(prefix) ? defaultValue : g_ProfSect.GetInt(PresetKey(prefix, key).text, defaultValue);
  g_ProfSect.SetInt(key, value);
  return value;
}

const char* PresetLoadString(const char* prefix, const char* key, const char* defaultValue) {
  if (IsFactory(prefix)) {
    strlcpy(t_presetText, defaultValue, sizeof(t_presetText));
  } else {
    ReadPresetText(PresetKey(prefix, key).text, defaultValue, t_presetText);
  }
  g_ProfSect.SetString(key, t_presetText);
  return t_presetText;
}

const char* PresetLoadStringIfSet(const char* prefix, const char* key, const char* defaultValue) {
  if (IsFactory(prefix)) {
    strlcpy(t_presetText, defaultValue, sizeof(t_presetText));
    return t_presetText;
  }
  ReadPresetText(PresetKey(prefix, key).text, "", t_presetText);
  if (t_presetText[0] != 0) g_ProfSect.SetString(key, t_presetText);
  return t_presetText;
}

bool PresetDiffers(const char* prefix, const char* key) {
  char value[kPresetTextSize];
  char copy[kPresetTextSize];
  g_ProfSect.GetString(key, value, "", sizeof(value));
  g_ProfSect.GetString(PresetKey(prefix, key).text, copy, "", sizeof(copy));
  return strcmp(value, copy) != 0;
}

int SavePresetCommand(int slot) { return SavePreset(slot); }

int SavePreset(int slot) {
  CProfBatch batch(g_ProfSect);
  if (slot < 0) slot = g_currentPreset.load();
  if (unsigned(slot) >= unsigned(kPresetSlots)) slot = FirstEmptySlot();
  int flags = SlotFlags(slot);
  if (flags == 0) flags = kPresetNewSlotFlags;
  char name[kPresetTextSize];
  SlotName(slot, kDefaultPresetName, name);

  const int target = SaveTarget(name);
  g_ProfSect.SetInt(SlotKey(target, "Present").text, flags);
  g_ProfSect.SetString(SlotKey(target, "Name").text, name);
  const SlotPrefix prefix(target);
  for (const PresetGroup& group : kGroups) {
    if (flags & group.flag) SaveGroup(prefix.text, group);
  }
  return 1;
}

int LoadPresetValues(int slot) {
  CProfBatch batch(g_ProfSect);
  if (slot == kFactoryPresetSlot) {
    for (const PresetGroup& group : kGroups) {
      if (group.flag != kPresetMetadata) LoadGroup(kFactoryPresetPrefix, group);
    }
    return 1;
  }
  slot = slot < 0 ? 0 : (slot >= kPresetSlots ? kPresetSlots - 1 : slot);
  g_currentPreset.store(slot);
  const int flags = SlotFlags(slot);
  if (flags == 0) return 0;
  const SlotPrefix prefix(slot);
  for (const PresetGroup& group : kGroups) {
    if (flags & group.flag) LoadGroup(prefix.text, group);
  }
  return 1;
}

int LoadPreset(int slot) {
  if (LoadPresetValues(slot) == 0) return 0;
  // After the batch: MainLock comes before the profile's lock.
  SafePauseEncoding();
  ScheduleSetUpNetworkMenu();
  RaiseRestartEvent("LoadPreset", 1);
  return 0;
}

void MatchCurrentPreset() {
  CProfBatch batch(g_ProfSect);
  const int slot = g_ProfSect.GetInt("PresetCurrentNum", -1);
  if (slot == kKeepCurrentName) return;
  const int flags = IsSlot(slot) ? SlotFlags(slot) : 0;
  bool differs = flags == 0;
  const SlotPrefix prefix(IsSlot(slot) ? slot : 0);
  for (const PresetGroup& group : kGroups) {
    if (!differs && (flags & group.flag)) differs = GroupDiffers(prefix.text, group);
  }
  char name[kPresetTextSize];
  g_ProfSect.SetString("PresetCurrentName",
                       differs ? kCustomPresetName : SlotName(slot, kDefaultPresetName, name));
}
