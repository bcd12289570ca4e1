// The codec memory pool: rounding, first fit on a strictly larger block, coalescing, and the
// failures it logs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/coding/slices/CodecMemPool.h"
#include "common/LogCapture.h"

namespace {

constexpr int32_t kArena = 1024;

// A pool whose arena is kArena bytes (the memory starts 64-byte aligned).
class SmallPool {
 public:
  // The two spare 64s cover the two roundings: up to 63 bytes to align the start and up to 63 more
  // to round the header up.
  SmallPool() : storage_(sizeof(CodecMemPool) + 64 + kArena + 64) {
    uint8_t* start = storage_.data();
    // The outer remainder matters when the storage is already aligned: 64 - 0 would skip a whole
    // 64 bytes, and the second % 64 turns that into 0.
    start += (64 - reinterpret_cast<uintptr_t>(start) % 64) % 64;
    // The arena follows the header rounded up to 64: end the block kArena bytes after it.
    const int32_t headerBytes = int32_t(CodecMemRound(int32_t(sizeof(CodecMemPool))));
    pool_ = CodecMemInit(start, headerBytes + kArena);
  }
  CodecMemPool* operator->() { return pool_; }
  CodecMemPool* Get() { return pool_; }

 private:
  std::vector<uint8_t> storage_;
  CodecMemPool* pool_;
};

TEST(CodecMemPool, InitLaysOneFreeBlockOverTheAlignedArena) {
  std::vector<uint8_t> storage(70000);
  // The offsets run through each remainder modulo 8, so the header has to be moved up by different
  // amounts. The size passed is 9 less than the storage, which keeps the end inside it even at
  // offset 8.
  for (int offset = 0; offset < 9; ++offset) {
    uint8_t* memory = storage.data() + offset;
    CodecMemPool* pool = CodecMemInit(memory, 70000 - 9);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool) % 8, 0u) << offset;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool->arena) % 64, 0u) << offset;
    EXPECT_EQ(pool->self, pool);
    // The total counts from the aligned header, not from the memory handed in, so bytes skipped
    // for alignment belong to no one. The free bytes likewise run from the arena to the end.
    EXPECT_EQ(pool->totalBytes, memory + 70000 - 9 - reinterpret_cast<uint8_t*>(pool));
    EXPECT_EQ(pool->freeCount, 1);
    EXPECT_EQ(pool->usedCount, 0);
    EXPECT_EQ(pool->free[0].pointer, pool->arena);
    EXPECT_EQ(pool->freeBytes, memory + 70000 - 9 - pool->arena);
    EXPECT_LE(pool->arena - memory, kCodecMemOverhead);
  }
  EXPECT_EQ(CodecMemInit(nullptr, 70000), nullptr);
  EXPECT_EQ(CodecMemInit(storage.data(), 1000), nullptr) << "no room for the header";
}

TEST(CodecMemPool, RequestsAreRoundedUpTo64Bytes) {
  SmallPool pool;
  uint8_t* first = static_cast<uint8_t*>(CodecMemAlloc(pool.Get(), 1));
  uint8_t* second = static_cast<uint8_t*>(CodecMemAlloc(pool.Get(), 65));
  // A request for 0 bytes rounds to 0: it returns the next free position and takes nothing, so the
  // sum stays at 64 + 128 = 192.
  uint8_t* third = static_cast<uint8_t*>(CodecMemAlloc(pool.Get(), 0));
  EXPECT_EQ(first, pool->arena);
  EXPECT_EQ(second, first + 64);
  EXPECT_EQ(third, second + 128);
  EXPECT_EQ(pool->used[0].size, 64);
  EXPECT_EQ(pool->used[1].size, 128);
  EXPECT_EQ(pool->freeBytes, kArena - 192);
  EXPECT_EQ(CodecMemFreeSum(pool.Get()), kArena - 192);
}

TEST(CodecMemPool, AFreeBlockOfTheVerySizeIsNotTaken) {
  SmallPool pool;
  LogCapture log;
  // The free bytes would suffice here, but the only block is exactly as large as the request. This
  // failure has its own message, unlike the later request for 128 with only 64 bytes free.
  EXPECT_EQ(CodecMemAlloc(pool.Get(), kArena), nullptr);
  EXPECT_EQ(log.Count("5 ZEML: CodecMemAlloc: memory overflow!!!!"), 1);
  EXPECT_NE(CodecMemAlloc(pool.Get(), kArena - 64), nullptr) << "a strictly larger block serves";
  EXPECT_EQ(CodecMemAlloc(pool.Get(), 128), nullptr) << "more than is free";
  EXPECT_EQ(log.Count("5 ZEML: CodecMemAlloc: >>>>>>>>>>>>> !!!! memory overflow !!!!"), 1);
  EXPECT_EQ(CodecMemFailures(pool.Get()), 2);
  EXPECT_EQ(CodecMemFailures(nullptr), 0);
}

