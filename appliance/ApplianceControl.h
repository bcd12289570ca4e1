// The appliance's LEDs and front panel as the application core calls them. The LED unit is
// built in its own step; until then this unit keeps the status flags in memory and drives no
// hardware.
#pragma once

#include <cstdint>

#include "appliance/LcdMenu.h"
#include "appliance/LcdPanel.h"

// One LED of the LED table: slot 0 to 4, GPIO line, value, two mode fields.
struct LedEntry {
  int32_t slot;
  int32_t gpioLine;
  int32_t value;
  int32_t mode1;
  int32_t mode2;
};

int LedInit(const LedEntry* entries, int count);
// Status flags 0 to 8; higher flags are ignored.
void LedSetState(int flag, int value);
int LedGetState(int flag);
void LedTick(uint32_t elapsedMs);
