#include "codec_coding/ScopedCodecKernels.h"

#include <cstring>

#include "codec/coding/ZemlInit.h"
#include "codec/kernels/CodecCpuProbe.h"

// Each row names the address of a kernel pointer; the pointer's value is copied as it lies.
ScopedCodecKernels::ScopedCodecKernels() {
  for (const KernelInstallRow& row : CodecKernelInstallTable()) {
    const void* value = nullptr;
    memcpy(&value, row.pointer, sizeof(value));
    saved_.push_back(value);
  }
  ZemlInit();
}

ScopedCodecKernels::~ScopedCodecKernels() {
  size_t i = 0;
  for (const KernelInstallRow& row : CodecKernelInstallTable()) {
    memcpy(const_cast<void*>(row.pointer), &saved_[i++], sizeof(const void*));
  }
}
