// The per-pixel rule of the GPU packers, shared by the CUDA kernels (compiled for host and
// device) and the host-side reference of the tests: each component is clamped to [0, 1] (NaN to
// 0), multiplied by the pack's scale and converted toward zero. The processor path rounds to
// nearest instead, so the two may differ by 1 ('RGBA' 0.5: 127 here, 128 there).
#pragma once

#include <cstdint>

#if defined(__CUDACC__)
#define QUOR_HOST_DEVICE __host__ __device__
#else
#define QUOR_HOST_DEVICE
#endif

namespace quorplug {

QUOR_HOST_DEVICE inline uint32_t GpuPackComponent(float value, float scale) {
  float v = value > 0.0f ? value : 0.0f;  // NaN becomes 0
  v = v < 1.0f ? v : 1.0f;
  return uint32_t(v * scale);
}

// 'RGBA': R, G, B, A bytes (the little-endian word R | G << 8 | B << 16 | A << 24).
QUOR_HOST_DEVICE inline uint32_t GpuPackRgba(float r, float g, float b, float a) {
  return GpuPackComponent(r, 255.0f) | GpuPackComponent(g, 255.0f) << 8 | GpuPackComponent(b, 255.0f) << 16 |
         GpuPackComponent(a, 255.0f) << 24;
}

// 'A46L': B, G, R, A words.
QUOR_HOST_DEVICE inline void GpuPackA46l(float r, float g, float b, float a, uint16_t* out) {
  out[0] = uint16_t(GpuPackComponent(b, 65535.0f));
  out[1] = uint16_t(GpuPackComponent(g, 65535.0f));
  out[2] = uint16_t(GpuPackComponent(r, 65535.0f));
  out[3] = uint16_t(GpuPackComponent(a, 65535.0f));
}

// 'L48R': R, G, B words, alpha dropped.
QUOR_HOST_DEVICE inline void GpuPackL48r(float r, float g, float b, uint16_t* out) {
  out[0] = uint16_t(GpuPackComponent(r, 65535.0f));
  out[1] = uint16_t(GpuPackComponent(g, 65535.0f));
  out[2] = uint16_t(GpuPackComponent(b, 65535.0f));
}

// 'AB30': R x 1023 in bits 0-9, G in 10-19, B in 20-29, A x 3 in 30-31.
QUOR_HOST_DEVICE inline uint32_t GpuPackAb30(float r, float g, float b, float a) {
  return GpuPackComponent(r, 1023.0f) | GpuPackComponent(g, 1023.0f) << 10 | GpuPackComponent(b, 1023.0f) << 20 |
         GpuPackComponent(a, 3.0f) << 30;
}

}  // namespace quorplug
