// The heat protection reads the kernel's thermal zones and hwmon sensors, whose files a driver (or
// a test tree) may fill with anything: any contents give points with thresholds and a clock limit
// within 0 to 1, never a read past a file's text or an overflow.
//
// Input: byte 0 is "HeatProtection", byte 1 switches (bit 0: thresholds from the keys, bit 1:
// the check's log lines), then 12 bytes of the three keys' values when bit 0 is set; then
// records, each a file number, a length and that many bytes (cut at the input's end). The records
// before the first zero file number fill the tree the set-up finds; each later run of records
// up to the next zero file number rewrites files before one heat check.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzScratchFolder.h"
#include "appliance/ApplianceRoot.h"
#include "appliance/CpuControlState.h"
#include "appliance/HeatProtection.h"
#include "common/MemoryProfile.h"
#include "framework/xml/Profile.h"

namespace {

constexpr int kZones = 4;
constexpr int kHwmonFolders = 3;  // hwmon0, hwmon0/device, hwmon1
constexpr int kHwmonPoints = 3;
constexpr const char* kHwmonSuffixes[] = {"_input", "_max", "_crit", "_emergency"};

// The files the input may write, below the tree's root; made once with their folders.
class SensorTree {
 public:
  SensorTree() {
    root_ = FuzzScratchFolder("thermal_fuzz");
    for (int zone = 0; zone < kZones; ++zone) {
      const std::string folder = "sys/class/thermal/thermal_zone" + std::to_string(zone);
      MakeFolders(folder);
      files_.push_back(folder + "/temp");
    }
    const std::string folders[kHwmonFolders] = {"sys/class/hwmon/hwmon0", "sys/class/hwmon/hwmon0/device",
                                                "sys/class/hwmon/hwmon1"};
    for (const std::string& folder : folders) {
      MakeFolders(folder);
      for (int point = 1; point <= kHwmonPoints; ++point) {
        for (const char* suffix : kHwmonSuffixes) files_.push_back(folder + "/temp" + std::to_string(point) + suffix);
      }
    }
    ApplianceSetRoot(root_.c_str());
  }

  size_t FileCount() const { return files_.size(); }
  void Clear() {
    for (const std::string& file : files_) unlink((root_ + "/" + file).c_str());
  }
  // Rewrites the file in place, so that a point that holds it open reads the new text.
  void Write(size_t file, const uint8_t* bytes, size_t length) {
    const int descriptor = open((root_ + "/" + files_[file]).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) std::abort();
    if (length > 0 && write(descriptor, bytes, length) != ssize_t(length)) std::abort();
    close(descriptor);
  }

 private:
  void MakeFolders(const std::string& path) {
    std::string made = root_;
    size_t at = 0;
    while (at != std::string::npos) {
      const size_t slash = path.find('/', at);
      made = root_ + "/" + path.substr(0, slash);
      mkdir(made.c_str(), 0755);
      at = slash == std::string::npos ? slash : slash + 1;
    }
  }

  std::string root_;
  std::vector<std::string> files_;
};

// Applies the records from *at up to the next zero file number (which it passes).
void ApplyRecords(SensorTree& tree, const uint8_t* data, size_t size, size_t* at) {
  while (*at + 2 <= size) {
    const uint8_t file = data[*at];
    size_t length = data[*at + 1];
    *at += 2;
    if (file == 0) return;
    if (length > size - *at) length = size - *at;
    tree.Write((file - 1u) % tree.FileCount(), data + *at, length);
    *at += length;
  }
  *at = size;
}

int32_t Int32At(const uint8_t* bytes) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t(bytes[i]) << (8 * i);
  return int32_t(value);
}

void CheckState(const ThermalConfig& thermal) {
  const double limit = thermal.heatLimit.load();
  Check(limit >= 0.0 && limit <= 1.0);
  Check(thermal.temperature.load() >= 0);
  Check(thermal.PointCount() >= 0 && size_t(thermal.PointCount()) <= size_t(kZones + kHwmonFolders * kHwmonPoints));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SensorTree& tree = *new SensorTree;
  static MemoryProfile& settings = *new MemoryProfile;
  static const bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
  if (!quiet || size < 2) return 0;
  const int protection = data[0];
  const bool keys = (data[1] & 1) != 0;
  CpuControl().logSwitch.store((data[1] & 2) != 0 ? 1 : 0);
  size_t at = 2;
  settings.Clear();
  CProfSect section(&settings);
  if (keys && size >= at + 12) {
    section.SetInt("t_green", Int32At(data + at));
    section.SetInt("t_yellow", Int32At(data + at + 4));
    section.SetInt("t_red", Int32At(data + at + 8));
    at += 12;
  }
  tree.Clear();
  ApplyRecords(tree, data, size, &at);

  ThermalConfig thermal;
  uint32_t now = 1000;
  thermal.SetUp(nullptr, &section, protection, now);
  CheckState(thermal);
  for (int i = 0; i < thermal.PointCount(); ++i) {
    int32_t green = 0, yellow = 0, red = 0;
    thermal.PointThresholds(i, &green, &yellow, &red);
  }
  double speed = 1.0;
  while (at < size) {
    ApplyRecords(tree, data, size, &at);
    now += 100;
    speed = std::fmod(speed * 0.97 + 0.05, 1.0);
    thermal.Check(now, speed, 1.0 - speed);
    CheckState(thermal);
  }
  return 0;
}
