// Aligned and Win32-style memory blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/system/SystemTypes.h"

// Aligned allocation, alignment first as in the system library; freed with _aligned_free.
void* _aligned_malloc(size_t size, size_t alignment);
void _aligned_free(void* pointer);

// Alignment 0 means 32; the size is rounded up to a multiple of the alignment.
void* AlignedAlloc(size_t size, size_t alignment);
void AlignedFree(void* pointer);

constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_RESERVE = 0x2000;
constexpr DWORD MEM_RELEASE = 0x8000;
constexpr DWORD PAGE_READWRITE = 0x04;

// Zeroed heap memory; without an address the size is rounded up to the page size.
// Type and protection are ignored; the address is not honoured.
void* VirtualAlloc(void* address, size_t size, DWORD type, DWORD protection);
// Frees only for MEM_RELEASE; 0 for null, else 1.
int VirtualFree(void* pointer, size_t size, DWORD type);

// Global memory blocks: handles marked MAGIC_GLOBAL; the first size bytes are zeroed.
HANDLE GlobalAlloc(DWORD flags, size_t size);
void* GlobalLock(HANDLE handle);
void GlobalUnlock(HANDLE handle);
void GlobalFree(HANDLE handle);
