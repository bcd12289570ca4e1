// A settings store in memory for the fuzz programs whose code reads and writes settings through a
// CProfSect; integers and doubles read as the program's own stores read them.
#pragma once

#include <cstring>
#include <map>
#include <string>

#include "framework/xml/Profile.h"

class FuzzSettingsStore : public CProfile {
 public:
  int SetString(const char* section, const char* key, const char* value) override {
    if (value) {
      values_[std::string(section) + "\\" + key] = value;
    } else {
      values_.erase(std::string(section) + "\\" + key);
    }
    return 1;
  }
  int GetString(const char* section, const char* key, const char* defaultValue, char* output, size_t size) override {
    auto it = values_.find(std::string(section) + "\\" + key);
    const std::string value = it == values_.end() ? (defaultValue ? defaultValue : "") : it->second;
    if (size > 0) {
      strncpy(output, value.c_str(), size - 1);
      output[size - 1] = '\0';
    }
    return int(value.size());
  }
  int GetInt(const char* section, const char* key, int defaultValue) override {
    return ProfileReadInt(*this, section, key, defaultValue);
  }
  double GetDouble(const char* section, const char* key, double defaultValue) override {
    return ProfileReadDouble(*this, section, key, defaultValue);
  }
  const char* SectionName() const override { return "KV_HD_ENCODER"; }

  void Clear() { values_.clear(); }

 private:
  std::map<std::string, std::string> values_;
};
