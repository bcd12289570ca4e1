// 16-byte loads and stores for the SSE variants, the aligned forms chosen by the caller only
// where it tested the addresses. Internal linkage on purpose: each SIMD file that includes this
// header compiles its own copy at its own level, and no copy can stand in for another at link time.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace simd_blocks {
namespace {

// True when every address lies on a 16-byte boundary.
template <typename... Pointers>
bool Aligned16(const Pointers*... pointers) {
  return ((reinterpret_cast<uintptr_t>(pointers) % 16 == 0) && ...);
}

template <bool Aligned>
__m128i Load(const void* at) {
  if constexpr (Aligned) {
    return _mm_load_si128(static_cast<const __m128i*>(at));
  } else {
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
  }
}

template <bool Aligned>
void Store(void* at, __m128i value) {
  if constexpr (Aligned) {
    _mm_store_si128(static_cast<__m128i*>(at), value);
  } else {
    _mm_storeu_si128(static_cast<__m128i*>(at), value);
  }
}

// The low 8 bytes, at any address.
[[maybe_unused]] __m128i LoadLow(const void* at) {
  return _mm_loadl_epi64(static_cast<const __m128i*>(at));
}

[[maybe_unused]] void StoreLow(void* at, __m128i value) {
  _mm_storel_epi64(static_cast<__m128i*>(at), value);
}

}  // namespace
}  // namespace simd_blocks
