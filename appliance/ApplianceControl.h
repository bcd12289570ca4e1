// The appliance's LEDs and front panel as the application core calls them: the status flags and
// LEDs (StatusLeds.h), the panel's link and status lines (LcdPanel.h) and its menu (LcdMenu.h).
#pragma once

#include "appliance/LcdMenu.h"
#include "appliance/LcdPanel.h"
#include "appliance/StatusLeds.h"
