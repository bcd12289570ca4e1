// A temporary appliance root with CPUs that have cpufreq files (hardware range 400 MHz to 2 GHz,
// frequencies listed every 200 MHz), a /proc/stat and, on request, thermal zones. The root points
// at it while it exists.
//
// ResetClockState puts back what the regulator and its requests leave in the program-wide
// CPU-control state and heat protection, for the next test.
#pragma once

#include <string>

#include "common/TempDir.h"

class CpufreqTree {
 public:
  static constexpr unsigned long long kTopKhz = 2000000;

  CpufreqTree();
  ~CpufreqTree();
  CpufreqTree(const CpufreqTree&) = delete;
  CpufreqTree& operator=(const CpufreqTree&) = delete;

  // cpuN with its cpufreq files, both limits at speed x 2 GHz and the "ondemand" governor.
  void MakeCpu(int cpu, double speed);
  void Zone(int zone, const std::string& text);
  // Writes the file under the root, making its folders.
  void WriteFile(const std::string& underRoot, const std::string& text) const;
  // The file under the root.
  std::string Path(const std::string& underRoot) const { return dir_.Path() + "/" + underRoot; }
  std::string CpuFile(int cpu, const std::string& file) const;
  // The number a cpufreq file holds (written with its terminating zero, or as made).
  std::string Number(int cpu, const std::string& file) const;

 private:
  // Makes the folders of the path under the root; the full path.
  std::string Folder(const std::string& underRoot) const;

  TempDir dir_;
};

void ResetClockState();
