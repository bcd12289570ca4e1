/*
 * Copies the host's Source pixels to Output and, when a frame comes along, packs them into a
 * device buffer that is read back into that frame. OclRunKernel finds or builds the queue's
 * record, tries RunPack, and falls back to RunCopy when there is no frame or packing cannot be
 * arranged. A frame with a registered read-back is reported later by OCLFrameReady; any other is
 * reported skipped before OclRunKernel returns. The records sit in one map under one mutex until
 * OclFreeResources empties it.
 */
#include "plugin/OpenCLKernel.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <string>

#include "plugin/FrameCallbacks.h"
#include "plugin/OpenCLLibrary.h"
#include "plugin/PluginLog.h"
#include "plugin/Quorvel.h"

namespace quorplug {

namespace {

constexpr const char* kTag = "OCLK";

// Arguments of every kernel: destination and its pitch in pixels (packing kernels only), Output
// with its pitch and origin in float4 units, Source likewise, width and height of the region.
const char* const kCopySource = R"CL(
__kernel void NoPackFloatCopy(__global float4* out, int outPitch, int outOrigin, __global const float4* src,
                              int srcPitch, int srcOrigin, int width, int height) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  out[outOrigin + y * outPitch + x] = src[srcOrigin + y * srcPitch + x];
}
)CL";

// dstPitch counts pixels, so "at" is a pixel index, which vstore4 and vstore3 scale by 4 and 3
// ushorts. Rows are flipped: with a height of 1080, row 0 lands in row 1079. Only the packed value
// is clamped, Output gets f unchanged; fmax also turns a NaN component into 0.
#define QUOR_OCL_PROLOGUE(NAME, TYPE)                                                                          \
  "__kernel void " NAME "(__global " TYPE "* dst, int dstPitch, __global float4* out, int outPitch,\n"        \
  "    int outOrigin, __global const float4* src, int srcPitch, int srcOrigin, int width, int height) {\n"     \
  "  int x = get_global_id(0), y = get_global_id(1);\n"                                                       \
  "  if (x >= width || y >= height) return;\n"                                                                \
  "  float4 f = src[srcOrigin + y * srcPitch + x];\n"                                                         \
  "  out[outOrigin + y * outPitch + x] = f;\n"                                                                \
  "  float4 c = fmin(fmax(f, (float4)(0.0f)), (float4)(1.0f));\n"                                             \
  "  size_t at = (size_t)(height - 1 - y) * dstPitch + x;\n"

// The conversion truncates: 0.5 x 255 = 127.5 gives 127, so (1, 0, 0.5, 1) becomes 0xFF7F00FF, the
// first component in the lowest byte.
const char* const kRgbaSource = QUOR_OCL_PROLOGUE("PackFloatToFRGBA", "uint")
    "  uint4 v = convert_uint4_sat_rtz(c * 255.0f);\n"
    "  dst[at] = v.x | v.y << 8 | v.z << 16 | v.w << 24;\n"
    "}\n";
const char* const kA46lSource = QUOR_OCL_PROLOGUE("PackFloatToA46L", "ushort")
    "  ushort4 v = convert_ushort4_sat_rtz(c * 65535.0f);\n"
    "  vstore4((ushort4)(v.z, v.y, v.x, v.w), at, dst);\n"
    "}\n";
// vstore3 writes three adjacent ushorts, 6 bytes a pixel, although a ushort3 variable takes up 8;
// the fourth component is dropped.
const char* const kL48rSource = QUOR_OCL_PROLOGUE("PackFloatToL48R", "ushort")
    "  ushort4 v = convert_ushort4_sat_rtz(c * 65535.0f);\n"
    "  vstore3(v.xyz, at, dst);\n"
    "}\n";

enum KernelIndex { kCopy = 0, kRgba, kA46l, kL48r, kKernels };

struct KernelSpec {
  const char* source;
  const char* name;
  const char* createText;
  const char* buildText;
  const char* kernelText;
};

// Entries must stand in KernelIndex order, or RunPack would run another format's kernel.
const KernelSpec kSpecs[kKernels] = {
    {kCopySource, "NoPackFloatCopy", "Unable to create program FCpy", "Unable to build program",
     "Unable to create kernel"},
    {kRgbaSource, "PackFloatToFRGBA", "Unable to create program FRGBA", "Unable to build program FRGBA",
     "Unable to create kernel FRGBA"},
    {kA46lSource, "PackFloatToA46L", "Unable to create program FA46L", "Unable to build program FA46L",
     "Unable to create kernel FA46L"},
    {kL48rSource, "PackFloatToL48R", "Unable to create program FL48R", "Unable to build program FL48R",
     "Unable to create kernel FL48R"},
};

