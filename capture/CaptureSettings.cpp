/*
 * Builds the settings keys of streams and devices and moves their values between fixed-size
 * buffers and the section that CapSettings returns. The stream readers format the key first, read
 * through ReadSetting, then turn special values into what the lookups expect. The log helpers
 * format a line here and pass it on under one tag.
 */
#include "capture/CaptureSettings.h"

#include <cstdarg>
#include <cstdio>

#include "capture/CaptureDevice.h"
#include "capture/CaptureRegistry.h"
#include "framework/system/SystemStrings.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "CAPI";

void LogLine(int level, const char* format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof(text), format, args);
  // The finished text goes in as an argument of "%s", so a percent sign in a device name is not
  // read as a format again. Lines over 1023 characters are cut.
  LogPrint(level, LogTimer(), kTag, "%s", text);
}

}  // namespace

void CapLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLine(LOG_INFO, format, args);
  va_end(args);
}

void CapLog(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLine(level, format, args);
  va_end(args);
}

void ReadSetting(const char* key, const char* defaultValue, SettingText* value) {
  CapSettings()->GetString(key, value->text, defaultValue, sizeof(value->text));
}

void WriteSetting(const char* key, const char* value) { CapSettings()->SetString(key, value); }

void ReadStreamDriverList(const char* prefix, SettingText* list) {
  SettingKey key;
  snprintf(key.text, sizeof(key.text), "%sCaptureDriver", Prefix(prefix));
  ReadSetting(key.text, kDefaultDriverList, list);
  // The default given to ReadSetting is not enough for a key stored with an empty value, so that
  // case is replaced here.
  if (list->text[0] == '\0') strlcpy(list->text, kDefaultDriverList, sizeof(list->text));
}

void StreamDeviceKey(const char* prefix, const char* code, SettingKey* key) {
  snprintf(key->text, sizeof(key->text), "%sCaptureDevice%s", Prefix(prefix), code ? code : "");
}

void ReadStreamDeviceName(const char* prefix, const char* code, SettingKey* key, SettingText* name) {
  StreamDeviceKey(prefix, code, key);
  ReadSetting(key->text, "", name);
  // An empty name makes CapFindDevice take the first selectable device, which is how "AUTO" takes
  // effect.
  if (IsAuto(name->text)) name->text[0] = '\0';
}

void StoredInputKey(CCapDev* device, InputKey* key) {
  snprintf(key->text, sizeof(key->text), "%s_%s_Vinp", device->GetDriverCode(), device->GetDeviceName());
}

void ReadStoredInputName(CCapDev* device, SettingText* name) {
  InputKey key;
  StoredInputKey(device, &key);
  // "-1" lies outside the range of input numbers, so CapParseInputName turns it into AUTO.
  ReadSetting(key.text, "-1", name);
}

void ReadStreamSource(const char* prefix, SettingKey* key, SettingText* source) {
  snprintf(key->text, sizeof(key->text), "%sCaptureSource", Prefix(prefix));
  ReadSetting(key->text, kDefaultDriverList, source);
  if (source->text[0] == '\0') strlcpy(source->text, kDefaultDriverList, sizeof(source->text));
}
