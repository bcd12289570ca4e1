// What the parts of the bandwidth negotiation share among themselves (not for other units).
#pragma once

#include <cstdarg>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "transport/Abn.h"

// The installed application (a detached one when none is).
AbnApplication& AbnApp();
// The negotiation's lock (recursive; never held across a stream or restart operation).
std::recursive_mutex& AbnLock();
// A log line with a tag of the negotiation's units.
void AbnLogV(const char* tag, int level, const char* format, va_list arguments);
// A log line with the negotiation's tag.
void AbnLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// "MaxBitrate", by default the application's maximum.
int AbnMaxBitrate();

// Settings saved before a run changes them: each key keeps its text, or its absence.
class AbnSavedKeys {
 public:
  explicit AbnSavedKeys(std::vector<const char*> keys);
  // Writes every saved text back and removes the keys that were absent (inside the caller's
  // settings batch, if any).
  void Restore() const;
  // The saved text of one key (nothing when it was absent or is not among the saved).
  std::optional<std::string> Text(const char* key) const;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The Zarp measurement of a run (the running value is set and the stream stopped); 1 with a
// result, 0 when cancelled.
int AbnMeasureOverZarp(int mode);