// A null kernel marks a failed step. Copying a record takes no OpenCL reference, so only the map's
// copy is released.
struct QueueRecord {
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_program programs[kKernels] = {};
  cl_kernel kernels[kKernels] = {};
};

MutexObj& Locker() {
  static MutexObj locker;
  return locker;
}
std::map<cl_command_queue, QueueRecord>& EnvMap() {
  static std::map<cl_command_queue, QueueRecord> map;
  return map;
}

// The loaded entry points: reached only once OclRunKernel found them (or a record holds kernels).
const OpenCLApi& Cl() { return *OpenCLLibrary(); }

void Fail(const char* text, cl_int code) { LogPrint(5, LogTimer(), kTag, "%s [%d]\n", text, int(code)); }

// Fills what it can and leaves the rest null. The caller stores the result either way, so a failed
// build is not tried again for that queue until OclFreeResources has run.
QueueRecord BuildRecord(cl_command_queue queue) {
  QueueRecord record;
  cl_int error = Cl().clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof(record.device), &record.device, nullptr);
  if (error != CL_SUCCESS) {
    Fail("Unable to get the device", error);
    return record;
  }
  error = Cl().clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof(record.context), &record.context, nullptr);
  if (error != CL_SUCCESS) {
    Fail("Unable to get the context", error);
    return record;
  }
  for (int k = 0; k < kKernels; ++k) {
    const KernelSpec& spec = kSpecs[k];
    const char* text = spec.source;
    cl_program program = Cl().clCreateProgramWithSource(record.context, 1, &text, nullptr, &error);
    if (!program || error != CL_SUCCESS) {
      Fail(spec.createText, error);
      continue;
    }
    // Stored before the build, so that a program that fails to build is still released by
    // OclFreeResources.
    record.programs[k] = program;
    error = Cl().clBuildProgram(program, 1, &record.device, "", nullptr, nullptr);
    if (error != CL_SUCCESS) {
      Fail(spec.buildText, error);
      continue;
    }
    cl_kernel kernel = Cl().clCreateKernel(program, spec.name, &error);
    if (!kernel || error != CL_SUCCESS) {
      Fail(spec.kernelText, error);
      continue;
    }
    record.kernels[k] = kernel;
  }
  return record;
}

// Runs when the read-back ends, possibly on a thread of the OpenCL runtime. A command that ends in
// an error also triggers a CL_COMPLETE callback, with a negative status, so the frame is reported
// then too.
void CL_CALLBACK OCLFrameReady(cl_event, cl_int status, void* frame) {
  QuorvelFrame* f = static_cast<QuorvelFrame*>(frame);
  if (status == CL_COMPLETE) {
    FrameReadyCallback(f);
  } else {
    FrameSkipCallback(f);
  }
}

bool Contains(PackRect outer, PackRect inner) {
  return outer.x1 <= inner.x1 && outer.y1 <= inner.y1 && outer.x2 >= inner.x2 && outer.y2 >= inner.y2;
}

int PackKernelOf(VideoPack pack, int* bytesPerPixel) {
  if (pack == kVideoPackRGBA) return *bytesPerPixel = 4, kRgba;
  if (pack == kVideoPackA46L) return *bytesPerPixel = 8, kA46l;
  if (pack == kVideoPackL48R) return *bytesPerPixel = 6, kL48r;
  return -1;
}

