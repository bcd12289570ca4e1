// A settings store in memory, for tests of the units that read their settings through a
// CProfSect. Integers read with base detection; values with trailing characters give the default.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "framework/xml/Profile.h"

class MemoryProfile : public CProfile {
 public:
  int SetString(const char* section, const char* key, const char* value) override;
  int GetString(const char* section, const char* key, const char* defaultValue, char* output,
                size_t size) override;
  int GetInt(const char* section, const char* key, int defaultValue) override;
  double GetDouble(const char* section, const char* key, double defaultValue) override;
  const char* SectionName() const override { return "KV_HD_ENCODER"; }

  // "section\key" -> value, for inspection.
  std::map<std::string, std::string> Values();
  int Writes();
  void Clear();

 private:
  static std::string Path(const char* section, const char* key);

  std::mutex mutex_;
  std::map<std::string, std::string> values_;
  int writes_ = 0;
};
