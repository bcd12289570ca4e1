// The appliance's LEDs and front panel as the application core calls them. The status flags and
// LEDs are StatusLeds.h; the panel is built in its own step: until then this unit keeps the
// panel's two status lines in memory and drives no hardware.
#pragma once

#include <cstdint>
#include <string>

#include "appliance/StatusLeds.h"

void LcdMenuSetup();
void EncInitLCD();
void EncCloseLCD(int unused, int wait);
// The panel's status lines (16 characters), shown while the panel is idle.
void LcdPrintLine1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LcdPrintLine2(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string LcdStatusLine(int line);
