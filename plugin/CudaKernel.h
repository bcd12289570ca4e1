// The CUDA packers: the host renders into device memory on its CUDA stream; one kernel per frame
// copies the Source region to Output and packs it into the stream's device buffer, and an
// asynchronous copy brings the packed picture into the transport frame, after which the stream's
// callback reports it. One device buffer per stream, made at its first frame, kept until
// CudaFreeResources.
//
// A frame is packed when its pack is 'RGBA', 'A46L', 'L48R' or 'AB30', it has the Source bounds'
// size, fits the device buffer, the window covers the Source bounds and Output holds them. Every
// frame given is reported exactly once: ready after the kernel and the copy-back succeeded, skip
// for anything else (another pack, no device buffer, a failed launch or copy). Built only where
// CMake found nvcc; the runtime is linked statically, so the plug-in loads without CUDA.
#pragma once

#include <cstdint>

#include "plugin/FramePack.h"

namespace quorplug {

struct QuorvelFrame;

// A host image in device memory of float RGBA pixels, addressed as OclImage is.
struct CudaImage {
  void* data = nullptr;  // device address of the bounds' first pixel
  int64_t rowBytes = 0;
  PackRect bounds;
};

constexpr uint64_t kCudaBufferBytes = 70779904;

// stream: the host's cudaStream_t. frame may be null (copy only).
void CudaRunKernel(void* stream, QuorvelFrame* frame, const CudaImage& output, const CudaImage& source,
                   PackRect window);
void CudaFreeResources();
// Streams known so far.
int CudaStreamCount();

}  // namespace quorplug
