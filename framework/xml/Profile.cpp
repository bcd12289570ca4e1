#include "framework/xml/Profile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/system/SystemStrings.h"

CProfSect g_ProfSect;

namespace {

// An owned copy of the text; none for a null or empty text.
char* CopyOrNone(const char* text) { return text && text[0] ? strdup(text) : nullptr; }

// The value's first characters in the text; false when it is absent or empty.
bool ReadNumberText(CProfile& profile, const char* section, const char* key, char (&text)[32]) {
  text[0] = 0;
  return profile.GetString(section, key, "", text, sizeof(text)) != 0 && text[0] != 0;
}

}  // namespace

int ProfileReadInt(CProfile& profile, const char* section, const char* key, int defaultValue) {
  char text[32];
  if (!ReadNumberText(profile, section, key, text)) return defaultValue;
  char* end = nullptr;
  const long long value = strtoll(text, &end, 0);
  return end != text && *end == 0 ? int(uint32_t(uint64_t(value))) : defaultValue;
}

double ProfileReadDouble(CProfile& profile, const char* section, const char* key,
                         double defaultValue) {
  char text[32];
  if (!ReadNumberText(profile, section, key, text)) return defaultValue;
  char* end = nullptr;
  const double value = strtod(text, &end);
  return end != text && *end == 0 ? value : defaultValue;
}

CProfSect::CProfSect(CProfile* profile, const char* section, const char* prefix) {
  Attach(profile, section, prefix);
}

CProfSect::~CProfSect() { Attach(nullptr, nullptr, nullptr); }

void CProfSect::Attach(CProfile* profile, const char* section, const char* prefix) {
  free(section_);
  free(prefix_);
  profile_ = profile;
  section_ = profile ? strdup(section ? section : profile->SectionName()) : nullptr;
  prefix_ = profile ? CopyOrNone(prefix) : nullptr;
}

const char* CProfSect::FullKey(const char* key, char (&buffer)[1024]) const {
  if (!prefix_) return key;
  slprintf(buffer, "%s%s", prefix_, key);
  return buffer;
}

char* CProfSect::GetString(const char* key, char* output, const char* defaultValue, size_t size) {
  if (!profile_) {
    if (output && size > 0) strlcpy(output, defaultValue ? defaultValue : "", size);
    return output;
  }
  char buffer[1024];
  profile_->GetString(section_, FullKey(key, buffer), defaultValue, output, size);
  return output;
}

void CProfSect::SetString(const char* key, const char* value) {
  if (!profile_) return;
  char buffer[1024];
  profile_->SetString(section_, FullKey(key, buffer), value);
}

int CProfSect::GetInt(const char* key, int defaultValue) {
  if (!profile_) return defaultValue;
  char buffer[1024];
  return profile_->GetInt(section_, FullKey(key, buffer), defaultValue);
}

void CProfSect::SetInt(const char* key, int value) {
  char text[32];
  snprintf(text, sizeof(text), "%d", value);
  SetString(key, text);
}

double CProfSect::GetDouble(const char* key, double defaultValue) {
  if (!profile_) return defaultValue;
  char buffer[1024];
  return profile_->GetDouble(section_, FullKey(key, buffer), defaultValue);
}
