// A file layer for the appliance's sysfs helpers (appliance/SysfsFiles.h) that passes reads and
// writes on to the real files of a test's temporary tree and records every write in order. It
// can refuse single files (as unreadable or not writable: tests run as root, where access ()
// calls every file writable) and, when asked, refuses a cpufreq limit write that would leave
// "scaling_min_freq" above "scaling_max_freq", as the kernel does.
//
// Built, it puts itself in place of the real layer; destroyed, it restores the real one.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "appliance/SysfsFiles.h"

class RecordingSysfs : public SysfsFileLayer {
 public:
  struct WriteRecord {
    std::string path;
    std::string bytes;  // as written, the terminating zero included
    bool done;          // false when the write was refused or failed
  };

  RecordingSysfs();
  ~RecordingSysfs() override;
  RecordingSysfs(const RecordingSysfs&) = delete;
  RecordingSysfs& operator=(const RecordingSysfs&) = delete;

  long Write(const char* path, const void* bytes, size_t size) override;
  long Read(const char* path, void* buffer, size_t size) override;
  bool Access(const char* path, int mode) override;

  void SetReadable(const std::string& path, bool readable);
  void SetWritable(const std::string& path, bool writable);
  void SetKernelLimitRule(bool on);

  std::vector<WriteRecord> Writes();
  // The done writes as "path=text" with the root left off the path and the zero left off the
  // text ("sys/class/gpio/gpio5/value=1").
  std::vector<std::string> DoneWrites();
  void ClearWrites();

 private:
  bool RefusedByLimitRule(const std::string& path, const std::string& text);

  std::mutex mutex_;
  std::set<std::string> unreadable_;
  std::set<std::string> unwritable_;
  bool limitRule_ = false;
  std::vector<WriteRecord> writes_;
};
