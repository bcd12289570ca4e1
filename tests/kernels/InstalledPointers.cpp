/*
 * Snapshots the kernel pointers named by the install table as raw bytes, writes them back on
 * destruction, and can run the probe on top of such a snapshot.
 */
#include "InstalledPointers.h"

#include <cstring>

#include "framework/KernelInstall.h"
#include "kernels/KernelPointers.h"

SavedInstalledPointers::SavedInstalledPointers() {
  for (const KernelInstallRow& row : PixelKernelInstallTable()) {
    // Every kernel pointer is a plain function pointer, whatever its signature.
    Saved saved{const_cast<void*>(row.pointer), nullptr};
    memcpy(&saved.value, saved.pointer, sizeof(saved.value));
    saved_.push_back(saved);
  }
}

SavedInstalledPointers::~SavedInstalledPointers() {
  for (const Saved& saved : saved_) memcpy(saved.pointer, &saved.value, sizeof(saved.value));
}

const char* KernelSetName(KernelSet set) { return set == KernelSet::Portable ? "Portable" : "Installed"; }

std::string KernelSetTestName(const testing::TestParamInfo<KernelSet>& info) { return KernelSetName(info.param); }

// saved_ is built before this body runs, so it holds the values from before the probe; Portable
// writes nothing and relies on the pointers still being portable.
ScopedKernelSet::ScopedKernelSet(KernelSet set) {
  if (set == KernelSet::Installed) DetectCpuAndSelectKernels();
}
