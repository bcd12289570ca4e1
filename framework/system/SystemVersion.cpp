/*
 * Turns the codec library's version number into a text and a float kept in file-level state, which
 * the getters return as empty and 0 until BuildVersionString has run.
 */
#include "framework/system/SystemVersion.h"

#include <cstdio>

#include "framework/system/SystemStrings.h"

namespace {

constexpr unsigned kBuildNumber = 51;
constexpr const char* kBuildTag = "D07";

float g_versionNumber = 0.0f;
char g_versionText[128] = "";

}  // namespace

void BuildVersionString(uint32_t codecLibraryVersionTimes1000) {
  g_versionNumber = float(codecLibraryVersionTimes1000 * 0.001);
  char text[128];
  // For example, 3100 becomes 3.1 and gives "3.100.51.D07".
  snprintf(text, sizeof(text), "%1.3f.%02u.%s", double(g_versionNumber), kBuildNumber, kBuildTag);
  strlcpy(g_versionText, text, sizeof(g_versionText));
}

const char* GetVersionString() { return g_versionText; }
float GetVersionNumber() { return g_versionNumber; }
unsigned GetBuildNumber() { return kBuildNumber; }
const char* GetBuildTag() { return kBuildTag; }
