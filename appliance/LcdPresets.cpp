#include "appliance/LcdPresets.h"

#include <cstdio>

#include "appliance/LcdMenu.h"
#include "appliance/LcdMenuTree.h"
#include "framework/system/SystemStrings.h"
#include "framework/xml/Profile.h"

int LcdPresetName(int mode) {
  struct Listed {
    int slot;
    char name[kLcdPresetTextSize];
  };
  static_assert(kLcdFirstPresetAction + kLcdPresetEntries - 1 == kLcdLastPresetAction);
  Listed listed[kLcdPresetEntries];
  int count = 0;
  for (int n = 0; n < kLcdPresetEntries; ++n) {
    char key[64];
    char fallback[32];
    snprintf(fallback, sizeof(fallback), "Preset#%d", n);
    snprintf(key, sizeof(key), "_Preset_%d_Present", n);
    const int present = g_ProfSect.GetInt(key, 0);
    if (present == 0 && mode != 1) continue;
    Listed& entry = listed[count++];
    entry.slot = n;
    if (present == 0) {
      strlcpy(entry.name, fallback, sizeof(entry.name));
    } else {
      snprintf(key, sizeof(key), "_Preset_%d_Name", n);
      g_ProfSect.GetString(key, entry.name, fallback, sizeof(entry.name));
    }
  }
  LcdMenuHold hold;
  LcdMenuEntry* list = LcdPresetList();
  for (int k = 0; k < count; ++k) {
    strlcpy(LcdPresetText(k), listed[k].name, kLcdPresetTextSize);
    list[k] = {LcdPresetText(k), nullptr, kLcdFirstPresetAction + listed[k].slot, nullptr};
  }
  // A null text ends the list for the panel and for the control socket's walk alike, so neither
  // finds the slots of an earlier, longer list behind it.
  list[count] = {nullptr, nullptr, 0, nullptr};
  return 0;
}
