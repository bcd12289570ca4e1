/*
 * Stands between the appliance's sysfs helpers and the real files: a call is first held against
 * the refusals the test has set, then passed on to SysfsRealFiles. A write is judged, carried out
 * and logged under one hold of the mutex, so the log has the order in which the writes happened;
 * Read and Access hold it for the lookup alone. The installed layer is this very object, so it has
 * to outlive the threads that still use sysfs.
 */
#include "common/RecordingSysfs.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kMinFile = "scaling_min_freq";
constexpr const char* kMaxFile = "scaling_max_freq";

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The number in a sibling file; -1 when it cannot be read.
long long SiblingValue(const std::string& path, const std::string& from, const std::string& to) {
  // Swaps the file name at the end of the path, which must end with from: ".../scaling_min_freq"
  // becomes ".../scaling_max_freq".
  const std::string sibling = path.substr(0, path.size() - from.size()) + to;
  char text[32] = {};
  // Asks the real files, not this layer: the caller already holds mutex_, which Read would lock a
  // second time, and a sibling marked unreadable must still count for the rule. One byte less than
  // the buffer keeps the text terminated.
  if (SysfsRealFiles().Read(sibling.c_str(), text, sizeof(text) - 1) <= 0) return -1;
  return strtoll(text, nullptr, 10);
}

void MarkRefused(std::set<std::string>* refused, const std::string& path, bool refuse) {
  if (refuse) {
    refused->insert(path);
  } else {
    refused->erase(path);
  }
}

}  // namespace

RecordingSysfs::RecordingSysfs() { SysfsSetFileLayer(this); }

RecordingSysfs::~RecordingSysfs() { SysfsSetFileLayer(nullptr); }

bool RecordingSysfs::RefusedByLimitRule(const std::string& path, const std::string& text) {
  if (!limitRule_) return false;
  const long long value = strtoll(text.c_str(), nullptr, 10);
  if (EndsWith(path, kMinFile)) {
    const long long maximum = SiblingValue(path, kMinFile, kMaxFile);
    // Equal limits pass, and so does a write whose sibling cannot be read (-1). With a maximum of
    // 1800000, a minimum of 2000000 is refused and 1800000 is not.
    return maximum >= 0 && value > maximum;
  }
  if (EndsWith(path, kMaxFile)) {
    const long long minimum = SiblingValue(path, kMaxFile, kMinFile);
    return minimum >= 0 && value < minimum;
  }
  return false;
}

long RecordingSysfs::Write(const char* path, const void* bytes, size_t size) {
  std::lock_guard<std::mutex> hold(mutex_);
  const std::string text(static_cast<const char*>(bytes), size);
  long result = -1;
  if (unwritable_.count(path) == 0 && !RefusedByLimitRule(path, text)) {
    result = SysfsRealFiles().Write(path, bytes, size);
    // Kernel attribute files take the whole text; a plain file keeps what was there behind it.
    if (result > 0) truncate(path, off_t(size));
  }
  // Refused and failed writes are logged too, with done false, so a test can see the attempt.
  writes_.push_back(WriteRecord{path, text, result > 0});
  return result;
}

long RecordingSysfs::Read(const char* path, void* buffer, size_t size) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (unreadable_.count(path) != 0) return -1;
  }
  return SysfsRealFiles().Read(path, buffer, size);
}

bool RecordingSysfs::Access(const char* path, int mode) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if ((mode & R_OK) && unreadable_.count(path) != 0) return false;
    if ((mode & W_OK) && unwritable_.count(path) != 0) return false;
  }
  return SysfsRealFiles().Access(path, mode);
}

void RecordingSysfs::SetReadable(const std::string& path, bool readable) {
  std::lock_guard<std::mutex> hold(mutex_);
  MarkRefused(&unreadable_, path, !readable);
}

void RecordingSysfs::SetWritable(const std::string& path, bool writable) {
  std::lock_guard<std::mutex> hold(mutex_);
  MarkRefused(&unwritable_, path, !writable);
}

void RecordingSysfs::SetKernelLimitRule(bool on) {
  std::lock_guard<std::mutex> hold(mutex_);
  limitRule_ = on;
}

std::vector<RecordingSysfs::WriteRecord> RecordingSysfs::Writes() {
  std::lock_guard<std::mutex> hold(mutex_);
  return writes_;
}

std::vector<std::string> RecordingSysfs::DoneWrites() {
  const std::string root = ApplianceRoot();
  std::vector<std::string> lines;
  // Writes gives a copy, so the mutex is free again while the lines are built.
  for (const WriteRecord& record : Writes()) {
    if (!record.done) continue;
    std::string path = record.path;
    if (path.compare(0, root.size(), root) == 0) path = path.substr(root.size());
    // Going through c_str cuts the text at its first zero, which drops the terminating one that
    // was written.
    lines.push_back(path + "=" + std::string(record.bytes.c_str()));
  }
  return lines;
}

void RecordingSysfs::ClearWrites() {
  std::lock_guard<std::mutex> hold(mutex_);
  writes_.clear();
}
