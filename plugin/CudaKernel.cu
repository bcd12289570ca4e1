#include <cuda_runtime.h>

#include <algorithm>
#include <map>

#include "plugin/CudaKernel.h"
#include "plugin/FrameCallbacks.h"
#include "plugin/GpuPixel.h"
#include "plugin/PluginLog.h"
#include "plugin/Quorvel.h"

namespace quorplug {

namespace {

constexpr const char* kTag = "CUDA";

// Region arguments: Output and Source as float4 arrays with pitches and origins in float4 units.
struct CudaRegion {
  float4* out;
  int outPitch;
  const float4* src;
  int srcPitch;
  int width;
  int height;
};

__global__ void CudaCopyKernel(CudaRegion r) {
  const int x = blockIdx.x * blockDim.x + threadIdx.x, y = blockIdx.y;
  if (x >= r.width || y >= r.height) return;
  r.out[size_t(y) * r.outPitch + x] = r.src[size_t(y) * r.srcPitch + x];
}

template <int Pack>
__global__ void CudaPackKernel(uint8_t* dst, int dstRowBytes, CudaRegion r) {
  const int x = blockIdx.x * blockDim.x + threadIdx.x, y = blockIdx.y;
  if (x >= r.width || y >= r.height) return;
  const float4 f = r.src[size_t(y) * r.srcPitch + x];
  r.out[size_t(y) * r.outPitch + x] = f;
  uint8_t* row = dst + size_t(r.height - 1 - y) * dstRowBytes;
  if (Pack == 0) {
    reinterpret_cast<uint32_t*>(row)[x] = GpuPackRgba(f.x, f.y, f.z, f.w);
  } else if (Pack == 1) {
    GpuPackA46l(f.x, f.y, f.z, f.w, reinterpret_cast<uint16_t*>(row) + 4 * x);
  } else if (Pack == 2) {
    GpuPackL48r(f.x, f.y, f.z, reinterpret_cast<uint16_t*>(row) + 3 * x);
  } else {
    reinterpret_cast<uint32_t*>(row)[x] = GpuPackAb30(f.x, f.y, f.z, f.w);
  }
}

MutexObj& CudaMutex() {
  static MutexObj mutex;
  return mutex;
}
std::map<cudaStream_t, void*>& EnvMap() {
  static std::map<cudaStream_t, void*> map;
  return map;
}

void CUDART_CB CudaReadyCallback(cudaStream_t, cudaError_t status, void* frame) {
  if (status == cudaSuccess) {
    FrameReadyCallback(static_cast<QuorvelFrame*>(frame));
  } else {
    FrameSkipCallback(static_cast<QuorvelFrame*>(frame));
  }
}

int PackIndexOf(VideoPack pack, int* bytesPerPixel) {
  if (pack == kVideoPackRGBA) return *bytesPerPixel = 4, 0;
  if (pack == kVideoPackA46L) return *bytesPerPixel = 8, 1;
  if (pack == kVideoPackL48R) return *bytesPerPixel = 6, 2;
  if (pack == kVideoPackAB30) return *bytesPerPixel = 4, 3;
  return -1;
}

CudaRegion RegionOf(const CudaImage& output, const CudaImage& source, PackRect region) {
  CudaRegion r;
  r.outPitch = int(output.rowBytes / 16);
  r.srcPitch = int(source.rowBytes / 16);
  r.out = static_cast<float4*>(output.data) + (region.y1 - output.bounds.y1) * int64_t(r.outPitch) +
          (region.x1 - output.bounds.x1);
  r.src = static_cast<const float4*>(source.data) + (region.y1 - source.bounds.y1) * int64_t(r.srcPitch) +
          (region.x1 - source.bounds.x1);
  r.width = region.Width();
  r.height = region.Height();
  return r;
}

bool Launched(const char* what) {
  const cudaError_t error = cudaGetLastError();
  if (error == cudaSuccess) return true;
  LogPrint(5, LogTimer(), kTag, "%s failed [%d]", what, int(error));
  return false;
}

void RunCopy(cudaStream_t stream, const CudaImage& output, const CudaImage& source, PackRect window) {
  const PackRect region{std::max({window.x1, source.bounds.x1, output.bounds.x1}),
                        std::max({window.y1, source.bounds.y1, output.bounds.y1}),
                        std::min({window.x2, source.bounds.x2, output.bounds.x2}),
                        std::min({window.y2, source.bounds.y2, output.bounds.y2})};
  if (region.Width() <= 0 || region.Height() <= 0 || !output.data || !source.data) return;
  const dim3 grid((region.Width() + 127) / 128, region.Height());
  CudaCopyKernel<<<grid, 128, 0, stream>>>(RegionOf(output, source, region));
  Launched("CudaCopyKernel");
}

}  // namespace

void CudaRunKernel(void* streamPointer, QuorvelFrame* frame, const CudaImage& output, const CudaImage& source,
                   PackRect window) {
  cudaStream_t stream = static_cast<cudaStream_t>(streamPointer);
  void* buffer = nullptr;
  if (frame) {
    MutexObjHold hold(CudaMutex());
    auto found = EnvMap().find(stream);
    if (found == EnvMap().end()) {
      LogPrint(3, LogTimer(), kTag, "New CUDA stream #%u", unsigned(EnvMap().size()));
      void* made = nullptr;
      const cudaError_t error = cudaMalloc(&made, kCudaBufferBytes);
      if (error != cudaSuccess) {
        LogPrint(5, LogTimer(), kTag, "cudaMalloc failed [%d]", int(error));
        made = nullptr;
      }
      found = EnvMap().emplace(stream, made).first;
    }
    buffer = found->second;
  }
  int bytesPerPixel = 0;
  const int index = frame ? PackIndexOf(frame->Pack(), &bytesPerPixel) : -1;
  const PackRect& s = source.bounds;
  const bool packs = frame && buffer && index >= 0 && output.data && source.data && PackWindowCovers(window, s) &&
                     output.bounds.x1 <= s.x1 && output.bounds.y1 <= s.y1 && output.bounds.x2 >= s.x2 &&
                     output.bounds.y2 >= s.y2 && frame->width == s.Width() && frame->height == s.Height() &&
                     frame->Data() && int64_t(frame->RowBytes()) >= int64_t(s.Width()) * bytesPerPixel &&
                     int64_t(frame->RowBytes()) * frame->height <= frame->Size() &&
                     uint64_t(frame->Size()) <= kCudaBufferBytes;
  if (!packs) {
    RunCopy(stream, output, source, window);
    if (frame) FrameSkipCallback(frame);
    return;
  }
  const dim3 grid((s.Width() + 127) / 128, s.Height());
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  const CudaRegion region = RegionOf(output, source, s);
  switch (index) {
    case 0: CudaPackKernel<0><<<grid, 128, 0, stream>>>(dst, frame->RowBytes(), region); break;
    case 1: CudaPackKernel<1><<<grid, 128, 0, stream>>>(dst, frame->RowBytes(), region); break;
    case 2: CudaPackKernel<2><<<grid, 128, 0, stream>>>(dst, frame->RowBytes(), region); break;
    default: CudaPackKernel<3><<<grid, 128, 0, stream>>>(dst, frame->RowBytes(), region); break;
  }
  if (!Launched("CudaPackKernel") ||
      cudaMemcpyAsync(frame->Data(), buffer, size_t(frame->Size()), cudaMemcpyDeviceToHost, stream) != cudaSuccess) {
    FrameSkipCallback(frame);
    return;
  }
  if (cudaStreamAddCallback(stream, CudaReadyCallback, frame, 0) != cudaSuccess) {
    // The copy still writes into the frame: only after it is the frame given back.
    cudaStreamSynchronize(stream);
    FrameSkipCallback(frame);
  }
}

void CudaFreeResources() {
  MutexObjHold hold(CudaMutex());
  LogPrint(3, LogTimer(), kTag, "CudaFreeResources - #%u buffers", unsigned(EnvMap().size()));
  for (auto& [stream, buffer] : EnvMap()) {
    if (buffer) cudaFree(buffer);
  }
  EnvMap().clear();
}

int CudaStreamCount() {
  MutexObjHold hold(CudaMutex());
  return int(EnvMap().size());
}

}  // namespace quorplug
