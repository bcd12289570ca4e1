// Heat protection: the chip's temperature points (thermal zones, or hwmon inputs), their green,
// yellow and red thresholds, and the heat check that lowers a clock limit while the chip is hot
// and releases it slowly once it has cooled.
//
// The sensor set-up runs once in the create step of "CpuControl"; the heat check runs on the
// "CpuClock" thread only. Other threads read the heat limit, the hot-check count and the
// temperature without a lock (atomics: a reader sees the value before or after a check).
//
// Every path is formed under the appliance root (ApplianceRoot.h); readability is tested through
// the file layer (SysfsFiles.h). A point's file stays open and is re-read from offset 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

class CProfSect;

// The thermal defaults a platform brings: thresholds and the zones to look at (null: 0, 1, 2 ...).
struct ThermalDefaults {
  int32_t green;
  int32_t yellow;
  int32_t red;
  const int32_t* zones;
  int32_t zoneCount;
};

// Reads a temperature file through an open descriptor from offset 0: degrees (a value above 300
// is millidegrees and divided by 1000), or -1 for a negative value, an error, or a read of no
// byte or of 16 bytes.
int32_t ThermalReadPoint(int fd);

class ThermalConfig {
 public:
  static constexpr int32_t kStaticGreen = 80;
  static constexpr int32_t kStaticYellow = 85;
  static constexpr int32_t kStaticRed = 90;
  static constexpr int32_t kPointGrowth = 16;

  ThermalConfig() = default;
  ~ThermalConfig();
  ThermalConfig(const ThermalConfig&) = delete;
  ThermalConfig& operator=(const ThermalConfig&) = delete;

  // The sensor set-up: thresholds from the platform (may be null) and the keys "t_green",
  // "t_yellow", "t_red" (section may be null), the points, the initial heat state; now is the
  // time of the first check, heatProtection the value of "HeatProtection".
  void SetUp(const ThermalDefaults* platform, CProfSect* pSect, int heatProtection, uint32_t now);
  // Adds the hwmon points of one folder (a path under the appliance root); how many it added.
  int AddHwmonPoints(const char* directory);
  // The heat check at time now with the FAST cluster's speed and recent speed: updates the heat
  // state, the heat limit and status flags 5 and 6.
  void Check(uint32_t now, double fastSpeed, double fastRecentSpeed);
  // Closes every point and returns to the state before any set-up (tests, and a new set-up).
  void Reset();

  int32_t PointCount() const { return int32_t(points_.size()); }
  // Thresholds of point i (green, yellow, red).
  void PointThresholds(int i, int32_t* green, int32_t* yellow, int32_t* red) const;

  // Thresholds in use for new points.
  int32_t green = kStaticGreen;
  int32_t yellow = kStaticYellow;
  int32_t red = kStaticRed;
  const int32_t* zoneList = nullptr;
  int32_t zoneCount = 0;

  std::atomic<int32_t> temperature{0};
  int32_t overGreen = 0;
  int32_t overYellow = 0;
  int32_t overRed = 0;
  std::atomic<uint32_t> hotChecks{0};   // W
  uint32_t protectiveSteps = 0;         // P
  uint32_t protectionDelay = 0;
  std::atomic<int32_t> heatProtection{0};
  std::atomic<uint32_t> lastCheckTime{0};
  int32_t lastCheckTemperature = 0;
  std::atomic<double> heatLimit{1.0};
  std::atomic<double> previousHeatLimit{1.0};

 private:
  struct Point {
    int32_t green;
    int32_t yellow;
    int32_t red;
    int fd;
  };

  void AddPoint(int fd, int32_t pointGreen, int32_t pointYellow, int32_t pointRed);
  int AddZonePoints();
  // Reads every point: the temperature and the three flags.
  void ReadPoints();

  std::vector<Point> points_;
};

// The program's one instance, built before main and never destroyed.
ThermalConfig& Thermal();
