/*
 * Finds the readable temperature files, keeps them open with their thresholds, and turns repeated
 * readings into a clock limit between 0 and 1. SetUp has to come first: it settles the thresholds,
 * collects the points and takes a first reading that decides the starting limit. Check then reads
 * the points again through ReadPoints, which reduces them to the hottest value and three flags,
 * and moves the limit down or up. Its counters count calls, so the delay and the logged times hold
 * only if it is called about every 100 ms.
 */
#include "appliance/HeatProtection.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>

#include "appliance/ApplianceRoot.h"
#include "appliance/CpuControlState.h"
#include "appliance/StatusLeds.h"
#include "appliance/SysfsFiles.h"
#include "framework/Logger.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "CPUC";
constexpr const char* kZonePrefix = "/sys/class/thermal/thermal_zone";
constexpr const char* kHwmonPrefix = "/sys/class/hwmon/hwmon";
constexpr int32_t kMillidegreeAbove = 300;
constexpr size_t kPointBytes = 16;
constexpr uint32_t kCheckMs = 100;

// The path "<prefix><number><suffix>" under the appliance root.
std::string Numbered(const char* prefix, int number, const char* suffix) {
  return AppliancePath((std::string(prefix) + std::to_string(number) + suffix).c_str());
}

bool Readable(const std::string& path) { return SysfsFiles().Access(path.c_str(), R_OK); }

// These descriptors can stay open for long; O_CLOEXEC keeps them out of programs started with
// exec.
int OpenPoint(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// A threshold file read once: its value as a point, -1 when it is missing.
int32_t ReadThresholdFile(const std::string& path) {
  const int fd = OpenPoint(path);
  if (fd < 0) return -1;
  const int32_t value = ThermalReadPoint(fd);
  close(fd);
  return value;
}

// count checks of about 100 ms as seconds and tenths.
uint32_t Seconds(uint32_t count) { return (count * kCheckMs) / 1000; }
// For 37 checks Seconds gives 3 and this gives 7, logged together as 3.7.
uint32_t Tenths(uint32_t count) { return ((count * kCheckMs) / 100) % 10; }

int Truncated(double fraction) { return int(fraction * 100.0); }

}  // namespace

int32_t ThermalReadPoint(int fd) {
  if (fd < 0) return -1;
  char text[kPointBytes + 1];
  // pread takes its offset as an argument, so the same descriptor can be read at each check
  // without a seek.
  const ssize_t got = pread(fd, text, kPointBytes, 0);
  // A full buffer may hold a number that was cut off, so it counts as a failure; at most 15 bytes
  // remain, which leaves room for the terminator.
  if (got <= 0 || size_t(got) >= kPointBytes) return -1;
  text[got] = 0;
  long value = strtol(text, nullptr, 10);
  if (value < 0) return -1;
  // 45000 becomes 45 and 300 stays 300, while 301 is already divided and gives 0.
  if (value > kMillidegreeAbove) value /= 1000;
  if (value > INT32_MAX) return -1;
  return int32_t(value);
}

ThermalConfig::~ThermalConfig() { Reset(); }

void ThermalConfig::Reset() {
  for (Point& point : points_) {
    if (point.fd >= 0) close(point.fd);
  }
  points_.clear();
  // With the capacity given back as well, AddPoint starts again with a fresh block.
  points_.shrink_to_fit();
  green = kStaticGreen;
  yellow = kStaticYellow;
  red = kStaticRed;
  zoneList = nullptr;
  zoneCount = 0;
  temperature.store(0);
  overGreen = overYellow = overRed = 0;
  hotChecks.store(0);
  protectiveSteps = 0;
  protectionDelay = 0;
  heatProtection.store(0);
  lastCheckTime.store(0);
  lastCheckTemperature = 0;
  heatLimit.store(1.0);
  previousHeatLimit.store(1.0);
}

void ThermalConfig::PointThresholds(int i, int32_t* pointGreen, int32_t* pointYellow, int32_t* pointRed) const {
  // at() throws for an index outside the table; a negative one becomes a huge size_t and throws
  // too.
  const Point& point = points_.at(size_t(i));
  *pointGreen = point.green;
  *pointYellow = point.yellow;
  *pointRed = point.red;
}

void ThermalConfig::AddPoint(int fd, int32_t pointGreen, int32_t pointYellow, int32_t pointRed) {
  // The table grows a block of points at a time.
  if (points_.size() == points_.capacity()) points_.reserve(points_.capacity() + kPointGrowth);
  // From here the table owns the descriptor, and Reset closes it.
  points_.push_back(Point{pointGreen, pointYellow, pointRed, fd});
}

