// Win32-style scalar types, handle values and wait results of the portability layer.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int BOOL;
typedef void* HANDLE;
typedef void* LPVOID;
typedef uint64_t ULONGLONG;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// First word of every framework handle object: tells what kind of object a handle points at.
constexpr uint32_t MAGIC_EVENT = 0x453475ffu;   // events, semaphores, condition variables
constexpr uint32_t MAGIC_THREAD = 0x553475ffu;  // threads
constexpr uint32_t MAGIC_GLOBAL = 0x653475ffu;  // GlobalAlloc memory blocks

// Pointer values at or below this are treated as invalid by the bounded string calls.
constexpr uintptr_t kSmallestValidPointer = 1024;
