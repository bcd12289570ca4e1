// The settings keys of the capture registry and its small text helpers: keys are formatted into
// 64-character buffers (input keys 128), values read into 256-character buffers, longer texts cut
// there; lists are split into tokens in a copy of their first 255 characters.
#pragma once

#include <cstring>

#include "framework/Logger.h"

class CCapDev;

constexpr size_t kSettingKeyBytes = 64;
constexpr size_t kInputKeyBytes = 128;
constexpr size_t kSettingTextBytes = 256;

struct SettingKey {
  char text[kSettingKeyBytes] = "";
};
struct InputKey {
  char text[kInputKeyBytes] = "";
};
struct SettingText {
  char text[kSettingTextBytes] = "";
};

// Log lines of the registry: tag "CAPI", level 3 unless given.
void CapLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CapLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A missing prefix counts as empty.
inline const char* Prefix(const char* prefix) { return prefix ? prefix : ""; }
// "AUTO" only as the whole text in upper case.
inline bool IsAuto(const char* text) { return text && strcmp(text, "AUTO") == 0; }

// Calls visit (token) for each non-empty token of the list, split at any of the separators,
// until it returns true; true when it did.
template <class Visit>
bool ForEachToken(const char* list, const char* separators, Visit visit) {
  char copy[kSettingTextBytes];
  strncpy(copy, list ? list : "", sizeof(copy) - 1);
  copy[sizeof(copy) - 1] = '\0';
  char* state = nullptr;
  for (char* token = strtok_r(copy, separators, &state); token; token = strtok_r(nullptr, separators, &state)) {
    if (visit(static_cast<const char*>(token))) return true;
  }
  return false;
}

// "%sCaptureDriver": the stored list, the default list when absent or empty.
void ReadStreamDriverList(const char* prefix, SettingText* list);
// "%sCaptureDevice%s" of the driver code: its key and value, "AUTO" read as empty.
void ReadStreamDeviceName(const char* prefix, const char* code, SettingKey* key, SettingText* name);
void StreamDeviceKey(const char* prefix, const char* code, SettingKey* key);
// "%s_%s_Vinp" of the device's driver code and name: its key and value ("-1" when absent).
void StoredInputKey(CCapDev* device, InputKey* key);
void ReadStoredInputName(CCapDev* device, SettingText* name);
// "%sCaptureSource": the stored list, the default list when absent or empty.
void ReadStreamSource(const char* prefix, SettingKey* key, SettingText* source);

// Reads and writes through the registry's section; a null value removes the key.
void ReadSetting(const char* key, const char* defaultValue, SettingText* value);
void WriteSetting(const char* key, const char* value);
