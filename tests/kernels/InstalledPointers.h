// The pixel kernel pointers around a test that runs the start-up probe or needs the installed
// variants: every pointer a row of the install table writes is saved when the scope begins and
// gets its value back when it ends, so the tests after it find the pointers as the program
// started them, portable.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

class SavedInstalledPointers {
 public:
  SavedInstalledPointers();
  ~SavedInstalledPointers();
  SavedInstalledPointers(const SavedInstalledPointers&) = delete;
  SavedInstalledPointers& operator=(const SavedInstalledPointers&) = delete;

 private:
  using AnyKernel = void (*)();
  struct Saved {
    void* pointer;
    AnyKernel value;
  };
  std::vector<Saved> saved_;
};

// The kernels a test reaches through the pointers: the portable ones the program starts with, or
// the variants the probe installs on this processor.
enum class KernelSet { Portable, Installed };

// "Portable" or "Installed", for test names.
const char* KernelSetName(KernelSet set);

// Puts the set into the pointers for the scope.
class ScopedKernelSet {
 public:
  explicit ScopedKernelSet(KernelSet set);

 private:
  SavedInstalledPointers saved_;
};

// A fixture that runs each of its tests with each kernel set:
//   class PlaneScaler : public WithEachKernelSet {};
//   INSTANTIATE_TEST_SUITE_P(Kernels, PlaneScaler, EachKernelSet(), KernelSetTestName);
class WithEachKernelSet : public testing::TestWithParam<KernelSet> {
 private:
  ScopedKernelSet kernels_{GetParam()};
};

inline auto EachKernelSet() { return testing::Values(KernelSet::Portable, KernelSet::Installed); }

std::string KernelSetTestName(const testing::TestParamInfo<KernelSet>& info);
