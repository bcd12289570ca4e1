#include "framework/xml/Profile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemStrings.h"
#include "framework/xml/SettingNotes.h"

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

constexpr const char* kTag = "PROF";

// The stored value's first characters and its full length; a missing key reads as the printed
// default, so that only a value that is stored (an empty one too) can be unreadable.
size_t ReadNumberText(CProfile& profile, const char* section, const char* key, const char* printedDefault,
                      char (&text)[kNumberTextLength + 1]) {
  text[0] = 0;
  const int length = profile.GetString(section, key, printedDefault, text, sizeof(text));
  return length > 0 ? size_t(length) : 0;
}

// Says once what a number that is not used as written reads as.
void NoteReading(const char* key, const char* text, size_t length, NumberReading reading, const char* used) {
  if (reading == NumberReading::kAsWritten) return;
  char shown[kNumberTextLength + 4];
  slprintf(shown, "%s%s", text, length > kNumberTextLength ? "..." : "");
  NoteSettingNotUsed(kTag, key, shown, NumberReadingReason(reading), used);
}

bool GivesDefault(NumberReading reading) {
  return reading != NumberReading::kAsWritten && reading != NumberReading::kHexadecimal &&
         reading != NumberReading::kOctal;
}

// The stored text read by the rule, what it could not use as written said once.
template <typename Value, typename Read>
Value ReadNumber(CProfile& profile, const char* section, const char* key, Value defaultValue,
                 const char* printFormat, const char* usedFormat, Read read) {
  if (!key) return defaultValue;
  char printed[64];
  snprintf(printed, sizeof(printed), printFormat, defaultValue);
  char text[kNumberTextLength + 1];
  const size_t length = ReadNumberText(profile, section, key, printed, text);
  const auto value = read(text, length, defaultValue);
  if (value.reading != NumberReading::kAsWritten) {
    char used[64];
    const int start = GivesDefault(value.reading) ? snprintf(used, sizeof(used), "the default ") : 0;
    snprintf(used + start, sizeof(used) - size_t(start), usedFormat, value.value);
    NoteReading(key, text, length, value.reading, used);
  }
  return value.value;
}

}  // namespace

CProfSect& g_ProfSect = g_programWideView.view;

int ProfileReadInt(CProfile& profile, const char* section, const char* key, int defaultValue) {
  return ReadNumber(profile, section, key, defaultValue, "%d", "%d", ReadIntText);
}

double ProfileReadDouble(CProfile& profile, const char* section, const char* key,
                         double defaultValue) {
  // The default printed whole, so that a missing key reads back exactly.
  return ReadNumber(profile, section, key, defaultValue, "%.17g", "%g", ReadDoubleText);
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