int ThermalConfig::AddZonePoints() {
  int added = 0;
  for (int k = 0;; ++k) {
    if (zoneList && k >= zoneCount) break;
    const int zone = zoneList ? zoneList[k] : k;
    const std::string path = Numbered(kZonePrefix, zone, "/temp");
    // An unreadable path ends the search, which is what stops the open count when there is no
    // list; with a list, the zones after it are not tried. A file that is readable but gives no
    // value is only skipped.
    if (!Readable(path)) break;
    const int fd = OpenPoint(path);
    if (fd < 0) continue;
    if (ThermalReadPoint(fd) < 0) {
      close(fd);
      continue;
    }
    AddPoint(fd, green, yellow, red);
    ++added;
  }
  return added;
}

int ThermalConfig::AddHwmonPoints(const char* directory) {
  const std::string folder = AppliancePath(directory);
  int added = 0;
  for (int n = 1;; ++n) {
    const std::string stem = folder + "/temp" + std::to_string(n);
    if (!Readable(stem + "_input")) break;
    const int fd = OpenPoint(stem + "_input");
    if (fd < 0) continue;
    if (ThermalReadPoint(fd) < 0) {
      close(fd);
      continue;
    }
    const int32_t max = ReadThresholdFile(stem + "_max");
    const int32_t crit = ReadThresholdFile(stem + "_crit");
    const int32_t emergency = ReadThresholdFile(stem + "_emergency");
    LogPrint(LOG_INFO, LogTimer(), kTag, "HwMon point #%i - tOverheat %i'C, tCritical %i'C, tEmergency %i'C", n, max,
             crit, emergency);
    // Red is the critical value, or a lower emergency value, but at least the maximum, and the
    // configured red if none is positive. Maximum 80, critical 100 and emergency 95 give red 95,
    // green 80 and yellow 87.
    int32_t pointRed = crit;
    if (emergency > 0 && crit > 0 && emergency < crit) pointRed = emergency;
    if (max > pointRed) pointRed = max;
    if (pointRed < 1) pointRed = red;
    // A sensor or the key may give thresholds at the ends of the range: worked out in 64 bits.
    int64_t pointGreen = max;
    // A maximum that is missing or within 9 degrees of red would leave too narrow a band, so green
    // moves to 10 below red: maximum 95 and critical 100 give green 90 and yellow 95.
    if (max < 1 || (int64_t(pointRed) - max >= -9 && int64_t(pointRed) - max <= 9)) {
      pointGreen = std::max<int64_t>(int64_t(pointRed) - 10, INT32_MIN);
    }
    const int64_t pointYellow = (pointRed + pointGreen) / 2;
    AddPoint(fd, int32_t(pointGreen), int32_t(pointYellow), pointRed);
    ++added;
  }
  return added;
}

void ThermalConfig::ReadPoints() {
  int32_t hottest = 0;
  int32_t anyGreen = 0, anyYellow = 0, anyRed = 0;
  for (const Point& point : points_) {
    // A failed read gives -1 and so cannot raise the hottest value. Each point is held against its
    // own thresholds, so the flags need not come from the hottest one.
    const int32_t value = ThermalReadPoint(point.fd);
    if (value > hottest) hottest = value;
    if (value >= point.green) anyGreen = 1;
    if (value >= point.yellow) anyYellow = 1;
    if (value >= point.red) anyRed = 1;
  }
  temperature.store(hottest);
  overGreen = anyGreen;
  overYellow = anyYellow;
  overRed = anyRed;
}

void ThermalConfig::SetUp(const ThermalDefaults* platform, CProfSect* pSect, int protection, uint32_t now) {
  Reset();
  if (platform) {
    green = platform->green;
    yellow = platform->yellow;
    red = platform->red;
    zoneList = platform->zones;
    zoneCount = platform->zoneCount;
  }
  // The platform's value is passed as the default of each key. This has to happen before points
  // are added, because each point copies its thresholds.
  if (pSect) {
    green = pSect->GetInt("t_green", green);
    yellow = pSect->GetInt("t_yellow", yellow);
    red = pSect->GetInt("t_red", red);
  }
  const int zones = AddZonePoints();
  LogPrint(LOG_INFO, LogTimer(), kTag, "#%i thermal points found - tOverheat %i'C, tCritical %i'C, tEmergency %i'C",
           zones, green, yellow, red);
  // The hwmon folders are a fallback, searched only when no thermal zone gave a point.
  if (zones == 0) {
    for (int i = 0;; ++i) {
      const std::string directory = std::string(kHwmonPrefix) + std::to_string(i);
      // Numbered adds the appliance root for this test; the directory is passed on without it
      // because AddHwmonPoints adds it itself.
      if (!Readable(Numbered(kHwmonPrefix, i, ""))) break;
      AddHwmonPoints(directory.c_str());
      AddHwmonPoints((directory + "/device").c_str());
    }
  }
  if (points_.empty()) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Thermal points not found");
  } else {
    LogPrint(LOG_INFO, LogTimer(), kTag, "%i thermal points found", PointCount());
  }
  hotChecks.store(0);
  protectiveSteps = 0;
  ReadPoints();
  lastCheckTemperature = temperature.load();
  // A chip that is already at yellow starts with the clock limit at 0, and cool checks then raise
  // it step by step.
  const double start = overYellow ? 0.0 : 1.0;
  heatLimit.store(start);
  previousHeatLimit.store(start);
  lastCheckTime.store(now);
  // Converts seconds to checks of 100 ms: a setting of 3 gives a delay of 30 checks.
  if (protection != 0) protectionDelay = uint32_t(protection) * 10u;
  heatProtection.store(protection);
}

