/*
 * Checks the waiting side of CTailer with real consumer threads. A consumer holds the list's lock
 * from its look at the list until it waits, so an append cannot slip in unnoticed between the two,
 * and it looks again after each wake. WaitForAppend must give up the lock while it waits, or no
 * producer could append.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "framework/system/SystemTailer.h"

namespace {

struct Item : CTailerElement<int> {};

using List = CTailer<Item, int>;

// Takes n elements off the list, waiting for each append; returns their keys in order.
std::vector<int> Consume(List& list, int n) {
  std::vector<int> keys;
  list.Lock();
  while (int(keys.size()) < n) {
    if (Item* item = list.RemoveHead()) {
      keys.push_back(item->key);
    } else {
      // The result is ignored: a wake is only a reason to look again, and the loop ends by the
      // number of keys alone.
      list.WaitForAppend(INFINITE);
    }
  }
  list.Unlock();
  return keys;
}

TEST(TailerThreads, ConsumerIsWokenByEveryAppend) {
  constexpr int kItems = 500;
  List list;
  // Sized once before the thread starts, because the list links the elements by address and the
  // vector must not move them.
  std::vector<Item> items(kItems);
  std::vector<int> consumed;
  std::thread consumer([&] { consumed = Consume(list, kItems); });
  for (int i = 0; i < kItems; ++i) {
    items[i].key = i;
    list.Append(&items[i]);
  }
  consumer.join();
  ASSERT_EQ(consumed.size(), size_t(kItems));
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(consumed[i], i);
}

TEST(TailerThreads, WaitWithoutAppendTimesOut) {
  List list;
  list.Lock();
  EXPECT_EQ(list.WaitForAppend(0), 0);
  EXPECT_EQ(list.WaitForAppend(20), 0);
  list.Unlock();
}

TEST(TailerThreads, OneSignalPerArrayIsPassedOnBetweenConsumers) {
  constexpr int kConsumers = 3;
  List list;
  Item batch[kConsumers];
  std::vector<std::thread> consumers;
  std::vector<int> counts(kConsumers, 0);
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&, c] {
      list.Lock();
      for (;;) {
        if (list.RemoveHead()) {
          counts[c] += 1;
          // One signal need not wake more than one consumer. Each taker therefore passes it on
          // while elements remain, as after the first and second of three. Without this the others
          // could sleep for good and join would hang.
          if (list.Count() > 0) list.SignalAppend();  // the array signalled once
          break;
        }
        list.WaitForAppend(INFINITE);
      }
      list.Unlock();
    });
  }
  list.AppendArray(batch, kConsumers);
  for (std::thread& consumer : consumers) consumer.join();
  for (int count : counts) EXPECT_EQ(count, 1);
}

}  // namespace
