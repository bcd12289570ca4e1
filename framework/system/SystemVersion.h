// The program's version number and version text ("%1.3f.%02u.%s").
#pragma once

#include <cstdint>

// Stores the version from the codec library version times 1000; called once at start.
void BuildVersionString(uint32_t codecLibraryVersionTimes1000);
const char* GetVersionString();
float GetVersionNumber();
unsigned GetBuildNumber();
const char* GetBuildTag();
