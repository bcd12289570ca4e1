/*
 * Hands out pieces of one caller-supplied block and keeps its bookkeeping in a header at the front
 * of that block. One table lists the pieces in use, the other the free ones; allocating cuts from
 * a free entry, and freeing moves an entry back. Neighbouring free pieces stay separate until the
 * free table grows long or a request finds no fit, because merging compares entries pairwise. The
 * running free total changes with each move, so a request beyond it fails without a search.
 */
#include "codec/coding/slices/CodecMemPool.h"

#include <cstddef>
#include <cstring>

#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "ZEML";
constexpr int kCoalesceAbove = 1024;

uint8_t* AlignUp(uint8_t* address, uintptr_t alignment) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(address);
  // The outer remainder keeps an aligned address in place: for alignment 64, a remainder of 10
  // adds 54, and a remainder of 0 adds 0 rather than 64.
  return address + ((alignment - value % alignment) % alignment);
}

uint8_t* BlockEnd(const CodecMemPool* pool) { return reinterpret_cast<uint8_t*>(pool->self) + pool->totalBytes; }

void RemoveEntry(CodecMemBlock* table, int32_t& count, int index) {
  // The entries behind the gap keep their order, which for the free table decides which block is
  // tried first.
  memmove(table + index, table + index + 1, size_t(count - index - 1) * sizeof(CodecMemBlock));
  --count;
}

// First fit on a strictly larger block: the block is cut from the front of the free entry.
uint8_t* TakeFirstFit(CodecMemPool* pool, int32_t size) {
  for (int i = 0; i < pool->freeCount; ++i) {
    CodecMemBlock& block = pool->free[i];
    // Because the block must be larger, something always remains of it and the entry never has to
    // be removed here: 128 taken from 192 leaves 64.
    if (block.size <= size) continue;
    uint8_t* taken = block.pointer;
    block.pointer += size;
    block.size -= size;
    // No bound is checked here; CodecMemAlloc refuses a full used table before calling.
    pool->used[pool->usedCount++] = {taken, size};
    pool->freeBytes -= size;
    return taken;
  }
  return nullptr;
}

void* Fail(CodecMemPool* pool, const char* message) {
  LogPrint(LOG_ERROR, LogTimer(), kTag, "%s", message);
  ++pool->failures;
  return nullptr;
}

// Merges one adjacent pair; false when no two free blocks touch.
bool MergeOnePair(CodecMemPool* pool) {
  for (int j = 0; j < pool->freeCount; ++j) {
    for (int k = 0; k < pool->freeCount; ++k) {
      if (k == j || pool->free[j].pointer != pool->free[k].pointer + pool->free[k].size) continue;
      pool->free[j].pointer = pool->free[k].pointer;
      pool->free[j].size += pool->free[k].size;
      // Entry j is updated first, since the removal shifts the entries behind k and may move j
      // itself. The indices are stale afterwards, so the caller starts a new search.
      RemoveEntry(pool->free, pool->freeCount, k);
      return true;
    }
  }
  return false;
}

}  // namespace

CodecMemPool* CodecMemInit(void* memory, int32_t bytes) {
  if (memory == nullptr || bytes <= 0) return nullptr;
  uint8_t* const start = static_cast<uint8_t*>(memory);
  uint8_t* const end = start + bytes;
  uint8_t* const header = AlignUp(start, 8);
  if (end - header < ptrdiff_t(sizeof(CodecMemPool))) return nullptr;
  uint8_t* const arena = AlignUp(header + sizeof(CodecMemPool), kCodecMemAlignment);
  if (arena > end) return nullptr;
  CodecMemPool* pool = reinterpret_cast<CodecMemPool*>(header);
  memset(static_cast<void*>(pool), 0, sizeof(CodecMemPool));
  pool->totalBytes = int32_t(end - header);
  pool->self = pool;
  pool->arena = arena;
  // The reset computes the free block from self, totalBytes and arena, so these must be set before
  // it.
  CodecMemReset(pool);
  return pool;
}

void CodecMemReset(CodecMemPool* pool) {
  if (pool == nullptr) return;
  memset(pool->used, 0, sizeof(pool->used));
  memset(pool->free, 0, sizeof(pool->free));
  pool->usedCount = 0;
  pool->failures = 0;
  pool->free[0] = {pool->arena, int32_t(BlockEnd(pool) - pool->arena)};
  pool->freeCount = 1;
  pool->freeBytes = pool->free[0].size;
}

void* CodecMemAlloc(CodecMemPool* pool, int32_t size) {
  if (pool == nullptr) return nullptr;
  if (size < 0) return Fail(pool, "CodecMemAlloc: negative size");
  size = CodecMemRound(size);
  // Passing this test does not ensure success, as the free bytes may be scattered over blocks that
  // are each too small.
  if (pool->freeBytes < size) return Fail(pool, "CodecMemAlloc: >>>>>>>>>>>>> !!!! memory overflow !!!!");
  // The used table is never larger than its entries: a pool that hands out this many blocks is
  // used the wrong way, and is refused rather than overrun.
  if (pool->usedCount >= kCodecMemTableEntries) return Fail(pool, "CodecMemAlloc: memory overflow!!!!");
  uint8_t* block = TakeFirstFit(pool, size);
  if (block == nullptr) {
    // Merging can make a fit: two touching free blocks of 64 both fail a request for 64, but
    // joined to 128 they serve it and leave 64.
    CodecMemCoalesce(pool);
    block = TakeFirstFit(pool, size);
  }
  if (block == nullptr) return Fail(pool, "CodecMemAlloc: memory overflow!!!!");
  return block;
}

void CodecMemFree(CodecMemPool* pool, void* pointer) {
  if (pool == nullptr) return;
  // Searching from the newest entry finds a block at once when blocks are freed in reverse order
  // of allocation.
  for (int i = pool->usedCount - 1; i >= 0; --i) {
    if (pool->used[i].pointer != pointer) continue;
    if (pool->freeCount >= kCodecMemTableEntries) CodecMemCoalesce(pool);
    if (pool->freeCount >= kCodecMemTableEntries) {
      // Keeping the block in use is the one safe answer when the table cannot take it.
      LogPrint(LOG_ERROR, LogTimer(), kTag, "CodecMemFree: free table full");
      return;
    }
    pool->free[pool->freeCount++] = pool->used[i];
    pool->freeBytes += pool->used[i].size;
    // The entry is removed only after its pointer and size were used, because the next entry
    // slides into its index.
    RemoveEntry(pool->used, pool->usedCount, i);
    if (pool->freeCount > kCoalesceAbove) CodecMemCoalesce(pool);
    return;
  }
  LogPrint(LOG_ERROR, LogTimer(), kTag, "CodecMemFree: pointer not found!!!!");
}

void CodecMemCoalesce(CodecMemPool* pool) {
  if (pool == nullptr) return;
  // Each merge removes one free entry, so the loop ends.
  while (MergeOnePair(pool)) {
  }
}

int32_t CodecMemFreeSum(const CodecMemPool* pool) {
  if (pool == nullptr) return 0;
  // The sum is taken afresh from the table, independently of the running freeBytes.
  int32_t sum = 0;
  for (int i = 0; i < pool->freeCount; ++i) sum += pool->free[i].size;
  return sum;
}

int32_t CodecMemFailures(const CodecMemPool* pool) { return pool == nullptr ? 0 : pool->failures; }
