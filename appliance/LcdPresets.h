// The panel's Preset list: the user presets offered for loading, storing or deleting.
#pragma once

// Rebuilds the Preset list for a mode (0 load, 1 store, 2 delete) from the settings
// "_Preset_N_Present" and "_Preset_N_Name": modes 0 and 2 list the stored slots, mode 1 all forty
// (an empty slot as "Preset#N"). Entry k gets the slot's name and action 1510 + N; the entry after
// the last listed one ends the list (null text, action 0). Returns 0.
int LcdPresetName(int mode);
