#include "framework/xml/Profile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemStrings.h"

namespace {

// Holds the program-wide view without ever running its destructor: exit() may come from any
// thread while others still read settings.
union ProgramWideView {
  constexpr ProgramWideView() : view() {}
  ~ProgramWideView() {}
  CProfSect view;
};
constinit ProgramWideView g_programWideView;

// An owned copy of the text; none for a null or empty text.
char* CopyOrNone(const char* text) { return text && text[0] ? strdup(text) : nullptr; }

// The value's first characters in the text; false when it is absent or empty.
bool ReadNumberText(CProfile& profile, const char* section, const char* key, char (&text)[32]) {
  text[0] = 0;
  return profile.GetString(section, key, "", text, sizeof(text)) != 0 && text[0] != 0;
}

}  // namespace

CProfSect& g_ProfSect = g_programWideView.view;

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

CProfSect::~CProfSect() {
  for (Binding* binding = binding_.load(); binding;) {
    Binding* replaced = binding->replaced;
    free(binding->section);
    free(binding->prefix);
    delete binding;
    binding = replaced;
  }
}

void CProfSect::Attach(CProfile* profile, const char* section, const char* prefix) {
  Binding* binding = new (std::nothrow) Binding{profile, nullptr, nullptr, nullptr};
  if (!binding) {
    SystemLog(LOG_ERROR, "PROF", "Insufficient heap memory, settings view unchanged");
    return;
  }
  if (profile) {
    binding->section = strdup(section ? section : profile->SectionName());
    binding->prefix = CopyOrNone(prefix);
  }
  binding->replaced = binding_.exchange(binding);
}

void CProfSect::DenyOthers() {
  const Binding* binding = binding_.load();
  if (binding && binding->profile) binding->profile->DenyOthers();
}

bool CProfSect::HasProfile() const {
  const Binding* binding = binding_.load();
  return binding && binding->profile;
}

CProfile* CProfSect::Profile() const {
  const Binding* binding = binding_.load();
  return binding ? binding->profile : nullptr;
}

const char* CProfSect::Section() const {
  const Binding* binding = binding_.load();
  return binding ? binding->section : nullptr;
}

const char* CProfSect::Prefix() const {
  const Binding* binding = binding_.load();
  return binding ? binding->prefix : nullptr;
}

bool CProfSect::Resolve(const char* key, Request& request) const {
  const Binding* binding = binding_.load();
  if (!binding || !binding->profile) return false;
  request.profile = binding->profile;
  request.section = binding->section;
  request.key = key;
  if (binding->prefix) {
    slprintf(request.buffer, "%s%s", binding->prefix, key);
    request.key = request.buffer;
  }
  return true;
}

char* CProfSect::GetString(const char* key, char* output, const char* defaultValue, size_t size) {
  ReadString(key, output, defaultValue, size);
  return output;
}

size_t CProfSect::ReadString(const char* key, char* output, const char* defaultValue, size_t size) {
  Request request;
  if (!Resolve(key, request)) {
    const char* fallback = defaultValue ? defaultValue : "";
    if (output && size > 0) strlcpy(output, fallback, size);
    return strlen(fallback);
  }
  const int length = request.profile->GetString(request.section, request.key, defaultValue, output, size);
  return length > 0 ? size_t(length) : 0;
}

void CProfSect::SetString(const char* key, const char* value) {
  Request request;
  if (Resolve(key, request)) request.profile->SetString(request.section, request.key, value);
}

int CProfSect::GetInt(const char* key, int defaultValue) {
  Request request;
  if (!Resolve(key, request)) return defaultValue;
  return request.profile->GetInt(request.section, request.key, defaultValue);
}

void CProfSect::SetInt(const char* key, int value) {
  char text[32];
  snprintf(text, sizeof(text), "%d", value);
  SetString(key, text);
}

double CProfSect::GetDouble(const char* key, double defaultValue) {
  Request request;
  if (!Resolve(key, request)) return defaultValue;
  return request.profile->GetDouble(request.section, request.key, defaultValue);
}

CProfBatch::CProfBatch(CProfSect& view) : profile_(view.Profile()) {
  // A profile is never freed while a view may still lead to it, so it outlives the batch.
  if (profile_) profile_->BeginBatch();
}

CProfBatch::~CProfBatch() {
  if (profile_) profile_->EndBatch();
}
