// Runs the codec's one-time initialisation, as CreateZemlDecoder does, and puts every kernel
// pointer that the codec's probe may write back as it found it when the scope ends: tests leave
// the kernel pointers as they found them.
#pragma once

#include <vector>

class ScopedCodecKernels {
 public:
  ScopedCodecKernels();
  ~ScopedCodecKernels();
  ScopedCodecKernels(const ScopedCodecKernels&) = delete;
  ScopedCodecKernels& operator=(const ScopedCodecKernels&) = delete;

 private:
  std::vector<const void*> saved_;
};