// Sets the common arguments from index first on: Output, its pitch and origin, Source likewise,
// width and height.
cl_int SetRegionArguments(cl_kernel kernel, cl_uint first, const OclImage& output, const OclImage& source,
                          PackRect region) {
  cl_mem out = static_cast<cl_mem>(output.buffer);
  cl_mem src = static_cast<cl_mem>(source.buffer);
  // A float4 is 16 bytes: a row of 30720 bytes gives a pitch of 1920.
  const cl_int outPitch = cl_int(output.rowBytes / 16);
  const cl_int srcPitch = cl_int(source.rowBytes / 16);
  // Origins are relative to each image's own bounds: with bounds starting at (10, 20), a pitch of
  // 100 and a region at (15, 22), the origin is 2 x 100 + 5 = 205.
  const cl_int outOrigin = (region.y1 - output.bounds.y1) * outPitch + (region.x1 - output.bounds.x1);
  const cl_int srcOrigin = (region.y1 - source.bounds.y1) * srcPitch + (region.x1 - source.bounds.x1);
  const cl_int width = region.Width();
  const cl_int height = region.Height();
  // CL_SUCCESS is 0, so the combined value is nonzero when any call fails; after several failures
  // the logged number mixes their codes.
  cl_int error = Cl().clSetKernelArg(kernel, first, sizeof(cl_mem), &out);
  error |= Cl().clSetKernelArg(kernel, first + 1, sizeof(cl_int), &outPitch);
  error |= Cl().clSetKernelArg(kernel, first + 2, sizeof(cl_int), &outOrigin);
  error |= Cl().clSetKernelArg(kernel, first + 3, sizeof(cl_mem), &src);
  error |= Cl().clSetKernelArg(kernel, first + 4, sizeof(cl_int), &srcPitch);
  error |= Cl().clSetKernelArg(kernel, first + 5, sizeof(cl_int), &srcOrigin);
  error |= Cl().clSetKernelArg(kernel, first + 6, sizeof(cl_int), &width);
  error |= Cl().clSetKernelArg(kernel, first + 7, sizeof(cl_int), &height);
  return error;
}

cl_int Enqueue(cl_command_queue queue, const QueueRecord& record, cl_kernel kernel, PackRect region) {
  size_t local = 1;
  if (Cl().clGetKernelWorkGroupInfo(kernel, record.device, CL_KERNEL_WORK_GROUP_SIZE, sizeof(local), &local, nullptr) !=
          CL_SUCCESS ||
      local == 0) {
    local = 1;
  }
  // The global size must be a multiple of the local one, so the width is rounded up: 1000 with a
  // local size of 256 becomes 1024, and the kernels return at once for the 24 surplus columns.
  // Groups are one row high, which keeps their item count at the queried limit.
  const size_t width = size_t(region.Width());
  const size_t globalSize[2] = {(width + local - 1) / local * local, size_t(region.Height())};
  const size_t localSize[2] = {local, 1};
  return Cl().clEnqueueNDRangeKernel(queue, kernel, 2, nullptr, globalSize, localSize, 0, nullptr, nullptr);
}

// The pass-through copy of the region both images hold.
void RunCopy(cl_command_queue queue, const QueueRecord& record, const OclImage& output, const OclImage& source,
             PackRect window) {
  const PackRect region{std::max({window.x1, source.bounds.x1, output.bounds.x1}),
                        std::max({window.y1, source.bounds.y1, output.bounds.y1}),
                        std::min({window.x2, source.bounds.x2, output.bounds.x2}),
                        std::min({window.y2, source.bounds.y2, output.bounds.y2})};
  // An empty intersection has to end here: a negative size would become a huge size_t in Enqueue.
  if (region.Width() <= 0 || region.Height() <= 0) return;
  cl_kernel kernel = record.kernels[kCopy];
  cl_int error = SetRegionArguments(kernel, 0, output, source, region);
  if (error != CL_SUCCESS) {
    Fail("Unable to set kernel arguments", error);
    return;
  }
  error = Enqueue(queue, record, kernel, region);
  if (error != CL_SUCCESS) Fail("Unable to enqueue the kernel", error);
}