void ThermalConfig::Check(uint32_t now, double fastSpeed, double fastRecentSpeed) {
  const bool logSwitch = CpuControl().logSwitch.load() != 0;
  const double previous = heatLimit.load();
  previousHeatLimit.store(previous);
  ReadPoints();
  const int32_t t = temperature.load();
  uint32_t w = hotChecks.load();
  // With protection off the limit is released at once, but the temperature is still read and
  // published.
  if (heatProtection.load() == 0) {
    hotChecks.store(0);
    protectiveSteps = 0;
    heatLimit.store(1.0);
    lastCheckTime.store(now);
    lastCheckTemperature = t;
    LedSetState(5, 0);
    LedSetState(6, 0);
    return;
  }
  double limit = previous;
  // A reference, so the member changes at once, while the limit and the hot-check count are worked
  // on as local copies and published at the end.
  uint32_t& p = protectiveSteps;
  if (overGreen) {
    // The limit first drops to the speed in use, so that a cut takes effect at once: limit 1.0
    // with both speeds at 0.6 becomes 0.6, and 0.51 after the red factor.
    if (fastSpeed < limit) limit = fastSpeed;
    if (fastRecentSpeed < limit) limit = fastRecentSpeed;
    if (overRed) {
      ++p;
      limit *= 0.85;
      LogPrint(LOG_ERROR, LogTimer(), kTag, "HEAT PROTECTION: Dangerous overheat t=%i'C after %u.%usec of protection",
               t, Seconds(p), Tenths(p));
      ++w;
    } else if (overYellow) {
      // Yellow does not wait for the delay. The cut is 5% if the last check was hot too and the
      // temperature has risen since, otherwise 1%.
      if (w > 0 && t > lastCheckTemperature) {
        limit *= 0.95;
        LogPrint(LOG_ERROR, LogTimer(), kTag,
                 "HEAT PROTECTION: The temperature grows up to t=%i'C after protection was enabled %u.%usec ago", t,
                 Seconds(p), Tenths(p));
      } else {
        limit *= 0.99;
      }
      ++p;
      ++w;
    } else {
      // Between green and yellow the 1% cuts wait: with a delay of 30, the first 30 hot checks
      // only count and follow the speeds down, and the 31st makes the first cut and logs it.
      if (w >= protectionDelay) {
        limit *= 0.99;
        ++p;
        if (w == protectionDelay) {
          LogPrint(LOG_WARNING, LogTimer(), kTag, "HEAT PROTECTION: Heat protection activated after %u.%usec with t=%i'C",
                   Seconds(w), Tenths(w), t);
        }
      } else if (w == 0 && logSwitch) {
        LogPrint(LOG_WARNING, LogTimer(), kTag, "HEAT PROTECTION: Possible overheat - %i'C, at %i%% speed", t,
                 Truncated(fastSpeed));
      }
      ++w;
    }
  } else {
    if (p != 0) LogPrint(LOG_WARNING, LogTimer(), kTag, "HEAT PROTECTION: The temperature lowered below overheat threshold");
    // Release is a fixed step, so going from 0.5 to 1.0 takes about 25 cool checks. Clearing both
    // counters makes the next warm spell wait for the delay again.
    limit += 0.02;
    p = 0;
    w = 0;
  }
  if (limit < 0.0) limit = 0.0;
  if (limit > 1.0) limit = 1.0;
  // The clamp above yields exactly 1.0, so this comparison holds and the message appears once per
  // recovery.
  if (limit == 1.0 && previous != 1.0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "HEAT PROTECTION FINISHED at %i'C, clock limit 100%%", t);
  }
  heatLimit.store(limit);
  hotChecks.store(w);
  LedSetState(5, limit < 0.75 ? 1 : 0);
  LedSetState(6, (overYellow && limit < 0.1) ? 1 : 0);
  if (logSwitch && (limit != previous || w != 0)) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Heat limit %i -> %i W:%i P:%i T:%i'C delay:%u", Truncated(previous),
             Truncated(limit), int(w), int(p), t, now - lastCheckTime.load());
  }
  // Stored after the log line, which needs the previous time for its delay.
  lastCheckTime.store(now);
  lastCheckTemperature = t;
}

ThermalConfig& Thermal() {
  // Built on first use and never destroyed: the regulator thread may still read it at exit.
  static ThermalConfig* const instance = new ThermalConfig();
  return *instance;
}

namespace {
// Builds the instance before main.
[[maybe_unused]] const ThermalConfig& g_thermalAtStart = Thermal();
}  // namespace
