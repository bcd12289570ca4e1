// The appliance's LEDs and front panel as the application core calls them. The
// hardware units are built in their own step; until then this unit keeps the status flags and
// the panel's two status lines in memory and drives no hardware.
#pragma once

#include <cstdint>
#include <string>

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

void LcdMenuSetup();
void EncInitLCD();
void EncCloseLCD(int unused, int wait);
// The panel's status lines (16 characters), shown while the panel is idle.
void LcdPrintLine1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LcdPrintLine2(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string LcdStatusLine(int line);