// Packs and reads back; true when the read-back's completion will report the frame.
bool RunPack(cl_command_queue queue, const QueueRecord& record, QuorvelFrame* frame, const OclImage& output,
             const OclImage& source, PackRect window) {
  int bytesPerPixel = 0;
  const int index = PackKernelOf(frame->Pack(), &bytesPerPixel);
  const PackRect& s = source.bounds;
  // The kernel does not check buffer limits, so Output and the frame must both hold the whole
  // Source bounds. The pitch is passed in pixels, so RowBytes must divide evenly: 11776 bytes at 6
  // per pixel leave 4 over and are refused. The 64-bit products keep large sizes from overflowing.
  if (index < 0 || !record.kernels[index] || !PackWindowCovers(window, s) || !Contains(output.bounds, s) ||
      frame->width != s.Width() || frame->height != s.Height() || !frame->Data() || frame->RowBytes() <= 0 ||
      frame->RowBytes() % bytesPerPixel != 0 || int64_t(frame->RowBytes()) < int64_t(s.Width()) * bytesPerPixel ||
      int64_t(frame->RowBytes()) * frame->height > frame->Size()) {
    return false;
  }
  cl_int error = CL_SUCCESS;
  cl_mem packed = Cl().clCreateBuffer(record.context, CL_MEM_WRITE_ONLY, size_t(frame->Size()), nullptr, &error);
  if (!packed || error != CL_SUCCESS) {
    Fail("Unable to Create Buff", error);
    return false;
  }
  cl_kernel kernel = record.kernels[index];
  const cl_int dstPitch = frame->RowBytes() / bytesPerPixel;
  error = Cl().clSetKernelArg(kernel, 0, sizeof(cl_mem), &packed);
  error |= Cl().clSetKernelArg(kernel, 1, sizeof(cl_int), &dstPitch);
  error |= SetRegionArguments(kernel, 2, output, source, s);
  if (error != CL_SUCCESS) {
    Fail("Unable to set kernel arguments", error);
    Cl().clReleaseMemObject(packed);
    return false;
  }
  error = Enqueue(queue, record, kernel, s);
  if (error != CL_SUCCESS) {
    Fail("Unable to enqueue the kernel", error);
    Cl().clReleaseMemObject(packed);
    return false;
  }
  cl_event read = nullptr;
  // Returns without waiting, so the frame's memory must stay valid until the read ends. No event
  // ties the read to the kernel: their order rests on the queue running commands in order.
  error = Cl().clEnqueueReadBuffer(queue, packed, CL_FALSE, 0, size_t(frame->Size()), frame->Data(), 0, nullptr, &read);
  Cl().clReleaseMemObject(packed);  // the queue keeps it until the read is done
  if (error != CL_SUCCESS || !read) {
    Fail("Unable to Read Buff", error);
    return false;
  }
  // Once registered, the callback may run at any moment, even before this function returns, so the
  // success path no longer touches the frame.
  error = Cl().clSetEventCallback(read, CL_COMPLETE, OCLFrameReady, frame);
  if (error != CL_SUCCESS) {
    Fail("Unable to Register Callback", error);
    Cl().clWaitForEvents(1, &read);  // the read still writes into the frame: only then is it skipped
    Cl().clReleaseEvent(read);
    return false;
  }
  Cl().clReleaseEvent(read);
  return true;
}

}  // namespace

void OclRunKernel(void* queuePointer, QuorvelFrame* frame, const OclImage& output, const OclImage& source,
                  PackRect window) {
  cl_command_queue queue = static_cast<cl_command_queue>(queuePointer);
  std::string why;
  if (!OpenCLLibrary(&why)) {
    // A host renders through OpenCL only where it has OpenCL itself, so this is seldom seen.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) LogPrint(5, LogTimer(), kTag, "%s", why.c_str());
    LogPrint(5, LogTimer(), kTag, "No Kernel");
    if (frame) FrameSkipCallback(frame);
    return;
  }
  // A copy, so that the lock is not held while kernels are enqueued. The build does run under the
  // lock, which keeps two threads from building the same queue twice.
  QueueRecord record;
  {
    MutexObjHold hold(Locker());
    auto found = EnvMap().find(queue);
    if (found == EnvMap().end()) found = EnvMap().emplace(queue, BuildRecord(queue)).first;
    record = found->second;
  }
  // The copy and RGBA kernels are the minimum; a missing A46L or L48R kernel only makes RunPack
  // refuse frames of that pack.
  if (!record.kernels[kCopy] || !record.kernels[kRgba]) {
    LogPrint(5, LogTimer(), kTag, "No Kernel");
    if (frame) FrameSkipCallback(frame);
    return;
  }
  const bool pending = frame && RunPack(queue, record, frame, output, source, window);
  // The packing kernels write Output themselves, so the plain copy is needed only here.
  if (!pending) {
    RunCopy(queue, record, output, source, window);
    if (frame) FrameSkipCallback(frame);
    return;
  }
  // The packing kernel copied the Source bounds; the rest of the window has no Source pixels.
}

// Must not overlap an OclRunKernel call, whose copied record holds no references of its own. With
// an empty map Cl() is never reached, so this also works when the library did not load.
void OclFreeResources() {
  MutexObjHold hold(Locker());
  LogPrint(3, LogTimer(), kTag, "OclFreeResources - #%u kernels", unsigned(EnvMap().size()));
  for (auto& [queue, record] : EnvMap()) {
    for (cl_kernel kernel : record.kernels)
      if (kernel) Cl().clReleaseKernel(kernel);
    for (cl_program program : record.programs)
      if (program) Cl().clReleaseProgram(program);
  }
  EnvMap().clear();
}

// Includes queues whose builds failed, since their records are stored as well.
int OclQueueCount() {
  MutexObjHold hold(Locker());
  return int(EnvMap().size());
}

}  // namespace quorplug
