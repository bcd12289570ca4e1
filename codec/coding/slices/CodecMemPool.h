// The codec memory pool: a first-fit allocator laid over one block of caller memory. A slice
// carves all its buffers from its pool once, when its context is built, and allocates nothing
// while it codes. Not thread-safe: only the thread that builds the context uses it.
//
// Every request is rounded up to a multiple of 64 bytes, and blocks start 64-byte aligned. A
// request takes the front of the first free block, in table order, that is strictly larger
// than the request; a free block of the very size is never taken.
#pragma once

#include <cstdint>

constexpr int kCodecMemTableEntries = 2048;
constexpr int32_t kCodecMemAlignment = 64;
// Bytes every memory size adds for the pool: its header (with both tables) and the alignment of
// the header to 8 and of the arena to 64.
constexpr int32_t kCodecMemOverhead = 65664;

struct CodecMemBlock {
  uint8_t* pointer;
  int32_t size;
};

struct CodecMemPool {
  int32_t usedCount;
  int32_t freeCount;
  int32_t totalBytes;  // from the header's start to the end of the caller's block
  CodecMemPool* self;
  uint8_t* arena;      // the first allocatable byte, 64-byte aligned
  int32_t freeBytes;   // sum of the free blocks' sizes
  int32_t failures;    // failed allocations
  CodecMemBlock used[kCodecMemTableEntries];  // blocks handed out, in order
  CodecMemBlock free[kCodecMemTableEntries];
};
static_assert(sizeof(CodecMemPool) == 65576, "the pool header takes 65576 bytes");

// Request sizes as the pool takes them.
constexpr int32_t CodecMemRound(int32_t size) { return (size + kCodecMemAlignment - 1) & -kCodecMemAlignment; }

// Lays and clears the header at memory rounded up to 8, with one free block over the rest of the
// block from the arena on. Null for null memory or a block too small for the header.
CodecMemPool* CodecMemInit(void* memory, int32_t bytes);
// A block of the rounded size, or null (logged, counted in failures).
void* CodecMemAlloc(CodecMemPool* pool, int32_t size);
// Gives a block back; a pointer the pool did not hand out (or already took back) is logged and
// ignored. Nothing for a null pool.
void CodecMemFree(CodecMemPool* pool, void* pointer);
// Empties the pool: one free block over the whole arena, counters cleared.
void CodecMemReset(CodecMemPool* pool);
// Merges adjacent free blocks until no two touch.
void CodecMemCoalesce(CodecMemPool* pool);
int32_t CodecMemFreeSum(const CodecMemPool* pool);
int32_t CodecMemFailures(const CodecMemPool* pool);  // 0 for a null pool
