// The OpenCL packers: the host renders into OpenCL buffers on its command queue, and one kernel
// per frame copies the Source region to Output and packs it into a device buffer, which is read
// back into the transport frame without blocking; the read's completion reports the frame ready.
// Programs are built from source once per queue and kept until OclFreeResources.
//
// A frame is packed when its pack is 'RGBA', 'A46L' or 'L48R', it has the Source bounds' size,
// the window covers the Source bounds and Output holds them; rows are flipped as on the processor
// path and components follow the GPU rule (GpuPixel.h). Every frame given is reported exactly
// once: ready after the kernel and the read-back succeeded, skip for anything else (another pack,
// a window or frame that does not fit, no OpenCL library, any failed build, buffer, enqueue, read
// or registration). The pass-through copy runs whenever a kernel exists. OpenCL is reached through
// the run-time table of OpenCLLibrary.h.
#pragma once

#include <cstdint>

#include "plugin/FramePack.h"

namespace quorplug {

struct QuorvelFrame;

// A host image in an OpenCL buffer (cl_mem) of float RGBA pixels: pixel (x, y) of its bounds is
// float4 number (y - bounds.y1) x rowBytes / 16 + (x - bounds.x1).
struct OclImage {
  void* buffer = nullptr;  // cl_mem
  int64_t rowBytes = 0;
  PackRect bounds;
};

// queue: the host's cl_command_queue. frame may be null (copy only).
void OclRunKernel(void* queue, QuorvelFrame* frame, const OclImage& output, const OclImage& source, PackRect window);
// Releases every queue's kernels and programs (the plug-in's unload).
void OclFreeResources();
// Queues with kernels built so far.
int OclQueueCount();

}  // namespace quorplug