TEST(CodecMemPool, TakesTheFirstStrictlyLargerBlockInTableOrder) {
  SmallPool pool;
  void* a = CodecMemAlloc(pool.Get(), 128);
  CodecMemAlloc(pool.Get(), 128);
  void* c = CodecMemAlloc(pool.Get(), 128);
  CodecMemAlloc(pool.Get(), kArena - 448);  // leaves the last 64 bytes free, first in the table
  CodecMemFree(pool.Get(), a);
  CodecMemFree(pool.Get(), c);
  ASSERT_EQ(pool->freeCount, 3);
  // The table now holds the tail (64), a (128) and c (128). The first request splits a and leaves
  // 64 of it, so the second passes over two blocks of equal size and reaches c.
  EXPECT_EQ(CodecMemAlloc(pool.Get(), 64), a) << "the 64-byte tail is not larger; a is";
  EXPECT_EQ(CodecMemAlloc(pool.Get(), 64), c) << "what is left of a is not larger either";
}

TEST(CodecMemPool, AdjacentFreeBlocksMergeWhenNothingElseFits) {
  SmallPool pool;
  void* a = CodecMemAlloc(pool.Get(), 128);
  void* b = CodecMemAlloc(pool.Get(), 128);
  CodecMemAlloc(pool.Get(), kArena - 320);  // 64 bytes stay free at the end
  CodecMemFree(pool.Get(), b);
  CodecMemFree(pool.Get(), a);
  EXPECT_EQ(pool->freeCount, 3);
  // The free blocks are 64, 128 and 128, none above 192. The pool merges neighbours and tries
  // again: a and b become 256, the request takes 192, and 64 bytes remain beside the tail. A
  // request that succeeds after merging is not counted as a failure.
  EXPECT_EQ(CodecMemAlloc(pool.Get(), 192), a) << "only a and b together hold it";
  EXPECT_EQ(pool->freeCount, 2);
  EXPECT_EQ(CodecMemFailures(pool.Get()), 0);
}

TEST(CodecMemPool, CoalescingAfterFreeingEverythingGivesBackTheWholeArena) {
  SmallPool pool;
  std::vector<void*> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(CodecMemAlloc(pool.Get(), 64));
  // Freed out of order, so that merging needs several passes.
  for (int i : {3, 0, 6, 1, 7, 2, 5, 4}) CodecMemFree(pool.Get(), blocks[size_t(i)]);
  EXPECT_EQ(pool->usedCount, 0);
  // Freeing alone merges nothing: the eight blocks stand beside the untouched 512-byte tail until
  // coalescing is asked for.
  EXPECT_EQ(pool->freeCount, 9);
  CodecMemCoalesce(pool.Get());
  ASSERT_EQ(pool->freeCount, 1);
  EXPECT_EQ(pool->free[0].pointer, pool->arena);
  EXPECT_EQ(pool->free[0].size, kArena);
  EXPECT_EQ(pool->freeBytes, kArena);
}

TEST(CodecMemPool, FreeingAPointerTwiceIsLoggedAndIgnored) {
  SmallPool pool;
  void* a = CodecMemAlloc(pool.Get(), 64);
  LogCapture log;
  CodecMemFree(pool.Get(), a);
  EXPECT_EQ(log.Count("5 ZEML: CodecMemFree: pointer not found!!!!"), 0);
  CodecMemFree(pool.Get(), a);
  EXPECT_EQ(log.Count("5 ZEML: CodecMemFree: pointer not found!!!!"), 1);
  // The second free must not add the size again, or the pool would believe it has more than its
  // arena.
  EXPECT_EQ(pool->freeBytes, kArena);
  CodecMemFree(nullptr, a);  // nothing
}

TEST(CodecMemPool, ResetEmptiesThePool) {
  SmallPool pool;
  CodecMemAlloc(pool.Get(), 256);
  // This exceeds the arena and fails on purpose, so that the reset has a failure count to clear as
  // well as a used block.
  CodecMemAlloc(pool.Get(), 4096);
  CodecMemReset(pool.Get());
  EXPECT_EQ(pool->usedCount, 0);
  EXPECT_EQ(pool->freeCount, 1);
  EXPECT_EQ(pool->failures, 0);
  EXPECT_EQ(pool->freeBytes, kArena);
  // After the reset the used blocks are forgotten, so pointers handed out before it are no longer
  // valid: the next request gets the start of the arena again.
  EXPECT_EQ(CodecMemAlloc(pool.Get(), 64), pool->arena);
}

}  // namespace
