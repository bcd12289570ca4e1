#include "common/MemoryProfile.h"

#include "framework/system/SystemStrings.h"

std::string MemoryProfile::Path(const char* section, const char* key) {
  return std::string(section ? section : "") + "\\" + key;
}

int MemoryProfile::SetString(const char* section, const char* key, const char* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++writes_;
  if (value) {
    values_[Path(section, key)] = value;
  } else {
    values_.erase(Path(section, key));
  }
  return 1;
}

int MemoryProfile::GetString(const char* section, const char* key, const char* defaultValue, char* output,
                             size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = values_.find(Path(section, key));
  const std::string value = found != values_.end() ? found->second : (defaultValue ? defaultValue : "");
  if (output && size > 0) strlcpy(output, value.c_str(), size);
  return int(value.size());
}

int MemoryProfile::GetInt(const char* section, const char* key, int defaultValue) {
  return ProfileReadInt(*this, section, key, defaultValue);
}

double MemoryProfile::GetDouble(const char* section, const char* key, double defaultValue) {
  return ProfileReadDouble(*this, section, key, defaultValue);
}

std::map<std::string, std::string> MemoryProfile::Values() {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

int MemoryProfile::Writes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

void MemoryProfile::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.clear();
  writes_ = 0;
}
