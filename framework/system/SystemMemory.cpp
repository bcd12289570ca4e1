#include "framework/system/SystemMemory.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemProcess.h"

namespace {

struct GlobalBlock {
  uint32_t magic;
  void* data;
  uint64_t size;
};

const HANDLE kInvalidHandle = reinterpret_cast<HANDLE>(intptr_t(-1));

size_t RoundUp(size_t size, size_t step) { return (size + step - 1) / step * step; }

[[noreturn]] void GlobalMemoryFailure(const char* call) {
  SystemLog(5, "FRWK", "%s: error#1", call);
  SystemEmergencyExit(nullptr);
}

GlobalBlock* CheckedGlobalBlock(HANDLE handle, const char* call) {
  auto* block = static_cast<GlobalBlock*>(handle);
  if (!block || block->magic != MAGIC_GLOBAL) GlobalMemoryFailure(call);
  return block;
}

}  // namespace

void* _aligned_malloc(size_t size, size_t alignment) {
  void* pointer = nullptr;
  if (posix_memalign(&pointer, alignment < sizeof(void*) ? sizeof(void*) : alignment, size) != 0) {
    return nullptr;
  }
  return pointer;
}

void _aligned_free(void* pointer) { free(pointer); }

void* AlignedAlloc(size_t size, size_t alignment) {
  if (alignment == 0) alignment = 32;
  return _aligned_malloc(RoundUp(size, alignment), alignment);
}

void AlignedFree(void* pointer) { free(pointer); }

void* VirtualAlloc(void* address, size_t size, DWORD, DWORD) {
  if (!address) size = RoundUp(size, size_t(sysconf(_SC_PAGESIZE)));
  // Zeroed: callers rely on fresh blocks reading as zero.
  return calloc(1, size ? size : 1);
}

int VirtualFree(void* pointer, size_t, DWORD type) {
  if (!pointer) return 0;
  if (type == MEM_RELEASE) free(pointer);
  return 1;
}

HANDLE GlobalAlloc(DWORD, size_t size) {
  auto* block = static_cast<GlobalBlock*>(malloc(sizeof(GlobalBlock)));
  void* data = _aligned_malloc(RoundUp(size ? size : 1, 8), 8);
  if (!block || !data) {
    free(block);
    free(data);
    GlobalMemoryFailure("GlobalAlloc");
  }
  memset(data, 0, size);
  *block = GlobalBlock{MAGIC_GLOBAL, data, size};
  return block;
}

void* GlobalLock(HANDLE handle) {
  if (handle == kInvalidHandle) return nullptr;
  return CheckedGlobalBlock(handle, "GlobalLock")->data;
}

void GlobalUnlock(HANDLE) {}

void GlobalFree(HANDLE handle) {
  if (handle == kInvalidHandle) return;
  GlobalBlock* block = CheckedGlobalBlock(handle, "GlobalFree");
  block->magic = 0;
  free(block->data);
  free(block);
}
